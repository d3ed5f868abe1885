// Sleeping for a duration on the dispatcher's millisecond clock. A zero or
// negative duration wakes on the dispatcher's next pass.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/dispatcher.h"

namespace platform_system {

class Timer {
public:
  explicit Timer(Dispatcher& dispatcher);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  // A timer with a sleep in progress must not be moved.
  Timer(Timer&& other) noexcept;
  Timer& operator=(Timer&& other) noexcept;

  // Whole milliseconds of the duration (truncated); throws
  // InterruptedException when interrupted.
  void sleep(std::chrono::nanoseconds duration);

private:
  struct Sleep {
    uint64_t deadline;
    FiberContext* context;
    bool interrupted;
  };

  void cancelSleep(Sleep& sleep);

  Dispatcher* dispatcher;
};

}  // namespace platform_system
