// The memory pool: transactions the node accepted that no main-chain block
// holds yet, with the indexes the core's queries need, the key images and
// multisignature outputs its records spend, and the ids that expiry removed
// lately (refused from the network for a while).
//
// Thread safety: every operation takes the pool's recursive mutex; lock() and
// uniqueLock() hold it across several calls. Whoever needs both takes the
// pool's lock before the chain's; the validator (the chain) is called with the
// pool's lock held, except during admission's input check. Observers are told
// outside the pool's lock unless the caller holds it.
//
// Failures are logged and answered with false. A refused admission leaves the
// pool as it was. The state file is replaced atomically; a file that cannot be
// read leaves an empty pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/identity.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>

#include "blockchain/blockchain_indexes.h"
#include "blockchain/i_transaction_pool.h"
#include "blockchain/i_transaction_validator.h"
#include "common/observer_list.h"
#include "core/time_provider.h"
#include "crypto/types.h"
#include "currency/core_types.h"
#include "currency/currency.h"
#include "logging/logger_ref.h"
#include "serialization/i_serializer.h"

namespace cn {

// A main-chain block named by height and id; a cleared one names none.
using BlockRef = BlockInfo;

struct PoolTransactionRecord {
  BlockRef maxUsedBlock;
  BlockRef lastFailedBlock;
  crypto::Hash id{};
  Transaction tx;
  uint64_t blobSize = 0;
  uint64_t fee = 0;
  bool keptByBlock = false;
  uint64_t receiveTime = 0;

  // Whether the record could go into a block on the chain ending at
  // readyTail; valid while the tail is the same.
  mutable crypto::Hash readyTail{};
  mutable bool readyKnown = false;
  mutable bool ready = false;
  mutable uint64_t knownMark = 0;  // the last difference whose caller knew the record

  void serialize(ISerializer& s);
};

// Highest fee per byte first (compared as 128-bit products), then the
// smaller, then the older record.
struct TransactionPriorityOrder {
  bool operator()(const PoolTransactionRecord& a, const PoolTransactionRecord& b) const {
    const unsigned __int128 left = static_cast<unsigned __int128>(a.fee) * b.blobSize;
    const unsigned __int128 right = static_cast<unsigned __int128>(b.fee) * a.blobSize;
    if (left != right) return left > right;
    if (a.blobSize != b.blobSize) return a.blobSize < b.blobSize;
    return static_cast<int64_t>(a.receiveTime) < static_cast<int64_t>(b.receiveTime);
  }
};

// Told after expiry removed transactions.
class ITxPoolObserver {
 public:
  virtual ~ITxPoolObserver() = default;
  virtual void txDeletedFromPool() = 0;
};

class TransactionPool : public ITransactionPool {
 public:
  TransactionPool(const Currency& currency, ITransactionValidator& validator, ITimeProvider& timeProvider,
                  logging::ILogger& logger);
  TransactionPool(const TransactionPool&) = delete;
  TransactionPool& operator=(const TransactionPool&) = delete;

  bool addObserver(ITxPoolObserver* observer) { return m_observers.add(observer); }
  bool removeObserver(ITxPoolObserver* observer) { return m_observers.remove(observer); }

  // Loads the state file of folder when there is one; always true.
  bool init(const std::string& folder);
  // Writes the state file; false only when the folder cannot be created.
  bool deinit();

  // Admission. False with verificationFailed for a refusal; true without
  // addedToPool for an id that expiry removed lately.
  bool addTransaction(const Transaction& transaction, const crypto::Hash& id, size_t blobSize,
                      TxVerificationResult& result, bool keptByBlock, uint32_t height);
  bool addTransaction(const Transaction& transaction, TxVerificationResult& result, bool keptByBlock,
                      uint32_t height) override;
  bool takeTransaction(const crypto::Hash& id, Transaction& transaction, size_t& blobSize, uint64_t& fee) override;
  void findTransactions(const std::vector<crypto::Hash>& ids, std::vector<Transaction>& transactions,
                        std::vector<crypto::Hash>& missed) override;
  // Removes the record only when it came back with a block; no log line, not
  // remembered as deleted.
  bool removeKeptByBlockTransaction(const crypto::Hash& id);

  void lock() override { m_lock.lock(); }
  void unlock() override { m_lock.unlock(); }
  std::unique_lock<std::recursive_mutex> uniqueLock() { return std::unique_lock<std::recursive_mutex>(m_lock); }

