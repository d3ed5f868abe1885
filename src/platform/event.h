// A waitable flag for the fibers of one dispatcher. Setting it makes every
// waiter ready without switching to them; it stays set until cleared.
// Not thread-safe: another thread reaches it through Dispatcher::remoteSpawn.
#pragma once

#include "platform/dispatcher.h"

namespace platform_system {

class Event {
public:
  explicit Event(Dispatcher& dispatcher);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  // An event with waiters must not be moved.
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;

  bool get() const { return state; }
  void clear();
  void set();
  // Returns at once when set; throws InterruptedException when interrupted.
  void wait();

private:
  struct Waiter {
    bool interrupted;
    Waiter* prev;
    Waiter* next;
    FiberContext* context;
  };

  Dispatcher* dispatcher;
  bool state = false;
  Waiter* first = nullptr;
  Waiter* last = nullptr;
};

}  // namespace platform_system
