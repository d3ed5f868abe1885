// Block intake: the one entry for blocks from outside, the side blocks that
// form alternative branches, and switching the main chain to a heavier branch
// (or one that holds a checkpoint) with a full undo when the switch fails.
#include "blockchain/blockchain.h"
#include "blockchain/chain_limits.h"

#include <algorithm>
#include <exception>

#include "common/string_tools.h"
#include "currency/currency_constants.h"
#include "currency/format_utils.h"

namespace cn {

using logging::BRIGHT_BLUE;
using logging::BRIGHT_GREEN;
using logging::BRIGHT_RED;
using logging::BRIGHT_WHITE;
using logging::DEBUG;
using logging::DEFAULT;
using logging::ERROR;
using logging::INFO;
using logging::TRACE;

// Sorts a block into one of two paths: a child of the current tail is pushed directly, anything
// else is treated as a side block, which may in turn trigger a switch. A true result does not mean
// the block is on the main chain, or even kept; the context flags tell, since an orphaned block
// also returns true.
bool Blockchain::addNewBlock(const Block& block, BlockVerificationContext& context) {
  crypto::Hash id;
  if (!getBlockHash(block, id)) {
    logger(ERROR, BRIGHT_RED) << "Failed to get block hash, possible block has invalid format";
    context.verificationFailed = true;
    return false;
  }

  bool added = false;
  {
    // The pool is locked before the chain, the same order as in getBlockCumulativeSize. Taking the
    // two in opposite orders on different threads could deadlock.
    std::lock_guard<ITransactionPool> poolGuard(m_transactionPool);
    std::lock_guard<std::recursive_mutex> chainGuard(m_blockchainLock);

    // A known block is looked for on the main chain and among the side blocks. It returns false
    // but sets only alreadyExists, so the caller can tell a repeat from an invalid block.
    if (m_blockIndex.hasBlock(id) || m_alternativeChains.count(id) != 0) {
      logger(TRACE) << "block with id = " << id << " already exists";
      context.alreadyExists = true;
      return false;
    }
    // A block a switch found invalid, or one built on it, would only make
    // the node switch and undo again.
    if (m_invalidBlocks.count(id) != 0 || m_invalidBlocks.count(block.prev_id) != 0) {
      logger(DEBUG) << "Block " << id << " is, or is built on, a block found invalid before";
      context.verificationFailed = true;
      return false;
    }

    if (block.prev_id != getTailId()) {
      context.addedToMainChain = false;
      added = handleAlternativeBlock(block, id, context, true);
    } else {
      added = pushBlock(block, id, context, static_cast<uint32_t>(m_blocks.size() + 1));
      if (added) {
        sendMessage(BlockchainMessage::newBlock(id));
      } else if (context.verificationFailed) {
        // Only a failed verification is passed on to be remembered; a push that failed for another
        // reason may be tried again later.
        noteRefusedBlock(id, m_pushLackedTransactions);
      }
    }
    // Only growth or a switch of the main chain can leave side blocks too far below the tail, so
    // pruning waits for that.
    if (added && context.addedToMainChain) {
      pruneAlternativeBlocks();
    }
  }

  // Both guards above have been released by now, so observers do not run under the locks taken in
  // this method.
  if (added && context.addedToMainChain) {
    notifyObservers();
  }
  return added;
}

// Adds up the miner transaction and each listed transaction, looking in the main chain first and
// asking the pool for the rest in one call. When some are found in neither, the result is false
// and cumulativeSize holds the sum of those that were found.
bool Blockchain::getBlockCumulativeSize(const Block& block, size_t& cumulativeSize) {
  std::lock_guard<ITransactionPool> poolGuard(m_transactionPool);
  std::lock_guard<std::recursive_mutex> chainGuard(m_blockchainLock);
  cumulativeSize = serializedSize(block.miner_tx);
  std::vector<crypto::Hash> notInChain;
  for (const crypto::Hash& transactionId : block.tx_hashes) {
    auto found = m_transactionMap.find(transactionId);
    if (found == m_transactionMap.end()) {
      notInChain.push_back(transactionId);
      continue;
    }
    cumulativeSize += serializedSize(m_blocks[found->second.block].transactions[found->second.tx].tx);
  }
  if (notInChain.empty()) {
    return true;
  }
  std::vector<Transaction> pooled;
  std::vector<crypto::Hash> missed;
  m_transactionPool.findTransactions(notInChain, pooled, missed);
  for (const Transaction& transaction : pooled) {
    cumulativeSize += serializedSize(transaction);
  }
  return missed.empty();
}

// ---------------------------------------------------------------------------
// Alternative blocks.

bool Blockchain::handleAlternativeBlock(const Block& block, const crypto::Hash& id,
                                        BlockVerificationContext& context, bool sendNewAlternativeBlockMessage,
                                        bool offeredBack) {
  // Runs the cheaper checks first, then the proof of work, then the size, and stores the block
  // only after all have passed. Nothing in the side-block records changes before
  // makeRoomForAlternativeBlock. The work of the stored block, or a checkpoint, then decides
  // whether the main chain switches to its branch.
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // Refusals through this helper mark the block itself as failed. A plain false, as when there is
  // no room, leaves that flag alone.
  const auto refuse = [&context]() {
    context.verificationFailed = true;
    return false;
  };
  const uint32_t count = static_cast<uint32_t>(m_blocks.size());

  const uint32_t coinbaseHeight = cn::getBlockHeight(block);
  // Height 0 is refused, so no side block can compete with the first block of the chain.
  if (coinbaseHeight == 0) {
    logger(ERROR, BRIGHT_RED) << "Block with id: " << common::podToHex(id)
                              << " (as alternative) have wrong miner transaction";
    return refuse();
  }

  // A block popped by a switch was part of the main chain a moment ago; the
  // depth limit is meant for blocks offered by peers.
  if (!offeredBack && !m_checkpoints.isReorganizationAllowed(count, coinbaseHeight)) {
    logger(DEBUG) << "Block with id: " << id << " can't be accepted for alternative chain, block height: "
                  << coinbaseHeight << " blockchain height: " << count;
    return refuse();
  }

  if (!checkBlockVersion(block, id)) {
    return refuse();
  }

  // Positions are 16-bit in every record the block would make.
  if (block.tx_hashes.size() > MAX_POSITIONS) {
    logger(INFO, BRIGHT_WHITE) << "Block with id: " << id << " has too many transactions: "
                               << block.tx_hashes.size();
    return refuse();
  }

  auto previousAlternative = m_alternativeChains.find(block.prev_id);
  uint32_t previousMainHeight = 0;
  const bool parentInMainChain = m_blockIndex.getBlockHeight(block.prev_id, previousMainHeight);
  // An unknown parent gives no height, difficulty or timestamps to check against, so the block is
  // not stored. The result is still true, and callers must look at markedAsOrphaned to notice.
  if (previousAlternative == m_alternativeChains.end() && !parentInMainChain) {
    context.markedAsOrphaned = true;
    logger(INFO, BRIGHT_RED) << "Block recognized as orphaned and rejected, id = " << id;
    return true;
  }

  AlternativeChain alternativeChain;
  std::vector<uint64_t> timestamps;
  // Walks from the parent down to the lowest side block, gathering links and timestamps newest
  // first. Only the links are reversed afterwards: the branch must read upwards from the split,
  // while completeTimestamps goes on appending downwards. The links point into
  // m_alternativeChains, so these entries must stay there while the branch is in use.
  for (auto it = previousAlternative; it != m_alternativeChains.end();
       it = m_alternativeChains.find(it->second.block.prev_id)) {
    alternativeChain.push_back(AlternativeLink{it->first, &it->second});
    timestamps.push_back(it->second.block.timestamp);
  }
  std::reverse(alternativeChain.begin(), alternativeChain.end());

  uint64_t connectionHeight = previousMainHeight;
  if (!alternativeChain.empty()) {
    const BlockEntry& first = *alternativeChain.front().entry;
    if (first.height >= count) {
      logger(ERROR, BRIGHT_RED) << "main blockchain wrong height";
      return false;
    }
    // A branch whose lower blocks were pruned no longer reaches the main
    // chain; height 0 has no parent to connect to.
    if (first.height == 0 || m_blockIndex.getBlockId(first.height - 1) != first.block.prev_id) {
      logger(ERROR, BRIGHT_RED) << "alternative chain have wrong connection to main chain";
      return false;
    }
    // The main-chain block the branch grows from, one below its first block; timestamps are filled
    // up from here downwards.
    connectionHeight = first.height - 1;
  }

  completeTimestamps(connectionHeight, timestamps);
  // The main chain would refuse it as well; kept, it would let a branch
  // claim long solve times and so cheap blocks.
  if (block.timestamp > now() + m_currency.blockFutureTimeLimit()) {
    logger(INFO, BRIGHT_RED) << "Block with id: " << id << " for alternative chain, have invalid timestamp: "
                             << block.timestamp << ", bigger than adjusted time + 2 hours";
    return refuse();
  }
  if (!checkBlockTimestamp(std::move(timestamps), block)) {
    logger(INFO, BRIGHT_RED) << "Block with id: " << id << " for alternative chain, have invalid timestamp: "
                             << block.timestamp;
    return refuse();
  }

  BlockEntry entry;
  entry.block = block;
  // The height follows from the parent, not from the coinbase: on a main-chain parent at height 41
  // the block gets 42.
  entry.height = (alternativeChain.empty() ? previousMainHeight : alternativeChain.back().entry->height) + 1;

  bool isCheckpoint = false;
  if (!m_checkpoints.checkBlock(entry.height, id, isCheckpoint)) {
    logger(ERROR, BRIGHT_RED) << "Checkpoint validaton failure";
    return refuse();
  }

  if (hasForbiddenMergeMiningTag(block, entry.height)) {
    return false;
  }

  const uint64_t difficulty = getDifficultyForAlternativeChain(alternativeChain, entry);
  if (difficulty == 0) {
    logger(ERROR, BRIGHT_RED) << "!!!!!!! DIFFICULTY OVERHEAD !!!!!!!";
    return false;
  }

  crypto::Hash proofOfWork = NULL_HASH;
  if (!checkProofOfWork(block, id, difficulty, proofOfWork)) {
    logger(INFO, BRIGHT_RED) << "Block with id: " << id << std::endl
                             << " for alternative chain, have not enough proof of work: " << proofOfWork
                             << std::endl
                             << " expected difficulty: " << difficulty;
    return refuse();
  }

  // Only now, once the block has cost its sender a proof of work: the size
  // reads every listed transaction the main chain holds from the block files.
  size_t cumulativeSize = 0;
  if (!getBlockCumulativeSize(block, cumulativeSize)) {
    logger(DEBUG) << "Block with id: " << id
                  << " has at least one unknown transaction. Cumulative size is calculated imprecisely";
  }
  if (!checkCumulativeBlockSize(id, cumulativeSize, coinbaseHeight)) {
    return refuse();
  }

  if (!prevalidateMinerTransaction(block, entry.height)) {
    logger(INFO, BRIGHT_RED) << "Block with id: " << common::podToHex(id)
                             << " (as alternative) have wrong miner transaction.";
    return refuse();
  }

  // Total work up to and including this block: a parent with 1000 and a difficulty of 50 give
  // 1050. This is the number compared with the tail below.
  entry.cumulative_difficulty =
      difficulty + (alternativeChain.empty() ? m_blocks[previousMainHeight].cumulative_difficulty
                                             : alternativeChain.back().entry->cumulative_difficulty);

  if (m_alternativeChains.count(id) != 0) {
    logger(ERROR, BRIGHT_RED) << "insertion of new alternative block returned as it already exist";
    return false;
  }
  // eraseAlternativeBlock subtracts the same serialized size, so both places must measure a block
  // in the same way for the running total to hold.
  const uint64_t blockSize = serializedSize(block);
  // A popped block skips the limits, since refusing it here would make the whole switch fail and
  // be undone.
  if (!offeredBack && !makeRoomForAlternativeBlock(alternativeChain, entry.cumulative_difficulty, blockSize)) {
    logger(INFO, BRIGHT_WHITE) << "Block with id: " << id << " dropped: " << m_alternativeChains.size()
                               << " alternative blocks are held already";
    return false;
  }
  // The entry is moved away here, so later code reads it through stored. That reference and the
  // links must not be used after a switch, which can erase the entries behind them.
  auto inserted = m_alternativeChains.emplace(id, std::move(entry)).first;
  m_alternativeBlocksSize += blockSize;
  m_orphanBlocksIndex.add(block);
  alternativeChain.push_back(AlternativeLink{id, &inserted->second});
  const BlockEntry& stored = inserted->second;
  const uint64_t tailDifficulty = m_blocks.back().cumulative_difficulty;

  // A popped block goes back aside whatever it weighs now: a switch from
  // inside a switch would pull the ground from under the outer one.
  if (offeredBack) {
    return true;
  }
  bool switched = false;
  // A checkpoint wins whatever the work of the two branches, and passing true means the replaced
  // main-chain blocks are not kept as side blocks.
  if (isCheckpoint) {
    logger(INFO, BRIGHT_GREEN) << "###### REORGANIZE on height: " << alternativeChain.front().entry->height << " of "
                               << count - 1 << ", checkpoint is found in alternative chain on height "
                               << stored.height;
    // A switch needs strictly more work. With 1050 on both sides the current main chain stays, so
    // equal branches cannot make the node go back and forth.
    switched = switch_to_alternative_blockchain(alternativeChain, true);
  } else if (tailDifficulty >= stored.cumulative_difficulty) {
    logger(INFO, BRIGHT_BLUE) << "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " << stored.height << std::endl
                              << "id:\t" << id << std::endl
                              << "PoW:\t" << proofOfWork << std::endl
                              << "difficulty:\t" << difficulty;
    if (sendNewAlternativeBlockMessage) {
      sendMessage(BlockchainMessage::newAlternativeBlock(id));
    }
    return true;
  } else {
    logger(INFO, BRIGHT_GREEN) << "###### REORGANIZE on height: " << alternativeChain.front().entry->height << " of "
                               << count - 1 << " with cum_difficulty " << tailDifficulty << std::endl
                               << " alternative blockchain size: " << alternativeChain.size()
                               << " with cum_difficulty " << stored.cumulative_difficulty;
    switched = switch_to_alternative_blockchain(alternativeChain, false);
  }

  if (switched) {
    context.addedToMainChain = true;
    context.switchedToAlternativeChain = true;
  } else {
    context.verificationFailed = true;
  }
  return switched;
}

// Collects timestamps and cumulative difficulties in ascending height for up to one window below
// the new block, taking main-chain blocks under the split when the branch alone is too short.
uint64_t Blockchain::getDifficultyForAlternativeChain(const AlternativeChain& alternativeChain,
                                                      const BlockEntry& entry) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint32_t count = static_cast<uint32_t>(m_blocks.size());
  const size_t window = m_currency.difficultyBlocksCountByBlockVersion(getBlockMajorVersionForHeight(count));
  const size_t branchLength = alternativeChain.size();
  std::vector<uint64_t> timestamps;
  std::vector<uint64_t> difficulties;