  bool contains(const crypto::Hash& id);
  bool getTransaction(const crypto::Hash& id, Transaction& transaction);

  // Expiry at most once a minute, from the core's idle step.
  void onIdle();
  bool removeExpiredTransactions();

  // Puts the ready records into the block, best fee per byte first, within
  // the size limits; always true.
  bool fillBlockTemplate(Block& block, uint64_t medianSize, uint64_t maxCumulativeSize,
                         uint64_t alreadyGeneratedCoins, size_t& totalSize, uint64_t& fee);
  // The ready records the caller does not know (added) and the caller's ids
  // that are not ready records here (deleted).
  void getDifference(const std::vector<crypto::Hash>& knownIds, std::vector<crypto::Hash>& addedIds,
                     std::vector<crypto::Hash>& deletedIds);
  void getTransactions(std::list<Transaction>& transactions);
  std::vector<PoolTransactionRecord> getTransactionDetails();
  bool getTransactionIdsByPaymentId(const crypto::Hash& paymentId, std::vector<crypto::Hash>& ids);
  bool getTransactionIdsByTimestamp(uint64_t begin, uint64_t end, uint32_t limit, std::vector<crypto::Hash>& ids,
                                    uint64_t& total);
  size_t getTransactionsCount();
  std::string print(bool shortFormat);

  // Tells the pool how to read the chain's tail, so that it can keep the
  // readiness of its records until the chain moves; without it every query
  // asks the validator again.
  void setChainTailSource(std::function<crypto::Hash()> source);

  void serialize(ISerializer& s);
  // Replaces the pool's state with the file's (a file of another version
  // holds none); false leaves an empty pool.
  bool loadFromFile(const std::string& path);
  // False, with the reason (the operating system's for a failed write),
  // when the file could not be written; the previous file is then kept.
  bool storeToFile(const std::string& path, std::string& reason);

 private:
  struct InsertionOrder {};
  struct IdIndex {};
  struct PriorityIndex {};
  using Records = boost::multi_index_container<
      PoolTransactionRecord,
      boost::multi_index::indexed_by<
          boost::multi_index::sequenced<boost::multi_index::tag<InsertionOrder>>,
          boost::multi_index::hashed_unique<
              boost::multi_index::tag<IdIndex>,
              boost::multi_index::member<PoolTransactionRecord, crypto::Hash, &PoolTransactionRecord::id>,
              std::hash<crypto::Hash>>,
          boost::multi_index::ordered_non_unique<boost::multi_index::tag<PriorityIndex>,
                                                 boost::multi_index::identity<PoolTransactionRecord>,
                                                 TransactionPriorityOrder>>>;
  using RecordIterator = Records::index<InsertionOrder>::type::iterator;
  using SpentOutput = std::pair<uint64_t, uint64_t>;  // (amount, global output index)

  bool hasSpentInputs(const Transaction& transaction) const;
  bool recordInputs(const crypto::Hash& id, const Transaction& transaction, bool keptByBlock);
  bool forgetInputs(const crypto::Hash& id, const Transaction& transaction, bool keptByBlock);
  void addToIndexes(const PoolTransactionRecord& record, uint64_t ttl);
  void removeFromIndexes(const PoolTransactionRecord& record);
  RecordIterator removeTransaction(RecordIterator position);
  bool isReady(const PoolTransactionRecord& record, const crypto::Hash* tail);
  bool currentTail(crypto::Hash& tail);
  void clearState();
  void rebuildIndexes();
  bool readStateFile(const std::string& path);
  std::string filePath() const;

  ObserverList<ITxPoolObserver> m_observers;
  const Currency& m_currency;
  struct CheckInterval {
    int64_t lastRun = 0;
    uint32_t interval = 60;
  } m_checkInterval;
  std::recursive_mutex m_lock;
  std::unordered_map<crypto::KeyImage, std::unordered_set<crypto::Hash>> m_spent_key_images;
  std::set<SpentOutput> m_spentOutputs;
  std::string m_configFolder;
  ITransactionValidator& m_validator;
  ITimeProvider& m_timeProvider;
  Records m_records;
  std::unordered_map<crypto::Hash, uint64_t> m_recentlyDeletedTransactions;
  logging::LoggerHandle logger;
  PaymentIdIndex m_paymentIdIndex;
  PoolTimestampIndex m_timestampIndex;
  std::unordered_map<crypto::Hash, uint64_t> m_ttlIndex;
  std::function<crypto::Hash()> m_chainTail;
  uint64_t m_differenceMark = 0;
};

}  // namespace cn
