/*
 * Parks fibers in a list until the flag is set or they are interrupted. Each wait links a record
 * from its own stack frame, and either set or the interrupt procedure takes it off the list and
 * makes its fiber ready.
 */
#include "platform/event.h"

#include "platform/interrupted_exception.h"

namespace platform_system {

Event::Event(Dispatcher& dispatcher) : dispatcher(&dispatcher) {}

Event::Event(Event&& other) noexcept : dispatcher(other.dispatcher), state(other.state) {
  other.dispatcher = nullptr;
}

Event& Event::operator=(Event&& other) noexcept {
  if (this != &other) {
    dispatcher = other.dispatcher;
    state = other.state;
    first = nullptr;
    last = nullptr;
    other.dispatcher = nullptr;
  }
  return *this;
}

void Event::clear() {
  if (state) {
    state = false;
    first = nullptr;
    last = nullptr;
  }
}

void Event::set() {
  if (state) {
    return;
  }
  state = true;
  // A woken wait returns without looking at the flag again, so a clear before it runs does not
  // send it back to waiting.
  for (Waiter* waiter = first; waiter != nullptr; waiter = waiter->next) {
    waiter->context->interruptProcedure = nullptr;
    dispatcher->makeReady(waiter->context);
  }
  // The woken records go away with their fibers' frames.
  first = nullptr;
  last = nullptr;
}

void Event::wait() {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }
  if (state) {
    return;
  }

  Waiter waiter{false, last, nullptr, dispatcher->runningContext()};
  if (last != nullptr) {
    last->next = &waiter;
  } else {
    first = &waiter;
  }
  last = &waiter;

  // Unlinks the record before its frame ends, since a later set would otherwise walk into a dead
  // stack frame.
  waiter.context->interruptProcedure = [this, &waiter] {
    if (waiter.prev != nullptr) {
      waiter.prev->next = waiter.next;
    } else {
      first = waiter.next;
    }
    if (waiter.next != nullptr) {
      waiter.next->prev = waiter.prev;
    } else {
      last = waiter.prev;
    }
    waiter.interrupted = true;
    dispatcher->makeReady(waiter.context);
  };
  dispatcher->dispatch();
  waiter.context->interruptProcedure = nullptr;

  if (waiter.interrupted) {
    throw InterruptedException();
  }
}

}  // namespace platform_system