  if (branchLength < window) {
    // For a window of 17 and a branch of 5 blocks starting at height 100, 12 main-chain blocks are
    // needed: start is 88 and the loop takes 88 to 99. Near the bottom start is held at 1, so
    // block 0 is never included.
    const uint64_t firstHeight = alternativeChain.empty() ? entry.height : alternativeChain.front().entry->height;
    const uint64_t fromMain = window - branchLength;
    const uint64_t start = firstHeight > fromMain ? std::max<uint64_t>(1, firstHeight - fromMain) : 1;
    for (uint64_t height = start; height < firstHeight && height < count; ++height) {
      const BlockEntry& main = m_blocks[height];
      timestamps.push_back(main.block.timestamp);
      difficulties.push_back(main.cumulative_difficulty);
    }
    for (const AlternativeLink& link : alternativeChain) {
      timestamps.push_back(link.entry->block.timestamp);
      difficulties.push_back(link.entry->cumulative_difficulty);
    }
  } else {
    // The branch fills the window by itself, so only its newest blocks count: 20 links and a
    // window of 17 use links 3 to 19.
    for (size_t i = branchLength - window; i < branchLength; ++i) {
      timestamps.push_back(alternativeChain[i].entry->block.timestamp);
      difficulties.push_back(alternativeChain[i].entry->cumulative_difficulty);
    }
  }

