/*
 * Applies each chain or pool change to the address's container and then tells the observers what
 * came of it. The container hands back its effects as return values and filled vectors, and has
 * released its mutex by the time a notice goes out, so an observer can read it from the callback.
 * If the container throws, the exception passes to the caller and no notice of that change is
 * sent.
 */
#include "transfers/transfers_subscription.h"

namespace cn {

TransfersSubscription::TransfersSubscription(const Currency& currency, const AccountSubscription& subscription)
    : m_transfers(currency, subscription.transactionSpendableAge), m_subscription(subscription) {}

bool TransfersSubscription::addTransaction(const BlockPosition& block, const ITransactionReader& transaction,
                                           const std::vector<IncomingTransfer>& transfers,
                                           const std::vector<std::string>& messages) {
  std::vector<TransferRecord> unlocked;
  const bool added = m_transfers.addTransaction(block, transaction, transfers, messages, &unlocked);
  if (added) {
    m_observerManager.notify(&ITransfersObserver::transactionUpdated, this, transaction.getTransactionHash());
  }
  // Tested apart from added, since it lists what the height step released and not the transaction
  // itself.
  if (!unlocked.empty()) m_observerManager.notify(&ITransfersObserver::transfersUnlocked, this, unlocked);
  return added;
}

bool TransfersSubscription::advanceHeight(uint32_t height) {
  const std::vector<TransferRecord> unlocked = m_transfers.advanceHeight(height);
  if (!unlocked.empty()) m_observerManager.notify(&ITransfersObserver::transfersUnlocked, this, unlocked);
  return true;
}

void TransfersSubscription::deleteUnconfirmedTransaction(const crypto::Hash& transactionHash) {
  if (m_transfers.deleteUnconfirmedTransaction(transactionHash)) {
    m_observerManager.notify(&ITransfersObserver::transactionDeleted, this, transactionHash);
  }
}

void TransfersSubscription::markTransactionConfirmed(const BlockPosition& block, const crypto::Hash& transactionHash,
                                                     const std::vector<uint32_t>& globalIndices) {
  m_transfers.markTransactionConfirmed(block, transactionHash, globalIndices);
  m_observerManager.notify(&ITransfersObserver::transactionUpdated, this, transactionHash);
}

void TransfersSubscription::onBlockchainDetach(uint32_t height) {
  std::vector<crypto::Hash> deleted;
  std::vector<TransferRecord> locked;
  m_transfers.detach(height, deleted, locked);
  // One notice per hash in the order detach gives, pool transactions first and then highest block
  // first, before the single notice for locked transfers.
  for (const crypto::Hash& hash : deleted) {
    m_observerManager.notify(&ITransfersObserver::transactionDeleted, this, hash);
  }
  if (!locked.empty()) m_observerManager.notify(&ITransfersObserver::transfersLocked, this, locked);
}

void TransfersSubscription::onError(const std::error_code& error, uint32_t height) {
  // The container is rolled back before the error is reported: an error at 120 drops block 120 and
  // later and keeps 119. The unconfirmed height names no block, so nothing is detached for it.
  if (height != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) onBlockchainDetach(height);
  m_observerManager.notify(&ITransfersObserver::errorOccurred, this, height, error);
}

}  // namespace cn
