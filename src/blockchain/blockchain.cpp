/*
 * Keeps the main chain: block entries live in the block files behind m_blocks, and the maps for
 * ids, transactions, spent keys, outputs and deposits are derived from them. A start loads those
 * maps from a cache or rebuilds them from the entries. A block is added by validating it,
 * recording its transactions one by one, storing the entry and then updating the indices, with an
 * undo that runs if any step fails. Removal works strictly from the tail, because output lists are
 * stacks per amount. One recursive lock guards this state, and methods take it again when they
 * call each other.
 */
#include "blockchain/blockchain.h"
#include "blockchain/chain_limits.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <variant>

#include "blockchain/blockchain_serializers.h"
#include "common/path_tools.h"
#include "common/string_tools.h"
#include "currency/core_serialization.h"
#include "currency/currency_constants.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"

namespace cn {

using logging::BRIGHT_GREEN;
using logging::BRIGHT_MAGENTA;
using logging::BRIGHT_RED;
using logging::BRIGHT_WHITE;
using logging::BRIGHT_YELLOW;
using logging::DEBUG;
using logging::DEFAULT;
using logging::ERROR;
using logging::GREEN;
using logging::INFO;
using logging::WARNING;
using logging::YELLOW;

namespace {

constexpr uint32_t BLOCKS_CACHE_CAPACITY = 1024;
// Timestamp used for the age of a tail block that carries none.
constexpr uint64_t NO_TIMESTAMP_EPOCH = 1341378000;
// Deposits are multisignature outputs and inputs with a term.
int64_t depositAmountChange(const Transaction& transaction) {
  // Signed, because a transaction can withdraw more than it deposits: a deposit output of 100 with
  // a deposit input of 40 gives +60, the reverse gives -60. Outputs and inputs with term 0 are
  // plain multisignature and do not count.
  int64_t change = 0;
  for (const auto& output : transaction.vout) {
    const auto* target = std::get_if<MultisignatureOutput>(&output.target);
    if (target != nullptr && target->term != 0) {
      change += static_cast<int64_t>(output.amount);
    }
  }
  for (const auto& input : transaction.vin) {
    const auto* multisignature = std::get_if<MultisignatureInput>(&input);
    if (multisignature != nullptr && multisignature->term != 0) {
      change -= static_cast<int64_t>(multisignature->amount);
    }
  }
  return change;
}

// Runs its undo when the scope is left before commit(): on an early return
// or a throw. The undo must not throw.
template <typename Undo>
class Rollback {
 public:
  explicit Rollback(Undo undo) : m_undo(std::move(undo)) {}
  Rollback(const Rollback&) = delete;
  Rollback& operator=(const Rollback&) = delete;
  // Runs during stack unwinding too, where an exception leaving the destructor would end the
  // process.
  ~Rollback() {
    if (m_armed) {
      m_undo();
    }
  }
  // To be called once every step has succeeded; from then on the destructor does nothing.
  void commit() { m_armed = false; }

 private:
  Undo m_undo;
  bool m_armed = true;
};

// The steady clock is used because a change of the system time cannot make the measured span jump
// or turn negative.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Block files that no start opens are left as they are; the operator keeps
// them aside and takes the chain from peers again.
std::string damagedFilesAdvice(const std::string& folder) {
  return "; move the data folder \"" + folder +
         "\" aside and start the daemon on an empty folder to synchronise the chain again";
}

}  // namespace

// One method serves both reading and writing, so the fields here and their order are the stored
// form; changing them makes data written earlier unreadable. The same holds for the three methods
// below.
void Blockchain::TransactionIndex::serialize(ISerializer& s) {
  s(block, "block");
  s(tx, "tx");
}

void Blockchain::MultisignatureOutputUsage::serialize(ISerializer& s) {
  s(txindex, "txindex");
  s(outindex, "outindex");
  s(used, "used");
}

// The indexes are the global output positions that addOutputs() fills in when the block is pushed,
// one for each output of the transaction.
void Blockchain::TransactionEntry::serialize(ISerializer& s) {
  s(tx, "tx");
  serializeAsArray(indexes, "indexes", s);
}

void Blockchain::BlockEntry::serialize(ISerializer& s) {
  s(block, "block");
  s(height, "height");
  s(block_cumulative_size, "block_cumulative_size");
  s(cumulative_difficulty, "cumulative_difficulty");
  s(already_generated_coins, "already_generated_coins");
  s(transactions, "transactions");
}

Blockchain::Blockchain(const Currency& currency, ITransactionPool& pool, logging::ILogger& logger,
                       bool blockchainIndexesEnabled)
    : m_currency(currency),
      m_transactionPool(pool),
      m_maxAlternativeBlocks(MAX_ALTERNATIVE_BLOCKS),
      m_maxAlternativeBlocksSize(MAX_ALTERNATIVE_BLOCKS_SIZE),
      m_alternativePruneDepth(ALTERNATIVE_PRUNE_DEPTH),
      m_checkpoints(logger),
      m_upgradeDetectorV2(currency, m_blocks, 2, logger),
      m_upgradeDetectorV3(currency, m_blocks, 3, logger),
      m_blockchainIndexesEnabled(blockchainIndexesEnabled),
      logger(logger, "Blockchain") {
  // These hash tables can erase only after one key has been set aside to mark deleted slots, and
  // no stored entry may use that key. It has to be set before the first removal, so it is done
  // here.
  m_spentKeys.set_deleted_key(SparseKey<crypto::KeyImage>{crypto::KeyImage{}, true});
  m_outputs.set_deleted_key(SparseKey<uint64_t>{0, true});
  m_multisignatureOutputs.set_deleted_key(SparseKey<uint64_t>{0, true});
  // The block store reports through this chain's logger; the lambda holds this object, which must
  // therefore outlive any use of the sink.
  m_blocks.setWarningSink([this](const std::string& text) { this->logger(WARNING, BRIGHT_YELLOW) << text; });
  m_blocks.setDurableAppends(true);
}

// Only replaces the set. The stored chain is compared with the checkpoints in init(), so a set
// given later acts on blocks pushed from then on.
void Blockchain::setCheckpoints(const Checkpoints& checkpoints) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  m_checkpoints = checkpoints;
}

std::string Blockchain::filePath(const std::string& fileName) const {
  return common::combinePath(m_configFolder, fileName);
}

// Turns any exception from reading the files into a plain failure, so callers need to test only
// the result. The work itself is in initUnderLock(), which relies on the lock taken here.
bool Blockchain::init(const std::string& folder, bool loadExisting) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  try {
    return initUnderLock(folder, loadExisting);
  } catch (const std::exception& e) {
    // A damaged block entry: the files stay as they are for the operator.
    logger(ERROR, BRIGHT_RED) << "- Blockchain - Failed to read the block files: " << e.what()
                              << damagedFilesAdvice(folder);
    return false;
  }
}

