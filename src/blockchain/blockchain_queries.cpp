// The read side of the chain that the core serves to peers, RPC clients and
// the console: look-ups by height and id, chain summaries, a peer's object
// request, and random ring members with the global output indexes.
#include "blockchain/blockchain.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_map>
#include <variant>

#include "common/string_tools.h"
#include "crypto/random.h"
#include "currency/core_serialization.h"
#include "currency/currency_constants.h"
#include "currency/format_utils.h"

namespace cn {

using logging::BRIGHT_RED;
using logging::DEBUG;
using logging::DEFAULT;
using logging::ERROR;
using logging::WARNING;
using logging::YELLOW;

namespace {

// Draws one random-output call may make over all its amounts: far above
// what a wallet asks for, low enough that no request holds the chain lock
// for long or builds an answer of unbounded size.
constexpr uint64_t MAX_RANDOM_OUTPUT_DRAWS = 100000;

// Uniform in [0, m], by rejection over whole 64-bit words so no value is
// favoured.
uint64_t randomUpTo(uint64_t m) {
  if (m == 0) {
    return 0;
  }
  // Reducing a raw word modulo t favours small results unless the words split into whole groups of
  // t. A word passes if it lies below the last group, or if that last group is itself complete.
  // With 4-bit words as a small model, max is 15: for m = 5, t is 6 and 15 % 6 is 3, so 12 to 15
  // are drawn again and 0 to 11 give each result twice. For m = 3, t is 4 and 15 % 4 equals m, so
  // no word is refused.
  const uint64_t t = m + 1;  // m < 2^64 - 1 here, since m counts list entries
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  for (;;) {
    const uint64_t w = crypto::random_value<uint64_t>();
    if (w / t < max / t || max % t == m) {
      return w % t;
    }
  }
}

// Draws 0 .. n-1 in uniformly random order without repetition; only the
// positions that were swapped are stored, so a few draws from a huge range
// cost little.
class IndexShuffler {
 public:
  explicit IndexShuffler(uint64_t n) : m_remaining(n) {}

  // The caller draws at most n times.
  uint64_t next() {
    // A Fisher-Yates shuffle on an array that is never built: pick a slot among those left, return
    // its value, and move the value of the last slot into it. With n = 4 and picks r = 1, 1, 0, 0
    // the results are 1, 3, 0, 2. A call beyond the n-th would wrap m_remaining to the largest
    // 64-bit value, and t in randomUpTo would become zero.
    --m_remaining;
    const uint64_t r = randomUpTo(m_remaining);
    auto last = m_displaced.find(m_remaining);
    // The last slot may itself have received a value in an earlier draw, so its stored value goes
    // before its own number. Taking m_remaining blindly would repeat some indexes and lose others.
    const uint64_t v = last == m_displaced.end() ? m_remaining : last->second;
    auto drawn = m_displaced.find(r);
    if (drawn != m_displaced.end()) {
      const uint64_t result = drawn->second;
      // When r is the last slot, this writes back the value it already held. That does no harm,
      // since later draws pick from a range that ends below that slot.
      drawn->second = v;
      return result;
    }
    m_displaced.emplace(r, v);
    return r;
  }