  if (getBlockMajorVersionForHeight(count + 1) < 3) {
    return m_currency.computeDifficulty(std::move(timestamps), std::move(difficulties));
  }
  return m_currency.computeDifficultyV3(std::move(timestamps), std::move(difficulties));
}

// Appends main-chain timestamps from startHeight downwards until the check window is full or the
// chain runs out. The list may come in partly filled from the branch, and one that is long enough
// is left alone.
bool Blockchain::completeTimestamps(uint64_t startHeight, std::vector<uint64_t>& timestamps) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint64_t window = m_currency.timestampCheckWindow();
  if (timestamps.size() >= window) {
    return true;
  }
  if (startHeight >= m_blocks.size()) {
    logger(ERROR, BRIGHT_RED) << "internal error: passed start_height = " << startHeight
                              << " not less then m_blocks.size()=" << m_blocks.size();
    return false;
  }
  const uint64_t needed = window - timestamps.size();
  // Block 0 is used only when the branch grows directly from it; the loop below stops above height
  // 0.
  if (startHeight == 0) {
    timestamps.push_back(m_blocks[0].block.timestamp);
    return true;
  }
  // The stop height itself is excluded. With a window of 60, 5 timestamps present and startHeight
  // 100, needed is 55 and stop is 45, so heights 100 down to 46 are added, exactly 55.
  const uint64_t stop = startHeight > needed ? startHeight - needed : 0;
  for (uint64_t height = startHeight; height > stop; --height) {
    timestamps.push_back(m_blocks[height].block.timestamp);
  }
  return true;
}

