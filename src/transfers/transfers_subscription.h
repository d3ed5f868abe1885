// One address followed by a transfers consumer: it owns the address's
// container, forwards the consumer's changes to it and turns each into
// events for its observers. Every event follows the container call it
// reports, after the container's lock is released (an observer may query
// the container from inside an event); a container refusal passes through
// and raises no event. The changing operations run on the blockchain
// synchroniser's worker only.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "currency/currency.h"
#include "transfers/i_transfers_synchronizer.h"
#include "transfers/transfers_container.h"

namespace cn {

class TransfersSubscription : public IObservableImpl<ITransfersObserver, ITransfersSubscription> {
 public:
  TransfersSubscription(const Currency& currency, const AccountSubscription& subscription);

  const AccountKeys& getKeys() const { return m_subscription.keys; }
  SynchronizationStart getSyncStart() const { return m_subscription.syncStart; }

  bool addTransaction(const BlockPosition& block, const ITransactionReader& transaction,
                      const std::vector<IncomingTransfer>& transfers, const std::vector<std::string>& messages);
  bool advanceHeight(uint32_t height);
  void deleteUnconfirmedTransaction(const crypto::Hash& transactionHash);
  void markTransactionConfirmed(const BlockPosition& block, const crypto::Hash& transactionHash,
                                const std::vector<uint32_t>& globalIndices);
  void onBlockchainDetach(uint32_t height);
  // Detaches from height first, unless it is the pool's height.
  void onError(const std::error_code& error, uint32_t height);

  AccountPublicAddress getAddress() override { return m_subscription.keys.m_account_address; }
  ITransfersContainer& getContainer() override { return m_transfers; }
  TransfersContainer& container() { return m_transfers; }

 private:
  TransfersContainer m_transfers;
  const AccountSubscription m_subscription;
};

}  // namespace cn
