// What the chain tells registered queues (a new main-chain block, a new
// alternative block, a switch of branch), and the queue itself: a FIFO that
// any thread may append to and whose messages fibers of one dispatcher wait
// for. The chain links queues into an intrusive list, so registering one
// allocates nothing and a queue knows whether it is linked.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "crypto/types.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/interrupted_exception.h"

namespace cn {

struct BlockchainMessage {
  enum Kind : uint64_t { NEW_BLOCK = 0, NEW_ALTERNATIVE_BLOCK = 1, CHAIN_SWITCH = 2 };

  static BlockchainMessage newBlock(const crypto::Hash& id) { return {NEW_BLOCK, {id}}; }
  static BlockchainMessage newAlternativeBlock(const crypto::Hash& id) { return {NEW_ALTERNATIVE_BLOCK, {id}}; }
  // The common ancestor first, then the blocks that joined the main chain,
  // lowest first.
  static BlockchainMessage chainSwitch(std::vector<crypto::Hash> ids) { return {CHAIN_SWITCH, std::move(ids)}; }

  Kind kind;
  std::vector<crypto::Hash> ids;  // one id for kinds 0 and 1
};

// The links a member of an IntrusiveLinkedList carries.
template <typename T>
struct IntrusiveHook {
  T* prev = nullptr;
  T* next = nullptr;
  bool linked = false;
};

// T has `IntrusiveHook<T>& hook()`. Owns nothing; no lock of its own.
template <typename T>
class IntrusiveLinkedList {
 public:
  // False when the element is already linked (here or elsewhere).
  bool insert(T& element) {
    IntrusiveHook<T>& h = element.hook();
    if (h.linked) {
      return false;
    }
    h.prev = m_tail;
    h.next = nullptr;
    h.linked = true;
    if (m_tail != nullptr) {
      m_tail->hook().next = &element;
    } else {
      m_head = &element;
    }
    m_tail = &element;
    return true;
  }

  // False when the element is not linked into this list.
  bool remove(T& element) {
    IntrusiveHook<T>& h = element.hook();
    if (!h.linked || m_head == nullptr) {
      return false;
    }
    T* it = m_head;
    while (it != nullptr && it != &element) {
      it = it->hook().next;
    }
    if (it == nullptr) {
      return false;
    }
    (h.prev != nullptr ? h.prev->hook().next : m_head) = h.next;
    (h.next != nullptr ? h.next->hook().prev : m_tail) = h.prev;
    h = IntrusiveHook<T>();
    return true;
  }

  bool empty() const { return m_head == nullptr; }

  template <typename F>
  void forEach(F&& f) {
    for (T* it = m_head; it != nullptr; it = it->hook().next) {
      f(*it);
    }
  }

 private:
  T* m_head = nullptr;
  T* m_tail = nullptr;
};

// push() may run on any thread; front(), pop() and stop() on the
// dispatcher's thread. A push wakes the waiting fibers through
// Dispatcher::remoteSpawn, so the event is only touched on its own thread.
template <typename MessageType>
class MessageQueue {
 public:
  explicit MessageQueue(platform_system::Dispatcher& dispatcher)
      : m_state(std::make_shared<State>(dispatcher)) {}
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  void push(const MessageType& message) {
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->messages.push_back(message);
    }
    std::shared_ptr<State> state = m_state;
    state->dispatcher.remoteSpawn([state] { state->event.set(); });
  }

  // Waits for a message and returns a copy of the oldest; throws
  // InterruptedException once stop() was called and the queue is empty.
  MessageType front() {
    for (;;) {
      m_state->event.clear();
      {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (!m_state->messages.empty()) {
          return m_state->messages.front();
        }
        if (m_state->stopped) {
          throw platform_system::InterruptedException();
        }
      }
      m_state->event.wait();
    }
  }

  void pop() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (!m_state->messages.empty()) {
      m_state->messages.pop_front();
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(m_state->mutex);
      m_state->stopped = true;
    }
    m_state->event.set();
  }

  IntrusiveHook<MessageQueue>& hook() { return m_hook; }

 private:
  struct State {
    explicit State(platform_system::Dispatcher& d) : dispatcher(d), event(d) {}
    platform_system::Dispatcher& dispatcher;
    platform_system::Event event;
    std::mutex mutex;
    std::deque<MessageType> messages;
    bool stopped = false;
  };

  std::shared_ptr<State> m_state;
  IntrusiveHook<MessageQueue> m_hook;
};

}  // namespace cn