// Only stores the limits. Side blocks already held beyond them stay until the next block needs
// room or the next pruning runs.
void Blockchain::setAlternativeBlockLimits(size_t maxCount, uint64_t maxSize, uint32_t pruneDepth) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  m_maxAlternativeBlocks = maxCount;
  m_maxAlternativeBlocksSize = maxSize;
  m_alternativePruneDepth = pruneDepth;
}

bool Blockchain::makeRoomForAlternativeBlock(const AlternativeChain& ancestors, uint64_t cumulativeDifficulty,
                                             uint64_t blockSize) {
  // The new block is counted in the size: with 90 held and a limit of 100, a block of 15 does not
  // fit, while one of 10 does.
  const auto full = [&]() {
    return m_alternativeChains.size() >= m_maxAlternativeBlocks ||
           m_alternativeBlocksSize + blockSize > m_maxAlternativeBlocksSize;
  };
  // Such a block could not fit even with every side block gone, so this returns before anything is
  // dropped for it.
  if (blockSize > m_maxAlternativeBlocksSize) {
    return false;
  }
  while (full()) {
    // The branch tip with the least work goes, unless it is one of the new
    // block's ancestors or carries as much work as the new block.
    std::unordered_set<crypto::Hash> parents;
    // A side block that another one names as its parent is not a tip. Dropping only tips never
    // leaves a hole inside a branch. The set is built anew in each round because dropping a tip
    // can turn its parent into one.
    for (const auto& alternative : m_alternativeChains) {
      parents.insert(alternative.second.block.prev_id);
    }
    std::unordered_set<crypto::Hash> keep;
    // The new block hangs on these ancestors, and the caller still holds pointers to their
    // entries.
    for (const AlternativeLink& link : ancestors) {
      keep.insert(link.id);
    }
    const std::pair<const crypto::Hash, BlockEntry>* lightest = nullptr;
    for (const auto& alternative : m_alternativeChains) {
      if (parents.count(alternative.first) != 0 || keep.count(alternative.first) != 0) {
        continue;
      }
      if (lightest == nullptr || alternative.second.cumulative_difficulty < lightest->second.cumulative_difficulty) {
        lightest = &alternative;
      }
    }
    // Equal work does not displace a held block. The null case also ends the loop when nothing may
    // be dropped, for instance when the count limit is 0. Tips dropped in earlier rounds stay
    // dropped.
    if (lightest == nullptr || lightest->second.cumulative_difficulty >= cumulativeDifficulty) {
      return false;
    }
    logger(DEBUG) << "Alternative block " << lightest->first << " dropped for one with more work";
    // The id is copied first because lightest points into the very entry that is about to be
    // erased.
    eraseAlternativeBlock(crypto::Hash(lightest->first));
  }
  return true;
}

