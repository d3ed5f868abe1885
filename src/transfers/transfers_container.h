// The ledger of one subscribed address (see i_transfers_container.h for what
// readers rely on). The address's subscription is the only caller of the
// changing operations below; each holds the container's mutex for its whole
// run and calls nothing outside while it does.
//
// A transfer lives in exactly one of three collections: unconfirmed (its
// transaction is in the pool; no unlock job), available (confirmed and not
// spent; exactly one unlock job), spent (no job). Several transfers can carry
// one key image (the same output reached the address twice): only one of
// them is visible, and only visible transfers count in balances.
//
// addTransaction and markTransactionConfirmed are all or nothing: when they
// throw (a transaction that contradicts what the container holds) the
// container is as it was before the call. Errors are std::invalid_argument
// or std::runtime_error with fixed texts.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/mem_fun.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include "currency/currency.h"
#include "transactions/i_transaction.h"
#include "transfers/i_transfers_container.h"

namespace cn {

class ISerializer;

struct TransactionOutputId {
  crypto::Hash transactionHash{};
  uint32_t outputInTransaction = 0;

  bool operator==(const TransactionOutputId& other) const {
    return transactionHash == other.transactionHash && outputInTransaction == other.outputInTransaction;
  }
};

struct TransactionOutputIdHasher {
  size_t operator()(const TransactionOutputId& id) const {
    return std::hash<crypto::Hash>()(id.transactionHash) ^ (static_cast<size_t>(id.outputInTransaction) * 0x9e3779b97f4a7c15ULL);
  }
};

// What an input names when it spends: a key image, or for a multisignature
// output its amount and global index.
struct SpentOutputKey {
  OutputType type = OutputType::Invalid;
  crypto::KeyImage keyImage{};
  uint64_t amount = 0;
  uint32_t globalOutputIndex = 0;

  static SpentOutputKey ofKeyImage(const crypto::KeyImage& keyImage);
  static SpentOutputKey ofMultisignature(uint64_t amount, uint32_t globalOutputIndex);

  bool operator==(const SpentOutputKey& other) const;
};

struct SpentOutputKeyHasher {
  size_t operator()(const SpentOutputKey& key) const;
};

// An output the consumer found for the address.
struct IncomingTransfer : TransferRecord {
  crypto::KeyImage keyImage{};  // key outputs only
};

struct StoredTransfer : IncomingTransfer {
  uint64_t unlockTime = 0;
  uint32_t blockHeight = 0;
  uint32_t transactionIndex = 0;
  bool visible = true;

  StoredTransfer() = default;
  explicit StoredTransfer(const IncomingTransfer& incoming) : IncomingTransfer(incoming) {}

  TransactionOutputId getTransactionOutputId() const { return {transactionHash, outputInTransaction}; }
  SpentOutputKey getSpentOutputKey() const;
  // The stored form's twelve transfer fields.
  void serialize(ISerializer& serializer);
};

struct SpentTransferRecord : StoredTransfer {
  BlockPosition spendingBlock;
  crypto::Hash spendingTransactionHash{};
  uint32_t inputInTransaction = 0;

  SpentTransferRecord() = default;
  explicit SpentTransferRecord(const StoredTransfer& stored) : StoredTransfer(stored) {}

  void serialize(ISerializer& serializer);
};

struct UnlockJob {
  uint32_t unlockHeight = 0;
  TransactionOutputId transactionOutputId;

  void serialize(ISerializer& serializer);
};

class TransfersContainer : public ITransfersContainer {
 public:
  TransfersContainer(const Currency& currency, uint64_t transactionSpendableAge);