// The order matters: open the files, make sure they belong to this network, load or rebuild the
// derived maps, add the genesis block if there is none, roll back to the checkpoints, and only
// then set up the upgrade detectors and the size limit, which depend on the final set of blocks.
bool Blockchain::initUnderLock(const std::string& folder, bool loadExisting) {
  if (!folder.empty() && !common::ensureDirectory(folder)) {
    logger(ERROR, BRIGHT_RED) << "<< Blockchain << Failed to create data directory: " << folder;
    return false;
  }
  m_configFolder = folder;

  if (!m_blocks.open(filePath(m_currency.blocksFileName()), filePath(m_currency.blockIndexesFileName()),
                     BLOCKS_CACHE_CAPACITY)) {
    logger(ERROR, BRIGHT_RED) << "- Blockchain - Failed to open the block files in \"" << folder << "\"";
    return false;
  }

  // Checked before anything is derived from the files, so that a folder of
  // another network is neither rebuilt nor touched.
  if (loadExisting && !m_blocks.empty() && getBlockHash(m_blocks[0].block) != m_currency.genesisBlockHash()) {
    logger(ERROR, BRIGHT_RED) << "- Blockchain - Failed to init: genesis block mismatch. Probably you set "
                                 "--testnet flag with data dir with non-test blockchain or another network.";
    return false;
  }

  if (loadExisting && !m_blocks.empty()) {
    logger(INFO, BRIGHT_WHITE) << "<< Blockchain << Loading blockchain";
    // The cache is tied to the id of the last stored block, so one saved for another tail can be
    // told apart from the current one.
    BlockCacheSerializer cache(*this, getBlockHash(m_blocks.back().block), logger.getLogger());
    cache.load(filePath(m_currency.blocksCacheFileName()));
    bool loaded = cache.loaded();
    // A second test beside the serializer's own: both indices hold one entry for each block, so
    // any difference in count means the cache belongs to another state of the files and has to be
    // rebuilt.
    if (loaded && (m_blockIndex.size() != m_blocks.size() || m_depositIndex.blockCount() != m_blocks.size())) {
      logger(WARNING, DEFAULT) << "loading failed: the cache does not match the block files";
      loaded = false;
    }
    if (!loaded) {
      logger(WARNING, BRIGHT_YELLOW)
          << "<< Blockchain << No actual blockchain cache found, rebuilding internal structures";
      if (!rebuildCache()) {
        return false;
      }
    }
    loadBlockchainIndices();
  } else if (!loadExisting) {
    // Starting without the existing chain empties the block store, which leads into the genesis
    // branch below.
    m_blocks.clear();
  }

  if (m_blocks.empty()) {
    logger(INFO, BRIGHT_MAGENTA) << "- Blockchain - Blockchain not loaded, generating genesis block.";
    BlockVerificationContext context;
    // The genesis block takes the same path as any other, so its transaction, outputs and index
    // entries are recorded in the same way. The context is tested afterwards because the result of
    // the call is not used.
    pushBlock(m_currency.genesisBlock(), m_currency.genesisBlockHash(), context, 0);
    if (context.verificationFailed || !context.addedToMainChain) {
      logger(ERROR, BRIGHT_RED) << "- Blockchain - Failed to add genesis block to blockchain";
      return false;
    }
  } else if (getBlockHash(m_blocks[0].block) != m_currency.genesisBlockHash()) {
    logger(ERROR, BRIGHT_RED) << "- Blockchain - Failed to init: genesis block mismatch. Probably you set "
                                 "--testnet flag with data dir with non-test blockchain or another network.";
    return false;
  }

  // Stays 0 when no built-in checkpoint matched before the mismatch, in which case the rollback
  // leaves the genesis block alone.
  uint32_t lastValid = 0;
  if (!checkCheckpoints(lastValid)) {
    logger(WARNING, BRIGHT_YELLOW)
        << "- Blockchain - Invalid checkpoint. Rollback blockchain to last valid checkpoint at height " << lastValid;
    rollbackToHeight(lastValid);
  }

  if (!m_upgradeDetectorV2.init() || !m_upgradeDetectorV3.init()) {
    logger(ERROR, BRIGHT_RED) << "Failed to initialize upgrade detector";
    return false;
  }

  // Computed from the sizes of the last blocks, so it has to follow a possible rollback.
  updateNextCumulativeSizeLimit();

  const uint64_t timestamp = m_blocks.back().block.timestamp;
  const uint64_t now = this->now();
  const uint64_t age = timestamp == 0 ? now - NO_TIMESTAMP_EPOCH : now - timestamp;
  logger(INFO, BRIGHT_GREEN) << "- Blockchain - Blockchain initialized. last block: " << m_blocks.size() - 1 << ", "
                             << common::formatTimeInterval(age)
                             << " time ago, current difficulty: " << getDifficultyForNextBlock();
  // Set only at the very end: until then storeCache() and storeBlockchainIndices() refuse to
  // write, so a start that failed half-way cannot replace good files with partial state.
  m_initialized = true;
  return true;
}

// A failure to save is logged by the store methods and does not change the result; the next start
// can rebuild both files from the blocks.
bool Blockchain::deinit() {
  storeCache();
  if (m_blockchainIndexesEnabled) {
    storeBlockchainIndices();
  }
  return true;
}

// False means a built-in checkpoint contradicts the stored chain. The height then holds the last
// built-in checkpoint that matched, and it is left as the caller set it when there was none, so
// the caller must initialise it.
bool Blockchain::checkCheckpoints(uint32_t& lastValidCheckpointHeight) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // Only the pinned heights the stored chain reaches, in height order.
  const uint32_t count = m_blockIndex.size();
  for (const auto& point : m_checkpoints.points()) {
    const uint32_t height = point.first;
    // The points come in ascending order, so the first one past the chain ends the search. With
    // 100 blocks the highest stored height is 99, and a point at 100 is already out of reach.
    if (height >= count) {
      break;
    }
    bool isCheckpoint = false;
    if (!m_checkpoints.checkBlock(height, m_blockIndex.getBlockId(height), isCheckpoint)) {
      if (m_checkpoints.isBuiltIn(height)) {
        return false;
      }
      // Unauthenticated DNS records pin new blocks only; they never roll back
      // a stored chain.
      logger(WARNING, BRIGHT_YELLOW) << "- Blockchain - DNS checkpoint at height " << height
                                     << " does not match the stored chain; the chain is kept";
      continue;
    }
    // A DNS checkpoint that matches is not taken as a point to roll back to; only built-in heights
    // count.
    if (isCheckpoint && m_checkpoints.isBuiltIn(height)) {
      lastValidCheckpointHeight = height;
    }
  }
  if (!m_checkpoints.isCoveredByCheckpoints(count)) {
    logger(INFO, BRIGHT_MAGENTA) << "- Blockchain - Checkpoints passed";
  }
  return true;
}

// ---------------------------------------------------------------------------
// Pushing and popping main-chain blocks.

bool Blockchain::loadTransactions(const Block& block, std::vector<Transaction>& transactions, uint32_t poolHeight) {
  // Takes the block's transactions out of the pool in block order, all or none. If one is missing,
  // those already taken are put back and the result is false, with the list empty in both failure
  // cases.
  transactions.resize(block.tx_hashes.size());
  size_t blobSize = 0;
  uint64_t fee = 0;
  size_t taken = 0;
  try {
    // The counter moves only after a successful take, so it is exactly the number of leading
    // transactions that this call now holds and must return on failure.
    while (taken < block.tx_hashes.size() &&
           m_transactionPool.takeTransaction(block.tx_hashes[taken], transactions[taken], blobSize, fee)) {
      ++taken;
    }
  } catch (...) {
    // What was taken goes back before the failure is passed on.
    for (size_t i = taken; i-- > 0;) {
      returnToPool(transactions[i], poolHeight);
    }
    transactions.clear();
    throw;
  }
  if (taken == block.tx_hashes.size()) {
    return true;
  }
  // The slot of the transaction that was not found is cut off, so that only what came from the
  // pool goes back to it.
  transactions.resize(taken);
  saveTransactions(transactions, poolHeight, "Blockchain::loadTransactions, failed to add transaction to pool");
  transactions.clear();
  return false;
}