// Decides whether a refusal says something lasting about the block. Missing transactions, for
// example, may still arrive, and a remembered id would keep addNewBlock from trying the block or
// its children again.
void Blockchain::noteRefusedBlock(const crypto::Hash& id, bool lackedTransactions) {
  // A block that costs nothing to make (no proof of work checked, as in the
  // checkpoint zone) could flush the list.
  if (lackedTransactions || m_clockRefused || m_cachesFrozen || m_proofOfWorkMemo.count(id) == 0) {
    return;
  }
  rememberInvalidBlock(id);
}

// Keeps the latest 1024 ids: the set answers lookups, the queue holds their order of arrival. Both
// must change together.
void Blockchain::rememberInvalidBlock(const crypto::Hash& id) {
  constexpr size_t REMEMBERED = 1024;
  // An id already present is not queued again; otherwise its first copy leaving the queue would
  // drop it from the set while a second copy remained.
  if (!m_invalidBlocks.insert(id).second) {
    return;
  }
  m_invalidBlocksOrder.push_back(id);
  // The new id is added before trimming, so the 1025th pushes out the oldest.
  if (m_invalidBlocksOrder.size() > REMEMBERED) {
    m_invalidBlocks.erase(m_invalidBlocksOrder.front());
    m_invalidBlocksOrder.pop_front();
  }
}

// The one place where a side block leaves, keeping the map, the height index and the size total in
// step. An unknown id is ignored, so callers need not check first.
void Blockchain::eraseAlternativeBlock(const crypto::Hash& id) {
  auto found = m_alternativeChains.find(id);
  if (found == m_alternativeChains.end()) {
    return;
  }
  // The index and the size both need the stored block, so the map entry goes last.
  m_orphanBlocksIndex.remove(found->second.block);
  // The subtraction is capped at the current total, because the unsigned value would otherwise
  // wrap round to a huge number and make the storage look full.
  m_alternativeBlocksSize -= std::min<uint64_t>(m_alternativeBlocksSize, serializedSize(found->second.block));
  m_alternativeChains.erase(found);
}

void Blockchain::pruneAlternativeBlocks() {
  const uint32_t count = static_cast<uint32_t>(m_blocks.size());
  if (m_alternativeChains.empty() || count <= m_alternativePruneDepth) {
    return;
  }
  std::vector<crypto::Hash> stale;
  for (const auto& alternative : m_alternativeChains) {
    // With 500 blocks and a depth of 100, a side block at height 399 goes and one at 400 stays.
    // The sum is taken in 64 bits so that it cannot overflow.
    if (uint64_t(alternative.second.height) + m_alternativePruneDepth < count) {
      // Ids are gathered first and erased in a second loop, since erasing from the map while
      // walking it would invalidate the iterator.
      stale.push_back(alternative.first);
    }
  }
  for (const crypto::Hash& id : stale) {
    eraseAlternativeBlock(id);
  }
  if (!stale.empty()) {
    logger(DEBUG) << "Dropped " << stale.size() << " alternative blocks far below the tail";
  }
}