  // Records the transaction when it touches the address (its outputs among
  // transfers, or inputs that spend what the container holds) and, for a
  // confirmed position, moves the height there; unlockedTransfers, when
  // given, receives the transfers that step unlocked.
  bool addTransaction(const BlockPosition& block, const ITransactionReader& transaction,
                      const std::vector<IncomingTransfer>& transfers, const std::vector<std::string>& messages,
                      std::vector<TransferRecord>* unlockedTransfers = nullptr);
  // A pool transaction the chain now holds; false when the container holds
  // no unconfirmed transaction of that hash.
  bool markTransactionConfirmed(const BlockPosition& block, const crypto::Hash& transactionHash,
                                const std::vector<uint32_t>& globalIndices);
  bool deleteUnconfirmedTransaction(const crypto::Hash& transactionHash);
  // Forgets every block from height on (and the pool transactions that spend
  // their outputs); deleted hashes highest first, pool ones first.
  void detach(uint32_t height, std::vector<crypto::Hash>& deletedTransactions,
              std::vector<TransferRecord>& lockedTransfers);
  std::vector<TransferRecord> advanceHeight(uint32_t height);
  uint32_t currentHeight() const;

  // ITransfersContainer
  size_t transfersCount() const override;
  size_t transactionsCount() const override;
  uint64_t balance(uint32_t flags) const override;
  void getOutputs(std::vector<TransferRecord>& transfers, uint32_t flags) const override;
  bool getTransactionInformation(const crypto::Hash& transactionHash, TransactionRecord& info,
                                 uint64_t* amountIn = nullptr, uint64_t* amountOut = nullptr) const override;
  std::vector<TransferRecord> getTransactionOutputs(const crypto::Hash& transactionHash,
                                                    uint32_t flags) const override;
  std::vector<TransferRecord> getTransactionInputs(const crypto::Hash& transactionHash, uint32_t flags) const override;
  void getUnconfirmedTransactions(std::vector<crypto::Hash>& transactions) const override;
  std::vector<SpentOutputInfo> getSpentOutputs() const override;
  bool getTransfer(const crypto::Hash& transactionHash, uint32_t outputInTransaction, TransferRecord& transfer,
                   TransferAvailability& availability) const override;

  // Version 1 is written; versions 0 and 1 are read. load refuses a stream
  // that is cut, malformed, of a later version, or whose unlock jobs do not
  // name exactly the available transfers, and then changes nothing.
  void save(std::ostream& os) override;
  void load(std::istream& in) override;

 private:
  struct SpentOutputKeyIndex {};
  struct TransactionHashIndex {};
  struct OutputIdIndex {};
  struct SpendingTransactionIndex {};
  struct BlockHeightIndex {};
  struct UnlockHeightIndex {};

  using TransactionMultimap = boost::multi_index_container<
      TransactionRecord,
      boost::multi_index::indexed_by<
          boost::multi_index::hashed_unique<
              boost::multi_index::tag<TransactionHashIndex>,
              boost::multi_index::member<TransactionRecord, crypto::Hash, &TransactionRecord::transactionHash>,
              std::hash<crypto::Hash>>,
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<BlockHeightIndex>,
              boost::multi_index::member<TransactionRecord, uint32_t, &TransactionRecord::blockHeight>>>>;

  // The key extractors both transfer collections share.
  using BySpentOutputKey =
      boost::multi_index::const_mem_fun<StoredTransfer, SpentOutputKey, &StoredTransfer::getSpentOutputKey>;
  using ByTransactionHash = boost::multi_index::member<TransferRecord, crypto::Hash, &TransferRecord::transactionHash>;
  using ByOutputId =
      boost::multi_index::const_mem_fun<StoredTransfer, TransactionOutputId, &StoredTransfer::getTransactionOutputId>;

  using TransfersMultimap = boost::multi_index_container<
      StoredTransfer,
      boost::multi_index::indexed_by<
          boost::multi_index::hashed_non_unique<boost::multi_index::tag<SpentOutputKeyIndex>, BySpentOutputKey,
                                                SpentOutputKeyHasher>,
          boost::multi_index::hashed_non_unique<boost::multi_index::tag<TransactionHashIndex>, ByTransactionHash,
                                                std::hash<crypto::Hash>>,
          boost::multi_index::hashed_unique<boost::multi_index::tag<OutputIdIndex>, ByOutputId,
                                            TransactionOutputIdHasher>>>;