void Blockchain::saveTransactions(const std::vector<Transaction>& transactions, uint32_t poolHeight,
                                  const char* failure) {
  // Every transaction is offered, so one the pool refuses costs no other.
  bool refused = false;
  std::exception_ptr error;
  // Counts down without going below zero: the test compares before the decrement, so for 3
  // transactions the body sees 2, 1, 0. An exception is remembered and rethrown after the loop,
  // and it takes precedence over a refusal.
  for (size_t i = transactions.size(); i-- > 0;) {
    try {
      TxVerificationResult result;
      refused |= !m_transactionPool.addTransaction(transactions[i], result, true, poolHeight);
    } catch (...) {
      if (!error) {
        error = std::current_exception();
      }
    }
  }
  if (error) {
    std::rethrow_exception(error);
  }
  if (refused) {
    throw std::runtime_error(failure);
  }
}

// The entry point for a block whose transactions are still in the pool. It takes them out, hands
// them to the validating overload below, and returns them to the pool if the block is refused, so
// a bad block does not cost the pool its transactions.
bool Blockchain::pushBlock(const Block& block, const crypto::Hash& id, BlockVerificationContext& context,
                           uint32_t poolHeight) {
  // The pool's lock first, as everywhere both are held.
  std::lock_guard<ITransactionPool> poolGuard(m_transactionPool);
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  std::vector<Transaction> transactions;
  // Lets a block that failed only for want of its transactions be told apart from one that broke a
  // rule, since both set verificationFailed. Cleared first so that an earlier push leaves no
  // trace.
  m_pushLackedTransactions = false;
  if (!loadTransactions(block, transactions, poolHeight)) {
    m_pushLackedTransactions = true;
    context.verificationFailed = true;
    return false;
  }
  bool pushed = false;
  try {
    pushed = pushBlock(block, transactions, id, context);
  } catch (...) {
    // The validating push took back what it recorded; what the chain does
    // not hold goes back to the pool.
    for (size_t i = transactions.size(); i-- > 0;) {
      // The map tells whether the block made it into the chain: if the throw came after the push
      // was complete, its transactions are held there and must not be in the pool as well.
      if (m_transactionMap.count(block.tx_hashes[i]) == 0) {
        returnToPool(transactions[i], poolHeight);
      }
    }
    throw;
  }
  if (!pushed) {
    saveTransactions(transactions, poolHeight);
    return false;
  }
  return true;
}

