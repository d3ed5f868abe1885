// The wallet engine: one account with its password, followed on the daemon's
// chain by a blockchain synchroniser and a transfers synchroniser with one
// subscription, the wallet's own records in a transactions cache, and a
// transaction sender while a wallet is loaded.
//
// One engine lock (not recursive) guards the state, the account, the
// password, the cache and the sender; it is never held while observers are
// called: work under it queues events, delivered once it is released.
// Background work (the load and save threads, every node request of a send)
// is counted, so that shutdown and the destructor wait for all of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "currency/currency.h"
#include "logging/i_logger.h"
#include "node_client/i_node.h"
#include "transactions/account.h"
#include "wallet/i_wallet_legacy.h"
#include "transfers/blockchain_synchronizer.h"
#include "transfers/i_transfers_container.h"
#include "transfers/i_transfers_synchronizer.h"
#include "transfers/synchronization_records.h"
#include "transfers/transfers_synchronizer.h"
#include "wallet/wallet_legacy_events.h"
#include "wallet/wallet_request.h"
#include "wallet/wallet_transaction_sender.h"
#include "wallet/wallet_transactions_cache.h"

namespace cn {

class SyncStarter;

// Counts running background operations; wait() returns once none runs.
class AsyncOperationCounter {
 public:
  void add();
  void remove();
  void wait();

 private:
  uint32_t m_count = 0;
  std::condition_variable m_zero;
  std::mutex m_mutex;
};

class WalletLegacy : public IWalletLegacy, public IBlockchainSynchronizerObserver, public ITransfersObserver {
 public:
  WalletLegacy(const Currency& currency, INode& node, logging::ILogger& logger);
  ~WalletLegacy() override;
  WalletLegacy(const WalletLegacy&) = delete;
  WalletLegacy& operator=(const WalletLegacy&) = delete;

  void addObserver(IWalletLegacyObserver* observer) override;
  void removeObserver(IWalletLegacyObserver* observer) override;

  void generateNew(const std::string& password) override;
  void loadFromStream(std::istream& source, const std::string& password) override;
  void initFromKeys(const AccountKeys& accountKeys, const std::string& password) override;
  void shutdown() override;
  void reset() override;

  bool verifyPassword(std::istream& source, const std::string& password) override;
  void saveToStream(std::ostream& destination, bool saveDetails = true, bool saveCache = true) override;
  std::error_code changePassword(const std::string& oldPassword, const std::string& newPassword) override;

  std::string address() override;
  uint64_t actualBalance() override;
  uint64_t dustBalance() override;
  uint64_t pendingBalance() override;
  uint64_t actualDepositBalance() override;
  uint64_t pendingDepositBalance() override;

  size_t transactionCount() override;
  size_t transferCount() override;
  size_t depositCount() override;

  size_t unlockedOutputCount() override;
  std::vector<TransferRecord> unlockedOutputs() override;

  size_t findTransactionOfTransfer(size_t transferId) override;
  void accountKeys(AccountKeys& keys) override;
  bool transactionAt(size_t transactionId, WalletTransactionRecord& transaction) override;
  bool transferAt(size_t transferId, WalletTransferRecord& transfer) override;
  bool depositAt(size_t depositId, WalletDepositRecord& deposit) override;

  std::vector<PaymentIdTransactions> paymentsById(const std::vector<crypto::Hash>& paymentIds) override;

  bool makeTxProof(const crypto::Hash& transactionHash, const AccountPublicAddress& address,
                   const crypto::SecretKey& transactionSecretKey, std::string& proof) override;
  std::string makeReserveProof(uint64_t reserve, const std::string& message) override;

  crypto::SecretKey txSecretKey(const crypto::Hash& transactionHash) override;
  bool findTxSecretKey(const crypto::Hash& transactionHash, crypto::SecretKey& transactionSecretKey) override;

  size_t sendTransfers(crypto::SecretKey& transactionSecretKey, std::vector<WalletTransferRecord>& transfers,
                       uint64_t fee, const std::string& extra = "", uint64_t mixIn = 0, uint64_t unlockTimestamp = 0,
                       const std::vector<TransferMessage>& messages = {}, uint64_t ttl = 0) override;
  size_t sendTransfer(crypto::SecretKey& transactionSecretKey, const WalletTransferRecord& transfer, uint64_t fee,
                      const std::string& extra = "", uint64_t mixIn = 0, uint64_t unlockTimestamp = 0,
                      const std::vector<TransferMessage>& messages = {}, uint64_t ttl = 0) override;

  size_t estimateFusion(uint64_t threshold) override;
  std::list<TransferRecord> selectFusionInputs(uint64_t threshold, size_t minInputCount,
                                               size_t maxInputCount) override;
  size_t sendFusion(const std::list<TransferRecord>& fusionInputs, uint64_t fee, const std::string& extra = "",
                    uint64_t mixIn = 0, uint64_t unlockTimestamp = 0) override;

