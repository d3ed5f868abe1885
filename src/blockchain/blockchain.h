// The daemon's block store: the main chain in the swapped vector of block
// entries, and everything derived from it (block ids, transaction locations,
// spent key images, key and multisignature outputs, deposit totals and the
// explorer indexes), kept in memory and saved as caches at shutdown.
//
// Thread safety: every public operation holds m_blockchainLock, a recursive
// mutex, for its whole run; lock()/unlock() hold the chain still across several
// calls. Whoever needs both the pool's lock and the chain's takes the pool's
// first. Observers are called outside the chain's lock.
//
// Durability: the block files are the primary store; the cache and indices
// files are rebuilt from them whenever they are missing, of another version
// or written for another tail. A push that is refused or throws at any step
// (a block that cannot be stored among them) leaves no derived state behind
// and the pool holding what it held; after a failed store (or a detected
// inconsistency) no cache is written over the last good one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <sparsehash/sparse_hash_map>
#include <sparsehash/sparse_hash_set>

#include "blockchain/block_index.h"
#include "blockchain/blockchain_indexes.h"
#include "blockchain/deposit_index.h"
#include "blockchain/i_transaction_pool.h"
#include "blockchain/i_transaction_validator.h"
#include "blockchain/message_queue.h"
#include "blockchain/swapped_vector.h"
#include "blockchain/upgrade_detector.h"
#include "common/observer_list.h"
#include "crypto/hash.h"
#include "currency/checkpoints.h"
#include "currency/core_types.h"
#include "currency/currency.h"
#include "logging/logger_ref.h"
#include "protocol/p2p_messages.h"
#include "protocol/rpc_messages.h"
#include "serialization/i_serializer.h"

namespace cn {

// What a block's intake reports; all false when the caller creates it.
struct BlockVerificationContext {
  bool addedToMainChain = false;
  bool verificationFailed = false;
  bool markedAsOrphaned = false;
  bool alreadyExists = false;
  bool switchedToAlternativeChain = false;
};

// sparsehash reserves a key for erased slots, and every 32-byte key image and
// every amount is a legal value; so keys carry a flag that only the reserved
// key sets.
template <typename T>
struct SparseKey {
  T value{};
  bool reserved = false;

  bool operator==(const SparseKey& other) const { return reserved == other.reserved && value == other.value; }
};

struct SparseKeyHash {
  size_t operator()(const SparseKey<crypto::KeyImage>& key) const {
    return crypto::firstWordHash(key.value) ^ static_cast<size_t>(key.reserved);
  }
  // Amounts are round numbers whose low bits are mostly zero; mixed so that
  // they spread over the table.
  size_t operator()(const SparseKey<uint64_t>& key) const {
    uint64_t x = key.value + (key.reserved ? 0x9e3779b97f4a7c15ULL : 0);
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<size_t>(x ^ (x >> 31));
  }
};

class BlockCacheSerializer;
class BlockchainIndicesSerializer;

class Blockchain : public ITransactionValidator {
 public:
  // Where a main-chain transaction is: block height and position in the
  // block's entry (0 is the miner transaction).
  struct TransactionIndex {
    uint32_t block = 0;
    uint16_t tx = 0;

    void serialize(ISerializer& s);
    bool operator==(const TransactionIndex& o) const { return block == o.block && tx == o.tx; }
  };

  // One key output; its position in its amount's list is its global index.
  struct KeyOutputLocation {
    TransactionIndex transactionIndex;
    uint16_t outputIndex = 0;

    bool operator==(const KeyOutputLocation& o) const {
      return transactionIndex == o.transactionIndex && outputIndex == o.outputIndex;
    }
  };

  // One multisignature output; its position in its amount's list is its
  // global index.
  struct MultisignatureOutputUsage {
    TransactionIndex txindex;
    uint16_t outindex = 0;
    bool used = false;

    void serialize(ISerializer& s);
    bool operator==(const MultisignatureOutputUsage& o) const {
      return txindex == o.txindex && outindex == o.outindex && used == o.used;
    }
  };

  struct TransactionEntry {
    Transaction tx;
    std::vector<uint32_t> indexes;  // global index of each output

    void serialize(ISerializer& s);
    bool operator==(const TransactionEntry& o) const { return tx == o.tx && indexes == o.indexes; }
  };