// Validates a block against the tail and records it. The checks that need no change to the maps
// come first; after that each transaction is checked and recorded in turn, so a later one is
// checked against what the earlier ones left behind.
bool Blockchain::pushBlock(const Block& block, const std::vector<Transaction>& transactions, const crypto::Hash& id,
                           BlockVerificationContext& context) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const auto start = std::chrono::steady_clock::now();
  // The number of stored blocks is the height of the next one: with heights 0 to 9 present, the
  // new block gets 10.
  const uint32_t height = static_cast<uint32_t>(m_blocks.size());
  m_clockRefused = false;
  // Marks the context and gives the result in one step, so a refusal cannot return false without
  // also telling the caller that the block is invalid.
  const auto refuse = [&context]() {
    context.verificationFailed = true;
    return false;
  };

  if (m_blockIndex.hasBlock(id)) {
    logger(ERROR, BRIGHT_RED) << "Block " << id << " already exists in blockchain.";
    return refuse();
  }
  // Every index is keyed by the id; one that is not the block's own would
  // file the block under another name.
  if (getBlockHash(block) != id) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " is not the id of the block given: " << getBlockHash(block);
    return refuse();
  }

  if (!checkBlockVersion(block, id)) {
    return refuse();
  }

  // The first block has to name the null hash as its predecessor; any other must name the current
  // tail. A block that belongs to a side branch is therefore refused here.
  const crypto::Hash tailId = m_blocks.empty() ? NULL_HASH : m_blockIndex.getTailId();
  if (block.prev_id != tailId) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " has wrong previousBlockHash: " << block.prev_id
                               << ", expected: " << tailId;
    return refuse();
  }

  if (!checkBlockTimestamp(block)) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " has invalid timestamp: " << block.timestamp;
    return refuse();
  }

  // The same rule as for side blocks, ahead of the proof of work as there: a
  // block taken here that a switch could not take back aside would pin the
  // node to its branch.
  if (hasForbiddenMergeMiningTag(block, height)) {
    return refuse();
  }

  const auto difficultyStart = std::chrono::steady_clock::now();
  const uint64_t difficulty = getDifficultyForNextBlock();
  const auto difficultyTime = std::chrono::steady_clock::now() - difficultyStart;
  if (difficulty == 0) {
    logger(ERROR, BRIGHT_RED) << "!!!!!!!!! difficulty overhead !!!!!!!!!";
    return false;
  }

  const auto proofStart = std::chrono::steady_clock::now();
  // Stays null under checkpoints, where the proof is not computed: there the fixed id of the block
  // takes the place of the work, and the log line at the end shows the null hash.
  crypto::Hash proofOfWork = NULL_HASH;
  if (m_checkpoints.isCoveredByCheckpoints(height)) {
    if (!m_checkpoints.checkBlock(height, id)) {
      return refuse();
    }
  } else if (!checkProofOfWork(block, id, difficulty, proofOfWork)) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << ", has too weak proof of work: "
                               << common::podToHex(proofOfWork) << ", expected difficulty: " << difficulty
                               << " MajorVersion: " << unsigned(block.major_version);
    return refuse();
  }
  const auto proofTime = std::chrono::steady_clock::now() - proofStart;

  if (!prevalidateMinerTransaction(block, height)) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " failed to pass prevalidation";
    return refuse();
  }

  // What every stored record relies on: the transactions are those the block
  // lists, and positions fit 16 bits.
  bool recordable = transactions.size() == block.tx_hashes.size() && transactions.size() <= MAX_POSITIONS;
  // Comparing each hash matters because the maps are filled under block.tx_hashes while the entry
  // stores the transactions themselves; a mismatch would let popTransactions() look for the wrong
  // names later.
  for (size_t i = 0; recordable && i < transactions.size(); ++i) {
    recordable = getObjectHash(transactions[i]) == block.tx_hashes[i];
  }
  if (!recordable) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " failed to pass prevalidation";
    return refuse();
  }

  // The ring checks run ahead on several threads; their results live for
  // this push only.
  struct RingResultsScope {
    std::unordered_map<crypto::Hash, bool>& results;
    // A destructor does the clearing so that every way out, including a throw, empties the
    // results. A result that stayed behind could be used for a later push, when the outputs a ring
    // refers to may have changed.
    ~RingResultsScope() { results.clear(); }
  } ringResultsScope{m_ringCheckResults};
  if (!m_checkpoints.isCoveredByCheckpoints(height)) {
    precheckRings(transactions);
  }

  const crypto::Hash minerId = getObjectHash(block.miner_tx);
  BlockEntry entry;
  entry.block = block;
  // The miner transaction always sits at position 0, so the transactions listed in the block start
  // at 1. The indexes stay empty until pushTransaction() fills them.
  entry.transactions.push_back(TransactionEntry{block.miner_tx, {}});

  // Whatever ends the push before it is done, a refusal or a throw from any
  // step, takes back what it recorded so far, newest first.
  size_t recorded = 0;  // leading transactions of the entry held by the maps
  // Counts completed steps in the order they are done below; the undo compares with it, so a new
  // index needs its own number in both places.
  int indexed = 0;      // block index, timestamp, generated and deposit entries
  bool stored = false;
  // Everything is captured by reference, so the undo sees the counters as they stand when the
  // scope is left, not as they are now. It runs on each return below until commit().
  Rollback rollback([&]() {
    try {
      if (stored) {
        // The local entry was moved into the store, so it has to be fetched back before the store
        // drops it; its transactions are needed to undo the maps.
        entry = m_blocks.back();
        m_blocks.pop_back();
        m_upgradeDetectorV2.blockPopped();
        m_upgradeDetectorV3.blockPopped();
      }
      if (indexed >= 4) {
        m_depositIndex.popBlock();
      }
      if (indexed >= 3) {
        m_generatedTransactionsIndex.remove(block);
      }
      if (indexed >= 2) {
        m_timestampIndex.remove(block.timestamp, id);
      }
      if (indexed >= 1) {
        m_blockIndex.pop();
      }
      // Cuts off a transaction that was appended but not recorded, since pushTransaction() has
      // already taken back its own changes. With 4 entries and the last one refused, recorded is 3
      // and exactly those three are popped.
      entry.transactions.resize(recorded);
      // With nothing recorded the call must be skipped, because popTransactions() removes the
      // miner transaction in any case.
      if (recorded != 0) {
        popTransactions(entry, minerId);
      }
    } catch (...) {
      // Swallowed here because the undo runs in a destructor. The maps can no longer be relied on,
      // so the caches are frozen and the next start works from the block files.
      brokenConsistency("a block that was not added left part of its records behind.");
    }
  });
  if (!pushTransaction(entry, minerId, TransactionIndex{height, 0})) {
    return refuse();
  }
  recorded = 1;

  uint64_t cumulativeSize = serializedSize(block.miner_tx);
  const uint64_t minerSize = cumulativeSize;
  uint64_t feeSum = 0;
  uint64_t interestSum = 0;
  int64_t depositChange = depositAmountChange(block.miner_tx);
  TransactionIndex index{height, 0};
  for (size_t i = 0; i < transactions.size(); ++i) {
    const Transaction& transaction = transactions[i];
    const crypto::Hash& transactionId = block.tx_hashes[i];
    entry.transactions.push_back(TransactionEntry{transaction, {}});
    // Includes the interest earned by deposits that are being withdrawn at this height, so such a
    // transaction may pay out more than was originally locked.
    const uint64_t inputs = m_currency.inputAmountWithInterest(transaction, height);
    const uint64_t outputs = totalOutputAmount(transaction);

    // A fault does not end the checks at once: each reason is logged, and the transaction is
    // refused once after all of them.
    bool valid = true;
    if (block.major_version == 1 && transaction.version > 1) {
      logger(INFO, BRIGHT_WHITE) << "Block " << id << " can't contain transaction " << transactionId
                                 << " because it has invalid version " << unsigned(transaction.version);
      valid = false;
    }
    if (!checkTransactionInputs(transaction, nullptr)) {
      logger(INFO, BRIGHT_WHITE) << "Block " << id << " has at least one transaction with wrong inputs: "
                                 << transactionId;
      valid = false;
    }
    if (!checkTransactionOutputs(transaction)) {
      logger(INFO, BRIGHT_WHITE) << "Transaction " << transactionId << " has at least one invalid output";
      valid = false;
    }
    if (transaction.vout.size() > MAX_POSITIONS) {
      logger(INFO, BRIGHT_WHITE) << "Transaction " << transactionId << " has too many outputs: "
                                 << transaction.vout.size();
      valid = false;
    }
    // Outputs beyond what the inputs hold would mint coins.
    if (inputs < outputs || !outputAmountsDoNotOverflow(transaction)) {
      logger(INFO, BRIGHT_WHITE) << "Transaction " << transactionId << " spends more than its inputs: "
                                 << m_currency.amountToString(outputs) << " of "
                                 << m_currency.amountToString(inputs);
      valid = false;
    }
    // Raised before the push, so the first listed transaction gets position 1: block.tx_hashes[0]
    // belongs to entry.transactions[1]. An invalid transaction never reaches pushTransaction(), as
    // the test below stops at the first half.
    ++index.tx;
    // A transaction the maps cannot take (repeated id, double spend within
    // it) fails the block like any other invalid transaction.
    if (!valid || !pushTransaction(entry, transactionId, index)) {
      logger(INFO, BRIGHT_WHITE) << "Block " << id << " has at least one invalid transaction: " << transactionId;
      return refuse();
    }
    // Updated only after the push succeeded, so the undo includes this transaction from here on.
    recorded = entry.transactions.size();
    cumulativeSize += serializedSize(transaction);
    // Cannot wrap, because outputs above the inputs were refused above. Inputs worth 105 with
    // interest and outputs of 100 leave a fee of 5.
    feeSum += inputs - outputs;
    interestSum += m_currency.totalInputInterest(transaction, height);
    depositChange += depositAmountChange(transaction);
  }

  // The total includes the miner transaction and is known only after the loop, so an oversized
  // block is refused here and its recorded transactions are undone.
  if (!checkCumulativeBlockSize(id, cumulativeSize, height)) {
    return refuse();
  }

  uint64_t reward = 0;
  int64_t emissionChange = 0;
  // The new entry is not stored yet, so back() still means the previous block; the genesis block
  // starts both sums from 0.
  const uint64_t previouslyGenerated = m_blocks.empty() ? 0 : m_blocks.back().already_generated_coins;
  const uint64_t previousDifficulty = m_blocks.empty() ? 0 : m_blocks.back().cumulative_difficulty;
  // Comes after the loop because the permitted reward depends on the sum of the fees and on the
  // final block size.
  if (!validateMinerTransaction(block, height, cumulativeSize, previouslyGenerated, feeSum, reward, emissionChange)) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " has invalid miner transaction";
    return refuse();
  }

  entry.height = height;
  entry.block_cumulative_size = cumulativeSize;
  // A running sum, so the difficulty of a single block is the difference of two neighbours: 1000
  // before and a difficulty of 50 give 1050. See block_difficulty().
  entry.cumulative_difficulty = previousDifficulty + difficulty;
  // The emission change may be negative, and the unsigned addition then wraps to the right value:
  // -5 becomes 2^64 - 5, and adding it lowers the sum by 5. Deposit interest is added separately,
  // since it is newly created money too.
  entry.already_generated_coins = previouslyGenerated + static_cast<uint64_t>(emissionChange) + interestSum;

  // The entry reaches the disk before anything else records the block, so a
  // failed write leaves only the pushed transactions to undo (the entry is
  // moved from only once stored).
  try {
    m_blocks.push_back(std::move(entry));
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Block " << id << " could not be stored: " << e.what();
    // After a failed write the state of the files is uncertain, so no cache is saved over the old
    // one for the rest of the run.
    m_cachesFrozen = true;
    context.verificationFailed = true;
    return false;
  }
  // From here the undo also has to take the entry out of the store and tell the upgrade detectors.
  // Each index step below then raises the counter only once it is complete.
  stored = true;
  m_blockIndex.push(id);
  indexed = 1;
  m_timestampIndex.add(block.timestamp, id);
  indexed = 2;
  m_generatedTransactionsIndex.add(block);
  indexed = 3;
  m_depositIndex.pushBlock(depositChange, interestSum);
  indexed = 4;
  // Last: the size limit then never runs ahead of a block taken back.
  m_upgradeDetectorV2.blockPushed();
  m_upgradeDetectorV3.blockPushed();
  updateNextCumulativeSizeLimit();
  rollback.commit();

  const auto toMs = [](std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  };
  logger(DEBUG) << "+++++ Block added" << std::endl
                << "id:\t" << id << std::endl
                << "PoW:\t" << proofOfWork << std::endl
                << "HEIGHT " << height << ", difficulty:\t" << difficulty << std::endl
                << "block reward: " << m_currency.amountToString(reward)
                << ", fee = " << m_currency.amountToString(feeSum) << ", coinbase_blob_size: " << minerSize
                << ", cumulative size: " << cumulativeSize << ", " << toMs(std::chrono::steady_clock::now() - start)
                << "(" << toMs(difficultyTime) << "/" << toMs(proofTime) << ")ms";

  context.addedToMainChain = true;
  return true;
}

