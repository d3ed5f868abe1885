/*
 * Keeps a main chain, side branches and a transaction pool in memory and answers a protocol
 * handler from them. Blocks enter through handleIncomingBlock, which draws their transactions out
 * of the pool, so those must be there first, and then appends the block to the main chain or puts
 * it aside. When a side branch becomes longer than the main chain, switchTo exchanges the two.
 * Blocks that a test mines or pushes take the same way in and meet the same checks.
 */
#include "fake_core.h"

#include <algorithm>

#include "common/string_tools.h"
#include "crypto/hash.h"

namespace p2p_test {

using namespace cn;

// The input exceeds the output by 100 for any seed: seed 5 spends 1005 and pays 905. The single
// signature list with its single entry matches the one input with its one key offset.
Transaction makeTransaction(uint64_t seed, uint64_t unlockTime) {
  Transaction transaction;
  transaction.version = 1;
  transaction.unlock_time = unlockTime;
  KeyInput input;
  input.amount = 1000 + seed;
  input.key_offsets = {static_cast<uint32_t>(seed)};
  input.k_image = crypto::KeyImage{};
  // All eight bytes of the seed go into the key image, so different seeds never share one. The
  // output key takes only the low 16 bits: seeds 1 and 65537 set the same two bytes there.
  std::memcpy(input.k_image.data, &seed, sizeof(seed));
  transaction.vin.push_back(input);
  TransactionOutput output;
  output.amount = 900 + seed;
  KeyOutput key;
  key.key.data[0] = static_cast<uint8_t>(seed);
  key.key.data[1] = static_cast<uint8_t>(seed >> 8);
  output.target = key;
  transaction.vout.push_back(output);
  transaction.signatures.push_back({crypto::Signature{}});
  return transaction;
}

BinaryArray blobOf(const Transaction& transaction) { return toBinaryArray(transaction); }

// The salt goes into the nonce as well as the miner's output key, so rivals over the same prev and
// height get different ids. Times follow the height alone: height 3 gives 1700000360. The height
// is not checked against prev; the caller has to pass the one that fits.
Block makeBlock(const crypto::Hash& prev, uint32_t height, const std::vector<crypto::Hash>& txHashes, uint32_t salt) {
  Block block;
  block.major_version = 1;
  block.minor_version = 0;
  block.timestamp = 1700000000 + uint64_t(height) * 120;
  block.prev_id = prev;
  block.nonce = salt;
  block.miner_tx.version = 1;
  block.miner_tx.unlock_time = height + 10;
  block.miner_tx.vin.push_back(BaseInput{height});
  TransactionOutput output;
  output.amount = 5000000;
  KeyOutput key;
  key.key.data[0] = static_cast<uint8_t>(salt);
  key.key.data[1] = static_cast<uint8_t>(height);
  key.key.data[2] = static_cast<uint8_t>(height >> 8);
  output.target = key;
  block.miner_tx.vout.push_back(output);
  block.tx_hashes = txHashes;
  return block;
}

// The genesis block is appended directly, because handleIncomingBlock compares with a tail that
// does not exist yet. From here on m_ids is never empty, which tailId, getChainTail and
// buildChainSummary rely on.
FakeCore::FakeCore(const Currency& currency) : m_currency(currency) {
  Block genesis = makeBlock(crypto::Hash{}, 0);
  append(genesis, getBlockHash(genesis), {});
}

void FakeCore::append(const Block& block, const crypto::Hash& id, std::vector<BinaryArray> txs) {
  // Read before the push below, the size is the index the new block is about to get. The block
  // must already be known to follow the tail; nothing here checks it.
  m_heights[id] = static_cast<uint32_t>(m_ids.size());
  m_blocks.push_back(block);
  m_ids.push_back(id);
  m_blockTxs.push_back(std::move(txs));
}

std::vector<Block> FakeCore::mine(size_t count, uint32_t salt, const std::vector<Transaction>& txs) {
  std::vector<Block> mined;
  for (size_t i = 0; i < count; ++i) {
    std::vector<crypto::Hash> hashes;
    // The transactions are pooled before their block is pushed, since a block whose transactions
    // are missing from the pool is refused. Ones that are already there do no harm.
    if (i == 0) {
      for (const Transaction& transaction : txs) {
        addToPool(transaction);
        hashes.push_back(getObjectHash(transaction));
      }
    }
    Block block = makeBlock(tailId(), height(), hashes, salt);
    BlockVerificationResult result = push(block);
    if (!result.addedToMainChain) {
      throw std::runtime_error("FakeCore::mine, the block did not join the chain");
    }
    mined.push_back(block);
  }
  return mined;
}

BlockVerificationResult FakeCore::push(const Block& block) {
  BlockVerificationResult result;
  handleIncomingBlock(block, result, false, false);
  return result;
}

void FakeCore::addToPool(const Transaction& transaction) {
  crypto::Hash id = getObjectHash(transaction);
  // The order list grows only when the map took the id, so a repeated transaction keeps its first
  // place and is listed once.
  if (m_pool.emplace(id, transaction).second) {
    m_poolOrder.push_back(id);
  }
}

bool FakeCore::hasBlock(const crypto::Hash& id) { return m_heights.count(id) != 0 || m_side.count(id) != 0; }

// Lists ids from the tail down to the genesis block, closely at first and then with doubling gaps.
// With the tail at height 30 it gives 30 down to 20, then 18, 14, 6 and 0. The genesis block
// always closes the list, so a core that shares it finds at least one common block.
std::vector<crypto::Hash> FakeCore::buildChainSummary() {
  std::vector<crypto::Hash> summary;
  size_t top = m_ids.size() - 1;
  size_t step = 1;
  for (size_t i = 0, height = top;; ++i) {
    summary.push_back(m_ids[height]);
    if (height == 0) break;
    if (i >= 10) step *= 2;
    height = height > step ? height - step : 0;
  }
  return summary;
}

bool FakeCore::getStatInfo(CoreStatInfo& info) {
  info.tx_pool_size = m_pool.size();
  // A count of blocks, one more than the height of the tail.
  info.blockchain_height = m_ids.size();
  info.mining_speed = 0;
  info.alternative_blocks = m_side.size();
  info.top_block_id_str = common::podToHex(tailId());
  return true;
}

bool FakeCore::handleIncomingBlockBlob(const BinaryArray& blob, BlockVerificationContext& result, bool controlMiner,
                                       bool relayBlock) {
  Block block;
  if (!fromBinaryArray(block, blob)) {
    result.verificationFailed = true;
    return false;
  }
  return handleIncomingBlock(block, result, controlMiner, relayBlock);
}

// Checks all hashes before it removes the first, so a block with a missing transaction leaves the
// pool as it was. The blobs come out in the order of the block's hashes.
bool FakeCore::takeTransactions(const Block& block, std::vector<BinaryArray>& txs) {
  for (const crypto::Hash& hash : block.tx_hashes) {
    if (m_pool.count(hash) == 0) return false;
  }
  for (const crypto::Hash& hash : block.tx_hashes) {
    txs.push_back(blobOf(m_pool.at(hash)));
    m_pool.erase(hash);
    m_poolOrder.erase(std::find(m_poolOrder.begin(), m_poolOrder.end(), hash));
  }
  return true;
}

// Returns true for a block that was kept, on the main chain or aside; one merely put aside sets no
// flag in the result. The refusal list is asked first, so a listed block fails verification even
// if it is already held.
bool FakeCore::handleIncomingBlock(const Block& block, BlockVerificationContext& result, bool, bool relayBlock) {
  ++blocksHandedIn;
  crypto::Hash id = getBlockHash(block);
  if (m_invalidBlocks.count(id) != 0) {
    result.verificationFailed = true;
    return false;
  }
  if (hasBlock(id)) {
    result.alreadyExists = true;
    return false;
  }
  std::vector<BinaryArray> txs;
  if (block.prev_id == tailId()) {
    if (!takeTransactions(block, txs)) {
      result.verificationFailed = true;
      return false;
    }
    append(block, id, txs);
    result.addedToMainChain = true;
    if (relayBlock) relay(block, txs);
    return true;
  }
  uint32_t parentHeight = 0;
  auto main = m_heights.find(block.prev_id);
  auto side = m_side.find(block.prev_id);
  if (main != m_heights.end()) {
    parentHeight = main->second;
  } else if (side != m_side.end()) {
    parentHeight = side->second.height;
  } else {
    // An orphan is not stored and leaves before takeTransactions runs, so its transactions stay in
    // the pool for a later attempt.
    result.markedAsOrphaned = true;
    return false;
  }
  if (!takeTransactions(block, txs)) {
    result.verificationFailed = true;
    return false;
  }
  m_side[id] = SideBlock{block, parentHeight + 1, txs};
  // Only a strictly longer branch wins. With five blocks on the main chain the tail is at height
  // 4: a side block at height 4 stays aside, while one at height 5 causes the switch.
  if (parentHeight + 1 >= height()) {
    switchTo(id);
    result.addedToMainChain = true;
    result.switchedToAlternativeChain = true;
    if (relayBlock) relay(block, m_blockTxs.back());
  }
  return true;
}

// Makes the side branch that ends in tip the main chain; tip must be in m_side. The walk back
// collects the branch newest first and stops at the first block that is not aside, which is the
// fork on the main chain.
void FakeCore::switchTo(const crypto::Hash& tip) {
  std::vector<SideBlock> branch;
  crypto::Hash cursor = tip;
  while (m_side.count(cursor) != 0) {
    branch.push_back(m_side.at(cursor));
    m_side.erase(cursor);
    cursor = branch.back().block.prev_id;
  }
  uint32_t forkHeight = m_heights.at(cursor);
  // Removes main blocks down to the fork: with the fork at height 2 and five blocks, those at 4
  // and 3 go. They are kept aside, so a longer branch on top of them can bring them back, and
  // their transactions return to the pool.
  while (height() > forkHeight + 1) {
    crypto::Hash id = m_ids.back();
    m_side[id] = SideBlock{m_blocks.back(), height() - 1, m_blockTxs.back()};
    for (const BinaryArray& blob : m_blockTxs.back()) {
      Transaction transaction;
      fromBinaryArray(transaction, blob);
      addToPool(transaction);
    }
    m_heights.erase(id);
    m_ids.pop_back();
    m_blocks.pop_back();
    m_blockTxs.pop_back();
  }
  for (auto it = branch.rbegin(); it != branch.rend(); ++it) {
    for (const BinaryArray& blob : it->txs) {
      crypto::Hash id = crypto::fast_hash(blob.data(), blob.size());
      // A transaction carried by both branches has just come back to the pool with the displaced
      // block and must leave it again. The blob's hash has to equal the id that addToPool used.
      if (m_pool.erase(id) != 0) m_poolOrder.erase(std::find(m_poolOrder.begin(), m_poolOrder.end(), id));
    }
    append(it->block, getBlockHash(it->block), it->txs);
  }
}

// Called once the block is on the main chain, so the height announced already counts it.
void FakeCore::relay(const Block& block, const std::vector<BinaryArray>& txs) {
  NOTIFY_NEW_BLOCK::request request;
  BinaryArray blob = toBinaryArray(block);
  request.b.block.assign(blob.begin(), blob.end());
  for (const BinaryArray& tx : txs) request.b.txs.emplace_back(tx.begin(), tx.end());
  request.current_blockchain_height = height();
  request.hop = 0;
  m_protocol->relay_block(request);
}

bool FakeCore::handleGetObjects(const NOTIFY_REQUEST_GET_OBJECTS::request& request,
                                NOTIFY_RESPONSE_GET_OBJECTS::request& response) {
  for (const crypto::Hash& id : request.blocks) {
    auto main = m_heights.find(id);
    // Only the main chain is served: a side block is reported as missed although hasBlock knows
    // it. Likewise a transaction is found only while it is in the pool, not after a block took it.
    if (main == m_heights.end()) {
      response.missed_ids.push_back(id);
      continue;
    }
    block_complete_entry entry;
    BinaryArray blob = toBinaryArray(m_blocks[main->second]);
    entry.block.assign(blob.begin(), blob.end());
    for (const BinaryArray& tx : m_blockTxs[main->second]) entry.txs.emplace_back(tx.begin(), tx.end());
    response.blocks.push_back(std::move(entry));
  }
  for (const crypto::Hash& id : request.txs) {
    auto found = m_pool.find(id);
    if (found == m_pool.end()) {
      response.missed_ids.push_back(id);
    } else {
      BinaryArray blob = blobOf(found->second);
      response.txs.emplace_back(blob.begin(), blob.end());
    }
  }
  response.current_blockchain_height = height();
  return true;
}

void FakeCore::getChainTail(uint32_t& height, crypto::Hash& id) {
  height = static_cast<uint32_t>(m_ids.size() - 1);
  id = m_ids.back();
}

// Starts at the first known id that is on the main chain, so callers list the newest first. The
// common block itself is included: with ten blocks, a match at height 6 and maxCount 3, the answer
// is heights 6, 7 and 8. Without a match it starts at the genesis block.
std::vector<crypto::Hash> FakeCore::findChainContinuation(const std::vector<crypto::Hash>& knownIds, size_t maxCount,
                                                          uint32_t& totalHeight, uint32_t& startIndex) {
  ++chainContinuations;
  totalHeight = height();
  startIndex = 0;
  for (const crypto::Hash& id : knownIds) {
    auto found = m_heights.find(id);
    if (found != m_heights.end()) {
      startIndex = found->second;
      break;
    }
  }
  std::vector<crypto::Hash> ids;
  for (size_t h = startIndex; h < m_ids.size() && ids.size() < maxCount; ++h) ids.push_back(m_ids[h]);
  return ids;
}

bool FakeCore::handleIncomingTransactionBlob(const BinaryArray& blob, TxVerificationResult& result, bool keptByBlock) {
  ++transactionsHandedIn;
  Transaction transaction;
  if (!fromBinaryArray(transaction, blob) || transaction.unlock_time == INVALID_TRANSACTION_MARK) {
    result.verificationFailed = true;
    return false;
  }
  // Refused like the invalid mark, but the flag tells the caller not to hold it against the
  // sender.
  if (transaction.unlock_time == CONFLICTING_TRANSACTION_MARK) {
    result.verificationFailed = true;
    result.senderBlameless = true;
    return false;
  }
  crypto::Hash id = crypto::fast_hash(blob.data(), blob.size());
  // A transaction already in the pool is a success with no flag set, so it is neither counted as
  // added nor relayed again.
  if (m_pool.count(id) != 0) {
    return true;
  }
  addToPool(transaction);
  result.addedToPool = true;
  result.shouldRelay = !keptByBlock && transaction.unlock_time != UNRELAYED_TRANSACTION_MARK;
  return true;
}

std::vector<Transaction> FakeCore::getPoolTransactions() {
  std::vector<Transaction> transactions;
  for (const crypto::Hash& id : m_poolOrder) transactions.push_back(m_pool.at(id));
  return transactions;
}

// Appends to both lists without clearing them. Additions come in pool order, deletions in the
// order of knownIds.
void FakeCore::getPoolDifference(const std::vector<crypto::Hash>& knownIds, std::vector<Transaction>& added,
                                 std::vector<crypto::Hash>& deletedIds) {
  std::unordered_set<crypto::Hash> known(knownIds.begin(), knownIds.end());
  for (const crypto::Hash& id : m_poolOrder) {
    if (known.count(id) == 0) added.push_back(m_pool.at(id));
  }
  for (const crypto::Hash& id : knownIds) {
    if (m_pool.count(id) == 0) deletedIds.push_back(id);
  }
}

}  // namespace p2p_test