  struct BlockEntry {
    Block block;
    uint32_t height = 0;
    uint64_t block_cumulative_size = 0;
    uint64_t cumulative_difficulty = 0;
    uint64_t already_generated_coins = 0;
    std::vector<TransactionEntry> transactions;  // the miner transaction first

    void serialize(ISerializer& s);
    bool operator==(const BlockEntry& o) const {
      return block == o.block && height == o.height && block_cumulative_size == o.block_cumulative_size &&
             cumulative_difficulty == o.cumulative_difficulty &&
             already_generated_coins == o.already_generated_coins && transactions == o.transactions;
    }
  };

  using Blocks = SwappedVector<BlockEntry>;
  using BlockchainMessageQueue = MessageQueue<BlockchainMessage>;

  Blockchain(const Currency& currency, ITransactionPool& pool, logging::ILogger& logger,
             bool blockchainIndexesEnabled);
  Blockchain(const Blockchain&) = delete;
  Blockchain& operator=(const Blockchain&) = delete;

  // Opens (or creates) the block files in folder, loads or rebuilds the
  // derived state, adds the genesis block to an empty chain and checks the
  // checkpoints. False, logged, when the chain cannot be used; a folder of
  // another network is left untouched.
  bool init(const std::string& folder, bool loadExisting);
  // Writes the cache file and, with indexes enabled, the indices file.
  bool deinit();

  void setCheckpoints(const Checkpoints& checkpoints);
  // False when a stored block contradicts a checkpoint; lastValidCheckpointHeight
  // is then the highest height that matched.
  bool checkCheckpoints(uint32_t& lastValidCheckpointHeight);

  // Holds the chain still across several calls (BasicLockable).
  void lock() { m_blockchainLock.lock(); }
  void unlock() { m_blockchainLock.unlock(); }
  template <typename F>
  auto withLock(F&& f) -> decltype(f()) {
    std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
    return f();
  }

  bool addObserver(IBlockchainStorageObserver* observer) { return m_observers.add(observer); }
  bool removeObserver(IBlockchainStorageObserver* observer) { return m_observers.remove(observer); }
  // Must not run while a block is being added.
  bool addMessageQueue(BlockchainMessageQueue& queue) { return m_messageQueueList.insert(queue); }
  bool removeMessageQueue(BlockchainMessageQueue& queue) { return m_messageQueueList.remove(queue); }

  // A block from outside the chain (a peer, RPC, the miner): refused when
  // already held, pushed when its parent is the tail, else kept as an
  // alternative block, which may switch the main chain to a heavier branch
  // or to one holding a checkpoint. Takes the pool's lock, then the chain's;
  // observers are told after both are released. True when the block was
  // added to the main chain or kept aside; the flags say which.
  bool addNewBlock(const Block& block, BlockVerificationContext& context);
  // How many side blocks, of what total size, are held at most, and how far
  // below the tail they are dropped; the defaults suit the network.
  void setAlternativeBlockLimits(size_t maxCount, uint64_t maxSize, uint32_t pruneDepth);
  // Miner transaction plus the listed transactions the chain or the pool
  // holds; false when one is found in neither (the size is then short).
  bool getBlockCumulativeSize(const Block& block, size_t& cumulativeSize);

  // The main-chain push: takes the block's transactions from the pool,
  // appends the block and gives the transactions back when it is refused or
  // throws (the exception is passed on).
  bool pushBlock(const Block& block, const crypto::Hash& id, BlockVerificationContext& context, uint32_t poolHeight);
  // A proof-of-work hash computed ahead of the block's intake (a batch from a
  // peer is hashed on several threads); the caller computed it from the very
  // block. Whether it meets the difficulty is still checked when the block
  // comes in.
  void rememberProofOfWork(const crypto::Hash& id, const crypto::Hash& proofOfWork);
  // The same with the transactions at hand, in the order of tx_hashes.
  bool pushBlock(const Block& block, const std::vector<Transaction>& transactions, const crypto::Hash& id,
                 BlockVerificationContext& context);
  // Removes the tail block and gives its transactions back to the pool.
  void popBlock(const crypto::Hash& id);
  // Removes the tail block and drops its transactions; false on an empty chain.
  bool removeLastBlock();