// Failures are logged and not passed on, so that one transaction the pool will not take does not
// stop an undo or the return of the others.
void Blockchain::returnToPool(const Transaction& transaction, uint32_t poolHeight) {
  try {
    TxVerificationResult result;
    if (!m_transactionPool.addTransaction(transaction, result, true, poolHeight)) {
      logger(ERROR, BRIGHT_RED) << "Transaction " << getObjectHash(transaction) << " could not be returned to the pool";
    }
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Transaction " << getObjectHash(transaction)
                              << " could not be returned to the pool: " << e.what();
  }
}

// ---------------------------------------------------------------------------
// Switching branches.

bool Blockchain::switch_to_alternative_blockchain(AlternativeChain& alternativeChain, bool discardDisconnectedChain) {
  // Works in stages: checks that change nothing, popping the main chain down to the split, pushing
  // the branch, and offering the popped blocks back as side blocks. A failure after the checks
  // goes through one common undo below. On success the branch blocks leave the side blocks and the
  // switch is announced.
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  if (alternativeChain.empty()) {
    logger(ERROR, BRIGHT_RED) << "switch_to_alternative_blockchain: empty chain passed";
    return false;
  }
  ChainSwitch chainSwitch;
  // The split height is the lowest one to be replaced; the block below it is shared by both
  // branches and stays.
  chainSwitch.splitHeight = alternativeChain.front().entry->height;
  chainSwitch.poolHeight = static_cast<uint32_t>(m_blocks.size());
  const uint32_t split = chainSwitch.splitHeight;
  if (split >= m_blocks.size()) {
    logger(ERROR, BRIGHT_RED) << "switch_to_alternative_blockchain: blockchain size is lower than split height";
    return false;
  }

  // A branch that drops a transaction of the main chain is refused: the
  // switch would undo a payment that is already confirmed.
  std::unordered_set<crypto::Hash> branchTransactions;
  for (const AlternativeLink& link : alternativeChain) {
    branchTransactions.insert(link.entry->block.tx_hashes.begin(), link.entry->block.tx_hashes.end());
  }
  // Runs from the tail down to the split inclusive: with 105 blocks and a split at 100 it looks at
  // 104 to 100. Miner transactions are not in tx_hashes, so they may differ.
  for (uint32_t height = static_cast<uint32_t>(m_blocks.size()); height-- > split;) {
    const BlockEntry& main = m_blocks[height];
    for (const crypto::Hash& transactionId : main.block.tx_hashes) {
      if (branchTransactions.count(transactionId) == 0) {
        logger(ERROR, BRIGHT_RED) << "Attempting to switch to an alternate chain, but it lacks transaction "
                                  << common::podToHex(transactionId) << " from main chain, rejected";
        return false;
      }
    }
  }

  // Versions are checked for the whole branch before the first pop, so a wrong one costs no undo.
  for (const AlternativeLink& link : alternativeChain) {
    if (!checkBlockVersion(link.entry->block, link.id)) {
      return false;
    }
  }

  // Nothing has changed up to here. The popped blocks keep their
  // transactions, so neither the branch nor an undo depends on the pool
  // giving them back.
  std::unordered_map<crypto::Hash, const Transaction*> popped;
  // The transactions of the branch block being pushed, each marked when it
  // came from the pool (and so must go back there if the push fails).
  std::vector<std::pair<Transaction, bool>> inHand;
  // Set when a branch block is refused: that block and the rest of the
  // branch leave the side blocks.
  size_t refusedAt = alternativeChain.size();
  bool offerRefused = false;
  bool popFailed = false;
  std::exception_ptr error;
  try {
    chainSwitch.baseHeight = static_cast<uint32_t>(m_blocks.size());
    // Space is reserved while the chain is still whole, so running out of memory here loses no
    // popped block.
    chainSwitch.disconnected.reserve(m_blocks.size() - split);
    while (m_blocks.size() > split) {
      const crypto::Hash tailId = m_blockIndex.getTailId();
      // Copied before the removal, because this copy is what the undo pushes back.
      BlockEntry tail = m_blocks.back();
      if (!removeTailBlock(tailId, false)) {
        popFailed = true;
        break;
      }
      // Inserting at the front turns the order of popping into ascending height, the order in
      // which the blocks can be pushed or offered back.
      chainSwitch.disconnected.emplace(chainSwitch.disconnected.begin(), tailId, std::move(tail));
      // Tracks how much of the old chain still stands. If 105 blocks should shrink to 100 but
      // popping fails after two, baseHeight is 103 and the undo has only heights 103 and 104 to
      // restore.
      chainSwitch.baseHeight = static_cast<uint32_t>(m_blocks.size());
    }
    // The pointers are taken only after the pop loop, since each insertion at the front moves the
    // entries. Index 0 of transactions is the miner transaction, hence the shift by one against
    // tx_hashes.
    for (const auto& disconnected : chainSwitch.disconnected) {
      const BlockEntry& entry = disconnected.second;
      for (size_t i = 1; i < entry.transactions.size(); ++i) {
        popped.emplace(entry.block.tx_hashes[i - 1], &entry.transactions[i].tx);
      }
    }

    for (size_t pushed = 0; !popFailed && pushed < alternativeChain.size(); ++pushed) {
      const AlternativeLink& link = alternativeChain[pushed];
      const Block& block = link.entry->block;
      inHand.clear();
      inHand.reserve(block.tx_hashes.size());
      bool complete = true;
      for (const crypto::Hash& transactionId : block.tx_hashes) {
        auto found = popped.find(transactionId);
        if (found != popped.end()) {
          inHand.emplace_back(*found->second, false);
          continue;
        }
        Transaction transaction;
        size_t blobSize = 0;
        uint64_t fee = 0;
        // Taking removes the transaction from the pool. When a later one is missing, those already
        // taken stay in inHand and are returned during the undo.
        if (!m_transactionPool.takeTransaction(transactionId, transaction, blobSize, fee)) {
          complete = false;
          break;
        }
        inHand.emplace_back(std::move(transaction), true);
      }

      BlockVerificationContext context;
      bool accepted = false;
      if (complete) {
        std::vector<Transaction> transactions;
        transactions.reserve(inHand.size());
        for (const auto& held : inHand) {
          transactions.push_back(held.first);
        }
        accepted = pushBlock(block, transactions, link.id, context) && context.addedToMainChain;
      }
      if (!accepted) {
        // So that sending it again cannot make the node switch again.
        noteRefusedBlock(link.id, !complete);
        refusedAt = pushed;
        break;
      }
      // Now that the block is in the chain, responsibility for its pool transactions passes from
      // inHand to takenFromPool, which the rollback consults when it removes the block again.
      for (size_t i = 0; i < inHand.size(); ++i) {
        if (inHand[i].second) {
          chainSwitch.takenFromPool.insert(block.tx_hashes[i]);
        }
      }
      inHand.clear();
    }

    // Ascending order lets each popped block find its parent: the first one on the main chain
    // below the split, the next ones among the side blocks just added. After a switch to a
    // checkpoint they are dropped instead.
    if (!popFailed && refusedAt == alternativeChain.size() && !discardDisconnectedChain) {
      for (const auto& disconnected : chainSwitch.disconnected) {
        BlockVerificationContext context;
        const bool kept = handleAlternativeBlock(disconnected.second.block, disconnected.first, context, false, true);
        // An orphaned block also returns true without being stored, so the flag has to be tested
        // separately.
        if (!kept || context.markedAsOrphaned) {
          offerRefused = true;
          break;
        }
      }
    }
  } catch (...) {
    // The exception is kept rather than passed on at once, so that the chain is restored first; it
    // is thrown again after the cleanup.
    error = std::current_exception();
  }

  if (error || popFailed || refusedAt != alternativeChain.size() || offerRefused) {
    if (error) {
      logger(ERROR, BRIGHT_RED) << "Failed to switch to alternative blockchain: an exception was thrown";
    } else if (offerRefused) {
      logger(ERROR, BRIGHT_RED) << "Failed to push ex-main chain blocks to alternative chain ";
    } else {
      logger(INFO, BRIGHT_WHITE) << "Failed to switch to alternative blockchain";
    }
    std::exception_ptr undoError;
    try {
      // An exception from the rollback is held back too, because the pool and the side blocks
      // below still need tidying.
      rollbackChainSwitch(chainSwitch);
    } catch (...) {
      undoError = std::current_exception();
    }
    // What the failing push took from the pool is in no block now.
    for (const auto& held : inHand) {
      // A transaction the chain holds after the rollback must not go to the pool as well.
      if (held.second && m_transactionMap.count(getObjectHash(held.first)) == 0) {
        returnToPool(held.first, chainSwitch.poolHeight);
      }
    }
    // Popped blocks already offered back are main-chain blocks again.
    for (const auto& disconnected : chainSwitch.disconnected) {
      // The test matters when the rollback did not get that far: a block not back on the main
      // chain keeps its place among the side blocks.
      if (m_blockIndex.hasBlock(disconnected.first)) {
        eraseAlternativeBlock(disconnected.first);
      }
    }
    if (refusedAt != alternativeChain.size()) {
      logger(INFO, BRIGHT_WHITE) << "The block was inserted as invalid while connecting new alternative chain,  "
                                    "block_id: "
                                 << alternativeChain[refusedAt].id;
      // Blocks above the refused one are built on it and go with it, while those below stay. With
      // three blocks and refusedAt 1, the first is kept and the other two are erased.
      for (size_t i = refusedAt; i < alternativeChain.size(); ++i) {
        eraseAlternativeBlock(alternativeChain[i].id);
      }
    }
    if (error || undoError) {
      // The first failure takes precedence over one that came up during the undo.
      std::rethrow_exception(error ? error : undoError);
    }
    return false;
  }

  // Coverage made every popped transaction part of the new chain; any other
  // goes back to the pool rather than being lost.
  for (const auto& transaction : popped) {
    if (m_transactionMap.count(transaction.first) == 0) {
      returnToPool(*transaction.second, chainSwitch.poolHeight);
    }
  }

  // The message lists the shared block below the split first, then the branch in ascending order:
  // blocks A and B on top of P give P, A, B. It is built before the erasing loop because that loop
  // destroys the entries the links point to.
  std::vector<crypto::Hash> ids;
  ids.reserve(alternativeChain.size() + 1);
  ids.push_back(alternativeChain.front().entry->block.prev_id);
  for (const AlternativeLink& link : alternativeChain) {
    ids.push_back(link.id);
  }
  for (const AlternativeLink& link : alternativeChain) {
    eraseAlternativeBlock(link.id);
  }
  sendMessage(BlockchainMessage::chainSwitch(std::move(ids)));
  logger(INFO, BRIGHT_GREEN) << "Succesfully reorganized on height: " << split
                             << ", new blockchain size: " << m_blocks.size();
  return true;
}