// Records one transaction in the maps, or nothing at all. The entry must already hold it at
// index.tx, because the global output indexes are written back into that slot.
bool Blockchain::pushTransaction(BlockEntry& entry, const crypto::Hash& id, TransactionIndex index) {
  // On a repeated id nothing may be erased: the entry found belongs to the transaction that is
  // already in the chain.
  if (!m_transactionMap.emplace(id, index).second) {
    logger(ERROR, BRIGHT_RED) << "Duplicate transaction was pushed to blockchain.";
    return false;
  }
  TransactionEntry& transactionEntry = entry.transactions[index.tx];
  const Transaction& transaction = transactionEntry.tx;
  // Needed beside the loop below, which reads the used flags before any of them is set: a
  // transaction that names the same output twice would pass that test both times.
  if (!hasUniqueMultisignatureInputs(transaction)) {
    logger(ERROR, BRIGHT_RED) << "Double spending transaction was pushed to blockchain.";
    m_transactionMap.erase(id);
    return false;
  }

  // Every multisignature input must name a stored output that is not spent;
  // checked before anything changes, so a refusal needs no undo.
  for (const auto& input : transaction.vin) {
    if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      const MultisignatureOutputUsage* usage =
          findMultisignatureUsage(multisignature->amount, multisignature->outputIndex);
      if (usage == nullptr || usage->used) {
        logger(ERROR, BRIGHT_RED) << "Double spending transaction was pushed to blockchain.";
        m_transactionMap.erase(id);
        return false;
      }
    }
  }

  // Counted as they are made, so that a refusal or a throw part-way (an
  // allocation) takes back exactly these changes.
  size_t imagesTried = 0;  // inputs whose key image, if any, was recorded
  bool marked = false;
  bool filed = false;
  // Works in the opposite order of the steps below, and the flags tell which of them were
  // completed.
  Rollback rollback([&]() {
    if (filed) {
      removeOutputs(transaction, transaction.vout.size());
    }
    if (marked) {
      markMultisignatureInputs(transaction, false);
    }
    for (size_t j = 0; j < imagesTried; ++j) {
      if (const auto* key = std::get_if<KeyInput>(&transaction.vin[j])) {
        m_spentKeys.erase(spentKey(key->k_image));
      }
    }
    m_transactionMap.erase(id);
  });
  // The counter is raised only after the insert, so on a double spend the image that was already
  // there is not erased by the undo. If inputs 0 and 2 share an image, the third insert fails at 2
  // and the images of inputs 0 and 1 are removed.
  for (; imagesTried < transaction.vin.size(); ++imagesTried) {
    const auto* key = std::get_if<KeyInput>(&transaction.vin[imagesTried]);
    if (key != nullptr && !m_spentKeys.insert(spentKey(key->k_image)).second) {
      logger(ERROR, BRIGHT_RED) << "Double spending transaction was pushed to blockchain.";
      return false;
    }
  }
  // Cannot miss an output, as each was looked up above under the same lock.
  markMultisignatureInputs(transaction, true);
  marked = true;
  addOutputs(transaction, index, &transactionEntry.indexes);
  filed = true;
  // The last change, which is why the undo has no step for it.
  m_paymentIdIndex.add(transaction);
  rollback.commit();
  return true;
}

// The result of the lookup is used without a test, so the caller must have made sure that every
// multisignature input names an existing output.
void Blockchain::markMultisignatureInputs(const Transaction& transaction, bool used) {
  for (const auto& input : transaction.vin) {
    if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      findMultisignatureUsage(multisignature->amount, multisignature->outputIndex)->used = used;
    }
  }
}

// Files each output at the end of the list for its amount; its position there is the global index
// by which later inputs refer to it. If the list for an amount already holds 7 outputs and this
// transaction adds two, they get 7 and 8. The indexes are written out only when a vector is given.
void Blockchain::addOutputs(const Transaction& transaction, TransactionIndex index,
                            std::vector<uint32_t>* globalIndexes) {
  if (globalIndexes != nullptr) {
    globalIndexes->resize(transaction.vout.size());
  }
  size_t k = 0;
  // All or nothing. A throw leaves the failing output's list as it was, but
  // that list may just have been made, empty.
  Rollback rollback([&]() {
    removeOutputs(transaction, k);
    if (k < transaction.vout.size()) {
      const TransactionOutput& output = transaction.vout[k];
      if (std::holds_alternative<KeyOutput>(output.target)) {
        eraseIfEmpty(m_outputs, output.amount);
      } else {
        eraseIfEmpty(m_multisignatureOutputs, output.amount);
      }
    }
  });
  // The counter belongs to the undo as well: it is raised after an output is fully filed, so it
  // always gives the number of outputs to take back.
  for (; k < transaction.vout.size(); ++k) {
    const TransactionOutput& output = transaction.vout[k];
    const uint16_t outputIndex = static_cast<uint16_t>(k);
    size_t globalIndex = 0;
    if (std::holds_alternative<KeyOutput>(output.target)) {
      auto& locations = m_outputs[amountKey(output.amount)];
      globalIndex = locations.size();
      locations.push_back(KeyOutputLocation{index, outputIndex});
    } else {
      auto& usages = m_multisignatureOutputs[amountKey(output.amount)];
      // Taken before the append, so it is the position of the new element. Key outputs and
      // multisignature outputs are numbered separately even for the same amount.
      globalIndex = usages.size();
      usages.push_back(MultisignatureOutputUsage{index, outputIndex, false});
    }
    if (globalIndexes != nullptr) {
      (*globalIndexes)[k] = static_cast<uint32_t>(globalIndex);
    }
  }
  rollback.commit();
}

// Takes back the first count outputs by dropping the last element of each list. It does not check
// whose element that is, so it may be used only while nothing was filed after this transaction;
// popTransaction() is the variant that checks.
void Blockchain::removeOutputs(const Transaction& transaction, size_t count) {
  const auto removeLast = [](auto& lists, uint64_t amount) {
    auto found = lists.find(amountKey(amount));
    if (found != lists.end() && !found->second.empty()) {
      found->second.pop_back();
      // A list that becomes empty is removed, so that an amount without outputs leaves no key in
      // the map.
      eraseIfEmpty(lists, amount);
    }
  };
  for (size_t k = count; k-- > 0;) {
    const TransactionOutput& output = transaction.vout[k];
    if (std::holds_alternative<KeyOutput>(output.target)) {
      removeLast(m_outputs, output.amount);
    } else {
      removeLast(m_multisignatureOutputs, output.amount);
    }
  }
}

// Returns null for an unknown amount or an index past the end. The pointer goes into the vector of
// that amount and becomes invalid when outputs are added or removed, so it must not be kept.
Blockchain::MultisignatureOutputUsage* Blockchain::findMultisignatureUsage(uint64_t amount, uint32_t globalIndex) {
  auto found = m_multisignatureOutputs.find(amountKey(amount));
  if (found == m_multisignatureOutputs.end() || globalIndex >= found->second.size()) {
    return nullptr;
  }
  return &found->second[globalIndex];
}

// Only logs and freezes: work goes on in memory, but neither the cache nor the indices are saved
// any more, so damaged maps do not reach the disk.
void Blockchain::brokenConsistency(const char* what) {
  logger(ERROR, BRIGHT_RED) << "Blockchain consistency broken - " << what;
  m_cachesFrozen = true;
}