  bool storeCache();
  // False, logged, when the block files contradict themselves.
  bool rebuildCache();
  bool loadBlockchainIndices();
  bool storeBlockchainIndices();

  bool rollbackToHeight(uint32_t height);
  void printBlockchain(uint64_t startHeight, uint64_t endHeight);

  // Queries for the core. None changes the chain. Heights passed to the
  // by-height reads must be below the block count (the core checks); a
  // larger one makes the block store throw std::runtime_error.
  uint32_t getAlternativeBlocksCount();
  // Cumulative difficulty of the block minus that of its parent.
  uint64_t difficultyAtHeight(uint32_t height);
  // At most maxCount ids from startHeight on; empty past the tail.
  std::vector<crypto::Hash> getBlockIds(uint32_t startHeight, uint32_t maxCount);
  // False when startHeight is not below the block count.
  bool getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks);
  // Lowest height from startHeight on whose timestamp is not below
  // timestamp - blockFutureTimeLimit (unsigned, so a small timestamp finds
  // nothing); timestamps are taken as non-decreasing.
  bool firstHeightAtOrAfterTimestamp(uint64_t timestamp, uint32_t startHeight, uint32_t& height);
  // Appends the cumulative sizes of up to count blocks ending at fromHeight,
  // oldest first.
  bool get_backward_blocks_sizes(uint32_t fromHeight, std::vector<size_t>& sizes, size_t count);

  // Main chain or alternative blocks.
  bool hasBlock(const crypto::Hash& id);
  bool getBlockByHash(const crypto::Hash& id, Block& block);
  // Alternative blocks answer 0 for both.
  bool getBlockSize(const crypto::Hash& id, size_t& size);
  bool getAlreadyGeneratedCoins(const crypto::Hash& id, uint64_t& generatedCoins);
  // Main chain only.
  bool getBlockContainingTransaction(const crypto::Hash& transactionId, crypto::Hash& blockId, uint32_t& height);
  // Unknown ids go to missedIds; false only when the index and the block
  // store disagree.
  bool getBlocksByIds(const std::vector<crypto::Hash>& ids, std::vector<Block>& blocks,
                      std::vector<crypto::Hash>& missedIds);

