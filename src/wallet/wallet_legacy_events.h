// Notifications made while the engine's lock is held travel as events: the
// work under the lock appends them to a queue, and the engine delivers the
// queue front to back once the lock is released, so no observer ever runs
// under the lock.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "wallet/i_wallet_legacy_observer.h"

namespace cn {

// The engine's observers. Notifications run on the engine's threads, so a
// front-end that removes an observer and then destroys it needs remove() to
// return only once no other thread is still inside a call to that observer;
// a remove from inside one of that observer's own calls does not wait for
// itself. An observer removed while a notification is under way gets no
// further call of it; one added meanwhile waits for the next notification.
// Whoever calls remove() must not hold a lock the observer's calls take.
class WalletObservers {
 public:
  // False when the observer is already registered.
  bool add(IWalletLegacyObserver* observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (registered(observer)) return false;
    m_observers.push_back(observer);
    return true;
  }

  // False when the observer was not registered; waits all the same, since
  // a notification may still be delivering to it.
  bool remove(IWalletLegacyObserver* observer) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto it = std::find(m_observers.begin(), m_observers.end(), observer);
    const bool found = it != m_observers.end();
    if (found) m_observers.erase(it);
    const std::thread::id self = std::this_thread::get_id();
    m_callEnded.wait(lock, [&] {
      return std::none_of(m_calls.begin(), m_calls.end(),
                          [&](const Call& call) { return call.observer == observer && call.thread != self; });
    });
    return found;
  }

  // Calls (observer->*operation)(args...) on every observer in the order
  // they were added.
  template <typename Operation, typename... Args>
  void notify(Operation operation, Args&&... args) {
    std::vector<IWalletLegacyObserver*> observers;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      observers = m_observers;
    }
    for (IWalletLegacyObserver* observer : observers) {
      CallInFlight call(*this, observer);
      if (call.skipped()) continue;
      (observer->*operation)(args...);
    }
  }

 private:
  struct Call {
    IWalletLegacyObserver* observer;
    std::thread::id thread;
  };

  // Marks one call as under way for its whole length, exceptions included.
  class CallInFlight {
   public:
    CallInFlight(WalletObservers& list, IWalletLegacyObserver* observer) : m_list(list) {
      std::lock_guard<std::mutex> lock(m_list.m_mutex);
      if (!m_list.registered(observer)) return;
      m_list.m_calls.push_back(Call{observer, std::this_thread::get_id()});
      m_counted = true;
      m_observer = observer;
    }
    ~CallInFlight() {
      if (!m_counted) return;
      {
        std::lock_guard<std::mutex> lock(m_list.m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        auto it = std::find_if(m_list.m_calls.begin(), m_list.m_calls.end(), [&](const Call& call) {
          return call.observer == m_observer && call.thread == self;
        });
        if (it != m_list.m_calls.end()) m_list.m_calls.erase(it);
      }
      m_list.m_callEnded.notify_all();
    }
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;
    bool skipped() const { return !m_counted; }

   private:
    WalletObservers& m_list;
    IWalletLegacyObserver* m_observer = nullptr;
    bool m_counted = false;
  };

  bool registered(IWalletLegacyObserver* observer) const {
    return std::find(m_observers.begin(), m_observers.end(), observer) != m_observers.end();
  }

  std::mutex m_mutex;
  std::condition_variable m_callEnded;
  std::vector<IWalletLegacyObserver*> m_observers;
  std::vector<Call> m_calls;
};

class WalletLegacyEvent {
 public:
  virtual ~WalletLegacyEvent() = default;
  virtual void notify(WalletObservers& observers) = 0;
};

using WalletEventQueue = std::deque<std::unique_ptr<WalletLegacyEvent>>;

// Delivers and destroys every event, front to back.
inline void notifyEvents(WalletEventQueue& events, WalletObservers& observers) {
  while (!events.empty()) {
    std::unique_ptr<WalletLegacyEvent> event = std::move(events.front());
    events.pop_front();
    event->notify(observers);
  }
}

namespace detail {

// An event that carries one value to one observer operation.
template <typename Value, void (IWalletLegacyObserver::*Operation)(Value)>
class SingleValueEvent : public WalletLegacyEvent {
 public:
  explicit SingleValueEvent(Value value) : m_value(value) {}
  void notify(WalletObservers& observers) override { observers.notify(Operation, m_value); }

 private:
  Value m_value;
};

}  // namespace detail

using WalletActualBalanceUpdatedEvent =
    detail::SingleValueEvent<uint64_t, &IWalletLegacyObserver::actualBalanceUpdated>;
using WalletPendingBalanceUpdatedEvent =
    detail::SingleValueEvent<uint64_t, &IWalletLegacyObserver::pendingBalanceUpdated>;
using WalletActualDepositBalanceUpdatedEvent =
    detail::SingleValueEvent<uint64_t, &IWalletLegacyObserver::actualDepositBalanceUpdated>;
using WalletPendingDepositBalanceUpdatedEvent =
    detail::SingleValueEvent<uint64_t, &IWalletLegacyObserver::pendingDepositBalanceUpdated>;
using WalletExternalTransactionCreatedEvent =
    detail::SingleValueEvent<size_t, &IWalletLegacyObserver::externalTransactionCreated>;
using WalletTransactionUpdatedEvent = detail::SingleValueEvent<size_t, &IWalletLegacyObserver::transactionUpdated>;
using WalletDepositUpdatedEvent = detail::SingleValueEvent<size_t, &IWalletLegacyObserver::depositUpdated>;

class WalletSendTransactionCompletedEvent : public WalletLegacyEvent {
 public:
  WalletSendTransactionCompletedEvent(size_t transactionId, std::error_code result)
      : m_transactionId(transactionId), m_result(result) {}
  void notify(WalletObservers& observers) override {
    observers.notify(&IWalletLegacyObserver::sendTransactionCompleted, m_transactionId, m_result);
  }

 private:
  size_t m_transactionId;
  std::error_code m_result;
};

class WalletDepositsUpdatedEvent : public WalletLegacyEvent {
 public:
  explicit WalletDepositsUpdatedEvent(std::vector<size_t> depositIds) : m_depositIds(std::move(depositIds)) {}
  void notify(WalletObservers& observers) override {
    observers.notify(&IWalletLegacyObserver::depositsUpdated, m_depositIds);
  }

 private:
  std::vector<size_t> m_depositIds;
};

}  // namespace cn
