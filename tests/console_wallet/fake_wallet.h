// A stand-in wallet engine and node for the console wallet's tests and test
// program. The engine keeps its records in memory, stores them in a small text
// image of its own, and answers load, save and sends asynchronously from
// threads of its own, as the real engine does; knobs let a test script its
// answers and refusals. The node answers init at once and reports a height.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/observer_list.h"
#include "currency/currency.h"
#include "node_client/i_node.h"
#include "transfers/i_transfers_container.h"
#include "wallet/i_wallet_legacy.h"

namespace console_test {

// The arguments of one send as the caller gave them; the fee here may differ from the one in the
// transaction record. sendTransfers fills the fields by position, so their order must match its
// list.
struct SentTransfer {
  std::vector<cn::WalletTransferRecord> destinations;
  uint64_t fee = 0;
  std::string extra;
  uint64_t mixIn = 0;
  uint64_t unlockTimestamp = 0;
  std::vector<cn::TransferMessage> messages;
  uint64_t ttl = 0;
};

// Filled by position in createDeposit. The three neighbouring 64-bit fields would swap without a
// compile error if their order changed.
struct CreatedDeposit {
  uint32_t term = 0;
  uint64_t amount = 0;
  uint64_t fee = 0;
  uint64_t mixIn = 0;
};

// Three locks divide the work: `mutex` guards the records, m_notifyMutex lets one notification run
// at a time, and m_threadsMutex guards the thread list. Methods that read or change records take
// `mutex` themselves, so a test holding it must not call them.
class FakeWallet : public cn::IWalletLegacy {
 public:
  // Decides whether a start or reset reports synchronisation by itself or leaves that to
  // completeSync.
  enum class SyncMode { Automatic, Manual };

  explicit FakeWallet(const cn::Currency& currency);
  ~FakeWallet() override;

  // --- Knobs (set before the call they affect) ---------------------------
  SyncMode syncMode = SyncMode::Automatic;
  std::error_code nextLoadResult;   // reported instead of the image's own result
  std::error_code nextSaveResult;   // reported by the next save
  bool saveThrows = false;          // saveToStream throws WrongState
  std::error_code sendResult;       // reported for every send
  bool sendReturnsInvalid = false;  // sends return the invalid index
  std::error_code sendThrows;       // sends throw this code
  std::string reserveProofError;    // makeReserveProof throws this text
  // makeTxProof then returns false and leaves the proof string as it was.
  bool txProofFails = false;

  // --- Records a test may set or read (under mutex when the wallet runs) -
  std::mutex mutex;
  cn::AccountKeys keys;
  std::string password;
  // The balances come from the test or a loaded image. Sends, deposits, withdrawals and received
  // transactions do not change them; makeReserveProof compares its request with `actual`.
  uint64_t actual = 0;
  uint64_t pending = 0;
  uint64_t dust = 0;
  // A transaction's id is its position here, as with transfers and deposits below. Records are
  // only appended, so ids hold until a reset or load replaces the lists.
  std::vector<cn::WalletTransactionRecord> transactions;
  std::vector<cn::WalletTransferRecord> transfers;
  std::vector<cn::WalletDepositRecord> deposits;
  // Set by the test; the engine only reads them.
  std::vector<cn::TransferRecord> outputs;
  // Grows with every recorded send, and is neither saved nor cleared by reset.
  std::vector<std::pair<crypto::Hash, crypto::SecretKey>> txKeys;
  // Includes requests answered with the invalid index, but not those stopped by sendThrows.
  std::vector<SentTransfer> sent;
  std::vector<CreatedDeposit> createdDeposits;
  // Ids as requested, including unknown and locked deposits.
  std::vector<size_t> withdrawn;
  std::vector<std::pair<uint64_t, std::string>> reserveProofRequests;
  int resetCount = 0;
  int shutdownCount = 0;
  // Counts finished saves, also those given a failing nextSaveResult.
  int saveCount = 0;

  // Reports the end of a synchronisation held back by SyncMode::Manual, and
  // the progress of one under way.
  void completeSync(std::error_code result = std::error_code());
  // Calls the observers on the caller's thread, so they have finished when it returns.
  void reportSyncProgress(uint32_t current, uint32_t total);
  // Adds a received transaction record and reports it as external.
  size_t receive(int64_t amount, uint32_t height, const std::string& extra = std::string());
  // Needs no lock, as the flag is atomic. After a successful load it is already true when
  // initCompleted arrives.
  bool initialized() const { return m_initialized; }