  size_t createDeposit(uint32_t term, uint64_t amount, uint64_t fee, uint64_t mixIn = 0) override;
  size_t withdrawDeposit(size_t depositId, uint64_t fee) override;
  size_t withdrawDeposits(const std::vector<size_t>& depositIds, uint64_t fee) override;

  std::error_code cancelTransaction(size_t transactionId) override;
  WalletDepositRecord depositById(size_t depositId) override;

  // A wallet that holds no spend secret key.
  bool isTrackingWallet();

 private:
  enum WalletState : uint32_t { NotInitialized = 0, Initialized = 1, Loading = 2, Saving = 3 };

  // IBlockchainSynchronizerObserver
  void syncProgressUpdated(uint32_t current, uint32_t total) override;
  void syncCompleted(std::error_code result) override;
  // ITransfersObserver
  void transactionUpdated(ITransfersSubscription* subscription, const crypto::Hash& transactionHash) override;
  void transactionDeleted(ITransfersSubscription* subscription, const crypto::Hash& transactionHash) override;
  void transfersUnlocked(ITransfersSubscription* subscription, const std::vector<TransferRecord>& unlocked) override;
  void transfersLocked(ITransfersSubscription* subscription, const std::vector<TransferRecord>& locked) override;

  void throwIfNotInitialized() const;
  void throwIfStopping() const;
  void subscribeAccount();
  void unsubscribeAccount();
  void initialize(const AccountKeys* keys, const std::string& password);
  void doLoad(std::istream& source);
  void doSave(std::ostream& destination, bool saveDetails, bool saveCache);
  void restartSynchronizer();
  void handOverLoadedSends();
  void awaitHandedOverSends();

  // Starts a request counted as background work; its answer runs the
  // continuation under the engine lock.
  void executeRequest(std::unique_ptr<WalletRequest> request, bool firstOfChain);
  void requestCompleted(const WalletRequest::Continuation& continuation, std::error_code result, bool firstOfChain);
  size_t sendRequest(const std::function<std::unique_ptr<WalletRequest>(size_t&, WalletEventQueue&)>& start,
                     bool queueBalances);

  // Balances as computed with the engine lock held.
  uint64_t actualBalanceLocked();
  uint64_t pendingBalanceLocked();
  uint64_t depositValue(uint32_t filter);
  uint64_t actualDepositBalanceLocked();
  uint64_t pendingDepositBalanceLocked();
  std::vector<TransferRecord> spendableOutputsLocked();
  std::vector<TransferRecord> fusionCandidates();

  std::unique_ptr<WalletLegacyEvent> actualDepositBalanceChangeEvent();
  std::unique_ptr<WalletLegacyEvent> pendingDepositBalanceChangeEvent();
  void queueDepositBalanceChangeEvents(WalletEventQueue& events);
  void queueBalanceChangeEvents(WalletEventQueue& events);
  void announceBalanceChanges();
  void announceDepositBalanceChanges();
  void announceDeletedTransactions(uint32_t current, uint32_t total, bool progress);

  WalletState m_state = NotInitialized;
  std::mutex m_cacheMutex;
  WalletAccount m_account;
  std::string m_password;
  const Currency& m_currency;
  INode& m_node;
  logging::ILogger& m_logger;
  bool m_isStopping = false;

  std::atomic<uint64_t> m_lastNotifiedActualBalance{0};
  std::atomic<uint64_t> m_lastNotifiedPendingBalance{0};
  std::atomic<uint64_t> m_lastNotifiedActualDepositBalance{0};
  std::atomic<uint64_t> m_lastNotifiedPendingDepositBalance{0};

  BlockchainSynchronizer m_blockchainSync;
  TransfersSyncronizer m_transfersSync;
  // A stored chain state of another network, as the file held it: saved back
  // unchanged until this wallet has synchronised blocks of its own network,
  // so that a run on the wrong network costs the file nothing.
  std::string m_otherNetworkState;
  ITransfersContainer* m_transferDetails = nullptr;

  WalletTransactionsCache m_transactionsCache;
  std::unique_ptr<WalletTransactionSender> m_sender;

  // The unconfirmed sends a load read, until the synchroniser takes them
  // (under the engine lock); what it was handed, until it is done with them
  // (the loading thread's own).
  std::vector<Transaction> m_loadedSends;
  std::vector<std::unique_ptr<ITransactionReader>> m_handedSends;
  std::vector<std::future<std::error_code>> m_handOverResults;

  AsyncOperationCounter m_asyncOperations;
  WalletObservers m_observers;
  std::unique_ptr<SyncStarter> m_syncStarter;
};

}  // namespace cn