 private:
  // Slots 0 to m_remaining - 1 hold the values not drawn yet.
  uint64_t m_remaining;
  // Slot to the value it now holds; a slot with no entry holds its own number. Each draw adds at
  // most one entry, so the size follows the draws made and not n.
  std::unordered_map<uint64_t, uint64_t> m_displaced;
};

// Built from the iterator range, so zero bytes inside the data are kept.
std::string toBlob(const BinaryArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Adds behind whatever the target already holds. The elements are moved, so the source vector must
// not be read for its contents afterwards.
template <typename Container>
void appendAll(std::vector<typename Container::value_type>&& from, Container& to) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Counts and reads by height.

uint32_t Blockchain::getAlternativeBlocksCount() {
  // The mutex is recursive because these methods call one another with it held, as
  // buildChainSummary does with buildSparseChain. A plain mutex would deadlock there.
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The map is keyed by block id, so this counts single blocks and not branches: one branch of
  // three blocks counts as 3.
  return static_cast<uint32_t>(m_alternativeChains.size());
}

uint64_t Blockchain::difficultyAtHeight(uint32_t height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The height must be below the chain size. The number is copied out before the second read,
  // because a reference into the block store lasts only until the next read. Cumulative values of
  // 10 and 25 at heights 0 and 1 give a difficulty of 15 at height 1.
  const uint64_t cumulative = m_blocks[height].cumulative_difficulty;
  return height == 0 ? cumulative : cumulative - m_blocks[height - 1].cumulative_difficulty;
}

std::vector<crypto::Hash> Blockchain::getBlockIds(uint32_t startHeight, uint32_t maxCount) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return m_blockIndex.getBlockIds(startHeight, maxCount);
}

// Appends to blocks without clearing it. False means that the start lies past the tip; a count of
// 0 from a valid start succeeds and adds nothing.
bool Blockchain::getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint64_t size = m_blocks.size();
  if (startHeight >= size) {
    return false;
  }
  // The sum is made in 64 bits so that a large count cannot wrap it below startHeight. With 100
  // blocks, a start of 95 and a count of 10, the end is cut to 100 and five blocks are returned.
  const uint64_t end = std::min<uint64_t>(uint64_t(startHeight) + count, size);
  for (uint64_t height = startHeight; height < end; ++height) {
    blocks.push_back(m_blocks[height].block);
  }
  return true;
}

bool Blockchain::firstHeightAtOrAfterTimestamp(uint64_t timestamp, uint32_t startHeight, uint32_t& height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The bound is lowered by the limit, so a block stamped somewhat before the requested time still
  // qualifies. For a timestamp of 10000 and a limit of 7200, blocks stamped 2800 or later match.
  const uint64_t earliest = timestamp - m_currency.blockFutureTimeLimit();
  uint64_t low = startHeight;
  uint64_t high = m_blocks.size();
  if (low >= high) {
    return false;
  }
  // Binary search over [low, high). Throughout, low is the start or one past a block found too
  // early, and high is the chain size or a block found late enough. The height returned therefore
  // has a qualifying block, and the block just before it, if not below startHeight, does not
  // qualify. This is the first match as long as the timestamps do not decrease.
  while (low < high) {
    const uint64_t middle = low + (high - low) / 2;
    if (m_blocks[middle].block.timestamp < earliest) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // No probed block was late enough. The caller's height is left as it was.
  if (low == m_blocks.size()) {
    return false;
  }
  height = static_cast<uint32_t>(low);
  return true;
}

bool Blockchain::get_backward_blocks_sizes(uint32_t fromHeight, std::vector<size_t>& sizes, size_t count) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  if (fromHeight >= m_blocks.size()) {
    logger(ERROR, BRIGHT_RED) << "Internal error: get_backward_blocks_sizes called with from_height=" << fromHeight
                              << ", blockchain height = " << m_blocks.size();
    return false;
  }
  // Near the genesis block there are fewer than count blocks, so n is capped at fromHeight + 1,
  // which also keeps the subtraction below from wrapping. From height 4, a count of 3 reads
  // heights 2, 3 and 4, and a count of 10 reads 0 to 4. A count of 0 starts the loop past its end.
  // Sizes are appended oldest first, with fromHeight last.
  const uint64_t n = std::min<uint64_t>(count, uint64_t(fromHeight) + 1);
  for (uint64_t height = uint64_t(fromHeight) + 1 - n; height <= fromHeight; ++height) {
    sizes.push_back(static_cast<size_t>(m_blocks[height].block_cumulative_size));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Reads by id.

bool Blockchain::hasBlock(const crypto::Hash& id) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // A block on a side branch counts as known too, unlike in getBlocksByIds, which looks at the
  // main chain alone.
  return m_blockIndex.hasBlock(id) || m_alternativeChains.count(id) != 0;
}

bool Blockchain::getBlockByHash(const crypto::Hash& id, Block& block) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  uint32_t height = 0;
  // The main chain is tried first, through the index that turns an id into a height; side-branch
  // blocks are held under their id and need no height. If neither has the id, block is left
  // unchanged.
  if (m_blockIndex.getBlockHeight(id, height)) {
    block = m_blocks[height].block;
    return true;
  }
  logger(DEBUG, DEFAULT) << id;
  auto alternative = m_alternativeChains.find(id);
  if (alternative == m_alternativeChains.end()) {
    return false;
  }
  block = alternative->second.block;
  return true;
}

bool Blockchain::getBlockSize(const crypto::Hash& id, size_t& size) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  uint32_t height = 0;
  if (m_blockIndex.getBlockHeight(id, height)) {
    size = static_cast<size_t>(m_blocks[height].block_cumulative_size);
    return true;
  }
  auto alternative = m_alternativeChains.find(id);
  if (alternative == m_alternativeChains.end()) {
    logger(DEBUG, DEFAULT) << "Can't find block with hash " << id << " to get block size.";
    return false;
  }
  // A side-branch block carries its own cumulative size, so the answer does not depend on the
  // branch ever joining the main chain.
  size = static_cast<size_t>(alternative->second.block_cumulative_size);
  return true;
}

