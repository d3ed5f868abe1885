/*
 * Keeps a set of fibers that can be interrupted and awaited as one, by walking the list that
 * starts in the record and runs through the members' contexts. Each context points back at the
 * record inside its group object, so a move must repoint them all.
 */
#include "platform/fiber_group.h"

#include <utility>

namespace platform_system {

FiberGroup::FiberGroup(Dispatcher& dispatcher) : dispatcher(&dispatcher) {}

FiberGroup::FiberGroup(FiberGroup&& other) noexcept : dispatcher(other.dispatcher), record(other.record) {
  other.dispatcher = nullptr;
  other.record = FiberGroupRecord();
  adoptMembers();
}

void FiberGroup::adoptMembers() {
  for (FiberContext* context = record.firstContext; context != nullptr; context = context->groupNext) {
    context->group = &record;
  }
}

FiberGroup& FiberGroup::operator=(FiberGroup&& other) {
  if (this != &other) {
    // The old members must end before the record is overwritten, or their list would be lost while
    // they still run.
    if (dispatcher != nullptr && record.firstContext != nullptr) {
      interrupt();
      wait();
    }
    dispatcher = other.dispatcher;
    record = other.record;
    other.dispatcher = nullptr;
    other.record = FiberGroupRecord();
    adoptMembers();
  }
  return *this;
}

FiberGroup::~FiberGroup() {
  if (dispatcher != nullptr && record.firstContext != nullptr) {
    interrupt();
    // Members that ignore the interrupt keep the destroying fiber waiting.
    wait();
  }
}

void FiberGroup::spawn(std::function<void()>&& procedure) {
  dispatcher->spawnInGroup(record, std::move(procedure));
}

void FiberGroup::interrupt() {
  for (FiberContext* context = record.firstContext; context != nullptr; context = context->groupNext) {
    dispatcher->interruptContext(context);
  }
}

void FiberGroup::wait() {
  if (record.firstContext == nullptr) {
    return;
  }
  FiberContext* context = dispatcher->runningContext();
  // The context becomes the tail of the record's waiter queue, so a link left from an earlier
  // queue must not survive.
  context->next = nullptr;
  if (record.firstWaiter == nullptr) {
    record.firstWaiter = context;
  } else {
    record.lastWaiter->next = context;
  }
  record.lastWaiter = context;
  dispatcher->dispatch();
}

}  // namespace platform_system
