// The block consumer of one view key. It finds in each transaction the
// outputs that belong to any of its subscribed addresses (which share the
// view key and differ in their spend keys), builds their transfer records
// with the global output indexes the node gives, and hands every
// transaction, in chain order, to every subscription.
//
// A block batch is scanned on several threads (the hardware threads, 2 when
// the system reports none, at most one per transaction), and recorded on the
// calling thread only once every scan has finished. A batch is all or nothing: a failed scan, a
// failed index request or a transaction a container refuses detaches every
// subscription from the batch's start and the batch returns false. While
// interrupted (the synchroniser stops) a batch ends its scan early, records
// nothing and returns false.
//
// Subscriptions change only while no batch runs (the synchroniser changes
// its consumers only while stopped).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "currency/currency.h"
#include "logging/logger_ref.h"
#include "node_client/i_node.h"
#include "transfers/i_blockchain_consumer.h"
#include "transfers/node_request.h"
#include "transfers/transfers_subscription.h"

namespace cn {

class TransfersConsumer : public IObservableImpl<IBlockchainConsumerObserver, IBlockchainConsumer>,
                          public IInterruptibleConsumer {
 public:
  TransfersConsumer(const Currency& currency, INode& node, logging::ILogger& logger,
                    const crypto::SecretKey& viewSecret);
  ~TransfersConsumer() override;

  // Throws "TransfersConsumer: view secret key mismatch" for keys of another
  // view key; an address already subscribed keeps its subscription.
  ITransfersSubscription& addSubscription(const AccountSubscription& subscription);
  // True when no subscription is left.
  bool removeSubscription(const AccountPublicAddress& address);
  ITransfersSubscription* getSubscription(const AccountPublicAddress& address);
  // Appends.
  void getSubscriptions(std::vector<AccountPublicAddress>& subscriptions);

  // Marks an output key as belonging to a known transaction, process-wide,
  // so that another transaction carrying the same key is refused.
  static void markOutputKeySeen(const crypto::Hash& transactionHash, const crypto::PublicKey& outputKey);

  // Threads that scan a batch; 0 restores the default.
  void setWorkerCount(size_t workers);

  // Once its containers are loaded, while the synchroniser is stopped: the
  // unconfirmed transactions they hold count among the pool transactions it
  // knows, so the next pool query lists them and learns which left the pool
  // meanwhile, as it would have had the wallet stayed open.
  void knowUnconfirmedTransactionsOfContainers();

  SynchronizationStart getSyncStart() override;
  const std::unordered_set<crypto::Hash>& getKnownPoolTxIds() const override;
  void detachFromHeight(uint32_t height) override;
  bool processNewBlocks(const SyncBlock* blocks, uint32_t startHeight, uint32_t count) override;
  std::error_code processPoolUpdate(const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
                                    const std::vector<crypto::Hash>& deletedTransactions) override;
  // The wallet's own, at the pool's position; one a container takes counts
  // among the known pool transactions from then on.
  std::error_code addUnconfirmedTransaction(const ITransactionReader& transaction) override;
  void removeUnconfirmedTransaction(const crypto::Hash& transactionHash) override;

  void setInterrupted(bool interrupted) override;

 private:
  // What the scan found in one transaction, per spend key.
  struct PreprocessInfo {
    std::unordered_map<crypto::PublicKey, std::vector<IncomingTransfer>> outputs;
    std::vector<uint32_t> globalIdxs;
  };

  struct ScannedTransaction {
    BlockPosition position;
    std::shared_ptr<ITransactionReader> transaction;
    PreprocessInfo info;
  };

  using OwnedOutputs = std::unordered_map<crypto::PublicKey, std::vector<uint32_t>>;

  void updateSyncStart();
  // Also gives the transaction's derivation with the view key.
  OwnedOutputs findOwnedOutputs(const ITransactionReader& transaction, crypto::KeyDerivation& derivation) const;
  std::error_code createTransfers(const AccountKeys& keys, const BlockPosition& position,
                                  const ITransactionReader& transaction, const crypto::KeyDerivation& derivation,
                                  const std::vector<uint32_t>& outputs,
                                  const std::vector<uint32_t>& globalIdxs, std::vector<IncomingTransfer>& transfers);
  std::error_code getGlobalIndices(const ITransactionReader& transaction, std::vector<uint32_t>& indexes);
  std::error_code preprocessOutputs(const BlockPosition& position, const ITransactionReader& transaction,
                                    PreprocessInfo& info);
  std::error_code scanBatch(const SyncBlock* blocks, uint32_t startHeight, uint32_t count,
                            std::vector<ScannedTransaction>& scanned);
  void processTransaction(const BlockPosition& position, const ITransactionReader& transaction,
                          const PreprocessInfo& info);
  std::error_code processTransaction(const BlockPosition& position, const ITransactionReader& transaction);
  void processSubscriptionTransaction(TransfersSubscription& subscription, const BlockPosition& position,
                                      const ITransactionReader& transaction,
                                      const std::vector<IncomingTransfer>& transfers,
                                      const std::vector<uint32_t>& globalIdxs, bool& updated, bool& holds);
  void forEachSubscription(const std::function<void(TransfersSubscription&)>& action);
  bool holdsUnconfirmed(const crypto::Hash& transactionHash) const;

  SynchronizationStart m_syncStart;
  const crypto::SecretKey m_viewSecret;
  std::unordered_map<crypto::PublicKey, std::unique_ptr<TransfersSubscription>> m_subscriptions;
  std::unordered_set<crypto::PublicKey> m_spendKeys;
  std::unordered_set<crypto::Hash> m_poolTxs;
  INode& m_node;
  const Currency& m_currency;
  logging::LoggerHandle m_logger;
  size_t m_workerCount;
  std::shared_ptr<Interruption> m_interruption = std::make_shared<Interruption>();

  static std::unordered_set<crypto::Hash> seenTransactionHashes;
  static std::unordered_set<crypto::PublicKey> seenOutputKeys;
  static std::mutex seenMutex;
};

}  // namespace cn