bool Blockchain::getAlreadyGeneratedCoins(const crypto::Hash& id, uint64_t& generatedCoins) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  uint32_t height = 0;
  if (m_blockIndex.getBlockHeight(id, height)) {
    generatedCoins = m_blocks[height].already_generated_coins;
    return true;
  }
  auto alternative = m_alternativeChains.find(id);
  if (alternative == m_alternativeChains.end()) {
    logger(DEBUG, DEFAULT) << "Can't find block with hash " << id << " to get already generated coins.";
    return false;
  }
  // The running total is stored with the side-branch block itself, so the branch need not be
  // walked and summed.
  generatedCoins = alternative->second.already_generated_coins;
  return true;
}

bool Blockchain::getBlockContainingTransaction(const crypto::Hash& transactionId, crypto::Hash& blockId,
                                               uint32_t& height) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  auto found = m_transactionMap.find(transactionId);
  if (found == m_transactionMap.end()) {
    return false;
  }
  // The entry at a height always records that height, so no block is read.
  height = found->second.block;
  blockId = m_blockIndex.getBlockId(height);
  return true;
}

bool Blockchain::getBlocksByIds(const std::vector<crypto::Hash>& ids, std::vector<Block>& blocks,
                                std::vector<crypto::Hash>& missedIds) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // Only the main-chain index is asked, so the id of a side-branch block ends up in missedIds.
  // Both output lists are appended to, and they keep what was gathered so far if the method
  // returns false.
  for (const crypto::Hash& id : ids) {
    uint32_t height = 0;
    if (!m_blockIndex.getBlockHeight(id, height)) {
      missedIds.push_back(id);
      continue;
    }
    // The index and the block store must cover the same heights. If the index runs ahead, this
    // stops the read below from going past the end of the store.
    if (height >= m_blocks.size()) {
      logger(ERROR, BRIGHT_RED) << "Internal error: bl_id=" << common::podToHex(id)
                                << " have index record with offset=" << height
                                << ", bigger then m_blocks.size()=" << m_blocks.size();
      return false;
    }
    blocks.push_back(m_blocks[height].block);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Transactions by id.

namespace {

// The one body behind every list type the callers use.
template <typename TransactionList, typename MissedList, typename Find>
void collectTransactions(const std::vector<crypto::Hash>& ids, TransactionList& transactions, MissedList& missedIds,
                         Find find) {
  // Found transactions keep the order of ids, and an id given twice yields two copies, or two
  // missed entries.
  for (const crypto::Hash& id : ids) {
    const Transaction* transaction = find(id);
    if (transaction == nullptr) {
      missedIds.push_back(id);
    } else {
      // Copied at once, before the next find: the pointer may lead into a block that the store
      // drops when it reads another one.
      transactions.push_back(*transaction);
    }
  }
}

// The stored transaction, valid until the next read of the block store.
const Transaction* chainTransaction(Blockchain::Blocks& blocks,
                                    const std::unordered_map<crypto::Hash, Blockchain::TransactionIndex>& map,
                                    const crypto::Hash& id) {
  auto found = map.find(id);
  if (found == map.end()) {
    return nullptr;
  }
  // The map gives the height of the block and the position of the transaction inside it, so one
  // block read is enough and nothing is searched.
  return &blocks[found->second.block].transactions[found->second.tx].tx;
}

}  // namespace

void Blockchain::getChainTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                                      std::list<crypto::Hash>& missedIds) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The overloads differ only in their containers. The lock is taken here and not in the helpers,
  // and it has to cover the whole loop so that all ids are answered from one state of the chain.
  collectTransactions(ids, transactions, missedIds, [this](const crypto::Hash& id) {
    return chainTransaction(m_blocks, m_transactionMap, id);
  });
}