// Undoes what pushTransaction() recorded, and checks each piece against the transaction on the
// way. A mismatch is reported and that piece is left as it is, while the rest is still undone.
void Blockchain::popTransaction(const Transaction& transaction, const crypto::Hash& id) {
  auto located = m_transactionMap.find(id);
  if (located == m_transactionMap.end()) {
    brokenConsistency("cannot find transaction by hash.");
    return;
  }
  // Copied, because the outputs below are compared with it and the map entry itself goes last.
  const TransactionIndex index = located->second;

  // Backwards, because two outputs of one amount lie next to each other in the same list: the
  // later one is at the end and has to go first.
  for (size_t k = transaction.vout.size(); k-- > 0;) {
    const TransactionOutput& output = transaction.vout[k];
    if (std::holds_alternative<KeyOutput>(output.target)) {
      auto found = m_outputs.find(amountKey(output.amount));
      if (found == m_outputs.end()) {
        brokenConsistency("cannot find specific amount in outputs map.");
        continue;
      }
      auto& locations = found->second;
      if (locations.empty()) {
        brokenConsistency("output array for specific amount is empty.");
        continue;
      }
      // The last element must come from this very transaction. If it does not, something newer is
      // still filed, and removing it would shift the global indexes that other inputs rely on.
      if (!(locations.back().transactionIndex == index)) {
        brokenConsistency("invalid transaction index.");
        continue;
      }
      if (locations.back().outputIndex != k) {
        brokenConsistency("invalid output index.");
        continue;
      }
      locations.pop_back();
      if (locations.empty()) {
        m_outputs.erase(found);
      }
    } else {
      auto found = m_multisignatureOutputs.find(amountKey(output.amount));
      if (found == m_multisignatureOutputs.end()) {
        brokenConsistency("cannot find specific amount in outputs map.");
        continue;
      }
      auto& usages = found->second;
      if (usages.empty()) {
        brokenConsistency("output array for specific amount is empty.");
        continue;
      }
      // An output still marked as used means its spender is still recorded, so transactions have
      // to be popped from newest to oldest.
      if (usages.back().used) {
        brokenConsistency("attempting to remove used output.");
        continue;
      }
      if (!(usages.back().txindex == index)) {
        brokenConsistency("invalid transaction index.");
        continue;
      }
      if (usages.back().outindex != k) {
        brokenConsistency("invalid output index.");
        continue;
      }
      usages.pop_back();
      if (usages.empty()) {
        m_multisignatureOutputs.erase(found);
      }
    }
  }

  for (const auto& input : transaction.vin) {
    if (const auto* key = std::get_if<KeyInput>(&input)) {
      if (m_spentKeys.erase(spentKey(key->k_image)) == 0) {
        brokenConsistency("cannot find spent key.");
      }
    } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      MultisignatureOutputUsage* usage = findMultisignatureUsage(multisignature->amount, multisignature->outputIndex);
      if (usage == nullptr) {
        brokenConsistency("multisignature output not marked as used.");
        // Nothing to unmark here, so the loop moves on to the next input.
        continue;
      }
      if (!usage->used) {
        brokenConsistency("multisignature output not marked as used.");
      }
      // Cleared even after a mismatch was reported, so that the output can be spent again once its
      // spender is gone.
      usage->used = false;
    }
  }

  m_paymentIdIndex.remove(transaction);
  m_transactionMap.erase(located);
}

// Newest first, with the miner transaction last. A transaction may spend a multisignature output
// made earlier in the same block, and that mark has to be cleared before the output itself can be
// removed. Position i in the entry belongs to tx_hashes[i - 1], since the block does not list the
// miner transaction.
void Blockchain::popTransactions(const BlockEntry& entry, const crypto::Hash& minerTransactionId) {
  for (size_t i = entry.transactions.size(); i-- > 1;) {
    popTransaction(entry.transactions[i].tx, entry.block.tx_hashes[i - 1]);
  }
  popTransaction(entry.block.miner_tx, minerTransactionId);
}

// Removes the last block from the store, the maps and the indices. The id must be that of the
// tail: it is used for the timestamp index and the log, while everything else works on the last
// element. A caller that wants the transactions back in the pool should hold the pool's lock
// first, as popBlock() does.
bool Blockchain::removeTailBlock(const crypto::Hash& id, bool returnTransactionsToPool) {
  if (m_blocks.empty()) {
    logger(ERROR, BRIGHT_RED) << "Attempt to pop block from empty blockchain.";
    return false;
  }
  // A copy, because the entry leaves the store before its contents are used to undo the maps.
  const BlockEntry entry = m_blocks.back();
  // Taken before the removal, so this is the number of blocks that still includes the one being
  // removed; the pool gets it as the height.
  const uint32_t count = static_cast<uint32_t>(m_blocks.size());

  try {
    // The store goes first: if it fails, no map has been touched yet and memory still describes
    // the whole chain.
    m_blocks.pop_back();
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Block " << id << " could not be removed: " << e.what();
    m_cachesFrozen = true;
    return false;
  }
  popTransactions(entry, getObjectHash(entry.block.miner_tx));
  m_timestampIndex.remove(entry.block.timestamp, id);
  m_generatedTransactionsIndex.remove(entry.block);
  m_depositIndex.popBlock();
  m_blockIndex.pop();
  m_upgradeDetectorV2.blockPopped();
  m_upgradeDetectorV3.blockPopped();

  // Last, so that a pool refusing one leaves the chain itself consistent.
  if (returnTransactionsToPool) {
    std::vector<Transaction> transactions;
    // Starts at 1 to leave out the miner transaction, which is valid only inside its own block and
    // has no place in the pool.
    for (size_t i = 1; i < entry.transactions.size(); ++i) {
      transactions.push_back(entry.transactions[i].tx);
    }
    saveTransactions(transactions, count);
  }
  return true;
}

void Blockchain::popBlock(const crypto::Hash& id) {
  std::lock_guard<ITransactionPool> poolGuard(m_transactionPool);
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  removeTailBlock(id, true);
}

// Drops the transactions of the block instead of giving them back to the pool, so it needs only
// the chain's own lock. The rollback to a checkpoint uses it for this reason.
bool Blockchain::removeLastBlock() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  if (m_blocks.empty()) {
    logger(ERROR, BRIGHT_RED) << "Attempt to pop block from empty blockchain.";
    return false;
  }
  logger(DEBUG) << "Removing last block with height " << m_blocks.size() - 1;
  return removeTailBlock(m_blockIndex.getTailId(), false);
}

void Blockchain::sendMessage(const BlockchainMessage& message) {
  m_messageQueueList.forEach([&message](BlockchainMessageQueue& queue) { queue.push(message); });
}

void Blockchain::notifyObservers() {
  m_observers.notify(&IBlockchainStorageObserver::blockchainUpdated);
}

// ---------------------------------------------------------------------------
// The cache and indices files.

void Blockchain::clearDerivedState() {
  // Clears only what rebuildCache() fills again. The payment id, timestamp and generated
  // transaction indices belong to the other file and are cleared in loadBlockchainIndices().
  m_blockIndex.clear();
  m_transactionMap.clear();
  m_spentKeys.clear();
  m_outputs.clear();
  m_multisignatureOutputs.clear();
  m_depositIndex.clear();
}

