// Runs work in the calling fiber with a deadline: a timer fiber interrupts
// the caller when the deadline passes. An interruption that arrives from
// elsewhere while the work runs passes through unchanged, so a fiber being
// stopped still stops.
#pragma once

#include <chrono>
#include <functional>

#include "platform/dispatcher.h"
#include "platform/fiber_task.h"
#include "platform/interrupted_exception.h"
#include "platform/timer.h"

namespace cn {

// True when the work finished in time. onTimeout runs in the timer fiber just
// before it interrupts the caller.
template <typename Work>
bool runWithTimeout(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds timeout, Work&& work,
                    const std::function<void()>& onTimeout) {
  platform_system::FiberContext* caller = dispatcher.runningContext();
  bool timedOut = false;
  bool done = false;
  {
    platform_system::FiberTask<void> timer(dispatcher, [&] {
      platform_system::Timer(dispatcher).sleep(timeout);
      if (done) {
        return;
      }
      timedOut = true;
      if (onTimeout) {
        onTimeout();
      }
      dispatcher.interruptContext(caller);
    });
    try {
      work();
      done = true;
    } catch (const platform_system::InterruptedException&) {
      done = true;
      if (!timedOut) {
        throw;
      }
    }
  }
  // The deadline passed while the work was not waiting: the interrupt it left
  // behind belongs to the deadline, not to the caller.
  if (timedOut) {
    dispatcher.takeInterruptFlag();
  }
  return !timedOut;
}

}  // namespace cn