void Blockchain::getChainTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                                      std::vector<crypto::Hash>& missedIds) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  collectTransactions(ids, transactions, missedIds, [this](const crypto::Hash& id) {
    return chainTransaction(m_blocks, m_transactionMap, id);
  });
}

void Blockchain::getChainTransactions(const std::vector<crypto::Hash>& ids, std::vector<Transaction>& transactions,
                                      std::vector<crypto::Hash>& missedIds) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  collectTransactions(ids, transactions, missedIds, [this](const crypto::Hash& id) {
    return chainTransaction(m_blocks, m_transactionMap, id);
  });
}

void Blockchain::getTransactions(const std::vector<crypto::Hash>& ids, std::vector<Transaction>& transactions,
                                 std::vector<crypto::Hash>& missedIds, bool checkTxPool) {
  if (!checkTxPool) {
    // This call takes the chain lock itself; the pool and its lock are not touched on this path.
    getChainTransactions(ids, transactions, missedIds);
    return;
  }
  // Both locks are held over both look-ups, so a transaction that moves between pool and chain
  // cannot slip past them in between. Taking them in one fixed order matters: a thread that held
  // the chain lock and then waited for the pool could deadlock with this one.
  std::lock_guard<ITransactionPool> poolGuard(m_transactionPool);  // the pool's lock first
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // Ids absent from the chain are collected apart from missedIds, since the pool may still have
  // them. What goes into missedIds is left to the pool's look-up.
  std::vector<crypto::Hash> notInChain;
  getChainTransactions(ids, transactions, notInChain);
  m_transactionPool.findTransactions(notInChain, transactions, missedIds);
}

void Blockchain::getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                                 std::list<crypto::Hash>& missedIds, bool checkTxPool) {
  std::vector<Transaction> found;
  std::vector<crypto::Hash> missed;
  // The vector overload does the work, with its locking, and the results are moved into the lists
  // once the locks are released.
  getTransactions(ids, found, missed, checkTxPool);
  appendAll(std::move(found), transactions);
  appendAll(std::move(missed), missedIds);
}

// ---------------------------------------------------------------------------
// A peer's object request.

bool Blockchain::handleGetObjects(const NOTIFY_REQUEST_GET_OBJECTS::request& request,
                                  NOTIFY_RESPONSE_GET_OBJECTS::request& response) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // This is a count of blocks, one more than the height of the newest block, because heights start
  // at 0.
  response.current_blockchain_height = static_cast<uint32_t>(m_blocks.size());

  // The blocks are copied out before any transaction is read. The loop below reads the store again
  // for each transaction, which would invalidate references to stored blocks.
  std::vector<Block> blocks;
  getBlocksByIds(request.blocks, blocks, response.missed_ids);
  for (const Block& block : blocks) {
    block_complete_entry entry;
    entry.block = toBlob(toBinaryArray(block));
    for (const crypto::Hash& id : block.tx_hashes) {
      const Transaction* transaction = chainTransaction(m_blocks, m_transactionMap, id);
      if (transaction == nullptr) {
        // The block is still sent without this transaction. missed_ids thus mixes three kinds of
        // id: requested blocks, transactions named by a returned block, and directly requested
        // transactions.
        response.missed_ids.push_back(id);
        continue;
      }
      // Serialized right away, while the pointer from chainTransaction is still valid.
      entry.txs.push_back(toBlob(toBinaryArray(*transaction)));
    }
    response.blocks.push_back(std::move(entry));
  }

  std::vector<Transaction> transactions;
  getChainTransactions(request.txs, transactions, response.missed_ids);
  for (const Transaction& transaction : transactions) {
    response.txs.push_back(toBlob(toBinaryArray(transaction)));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Chain summaries.

std::vector<crypto::Hash> Blockchain::buildChainSummary() {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The tail is asked for only when the index holds at least one block.
  return buildSparseChain(m_blockIndex.size() == 0 ? NULL_HASH : m_blockIndex.getTailId());
}

std::vector<crypto::Hash> Blockchain::buildChainSummaryFrom(const crypto::Hash& startId) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  return buildSparseChain(startId);
}