bool Blockchain::storeCache() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  logger(INFO, BRIGHT_WHITE) << "Saving blockchain...";
  // A cache written from a chain that was never fully loaded, or from maps known to be broken,
  // would be picked up by the next start, so the old file stays in place.
  if (!m_initialized || m_cachesFrozen) {
    logger(ERROR, BRIGHT_RED) << "Failed to save blockchain cache: the chain was not loaded or is damaged, the "
                                 "saved cache is kept";
    return false;
  }
  // Written into the cache as its mark; a later start compares it with the last block in the
  // files.
  const crypto::Hash tail = m_blocks.empty() ? NULL_HASH : m_blockIndex.getTailId();
  BlockCacheSerializer cache(*this, tail, logger.getLogger());
  std::string reason;
  if (!cache.save(filePath(m_currency.blocksCacheFileName()), reason)) {
    logger(ERROR, BRIGHT_RED) << "Failed to save blockchain cache: " << reason;
    return false;
  }
  logger(INFO, BRIGHT_GREEN) << "The Blockchain was successfully saved.";
  return true;
}

// Replays the stored entries from the genesis block on and derives the maps from them. It repeats
// the checks on links and double spends but not those on proof of work, signatures or amounts. On
// failure the maps are left empty and the block files unchanged.
bool Blockchain::rebuildCache() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  logger(INFO, BRIGHT_WHITE) << "Rebuilding cache";
  const auto start = std::chrono::steady_clock::now();
  clearDerivedState();

  const uint32_t count = static_cast<uint32_t>(m_blocks.size());
  crypto::Hash previous = NULL_HASH;
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 1000 == 0) {
      logger(INFO, BRIGHT_WHITE) << "Rebuilding Cache for Height " << i << " of " << count;
    }
    const BlockEntry& entry = m_blocks[i];
    const crypto::Hash id = getBlockHash(entry.block);
    // Each block must name the one before it, the first one the null hash, and must hold at least
    // its miner transaction. A repeated id is caught by the push into the index.
    if (entry.block.prev_id != previous || entry.transactions.empty() || !m_blockIndex.push(id)) {
      logger(ERROR, BRIGHT_RED) << "Blockchain consistency broken - block " << i << " " << id
                                << " does not follow the block before it; the block files are damaged"
                                << damagedFilesAdvice(m_configFolder);
      clearDerivedState();
      return false;
    }
    previous = id;

    uint64_t interest = 0;
    int64_t depositChange = 0;
    for (size_t t = 0; t < entry.transactions.size(); ++t) {
      const Transaction& transaction = entry.transactions[t].tx;
      const TransactionIndex index{i, static_cast<uint16_t>(t)};
      // The positions are tested because they are stored in 16 bits, where a larger number would
      // be cut off and point to another transaction or output. Once one test fails, the loop over
      // the inputs is skipped.
      bool consistent = t <= MAX_POSITIONS && transaction.vout.size() <= MAX_POSITIONS &&
                        m_transactionMap.emplace(getObjectHash(transaction), index).second;
      for (size_t k = 0; consistent && k < transaction.vin.size(); ++k) {
        if (const auto* key = std::get_if<KeyInput>(&transaction.vin[k])) {
          consistent = m_spentKeys.insert(spentKey(key->k_image)).second;
        } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&transaction.vin[k])) {
          MultisignatureOutputUsage* usage =
              findMultisignatureUsage(multisignature->amount, multisignature->outputIndex);
          consistent = usage != nullptr && !usage->used;
          if (consistent) {
            // Marked at once, so a second input that names the same output is caught even inside
            // one transaction.
            usage->used = true;
          }
        }
      }
      if (!consistent) {
        logger(ERROR, BRIGHT_RED) << "Blockchain consistency broken - transaction " << t << " of block " << i
                                  << " repeats or spends what the chain does not hold; the block files are damaged"
                                  << damagedFilesAdvice(m_configFolder);
        clearDerivedState();
        return false;
      }
      // No vector is passed because the stored entry already holds the global indexes. The outputs
      // are filed after the inputs were checked, so a transaction cannot spend its own outputs.
      addOutputs(transaction, index, nullptr);
      interest += m_currency.totalInputInterest(transaction, i);
      depositChange += depositAmountChange(transaction);
    }
    // One call for each block, even when both sums are 0, because the deposit index has to stay as
    // long as the chain.
    m_depositIndex.pushBlock(depositChange, interest);
  }

  logger(INFO, BRIGHT_WHITE) << "Rebuilding internal structures took: " << secondsSince(start);
  return true;
}

// Loads the indices that serve look-ups by payment id, time and height, or builds them again from
// the blocks. Since they can always be derived, a missing or outdated file is no failure.
bool Blockchain::loadBlockchainIndices() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  logger(INFO, BRIGHT_WHITE) << "Loading blockchain indices for BlockchainExplorer";
  const uint32_t count = static_cast<uint32_t>(m_blocks.size());
  const crypto::Hash tail = count == 0 ? NULL_HASH : getBlockHash(m_blocks.back().block);
  BlockchainIndicesSerializer indices(*this, tail, logger.getLogger());
  bool loaded = indices.load(filePath(m_currency.blockchainIndicesFileName()));
  // Both indices get one entry for each block, so a different count shows that the file does not
  // fit this chain.
  if (loaded && (m_timestampIndex.size() != count || m_generatedTransactionsIndex.size() != count)) {
    loaded = false;
  }

  if (!loaded) {
    logger(WARNING, BRIGHT_YELLOW) << "No actual blockchain indices for BlockchainExplorer found, rebuilding";
    const auto start = std::chrono::steady_clock::now();
    // A load that failed may have filled some of them already, so all three are emptied before the
    // rebuild.
    m_paymentIdIndex.clear();
    m_timestampIndex.clear();
    m_generatedTransactionsIndex.clear();
    for (uint32_t i = 0; i < count; ++i) {
      if (i % 1000 == 0) {
        logger(INFO, BRIGHT_WHITE) << "Rebuilding Indices for Height " << i << " of " << count;
      }
      const BlockEntry& entry = m_blocks[i];
      m_timestampIndex.add(entry.block.timestamp, getBlockHash(entry.block));
      m_generatedTransactionsIndex.add(entry.block);
      for (const TransactionEntry& transaction : entry.transactions) {
        m_paymentIdIndex.add(transaction.tx);
      }
    }
    logger(INFO, BRIGHT_WHITE) << "Rebuilding blockchain indices took: " << secondsSince(start);
  }
  return true;
}

// Follows the same rule as storeCache(): nothing is written from a chain that was not loaded or is
// known to be damaged.
bool Blockchain::storeBlockchainIndices() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  logger(INFO, BRIGHT_WHITE) << "Saving blockchain indices";
  if (!m_initialized || m_cachesFrozen) {
    logger(ERROR, BRIGHT_RED) << "Failed to save blockchain indices";
    return false;
  }
  const crypto::Hash tail = m_blocks.empty() ? NULL_HASH : m_blockIndex.getTailId();
  BlockchainIndicesSerializer indices(*this, tail, logger.getLogger());
  std::string reason;
  if (!indices.save(filePath(m_currency.blockchainIndicesFileName()), reason)) {
    logger(ERROR, BRIGHT_RED) << "Failed to save blockchain indices: " << reason;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Rollback and printing.

bool Blockchain::rollbackToHeight(uint32_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  logger(INFO, YELLOW) << "Rolling back blockchain to " << height;
  // The given height is kept: for height 100 the loop stops at 101 blocks, heights 0 to 100. The
  // wider type keeps the sum from wrapping at the largest 32-bit height. A removal that fails ends
  // the loop, which would otherwise repeat it forever.
  while (m_blocks.size() > uint64_t(height) + 1) {
    if (!removeLastBlock()) {
      break;
    }
  }
  logger(INFO, GREEN) << "Rollback complete. Synchronization will resume.";
  return true;
}

// Prints from the start height up to, but not including, the end height, and stops at the tail if
// the range reaches past it. The text is collected first and logged as a single message.
void Blockchain::printBlockchain(uint64_t startHeight, uint64_t endHeight) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint64_t count = m_blocks.size();
  if (startHeight >= count) {
    logger(INFO, BRIGHT_WHITE) << "Wrong starter index set: " << startHeight << ", expected max index "
                               << count - 1;
    return;
  }
  std::stringstream text;
  for (uint64_t i = startHeight; i != endHeight && i < count; ++i) {
    const BlockEntry& entry = m_blocks[i];
    text << "height " << i << ", timestamp " << entry.block.timestamp << ", cumul_dif "
         << entry.cumulative_difficulty << ", cumul_size " << entry.block_cumulative_size << "\nid\t\t"
         << getBlockHash(entry.block) << "\ndifficulty\t\t" << block_difficulty(i) << ", nonce "
         << entry.block.nonce << ", tx_count " << entry.block.tx_hashes.size() << "\n";
  }
  logger(INFO, DEFAULT) << "Blockchain:\n" << text.str();
}

