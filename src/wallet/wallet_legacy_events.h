// Notifications made while the engine's lock is held travel as events: the
// work under the lock appends them to a queue, and the engine delivers the
// queue front to back once the lock is released, so no observer ever runs
// under the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "common/observer_list.h"
#include "wallet/i_wallet_legacy_observer.h"

namespace cn {

using WalletObservers = ObserverList<IWalletLegacyObserver>;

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