std::vector<crypto::Hash> Blockchain::buildSparseChain(const crypto::Hash& startId) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // A start on the main chain is handled wholly by the index; the walk below is for starts on a
  // side branch.
  if (m_blockIndex.hasBlock(startId)) {
    return m_blockIndex.buildSparseChain(startId);
  }

  // Down the branch to the main chain, newest first; the doubling restarts
  // at the block the branch grows from.
  std::vector<crypto::Hash> sparse;
  crypto::Hash current = startId;
  uint64_t position = 0;
  // nextTaken runs through 0, 1, 3, 7, 15, so a long branch adds few ids while its newest blocks
  // are covered densely. A branch of five blocks has positions 0 to 4, of which 0, 1 and 3 are
  // taken.
  uint64_t nextTaken = 0;
  // Follows prev_id until the id is no longer a side-branch block. For a known start, current is
  // then the main-chain block where the branch forks off; for an unknown start the loop does not
  // run and current is still startId.
  for (auto alternative = m_alternativeChains.find(current); alternative != m_alternativeChains.end();
       alternative = m_alternativeChains.find(current)) {
    if (position == nextTaken) {
      sparse.push_back(current);
      nextTaken = 2 * nextTaken + 1;
    }
    ++position;
    current = alternative->second.block.prev_id;
  }
  // An unknown id yields the genesis id alone: the main-chain index falls
  // back to height 0 for it.
  const std::vector<crypto::Hash> mainPart = m_blockIndex.buildSparseChain(current);
  sparse.insert(sparse.end(), mainPart.begin(), mainPart.end());
  return sparse;
}

std::vector<crypto::Hash> Blockchain::findChainContinuation(const std::vector<crypto::Hash>& summary,
                                                            size_t maxCount, uint32_t& totalHeight,
                                                            uint32_t& startHeight) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // Set before the search, so the caller learns the chain size even when the summary matches
  // nothing.
  totalHeight = static_cast<uint32_t>(m_blocks.size());
  startHeight = 0;
  if (!m_blockIndex.findSupplement(summary, startHeight)) {
    // Reset so that a failed search reports height 0 whatever it left in the variable.
    startHeight = 0;
    return {};
  }
  // Capped before the cast to 32 bits: a maxCount of exactly 2^32 would otherwise turn into 0 and
  // yield no ids.
  const uint32_t count = static_cast<uint32_t>(std::min<size_t>(maxCount, std::numeric_limits<uint32_t>::max()));
  return m_blockIndex.getBlockIds(startHeight, count);
}

uint32_t Blockchain::findChainContinuationStart(const std::vector<crypto::Hash>& summary) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  uint32_t startHeight = 0;
  if (!m_blockIndex.findSupplement(summary, startHeight)) {
    // A caller cannot tell this 0 from a match at height 0.
    return 0;
  }
  return startHeight;
}

// ---------------------------------------------------------------------------
// Random outputs and global output indexes.

size_t Blockchain::find_end_of_allowed_index(const std::vector<KeyOutputLocation>& amountOutputs) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint64_t blockCount = m_blocks.size();
  const uint64_t window = m_currency.minedMoneyUnlockWindow();
  // Returns an exclusive end: entries 0 to i - 1 may be drawn. The scan runs from the newest entry
  // and stops at the first one deep enough, which relies on the list being in block order. With
  // 100 blocks and a window of 10, an output in block 90 passes and one in 91 does not, so blocks
  // 50, 88, 90, 91, 95 give 3. A result of 0 means that nothing is usable.
  for (size_t i = amountOutputs.size(); i > 0; --i) {
    if (uint64_t(amountOutputs[i - 1].transactionIndex.block) + window <= blockCount) {
      return i;
    }
  }
  return 0;
}

