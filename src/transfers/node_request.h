// Waiting for the node's answer to one request in a way that a stop can cut
// short. The answer's outputs live in a state that the callback shares, so
// an answer that arrives after its waiter gave up writes into that state
// (freed with the callback), never into a stack frame that is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "node_client/i_node.h"

namespace cn {

// A flag that wakes every waiter of its requests when it is raised. Any
// thread may raise, lower and read it.
class Interruption {
 public:
  void set(bool interrupted) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_interrupted = interrupted;
    m_changed.notify_all();
  }

  // Lock-free, for the checks between items of a scan.
  bool isSet() const { return m_interrupted.load(std::memory_order_relaxed); }

  // Sleeps for the duration unless the flag is raised first; true when the
  // whole duration passed.
  bool sleepFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_changed.wait_for(lock, duration, [this] { return m_interrupted.load(); });
  }

 private:
  template <typename Outputs>
  friend class NodeRequest;

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::atomic<bool> m_interrupted{false};
};

template <typename Outputs>
class NodeRequest {
 public:
  explicit NodeRequest(std::shared_ptr<Interruption> interruption)
      : m_interruption(std::move(interruption)), m_state(std::make_shared<State>()) {}

  // What the node writes; read it only after wait() gave a result.
  Outputs& outputs() { return m_state->outputs; }

  INode::Callback callback() {
    std::shared_ptr<State> state = m_state;
    std::shared_ptr<Interruption> interruption = m_interruption;
    return [state, interruption](std::error_code result) {
      std::lock_guard<std::mutex> lock(interruption->m_mutex);
      state->result = result;
      state->done = true;
      interruption->m_changed.notify_all();
    };
  }

  // The node's result, or nothing when the interruption was raised first.
  std::optional<std::error_code> wait() {
    std::unique_lock<std::mutex> lock(m_interruption->m_mutex);
    m_interruption->m_changed.wait(lock, [this] { return m_state->done || m_interruption->m_interrupted.load(); });
    if (!m_state->done) return std::nullopt;
    return m_state->result;
  }

 private:
  struct State {
    Outputs outputs{};
    std::error_code result;
    bool done = false;
  };

  std::shared_ptr<Interruption> m_interruption;
  std::shared_ptr<State> m_state;
};

}  // namespace cn
