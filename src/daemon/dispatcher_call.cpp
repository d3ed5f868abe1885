/*
 * Queues a fiber on the dispatcher and lets it and the waiting caller settle under one mutex
 * whether the call runs. The stage goes from Queued to Running to Done, or from Queued to
 * Cancelled, so only one side can win.
 */
#include "daemon/dispatcher_call.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/dispatcher.h"

namespace cn {

namespace {

struct CallState {
  enum Stage { Queued, Running, Done, Cancelled };
  std::mutex mutex;
  std::condition_variable changed;
  Stage stage = Queued;
  std::exception_ptr error;
};

}  // namespace

bool runOnDispatcher(platform_system::Dispatcher& dispatcher, const std::function<void()>& procedure,
                     std::chrono::milliseconds timeout) {
  // Shared, because a cancelled call's fiber may still start after we left.
  auto state = std::make_shared<CallState>();
  // Followed only after the stage became Running, and from then on the caller stays until Done.
  const std::function<void()>* borrowed = &procedure;
  dispatcher.remoteSpawn([state, borrowed] {
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (state->stage == CallState::Cancelled) return;
      state->stage = CallState::Running;
    }
    std::exception_ptr error;
    try {
      (*borrowed)();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->error = error;
    state->stage = CallState::Done;
    state->changed.notify_all();
  });

  std::unique_lock<std::mutex> lock(state->mutex);
  state->changed.wait_for(lock, timeout, [&] { return state->stage == CallState::Done; });
  if (state->stage == CallState::Queued) {
    state->stage = CallState::Cancelled;
    return false;
  }
  // No timeout here: the running procedure still uses what the caller owns, so leaving early would
  // pull it away.
  state->changed.wait(lock, [&] { return state->stage == CallState::Done; });
  if (state->error) std::rethrow_exception(state->error);
  return true;
}

}  // namespace cn