bool Blockchain::addRandomOutput(const std::vector<KeyOutputLocation>& amountOutputs,
                                 COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& entry,
                                 size_t globalIndex) {
  // The caller holds the chain lock and passes an index within the list. A refusal leaves entry
  // unchanged.
  const KeyOutputLocation& location = amountOutputs[globalIndex];
  const TransactionEntry& transactionEntry =
      m_blocks[location.transactionIndex.block].transactions[location.transactionIndex.tx];
  const Transaction& transaction = transactionEntry.tx;
  if (location.outputIndex >= transaction.vout.size()) {
    logger(ERROR, BRIGHT_RED) << "internal error: in global outs index, transaction out index="
                              << location.outputIndex << " more than transaction outputs = "
                              << transaction.vout.size() << ", for tx id = " << getObjectHash(transaction);
    return false;
  }
  const auto* key = std::get_if<KeyOutput>(&transaction.vout[location.outputIndex].target);
  if (key == nullptr) {
    logger(ERROR, BRIGHT_RED) << "unknown tx out type";
    return false;
  }
  // Not an error, hence no log line: the output is merely not spendable yet, and getRandomOutputs
  // makes up for it with another draw.
  if (!isSpendTimeUnlocked(transaction.unlock_time)) {
    return false;
  }
  RandomOutputEntry output;
  // An output's global index is its position in the list for its amount, so it identifies an
  // output only together with that amount.
  output.global_index = globalIndex;
  output.public_key = key->key;
  entry.outs.push_back(output);
  return true;
}

bool Blockchain::getRandomOutputs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                                  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The budget is set once, outside the loop, so a request cannot gain more draws by naming many
  // amounts.
  uint64_t drawsLeft = MAX_RANDOM_OUTPUT_DRAWS;
  for (const uint64_t amount : request.amounts) {
    // Added before any check, so each requested amount has its entry in the same position, left
    // empty when no output can be offered.
    response.outs.emplace_back();
    response.outs.back().amount = amount;

    auto found = m_outputs.find(amountKey(amount));
    if (found == m_outputs.end()) {
      logger(ERROR, BRIGHT_RED) << "COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: not outs for amount " << amount
                                << ", wallet should use some real outs when it lookup for some mix, so, at least "
                                   "one out for this amount should exist";
      continue;
    }
    const std::vector<KeyOutputLocation>& amountOutputs = found->second;
    const size_t usable = find_end_of_allowed_index(amountOutputs);
    if (usable == 0 || request.outs_count == 0) {
      continue;
    }

    // Draws go in rounds of as many as are still wanted, each round read in
    // block order so that draws from one block cost one read; the outputs
    // still enter the entry in draw order, and no more draws are made than
    // one at a time would make.
    auto& entry = response.outs.back();
    IndexShuffler shuffler(usable);
    uint64_t drawn = 0;
    std::vector<uint64_t> round;
    std::vector<size_t> readOrder;
    std::vector<RandomOutputEntry> picked;
    std::vector<bool> taken;
    // Scratch entry that catches the result of a single addRandomOutput call, so that it can be
    // put in its place in draw order.
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount single;
    while (drawn < usable && entry.outs.size() < request.outs_count) {
      // Tested only while outputs are still wanted, so a request that uses up the last draw and is
      // then satisfied succeeds. On failure the response keeps the entries made so far.
      if (drawsLeft == 0) {
        logger(ERROR, BRIGHT_RED) << "COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: the request takes more than "
                                  << MAX_RANDOM_OUTPUT_DRAWS << " draws";
        return false;
      }
      const uint64_t size =
          std::min({request.outs_count - entry.outs.size(), uint64_t(usable) - drawn, drawsLeft});
      drawn += size;
      drawsLeft -= size;
      round.resize(size);
      readOrder.resize(size);
      for (size_t i = 0; i < size; ++i) {
        round[i] = shuffler.next();
        readOrder[i] = i;
      }
      // Sorts positions in the round and not the drawn indexes, so the draw order survives in
      // round. Ties may fall either way, as each result is stored under its own position.
      std::sort(readOrder.begin(), readOrder.end(), [&](size_t a, size_t b) {
        return amountOutputs[round[a]].transactionIndex.block < amountOutputs[round[b]].transactionIndex.block;
      });
      picked.resize(size);
      taken.assign(size, false);
      for (size_t i : readOrder) {
        single.outs.clear();
        if (addRandomOutput(amountOutputs, single, static_cast<size_t>(round[i]))) {
          picked[i] = single.outs.front();
          taken[i] = true;
        }
      }
      // Goes by draw position, not by readOrder; otherwise the outputs of each round would come
      // out sorted by block.
      for (size_t i = 0; i < size; ++i) {
        if (taken[i]) {
          entry.outs.push_back(picked[i]);
        }
      }
    }
  }
  return true;
}

