// A set of fibers that can be interrupted and awaited together.
//
// Members run on the group's dispatcher; a std::exception escaping a
// member's procedure ends that member silently. The destructor interrupts
// the remaining members and waits for them, so no member outlives its group.
// Not thread-safe: use only on the dispatcher's thread.
#pragma once

#include <functional>

#include "platform/dispatcher.h"

namespace platform_system {

class FiberGroup {
public:
  explicit FiberGroup(Dispatcher& dispatcher);
  FiberGroup(const FiberGroup&) = delete;
  FiberGroup& operator=(const FiberGroup&) = delete;
  // Members move with the group (nobody may be waiting on it); the source
  // is left moved-from and its destructor does nothing.
  FiberGroup(FiberGroup&& other) noexcept;
  FiberGroup& operator=(FiberGroup&& other);
  ~FiberGroup();

  // Starts the procedure as a new member; it runs when the ready queue
  // reaches it.
  void spawn(std::function<void()>&& procedure);
  void interrupt();
  // Suspends the caller until the group has no members. Not interruptible.
  void wait();

private:
  void adoptMembers();

  Dispatcher* dispatcher;
  FiberGroupRecord record;
};

}  // namespace platform_system