  // --- cn::IWalletLegacy --------------------------------------------------
  void addObserver(cn::IWalletLegacyObserver* observer) override;
  void removeObserver(cn::IWalletLegacyObserver* observer) override;
  void generateNew(const std::string& password) override;
  void loadFromStream(std::istream& source, const std::string& password) override;
  void initFromKeys(const cn::AccountKeys& accountKeys, const std::string& password) override;
  void shutdown() override;
  void reset() override;
  bool verifyPassword(std::istream& source, const std::string& password) override;
  void saveToStream(std::ostream& destination, bool saveDetails, bool saveCache) override;
  std::error_code changePassword(const std::string& oldPassword, const std::string& newPassword) override;
  std::string address() override;
  uint64_t actualBalance() override;
  uint64_t dustBalance() override;
  uint64_t pendingBalance() override;
  // Both deposit balances stay 0 whatever `deposits` holds.
  uint64_t actualDepositBalance() override { return 0; }
  uint64_t pendingDepositBalance() override { return 0; }
  size_t transactionCount() override;
  size_t transferCount() override;
  size_t depositCount() override;
  size_t unlockedOutputCount() override;
  std::vector<cn::TransferRecord> unlockedOutputs() override;
  size_t findTransactionOfTransfer(size_t transferId) override;
  void accountKeys(cn::AccountKeys& keys) override;
  bool transactionAt(size_t transactionId, cn::WalletTransactionRecord& transaction) override;
  bool transferAt(size_t transferId, cn::WalletTransferRecord& transfer) override;
  bool depositAt(size_t depositId, cn::WalletDepositRecord& deposit) override;
  std::vector<cn::PaymentIdTransactions> paymentsById(const std::vector<crypto::Hash>& paymentIds) override;
  bool makeTxProof(const crypto::Hash& transactionHash, const cn::AccountPublicAddress& address,
                   const crypto::SecretKey& transactionSecretKey, std::string& proof) override;
  std::string makeReserveProof(uint64_t reserve, const std::string& message) override;
  crypto::SecretKey txSecretKey(const crypto::Hash& transactionHash) override;
  bool findTxSecretKey(const crypto::Hash& transactionHash, crypto::SecretKey& transactionSecretKey) override;
  size_t sendTransfers(crypto::SecretKey& transactionSecretKey, std::vector<cn::WalletTransferRecord>& transfers,
                       uint64_t fee, const std::string& extra, uint64_t mixIn, uint64_t unlockTimestamp,
                       const std::vector<cn::TransferMessage>& messages, uint64_t ttl) override;
  size_t sendTransfer(crypto::SecretKey& transactionSecretKey, const cn::WalletTransferRecord& transfer, uint64_t fee,
                      const std::string& extra, uint64_t mixIn, uint64_t unlockTimestamp,
                      const std::vector<cn::TransferMessage>& messages, uint64_t ttl) override;
  size_t estimateFusion(uint64_t threshold) override;
  std::list<cn::TransferRecord> selectFusionInputs(uint64_t threshold, size_t minInputCount,
                                                   size_t maxInputCount) override;
  size_t sendFusion(const std::list<cn::TransferRecord>& fusionInputs, uint64_t fee, const std::string& extra,
                    uint64_t mixIn, uint64_t unlockTimestamp) override;
  size_t createDeposit(uint32_t term, uint64_t amount, uint64_t fee, uint64_t mixIn) override;
  size_t withdrawDeposit(size_t depositId, uint64_t fee) override;
  size_t withdrawDeposits(const std::vector<size_t>& depositIds, uint64_t fee) override;
  std::error_code cancelTransaction(size_t transactionId) override;
  cn::WalletDepositRecord depositById(size_t depositId) override;