bool Blockchain::get_tx_outputs_gindexs(const crypto::Hash& transactionId, std::vector<uint32_t>& indexes) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  auto found = m_transactionMap.find(transactionId);
  if (found == m_transactionMap.end()) {
    logger(WARNING, YELLOW) << "warning: get_tx_outputs_gindexs failed to find transaction with id = "
                            << transactionId;
    return false;
  }
  const TransactionEntry& entry = m_blocks[found->second.block].transactions[found->second.tx];
  // A stored transaction is expected to have its indexes recorded, so an empty list is reported as
  // an internal error and indexes is not touched.
  if (entry.indexes.empty()) {
    logger(ERROR, BRIGHT_RED) << "internal error: global indexes for transaction " << transactionId << " is empty";
    return false;
  }
  indexes = entry.indexes;
  return true;
}

bool Blockchain::getTransactionsWithOutputGlobalIndexes(
    const std::vector<crypto::Hash>& ids, std::list<crypto::Hash>& missedIds,
    std::list<std::pair<Transaction, std::vector<uint32_t>>>& transactions) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  for (const crypto::Hash& id : ids) {
    auto found = m_transactionMap.find(id);
    if (found == m_transactionMap.end()) {
      missedIds.push_back(id);
      continue;
    }
    const TransactionEntry& entry = m_blocks[found->second.block].transactions[found->second.tx];
    if (entry.indexes.empty()) {
      logger(ERROR, BRIGHT_RED) << "Internal error: global indexes for transaction " << id << " is empty";
      // Unlike an unknown id, which is noted before the loop goes on, this ends the whole call.
      // Entries already added to both lists remain.
      return false;
    }
    transactions.emplace_back(entry.tx, entry.indexes);
  }
  return true;
}

bool Blockchain::getMultisignatureOutput(uint64_t amount, uint32_t globalIndex, MultisignatureOutput& output) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // The usage record does not hold the output itself but says where it is: block, transaction in
  // the block, and position in vout. Each step is checked before output is written, so it stays
  // unchanged on every false return.
  const MultisignatureOutputUsage* usage = findMultisignatureUsage(amount, globalIndex);
  if (usage == nullptr) {
    return false;
  }
  const Transaction& transaction = m_blocks[usage->txindex.block].transactions[usage->txindex.tx].tx;
  if (usage->outindex >= transaction.vout.size()) {
    return false;
  }
  const auto* multisignature = std::get_if<MultisignatureOutput>(&transaction.vout[usage->outindex].target);
  if (multisignature == nullptr) {
    return false;
  }
  // Copied out, because the pointer leads into a stored transaction and is of no use to a caller
  // once the lock is gone.
  output = *multisignature;
  return true;
}

bool Blockchain::collectOutputKeysByIndexes(const KeyInput& input,
                                            std::list<std::pair<crypto::Hash, size_t>>& outputs) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // Not a recursion: this is the overload that takes a callback, which resolves the input's
  // references and calls the lambda with the outputs it finds.
  return collectOutputKeysByIndexes(
      input,
      [&outputs](const Transaction& transaction, const TransactionOutput& output) {
        // The walk hands over the output inside the stored transaction.
        const size_t position = static_cast<size_t>(&output - transaction.vout.data());
        outputs.emplace_back(getObjectHash(transaction), position);
        return true;
      },
      nullptr);
}

}  // namespace cn