// Undoes a switch in two steps: removes the branch blocks above baseHeight, then pushes the popped
// blocks again. It returns true only when the old chain stands again, and can throw even then, if
// a push threw along the way.
bool Blockchain::rollbackChainSwitch(const ChainSwitch& chainSwitch) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // A failed undo must not lose confirmed transactions: what the chain no
  // longer holds goes to the pool.
  const auto giveBack = [&]() {
    for (const auto& disconnected : chainSwitch.disconnected) {
      const BlockEntry& entry = disconnected.second;
      for (size_t i = 1; i < entry.transactions.size(); ++i) {
        if (m_transactionMap.count(entry.block.tx_hashes[i - 1]) == 0) {
          returnToPool(entry.transactions[i].tx, chainSwitch.poolHeight);
        }
      }
    }
  };

  // Down to what was left of the old chain, which may be more than the
  // split when popping it failed half-way.
  try {
    while (m_blocks.size() > chainSwitch.baseHeight) {
      const crypto::Hash tailId = m_blockIndex.getTailId();
      // The copy keeps the transactions available after the block has been removed.
      const BlockEntry tail = m_blocks.back();
      if (!removeTailBlock(tailId, false)) {
        logger(ERROR, BRIGHT_RED) << "PANIC!!! failed to remove block " << tailId
                                  << " of the new branch during the rollback!";
        giveBack();
        return false;
      }
      for (size_t i = 1; i < tail.transactions.size(); ++i) {
        // Only what came from the pool returns there. The other listed transactions came from
        // popped blocks and are needed by the second step.
        if (chainSwitch.takenFromPool.count(tail.block.tx_hashes[i - 1]) != 0) {
          returnToPool(tail.transactions[i].tx, chainSwitch.poolHeight);
        }
      }
    }
  } catch (...) {
    logger(ERROR, BRIGHT_RED) << "PANIC!!! an exception was thrown while removing the new branch during the rollback!";
    giveBack();
    throw;
  }

  std::exception_ptr error;
  // The list is in ascending height, so each block finds its parent at the tail.
  for (const auto& disconnected : chainSwitch.disconnected) {
    const BlockEntry& entry = disconnected.second;
    std::vector<Transaction> transactions;
    bool pushed = false;
    try {
      transactions.reserve(entry.transactions.size());
      for (size_t i = 1; i < entry.transactions.size(); ++i) {
        transactions.push_back(entry.transactions[i].tx);
      }
      BlockVerificationContext context;
      pushed = pushBlock(entry.block, transactions, disconnected.first, context) && context.addedToMainChain;
    } catch (...) {
      // A push that throws takes itself back, unless that failed too.
      pushed = !m_blocks.empty() && m_blockIndex.getTailId() == disconnected.first;
      if (!error) {
        error = std::current_exception();
      }
    }
    if (!pushed) {
      logger(ERROR, BRIGHT_RED) << "PANIC!!! failed to add (again) block while chain switching during the rollback!";
      giveBack();
      if (error) {
        std::rethrow_exception(error);
      }
      return false;
    }
  }
  // The old chain is complete at this point, but the first exception is still reported to the
  // caller.
  if (error) {
    std::rethrow_exception(error);
  }
  logger(INFO, BRIGHT_WHITE) << "Rollback success.";
  return true;
}

}  // namespace cn
