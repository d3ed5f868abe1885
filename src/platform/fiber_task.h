// A one-shot fiber outside any group whose completion can be awaited.
//
// get() waits and then returns the result or rethrows what the target threw.
// Waiting never throws an interruption: an interrupt of the waiting fiber is
// passed on to the task and the wait goes on. The destructor interrupts the
// task and waits for it. The object must stay where it was constructed.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/interrupted_exception.h"

namespace platform_system {

template <typename T>
class FiberTask {
public:
  FiberTask(Dispatcher& dispatcher, std::function<T()>&& target)
      : dispatcher(&dispatcher), target(std::move(target)), completion(dispatcher),
        context(dispatcher.getReusableContext()) {
    context->interrupted = false;
    context->group = nullptr;
    context->groupPrev = nullptr;
    context->groupNext = nullptr;
    context->procedure = [this] { run(); };
    dispatcher.makeReady(context);
  }

  FiberTask(const FiberTask&) = delete;
  FiberTask& operator=(const FiberTask&) = delete;

  ~FiberTask() {
    interrupt();
    wait();
    dispatcher->releaseContext(*context);
  }

  void wait() {
    for (;;) {
      try {
        completion.wait();
        return;
      } catch (const InterruptedException&) {
        dispatcher->interruptContext(context);
      }
    }
  }

  T get() {
    wait();
    if (exception) {
      std::rethrow_exception(exception);
    }
    if constexpr (!std::is_void_v<T>) {
      return std::move(*result);
    }
  }

  void interrupt() { dispatcher->interruptContext(context); }

private:
  struct Nothing {};
  using Storage = std::conditional_t<std::is_void_v<T>, Nothing, std::optional<T>>;

  void run() {
    try {
      if constexpr (std::is_void_v<T>) {
        target();
      } else {
        result.emplace(target());
      }
    } catch (...) {
      exception = std::current_exception();
    }
    completion.set();
  }

  Dispatcher* dispatcher;
  std::function<T()> target;
  Event completion;
  FiberContext* context;
  std::exception_ptr exception;
  Storage result;
};

}  // namespace platform_system
