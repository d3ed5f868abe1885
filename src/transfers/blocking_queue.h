// A bounded queue between one producer and several consumers. close() ends
// it: a push into a closed queue is dropped (false), and a pop from a closed,
// empty queue returns nothing, so neither side can wait for ever once the
// other has gone. Waiters are woken only when someone waits, and a waiting
// producer only once the queue has drained below half, so a busy queue
// costs little more than its lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace cn {

template <typename T>
class BlockingQueue {
 public:
  explicit BlockingQueue(size_t capacity) : m_capacity(capacity == 0 ? 1 : capacity) {}

  bool push(T item) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_items.size() >= m_capacity && !m_closed) {
      ++m_waitingProducers;
      m_notFull.wait(lock);
      --m_waitingProducers;
    }
    if (m_closed) return false;
    m_items.push_back(std::move(item));
    if (m_waitingConsumers > 0) m_notEmpty.notify_one();
    return true;
  }

  std::optional<T> pop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_items.empty() && !m_closed) {
      ++m_waitingConsumers;
      m_notEmpty.wait(lock);
      --m_waitingConsumers;
    }
    if (m_items.empty()) return std::nullopt;
    T item = std::move(m_items.front());
    m_items.pop_front();
    if (m_waitingProducers > 0 && m_items.size() < (m_capacity + 1) / 2) m_notFull.notify_one();
    if (m_closed && m_items.empty()) m_notEmpty.notify_all();
    return item;
  }

  void close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_notEmpty.notify_all();
    m_notFull.notify_all();
  }

 private:
  const size_t m_capacity;
  std::deque<T> m_items;
  bool m_closed = false;
  size_t m_waitingProducers = 0;
  size_t m_waitingConsumers = 0;
  std::mutex m_mutex;
  std::condition_variable m_notEmpty;
  std::condition_variable m_notFull;
};

}  // namespace cn