 private:
  // This check and the next throw std::system_error straight to the caller instead of telling the
  // observers.
  void requireInitialized();
  void requireNotInitialized();
  void startInitialized();
  void runInBackground(std::function<void()> work);
  void joinBackground();
  // The index returned here is what reportSend expects; in between, the caller fills in the
  // transfers or deposit, so that observers find them.
  size_t recordSend(int64_t total, uint64_t fee, const std::string& extra, crypto::SecretKey& secretKey);
  void reportSend(size_t index);
  std::string image();
  std::error_code readImage(const std::string& text, const std::string& password);

  // Calls the given observer method on all registered observers while holding m_notifyMutex, which
  // is what lets removeObserver wait for a running callback. Call it without `mutex`: observers
  // read the wallet back through methods that lock it.
  template <typename Operation, typename... Args>
  void notify(Operation operation, Args&&... args) {
    std::lock_guard<std::recursive_mutex> lock(m_notifyMutex);
    m_observers.notify(operation, std::forward<Args>(args)...);
  }

  // Held by reference, so the currency must outlive the wallet.
  const cn::Currency& m_currency;
  cn::ObserverList<cn::IWalletLegacyObserver> m_observers;
  // Recursive because a callback may itself remove an observer or cause another notification on
  // the same thread, for instance by calling reset.
  std::recursive_mutex m_notifyMutex;
  // Atomic because a load sets it from a background thread while callers test it.
  std::atomic<bool> m_initialized{false};
  std::mutex m_threadsMutex;
  // Finished threads stay here until joinBackground collects them at shutdown, reset or
  // destruction.
  std::vector<std::thread> m_threads;
};

// Each request runs its callback with success before it returns, so callers must be ready for the
// answer inside the call. Apart from isSynchronized, the requests leave their output arguments as
// they were: no blocks, outputs or pool changes are ever delivered.
class FakeNode : public cn::INode {
 public:
  std::atomic<uint32_t> topHeight{100};
  // Above topHeight: the daemon says it is behind its network.
  std::atomic<uint32_t> networkHeight{0};

  bool addObserver(cn::INodeObserver* observer) override;
  bool removeObserver(cn::INodeObserver* observer) override;
  void init(const Callback& callback) override { callback(std::error_code()); }
  bool shutdown() override { return true; }
  size_t peerCount() const override { return 1; }
  uint32_t localTopHeight() const override { return topHeight; }
  // Never below the local height: 100 and 0 give 100, while a networkHeight of 150 makes the node
  // look 50 blocks behind.
  uint32_t networkTopHeight() const override { return std::max(topHeight.load(), networkHeight.load()); }
  uint32_t localBlockCount() const override { return topHeight; }
  uint32_t networkBlockCount() const override { return topHeight; }
  uint64_t localTopTimestamp() const override { return 0; }
  // Accepts any transaction without looking at it or keeping it.
  void relayTransaction(const cn::Transaction&, const Callback& callback) override { callback({}); }
  void getRandomOutputs(std::vector<uint64_t>&&, uint64_t,
                        std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>&,
                        const Callback& callback) override { callback({}); }
  void getBlocks(std::vector<crypto::Hash>&&, std::vector<cn::block_complete_entry>&, uint32_t&,
                 const Callback& callback) override { callback({}); }
  void getOutputIndexes(const crypto::Hash&, size_t, std::vector<uint32_t>&, const Callback& callback) override {
    callback({});
  }
  void queryBlocksLite(std::vector<crypto::Hash>&&, uint64_t, std::vector<cn::WalletBlockShortEntry>&, uint32_t&,
                       const Callback& callback) override { callback({}); }
  void getPoolChangesLite(const std::vector<crypto::Hash>&, crypto::Hash, bool&,
                          std::vector<std::unique_ptr<cn::ITransactionReader>>&, std::vector<crypto::Hash>&,
                          const Callback& callback) override { callback({}); }
  void reservedRequest1(ReservedArgument, ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest2(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override { c({}); }
  void reservedRequest3(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest4(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest5(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest6(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest7(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override { c({}); }
  // The flag is set before the callback, which may read it at once. It is true even when
  // networkHeight is above topHeight.
  void isSynchronized(bool& synchronized, const Callback& callback) override {
    synchronized = true;
    callback({});
  }

 private:
  // Observers are only registered here; the node itself sends them nothing, so height changes made
  // by a test go unannounced.
  cn::ObserverList<cn::INodeObserver> m_observers;
};

}  // namespace console_test