// ---------------------------------------------------------------------------
// Reads.

uint32_t Blockchain::getCurrentBlockchainHeight() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return static_cast<uint32_t>(m_blocks.size());
}

crypto::Hash Blockchain::getTailId() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_blockIndex.size() == 0 ? NULL_HASH : m_blockIndex.getTailId();
}

crypto::Hash Blockchain::getTailId(uint32_t& height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  height = static_cast<uint32_t>(m_blocks.size() - 1);
  return getTailId();
}

crypto::Hash Blockchain::getBlockIdByHeight(uint32_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The null hash stands for a height the chain does not reach, so callers have to test for it.
  return height < m_blockIndex.size() ? m_blockIndex.getBlockId(height) : NULL_HASH;
}

bool Blockchain::getBlockHeight(const crypto::Hash& id, uint32_t& height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_blockIndex.getBlockHeight(id, height);
}

// The height must be below the number of blocks; it is not tested here. The same goes for
// alreadyGeneratedCoinsAt().
uint64_t Blockchain::getBlockTimestamp(uint32_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_blocks[height].block.timestamp;
}

bool Blockchain::haveTransaction(const crypto::Hash& id) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_transactionMap.count(id) != 0;
}

bool Blockchain::isKeyImageSpent(const crypto::KeyImage& keyImage) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_spentKeys.count(spentKey(keyImage)) != 0;
}

size_t Blockchain::getTotalTransactions() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_transactionMap.size();
}

uint64_t Blockchain::coinsInCirculation() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The running sum kept in the last entry, so no walk over the chain is needed.
  return m_blocks.empty() ? 0 : m_blocks.back().already_generated_coins;
}

uint64_t Blockchain::alreadyGeneratedCoinsAt(uint32_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_blocks[height].already_generated_coins;
}

bool Blockchain::getBlockIdsByTimestamp(uint64_t begin, uint64_t end, uint32_t limit, std::vector<crypto::Hash>& ids,
                                        uint32_t& total) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_timestampIndex.find(begin, end, limit, ids, total);
}

bool Blockchain::getTransactionIdsByPaymentId(const crypto::Hash& paymentId, std::vector<crypto::Hash>& ids) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_paymentIdIndex.find(paymentId, ids);
}

bool Blockchain::getGeneratedTransactionsNumber(uint32_t height, uint64_t& count) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_generatedTransactionsIndex.find(height, count);
}

bool Blockchain::getOrphanBlockIdsByHeight(uint32_t height, std::vector<crypto::Hash>& ids) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_orphanBlocksIndex.find(height, ids);
}

uint64_t Blockchain::fullDepositAmount() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return static_cast<uint64_t>(m_depositIndex.fullDepositAmount());
}

uint64_t Blockchain::depositAmountAtHeight(uint32_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return static_cast<uint64_t>(m_depositIndex.depositAmountAtHeight(height));
}

// ---------------------------------------------------------------------------
// Difficulty, versions and the size limit.

uint8_t Blockchain::getBlockMajorVersionForHeight(uint32_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);  // a vote may complete meanwhile
  // An upgrade height itself still belongs to the old version; the new one starts with the block
  // after it. With an upgrade at 100, height 100 gives the old version and 101 the new. The higher
  // version is tested first because such a height normally lies past both upgrades.
  if (height > m_upgradeDetectorV3.upgradeHeight()) {
    return 3;
  }
  if (height > m_upgradeDetectorV2.upgradeHeight()) {
    return 2;
  }
  return 1;
}

uint64_t Blockchain::getDifficultyForNextBlock() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint64_t count = m_blocks.size();
  const uint64_t window = m_currency.difficultyBlocksCountByBlockVersion(
      getBlockMajorVersionForHeight(static_cast<uint32_t>(count)));
  // Starts the window at the last blocks, or at the beginning while the chain is shorter than the
  // window. With 100 blocks and a window of 30 it covers heights 70 to 99.
  uint64_t first = count - std::min(window, count);
  if (first == 0) {
    // The genesis block is left out of the window. With 5 blocks and a window of 10, heights 1 to
    // 4 are used; with the genesis block alone, or no block at all, both lists stay empty.
    first = 1;
  }
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> difficulties;
  for (uint64_t i = first; i < count; ++i) {
    const BlockEntry& entry = m_blocks[i];
    timestamps.push_back(entry.block.timestamp);
    // The sums are passed on, not the single difficulties, so the work done over a span is the
    // difference of its two ends.
    difficulties.push_back(entry.cumulative_difficulty);
  }
  if (getBlockMajorVersionForHeight(static_cast<uint32_t>(count + 1)) < 3) {
    return m_currency.computeDifficulty(std::move(timestamps), std::move(difficulties));
  }
  return m_currency.computeDifficultyV3(std::move(timestamps), std::move(difficulties));
}

uint64_t Blockchain::block_difficulty(size_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  if (height >= m_blocks.size()) {
    logger(ERROR, BRIGHT_RED) << "wrong block index i = " << height << " at Blockchain::block_difficulty()";
    return 0;
  }
  const uint64_t cumulative = m_blocks[height].cumulative_difficulty;
  // The entries hold sums, so 1050 here and 1000 one block below mean a difficulty of 50. The
  // genesis block has nothing below it, and its sum is already its difficulty.
  return height == 0 ? cumulative : cumulative - m_blocks[height - 1].cumulative_difficulty;
}

bool Blockchain::getLastBlockSizes(std::vector<size_t>& sizes, size_t count) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint64_t n = m_blocks.size();
  // Fewer sizes are given when the chain is shorter: 3 blocks with a count of 10 give 3. They are
  // appended from oldest to newest, and what the vector already holds is kept.
  const uint64_t k = std::min<uint64_t>(count, n);
  for (uint64_t i = n - k; i < n; ++i) {
    sizes.push_back(static_cast<size_t>(m_blocks[i].block_cumulative_size));
  }
  return true;
}

bool Blockchain::updateNextCumulativeSizeLimit() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  std::vector<size_t> sizes;
  getLastBlockSizes(sizes, m_currency.rewardBlocksWindow());
  const uint64_t m = medianOf(std::move(sizes));
  // Twice the median of the recent sizes, but never less than twice the full reward zone, so small
  // blocks cannot push the limit down without end. With a zone of 100, a median of 30 gives 200
  // and a median of 150 gives 300.
  m_currentBlockSizeLimit = 2 * std::max<uint64_t>(m, m_currency.fullRewardZone());
  return true;
}

uint64_t Blockchain::currentBlockSizeLimit() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_currentBlockSizeLimit;
}

}  // namespace cn