  // Main-chain transactions in id order; the other ids go to missedIds.
  void getChainTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                            std::list<crypto::Hash>& missedIds);
  void getChainTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                            std::vector<crypto::Hash>& missedIds);
  void getChainTransactions(const std::vector<crypto::Hash>& ids, std::vector<Transaction>& transactions,
                            std::vector<crypto::Hash>& missedIds);
  // With checkTxPool the ids the chain lacks are looked up in the pool (its
  // lock taken before the chain's); pool transactions come after the chain's.
  void getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                       std::list<crypto::Hash>& missedIds, bool checkTxPool = false);
  void getTransactions(const std::vector<crypto::Hash>& ids, std::vector<Transaction>& transactions,
                       std::vector<crypto::Hash>& missedIds, bool checkTxPool = false);

  // A peer's request for blocks and transactions, answered from the main
  // chain only. Appends to the response's lists; always true.
  bool handleGetObjects(const NOTIFY_REQUEST_GET_OBJECTS::request& request,
                        NOTIFY_RESPONSE_GET_OBJECTS::request& response);

  // Sparse summaries (newest first, genesis last) of the chain that ends at
  // the tail or at the given main-chain or alternative block.
  std::vector<crypto::Hash> buildChainSummary();
  std::vector<crypto::Hash> buildChainSummaryFrom(const crypto::Hash& startId);
  std::vector<crypto::Hash> buildSparseChain(const crypto::Hash& startId);
  // The main-chain ids from the newest block the peer's summary shares with
  // this chain, at most maxCount. A summary without a known id gets no ids
  // and start height 0 (callers make sure it ends with the genesis id).
  std::vector<crypto::Hash> findChainContinuation(const std::vector<crypto::Hash>& summary, size_t maxCount,
                                                  uint32_t& totalHeight, uint32_t& startHeight);
  uint32_t findChainContinuationStart(const std::vector<crypto::Hash>& summary);

  // For each requested amount, in order, an entry with up to outs_count
  // distinct outputs that are old enough and unlocked, in random order. False
  // when the request would take more draws than one call may make.
  bool getRandomOutputs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                        COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response);
  // Global index of each output of a main-chain transaction.
  bool get_tx_outputs_gindexs(const crypto::Hash& transactionId, std::vector<uint32_t>& indexes);
  bool getTransactionsWithOutputGlobalIndexes(const std::vector<crypto::Hash>& ids,
                                              std::list<crypto::Hash>& missedIds,
                                              std::list<std::pair<Transaction, std::vector<uint32_t>>>& transactions);
  bool getMultisignatureOutput(uint64_t amount, uint32_t globalIndex, MultisignatureOutput& output);
  // (transaction id, output position) of each ring member of the input.
  bool collectOutputKeysByIndexes(const KeyInput& input, std::list<std::pair<crypto::Hash, size_t>>& outputs);

 private:
  // Length of the prefix of an amount's outputs that are old enough to be
  // ring members.
  size_t find_end_of_allowed_index(const std::vector<KeyOutputLocation>& amountOutputs);
  // Adds the output at globalIndex unless it is locked or not a key output.
  bool addRandomOutput(const std::vector<KeyOutputLocation>& amountOutputs,
                       COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& entry, size_t globalIndex);

 public:

  uint32_t getCurrentBlockchainHeight();
  crypto::Hash getTailId();
  crypto::Hash getTailId(uint32_t& height);
  // The height must be below the number of blocks.
  crypto::Hash getBlockIdByHeight(uint32_t height);
  bool getBlockHeight(const crypto::Hash& id, uint32_t& height);
  uint64_t getBlockTimestamp(uint32_t height);
  bool haveTransaction(const crypto::Hash& id);
  bool isKeyImageSpent(const crypto::KeyImage& keyImage);
  size_t getTotalTransactions();
  uint64_t coinsInCirculation();
  uint64_t alreadyGeneratedCoinsAt(uint32_t height);

  bool getBlockIdsByTimestamp(uint64_t begin, uint64_t end, uint32_t limit, std::vector<crypto::Hash>& ids,
                              uint32_t& total);
  bool getTransactionIdsByPaymentId(const crypto::Hash& paymentId, std::vector<crypto::Hash>& ids);
  bool getGeneratedTransactionsNumber(uint32_t height, uint64_t& count);
  bool getOrphanBlockIdsByHeight(uint32_t height, std::vector<crypto::Hash>& ids);
  uint64_t fullDepositAmount();
  uint64_t depositAmountAtHeight(uint32_t height);

  uint64_t getDifficultyForNextBlock();
  uint64_t block_difficulty(size_t height);
  uint8_t getBlockMajorVersionForHeight(uint32_t height);
  uint8_t getBlockMajorVersionForHeight(uint64_t height) {
    return getBlockMajorVersionForHeight(static_cast<uint32_t>(height));
  }
  bool getLastBlockSizes(std::vector<size_t>& sizes, size_t count);
  bool updateNextCumulativeSizeLimit();
  uint64_t currentBlockSizeLimit();

  // Seconds since 1970 as the chain sees them (future-timestamp limit and
  // time-locked outputs); the system clock unless replaced.
  using TimeSource = std::function<uint64_t()>;
  void setTimeSource(TimeSource source);

  // Block checks; the caller holds the chain lock and sets the flags.
  bool checkBlockVersion(const Block& block, const crypto::Hash& id);
  bool checkBlockTimestamp(const Block& block);
  bool checkBlockTimestamp(std::vector<uint64_t> timestamps, const Block& block);
  // Includes the deposit limits of checkTransactionOutputs.
  bool prevalidateMinerTransaction(const Block& block, uint32_t height);
  // From height 2 on a merge-mining tag in the miner transaction is refused
  // (logged), on the main chain as on side chains.
  bool hasForbiddenMergeMiningTag(const Block& block, uint32_t height);
  bool checkCumulativeBlockSize(const crypto::Hash& id, size_t cumulativeSize, uint64_t height);
  bool validateMinerTransaction(const Block& block, uint32_t height, size_t cumulativeSize,
                                uint64_t alreadyGeneratedCoins, uint64_t fee, uint64_t& reward,
                                int64_t& emissionChange);

  // Transaction checks, as the pool asks them.
  bool checkTransactionInputs(const Transaction& transaction, BlockInfo& maxUsedBlock,
                              BlockInfo& lastFailedBlock) override;
  bool checkTransactionInputs(const Transaction& transaction, BlockInfo& maxUsedBlock,
                              InputsRefusal& refusal) override;
  bool checkTransactionInputs(const Transaction& transaction, BlockInfo& maxUsedBlock) {
    InputsRefusal refusal;
    return checkTransactionInputs(transaction, maxUsedBlock, refusal);
  }
  bool anyKeyImageSpent(const Transaction& transaction) override;
  bool checkTransactionSize(size_t blobSize) override;
  // The full input check: also names the newest block the inputs reference
  // and, when tail is given, the tail it was judged against.
  bool checkTransactionInputs(const Transaction& transaction, uint32_t& maxUsedHeight, crypto::Hash& maxUsedId,
                              BlockInfo* tail = nullptr, InputsRefusal* refusal = nullptr);
  // The input check proper; maxUsedHeight and refusal may be null. Every
  // lookup of every input runs before the first signature is verified, so a
  // ChainState refusal has cost no signature.
  bool checkTransactionInputs(const Transaction& transaction, uint32_t* maxUsedHeight,
                              InputsRefusal* refusal = nullptr);
  // Inputs whose signatures were verified so far (a ring, or the signatures
  // of a multisignature input, each once), on any thread.
  uint64_t signatureChecks() const { return m_signatureChecks.load(); }
  bool checkTransactionOutputs(const Transaction& transaction);
  bool isSpendTimeUnlocked(uint64_t unlockTime);
  bool findMultisignatureOutputSource(const MultisignatureInput& input, crypto::Hash& transactionId,
                                      size_t& outputIndex);

 private:
  friend class BlockCacheSerializer;
  friend class BlockchainIndicesSerializer;
  friend class BlockchainInspector;

  using SpentKeys = google::sparse_hash_set<SparseKey<crypto::KeyImage>, SparseKeyHash>;
  using KeyOutputs = google::sparse_hash_map<SparseKey<uint64_t>, std::vector<KeyOutputLocation>, SparseKeyHash>;
  using MultisignatureOutputs =
      google::sparse_hash_map<SparseKey<uint64_t>, std::vector<MultisignatureOutputUsage>, SparseKeyHash>;

  static SparseKey<crypto::KeyImage> spentKey(const crypto::KeyImage& image) { return {image, false}; }
  static SparseKey<uint64_t> amountKey(uint64_t amount) { return {amount, false}; }

  // A branch of alternative blocks, lowest first; its first block's parent
  // is a main-chain block. Entries are not moved by inserts into the map.
  struct AlternativeLink {
    crypto::Hash id;
    BlockEntry* entry;
  };
  using AlternativeChain = std::vector<AlternativeLink>;
  // What a switch must know to undo itself: the popped blocks (lowest
  // first, with their transactions), where what is left of the old chain
  // ends, and which transactions of the pushed branch came from the pool.
  struct ChainSwitch {
    uint32_t splitHeight = 0;
    uint32_t poolHeight = 0;
    std::vector<std::pair<crypto::Hash, BlockEntry>> disconnected;
    uint32_t baseHeight = 0;  // blocks left of the old chain once popped
    std::unordered_set<crypto::Hash> takenFromPool;
  };

  // offeredBack marks a block popped by a switch, which may lie deeper than
  // the reorganisation limit and is exempt from the cap on side blocks.
  bool handleAlternativeBlock(const Block& block, const crypto::Hash& id, BlockVerificationContext& context,
                              bool sendNewAlternativeBlockMessage, bool offeredBack = false);
  bool switch_to_alternative_blockchain(AlternativeChain& alternativeChain, bool discardDisconnectedChain);
  // Pops the pushed branch and pushes the popped blocks back; false only
  // when a popped block cannot be pushed again.
  bool rollbackChainSwitch(const ChainSwitch& chainSwitch);
  uint64_t getDifficultyForAlternativeChain(const AlternativeChain& alternativeChain, const BlockEntry& entry);
  bool completeTimestamps(uint64_t startHeight, std::vector<uint64_t>& timestamps);
  void eraseAlternativeBlock(const crypto::Hash& id);
  // Frees room for a side block when the store is full by dropping branch
  // tips with less work; false when it cannot.
  bool makeRoomForAlternativeBlock(const AlternativeChain& ancestors, uint64_t cumulativeDifficulty,
                                   uint64_t blockSize);
  // Blocks a switch pushed and found invalid; only blocks that met a proof
  // of work get here, so the list cannot be flushed cheaply.
  void rememberInvalidBlock(const crypto::Hash& id);
  // Drops side blocks too far below the tail to be switched to.
  void pruneAlternativeBlocks();
  // Hands a transaction back to the pool; a refusal is logged, not thrown,
  // so that undoing a switch always completes.
  void returnToPool(const Transaction& transaction, uint32_t poolHeight);

  bool initUnderLock(const std::string& folder, bool loadExisting);
  std::string filePath(const std::string& fileName) const;
  bool loadTransactions(const Block& block, std::vector<Transaction>& transactions, uint32_t poolHeight);
  // Offers every transaction back, newest first, then throws failure when
  // the pool refused one.
  void saveTransactions(const std::vector<Transaction>& transactions, uint32_t poolHeight,
                        const char* failure = "Blockchain::saveTransactions, failed to add transaction to pool");
  bool pushTransaction(BlockEntry& entry, const crypto::Hash& id, TransactionIndex index);
  // Files the transaction's outputs under their amounts; the position each
  // takes in its amount's list is its global index.
  void addOutputs(const Transaction& transaction, TransactionIndex index, std::vector<uint32_t>* globalIndexes);
  // Takes back the first count outputs addOutputs filed, newest first.
  void removeOutputs(const Transaction& transaction, size_t count);
  template <typename Lists>
  static void eraseIfEmpty(Lists& lists, uint64_t amount) {
    auto found = lists.find(amountKey(amount));
    if (found != lists.end() && found->second.empty()) {
      lists.erase(found);
    }
  }
  void markMultisignatureInputs(const Transaction& transaction, bool used);
  // The stored multisignature output at a global index, or null.
  MultisignatureOutputUsage* findMultisignatureUsage(uint64_t amount, uint32_t globalIndex);
  void popTransaction(const Transaction& transaction, const crypto::Hash& id);
  void popTransactions(const BlockEntry& entry, const crypto::Hash& minerTransactionId);
  // Drops the tail entry from the store first, so a failed pop changes nothing.
  bool removeTailBlock(const crypto::Hash& id, bool returnTransactionsToPool);
  // The lookups of a key input: its ring members exist and are unlocked,
  // their keys (copied into keys) and the signatures match in count. Sets
  // refusal (when given) on a refusal.
  bool collectRing(const KeyInput& input, const std::vector<crypto::Signature>& signatures, uint32_t* maxUsedHeight,
                   InputsRefusal* refusal, std::vector<crypto::PublicKey>& keys);
  // The ring signature, from the block's prechecked results when there.
  bool verifyKeyInput(const KeyInput& input, const crypto::Hash& prefixHash, const std::vector<crypto::PublicKey>& keys,
                      const std::vector<crypto::Signature>& signatures);
  // Calls handleOutput for each output the key input's ring names; false,
  // logged, when one does not exist or handleOutput refuses it.
  bool collectOutputKeysByIndexes(const KeyInput& input,
                                  const std::function<bool(const Transaction&, const TransactionOutput&)>& handleOutput,
                                  uint32_t* maxUsedHeight, bool quiet = false);
  // The key image's subgroup check and the ring signature over the members'
  // keys: the expensive half of a key input's check, reading no chain state.
  static bool verifyRing(const KeyInput& input, const crypto::Hash& prefixHash,
                         const std::vector<crypto::PublicKey>& keys, const std::vector<crypto::Signature>& signatures);
  static crypto::Hash ringCheckKey(const KeyInput& input, const crypto::Hash& prefixHash,
                                   const std::vector<crypto::PublicKey>& keys,
                                   const std::vector<crypto::Signature>& signatures);
  // Runs verifyRing for the key inputs of a block's transactions on several
  // threads, ahead of the ordered checks, which then take the results from
  // m_ringCheckResults. Inputs whose ring cannot be resolved yet are left to
  // the ordered checks.
  void precheckRings(const std::vector<Transaction>& transactions);
  // The lookups of a multisignature input: the output exists, is unspent
  // and unlocked, and the input's count and term are its own; its keys go
  // to keys. Their number is checked only when checkSignatures is set
  // (outside the checkpoint zone). Sets refusal (when given) on a refusal.
  bool findMultisignatureKeys(const MultisignatureInput& input, const Transaction& transaction,
                              const std::vector<crypto::Signature>& signatures, bool checkSignatures,
                              InputsRefusal* refusal, std::vector<crypto::PublicKey>& keys);
  bool verifyMultisignatureInput(const MultisignatureInput& input, const crypto::Hash& prefixHash,
                                 const std::vector<crypto::PublicKey>& keys,
                                 const std::vector<crypto::Signature>& signatures);
  bool isInCheckpointZone() const;
  uint64_t now() const;
  void brokenConsistency(const char* what);
  void clearDerivedState();
  void sendMessage(const BlockchainMessage& message);
  void notifyObservers();

  const Currency& m_currency;
  ITransactionPool& m_transactionPool;
  std::recursive_mutex m_blockchainLock;
  crypto::SlowHashContext m_slowHashContext;
  ObserverList<IBlockchainStorageObserver> m_observers;
  SpentKeys m_spentKeys;
  uint64_t m_currentBlockSizeLimit = 0;
  std::unordered_map<crypto::Hash, BlockEntry> m_alternativeChains;
  uint64_t m_alternativeBlocksSize = 0;  // serialized sizes of the side blocks
  // Filled by precheckRings for one push only, keyed by everything a ring
  // check reads, so a result is reused only for the very same check.
  std::unordered_map<crypto::Hash, bool> m_ringCheckResults;
  std::atomic<uint64_t> m_signatureChecks{0};
  std::unordered_set<crypto::Hash> m_invalidBlocks;
  std::deque<crypto::Hash> m_invalidBlocksOrder;
  // Why the last push refused a block, where that is not the block's fault:
  // a check against the clock failed, or a transaction was not in the pool.
  bool m_clockRefused = false;
  bool m_pushLackedTransactions = false;
  // Remembers a block the last push refused, when the refusal was for its
  // content and its proof of work was found to meet a difficulty.
  void noteRefusedBlock(const crypto::Hash& id, bool lackedTransactions);
  // Proof-of-work hashes of recently checked blocks by id: a block checked
  // as a side block is not hashed again when a switch pushes it, nor a
  // popped block when it is offered back.
  std::unordered_map<crypto::Hash, crypto::Hash> m_proofOfWorkMemo;
  std::deque<crypto::Hash> m_proofOfWorkMemoOrder;
  bool checkProofOfWork(const Block& block, const crypto::Hash& id, uint64_t difficulty, crypto::Hash& proofOfWork);
  void memoizeProofOfWork(const crypto::Hash& id, const crypto::Hash& proofOfWork);
  size_t m_maxAlternativeBlocks;
  uint64_t m_maxAlternativeBlocksSize;
  uint32_t m_alternativePruneDepth;
  KeyOutputs m_outputs;
  std::string m_configFolder;
  Checkpoints m_checkpoints;
  Blocks m_blocks;
  BlockIndex m_blockIndex;
  DepositIndex m_depositIndex;
  std::unordered_map<crypto::Hash, TransactionIndex> m_transactionMap;
  MultisignatureOutputs m_multisignatureOutputs;
  UpgradeDetector<Blocks> m_upgradeDetectorV2;
  UpgradeDetector<Blocks> m_upgradeDetectorV3;
  bool m_blockchainIndexesEnabled;
  PaymentIdIndex m_paymentIdIndex;
  TimestampIndex m_timestampIndex;
  GeneratedTransactionsIndex m_generatedTransactionsIndex;
  OrphanBlockIndex m_orphanBlocksIndex;
  IntrusiveLinkedList<BlockchainMessageQueue> m_messageQueueList;
  logging::LoggerHandle logger;
  TimeSource m_timeSource;
  // Caches are written only for a chain that init() accepted, and never after
  // a block could not be stored or the derived state was found inconsistent:
  // the files on disk are then kept as they are.
  bool m_initialized = false;
  bool m_cachesFrozen = false;
};

}  // namespace cn