  // At most one spent transfer per key image (or multisignature output).
  using SpentTransfersMultimap = boost::multi_index_container<
      SpentTransferRecord,
      boost::multi_index::indexed_by<
          boost::multi_index::hashed_unique<boost::multi_index::tag<SpentOutputKeyIndex>, BySpentOutputKey,
                                            SpentOutputKeyHasher>,
          boost::multi_index::hashed_non_unique<boost::multi_index::tag<TransactionHashIndex>, ByTransactionHash,
                                                std::hash<crypto::Hash>>,
          boost::multi_index::hashed_non_unique<
              boost::multi_index::tag<SpendingTransactionIndex>,
              boost::multi_index::member<SpentTransferRecord, crypto::Hash,
                                         &SpentTransferRecord::spendingTransactionHash>,
              std::hash<crypto::Hash>>,
          boost::multi_index::hashed_unique<boost::multi_index::tag<OutputIdIndex>, ByOutputId,
                                            TransactionOutputIdHasher>>>;

  using UnlockJobs = boost::multi_index_container<
      UnlockJob,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_non_unique<
              boost::multi_index::tag<UnlockHeightIndex>,
              boost::multi_index::member<UnlockJob, uint32_t, &UnlockJob::unlockHeight>>,
          boost::multi_index::hashed_unique<
              boost::multi_index::tag<OutputIdIndex>,
              boost::multi_index::member<UnlockJob, TransactionOutputId, &UnlockJob::transactionOutputId>,
              TransactionOutputIdHasher>>>;

  // What one addTransaction changed, so that a failure can put it back.
  struct AddJournal {
    std::vector<TransactionOutputId> addedUnconfirmed;
    std::vector<TransactionOutputId> addedAvailable;
    std::vector<TransactionOutputId> spent;
    std::vector<crypto::KeyImage> keyImages;
    bool recordAdded = false;
  };

  bool addTransactionOutputs(const BlockPosition& block, const ITransactionReader& transaction,
                             const std::vector<IncomingTransfer>& transfers, AddJournal& journal);
  bool addTransactionInputs(const BlockPosition& block, const ITransactionReader& transaction, AddJournal& journal);
  void addTransactionRecord(const BlockPosition& block, const ITransactionReader& transaction,
                            const std::vector<std::string>& messages);
  void undo(const AddJournal& journal, const crypto::Hash& transactionHash);
  void spend(const StoredTransfer& transfer, const BlockPosition& block, const crypto::Hash& spendingHash,
             uint32_t inputIndex);
  void deleteTransactionTransfers(const crypto::Hash& transactionHash);
  void updateVisibility(const crypto::KeyImage& keyImage);

  static void addUnlockJob(UnlockJobs& jobs, const StoredTransfer& transfer, uint64_t spendableAge);
  void removeUnlockJob(const TransactionOutputId& id);
  UnlockJobs::index<UnlockHeightIndex>::type::const_iterator firstJobAbove(uint64_t height) const;
  std::vector<TransferRecord> collectUnlocked(uint32_t oldHeight, uint32_t newHeight) const;
  std::vector<TransferRecord> collectLockedAgain(uint32_t oldHeight, uint32_t newHeight) const;
  std::vector<TransferRecord> transfersOfJobs(UnlockJobs::index<UnlockHeightIndex>::type::const_iterator begin,
                                              UnlockJobs::index<UnlockHeightIndex>::type::const_iterator end) const;
  static void rebuildUnlockJobs(UnlockJobs& jobs, const TransfersMultimap& available, uint64_t spendableAge);

  bool isSpendTimeUnlocked(const StoredTransfer& transfer) const;
  uint32_t stateOf(const StoredTransfer& transfer) const;
  bool isIncluded(const StoredTransfer& transfer, uint32_t flags) const;
  static bool typeIncluded(const TransferRecord& transfer, uint32_t flags);

  TransactionMultimap m_transactions;
  TransfersMultimap m_unconfirmedTransfers;
  TransfersMultimap m_availableTransfers;
  SpentTransfersMultimap m_spentTransfers;
  UnlockJobs m_unlockJobs;
  uint32_t m_currentHeight = 0;
  const uint64_t m_transactionSpendableAge;
  const Currency& m_currency;
  mutable std::mutex m_mutex;
};

}  // namespace cn
