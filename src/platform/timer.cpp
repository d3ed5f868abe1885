/*
 * Suspends a fiber by queueing a deadline for it with the dispatcher; a record on the fiber's
 * stack tells after waking whether the sleep was interrupted.
 */
#include "platform/timer.h"

#include "platform/interrupted_exception.h"

namespace platform_system {

Timer::Timer(Dispatcher& dispatcher) : dispatcher(&dispatcher) {}

Timer::Timer(Timer&& other) noexcept : dispatcher(other.dispatcher) {
  other.dispatcher = nullptr;
}

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    dispatcher = other.dispatcher;
    other.dispatcher = nullptr;
  }
  return *this;
}

void Timer::sleep(std::chrono::nanoseconds duration) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  uint64_t now = dispatcher->currentTime();
  // Division truncates toward zero: 1999999 ns gives 1 ms, and -999999 ns gives 0.
  int64_t milliseconds = duration.count() / 1000000;
  uint64_t deadline;
  if (milliseconds >= 0) {
    deadline = now + static_cast<uint64_t>(milliseconds);
  } else {
    // A deadline in the past; never wrap round to the far future.
    uint64_t back = static_cast<uint64_t>(-(milliseconds + 1)) + 1;
    // At time 50, a duration of -80 ms gives deadline 0, not a wrapped value.
    deadline = back > now ? 0 : now - back;
  }

  Sleep record{deadline, dispatcher->runningContext(), false};
  dispatcher->addTimerEntry(deadline, record.context);
  // Captures this and the local record, so both must stay in place until the procedure is cleared
  // after dispatch.
  record.context->interruptProcedure = [this, &record] { cancelSleep(record); };
  dispatcher->dispatch();
  record.context->interruptProcedure = nullptr;

  if (record.interrupted) {
    throw InterruptedException();
  }
}

// The entry is cancelled by the same deadline and context it was added with; a second call does
// nothing.
void Timer::cancelSleep(Sleep& sleep) {
  if (!sleep.interrupted) {
    dispatcher->cancelTimerEntry(sleep.deadline, sleep.context);
    sleep.interrupted = true;
  }
}

}  // namespace platform_system
