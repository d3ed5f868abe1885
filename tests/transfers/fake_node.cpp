/*
 * Plays a node in memory, answering from a chain, a pool and settings that tests load through the
 * setters, all guarded by one mutex. The index, block and pool queries count the call and copy
 * what they need under the lock, then leave it before anything is called back. Their successful
 * answers go through one last step, which applies a configured failure and either answers on the
 * calling thread or parks the answer until the test releases it. Because the data was copied at
 * the call, a parked answer still describes the chain and pool of that moment.
 */
#include "fake_node.h"

#include <algorithm>
#include <unordered_set>

#include "currency/format_utils.h"
#include "node_client/node_errors.h"
#include "transactions/transaction_api.h"

namespace transfers_test {

FakeNode::FakeNode() = default;

// Replaces the served chain; a block's height is its position in m_blocks. The pool, the height
// overrides and the configured failures stay as they were.
void FakeNode::setChain(const qova_test::TestChain& chain) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_blocks.clear();
  m_heightOfId.clear();
  m_indexesOfTransaction.clear();
  for (const qova_test::ChainBlock& entry : chain.blocks()) {
    ServedBlock served;
    served.id = entry.id;
    served.block = entry.block;
    served.transactions = entry.transactions;
    served.globalIndexes = entry.globalIndexes;
    m_heightOfId[entry.id] = static_cast<uint32_t>(m_blocks.size());
    // Entry 0 of the global indexes belongs to the miner transaction, so ordinary transaction i
    // takes entry i + 1. With at(), a fixture with too few entries throws instead of serving wrong
    // indexes.
    m_indexesOfTransaction[cn::getObjectHash(entry.block.miner_tx)] = entry.globalIndexes.at(0);
    for (size_t i = 0; i < entry.transactions.size(); ++i) {
      m_indexesOfTransaction[cn::getObjectHash(entry.transactions[i])] = entry.globalIndexes.at(i + 1);
    }
    m_blocks.push_back(std::move(served));
  }
}

// Serves bare ids without block bodies, so block queries return entries holding only a hash,
// whatever timestamp is asked. Output indexes set earlier are kept.
void FakeNode::setChain(const std::vector<crypto::Hash>& ids) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_blocks.clear();
  m_heightOfId.clear();
  for (const crypto::Hash& id : ids) {
    ServedBlock served;
    served.id = id;
    m_heightOfId[id] = static_cast<uint32_t>(m_blocks.size());
    m_blocks.push_back(std::move(served));
  }
}

void FakeNode::setPool(const std::vector<cn::Transaction>& pool) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pool = pool;
}

// Once set, these heights win over the chain's own, and a later setChain does not bring the
// derived values back.
void FakeNode::setTopHeights(uint32_t local, uint32_t network) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_topHeights = std::make_pair(local, network);
}

void FakeNode::setBlockCounts(uint32_t local, uint32_t network) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_blockCounts = std::make_pair(local, network);
}

void FakeNode::setMaxBlocksPerAnswer(size_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_maxBlocksPerAnswer = count;
}

// The failure lasts for every later call of this kind that reaches finish; setting an empty error
// code lifts it.
void FakeNode::failCall(Call call, std::error_code error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_failures[call] = error;
}

void FakeNode::refusePoolQueriesOver(size_t ids) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_poolQueryLimit = ids;
}

// Lifting a hold affects only later calls. Answers already parked wait for releaseHeld.
void FakeNode::holdCall(Call call, bool hold) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_holds[call] = hold;
}

// The list is swapped out under the lock and run without it, because a callback may call the node
// again and the mutex is not recursive. Answers parked meanwhile land in the emptied m_held and
// wait for the next release.
void FakeNode::releaseHeld() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    held.swap(m_held);
  }
  for (auto& answer : held) answer();
}

size_t FakeNode::heldCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_held.size();
}

size_t FakeNode::callCount(Call call) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_calls.find(call);
  return it == m_calls.end() ? 0 : it->second;
}

void FakeNode::setOutputIndexes(const crypto::Hash& transactionHash, const std::vector<uint32_t>& indexes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_indexesOfTransaction[transactionHash] = indexes;
}

void FakeNode::onOutputIndexes(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_indexHook = std::move(hook);
}

std::vector<std::vector<crypto::Hash>> FakeNode::queriedHistories() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_histories;
}

std::vector<std::vector<crypto::Hash>> FakeNode::queriedPoolIds() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_poolQueries;
}

void FakeNode::notifyLocalTop() {
  // The height is read, and its lock dropped, before observers are notified, so they may query the
  // node from the notification.
  m_observers.notify(&cn::INodeObserver::localTopHeightUpdated, localTopHeight());
}

void FakeNode::notifyPoolChanged() { m_observers.notify(&cn::INodeObserver::poolChanged); }

size_t FakeNode::observerCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_observerCount;
}

bool FakeNode::addObserver(cn::INodeObserver* observer) {
  const bool added = m_observers.add(observer);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (added) ++m_observerCount;
  return added;
}

bool FakeNode::removeObserver(cn::INodeObserver* observer) {
  const bool removed = m_observers.remove(observer);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (removed) --m_observerCount;
  return removed;
}

uint32_t FakeNode::localTopHeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_topHeights) return m_topHeights->first;
  // A height is the index of the last block: 40 blocks give 39, while the block count gives 40. An
  // empty chain gives 0, as does a chain of one block.
  return m_blocks.empty() ? 0 : static_cast<uint32_t>(m_blocks.size() - 1);
}

uint32_t FakeNode::networkTopHeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_topHeights) return m_topHeights->second;
  return m_blocks.empty() ? 0 : static_cast<uint32_t>(m_blocks.size() - 1);
}

uint32_t FakeNode::localBlockCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blockCounts ? m_blockCounts->first : static_cast<uint32_t>(m_blocks.size());
}

uint32_t FakeNode::networkBlockCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blockCounts ? m_blockCounts->second : static_cast<uint32_t>(m_blocks.size());
}

void FakeNode::getRandomOutputs(std::vector<uint64_t>&&, uint64_t,
                                std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>&,
                                const Callback& callback) {
  // This query is not served: it fails at once and is neither counted nor held.
  callback(cn::error::make_error_code(cn::error::NodeError::InternalNodeError));
}

void FakeNode::getBlocks(std::vector<crypto::Hash>&&, std::vector<cn::block_complete_entry>&, uint32_t&,
                         const Callback& callback) {
  callback(cn::error::make_error_code(cn::error::NodeError::InternalNodeError));
}

// The caller must already hold m_mutex; locking it again here would deadlock.
std::optional<std::error_code> FakeNode::failureOf(Call call) const {
  auto it = m_failures.find(call);
  if (it == m_failures.end() || !it->second) return std::nullopt;
  return it->second;
}

// Callers must have released m_mutex, since it is taken again here. The failure is fixed now, so a
// failCall made while the answer is parked does not change it. On failure write is skipped and the
// caller's outputs stay untouched. A parked write refers to those outputs, so they must live until
// releaseHeld.
void FakeNode::finish(Call call, std::function<void()> write, const Callback& callback) {
  std::optional<std::error_code> failure;
  bool hold;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    failure = failureOf(call);
    hold = m_holds[call];
  }
  auto answer = [write, callback, failure] {
    if (failure) {
      callback(*failure);
      return;
    }
    write();
    callback(std::error_code());
  };
  if (hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.push_back(answer);
    return;
  }
  answer();
}

void FakeNode::getOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount,
                                std::vector<uint32_t>& outputIndexes, const Callback& callback) {
  std::function<void()> hook;
  std::optional<std::vector<uint32_t>> indexes;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls[Call::getOutputIndexes];
    hook = m_indexHook;
    auto it = m_indexesOfTransaction.find(transactionHash);
    if (it != m_indexesOfTransaction.end()) indexes = it->second;
  }
  // Runs after the indexes were copied and with the lock released, so a hook can change the chain
  // through the setters without altering this answer.
  if (hook) hook();
  // An unknown hash is answered immediately, even when this call is set to be held.
  if (!indexes) {
    callback(cn::error::make_error_code(cn::error::NodeError::InternalNodeError));
    return;
  }
  (void)outputCount;  // the proxy checks the count; a bare node may not
  finish(Call::getOutputIndexes, [&outputIndexes, indexes] { outputIndexes = *indexes; }, callback);
}

void FakeNode::queryBlocksLite(std::vector<crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                               std::vector<cn::WalletBlockShortEntry>& newBlocks, uint32_t& startHeight,
                               const Callback& callback) {
  std::vector<cn::WalletBlockShortEntry> entries;
  uint32_t start = 0;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls[Call::queryBlocksLite];
    m_histories.push_back(knownBlockIds);
    // The first id found on the chain wins, so the caller's order, newest first, decides where the
    // answer starts.
    for (const crypto::Hash& id : knownBlockIds) {
      auto it = m_heightOfId.find(id);
      if (it != m_heightOfId.end()) {
        start = it->second;
        found = true;
        break;
      }
    }
    // The last id must also be the chain's first block. When found is already false, back() and
    // front() are not reached, which covers an empty history or an empty chain.
    found = found && knownBlockIds.back() == m_blocks.front().id;
    // The shared block itself is included: with 40 blocks, a limit of 10 and a match at height 25,
    // heights 25 to 34 are returned. A match at the tip, 39, returns that one block.
    const size_t end = found ? std::min(m_blocks.size(), start + m_maxBlocksPerAnswer) : 0;
    for (size_t height = start; height < end; ++height) {
      const ServedBlock& served = m_blocks[height];
      cn::WalletBlockShortEntry entry;
      entry.blockHash = served.id;
      // Blocks older than the timestamp, or without a body, are sent as a hash only, so heights
      // stay contiguous from start.
      if (served.block && served.block->timestamp >= timestamp) {
        entry.hasBlock = true;
        entry.block = *served.block;
        for (const cn::Transaction& transaction : served.transactions) {
          entry.transactions.push_back({cn::getObjectHash(transaction), transaction});
        }
      }
      entries.push_back(std::move(entry));
    }
  }
  if (!found) {
    // What a daemon answers to ids that do not end with its genesis block.
    callback(cn::error::make_error_code(cn::error::NodeError::InternalNodeError));
    return;
  }
  finish(Call::queryBlocksLite,
         [&newBlocks, &startHeight, entries, start] {
           // Blocks are appended to whatever the caller's vector already holds.
           newBlocks.insert(newBlocks.end(), entries.begin(), entries.end());
           startHeight = start;
         },
         callback);
}

// Compares the caller's known ids with the pool. With A and B in the pool and B and C known, A is
// added and C is deleted. The difference is computed even when the tail block is not the current
// one; isTailBlockActual reports that separately.
void FakeNode::getPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds, crypto::Hash tailBlockId,
                                  bool& isTailBlockActual,
                                  std::vector<std::unique_ptr<cn::ITransactionReader>>& addedTxs,
                                  std::vector<crypto::Hash>& deletedTxIds, const Callback& callback) {
  bool actual;
  bool refused;
  std::vector<cn::Transaction> added;
  std::vector<crypto::Hash> deleted;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls[Call::getPoolChangesLite];
    m_poolQueries.push_back(knownPoolTxIds);
    // The limit itself is still accepted: at a limit of 2, two ids are answered and three are
    // refused. The refused query is still counted and recorded.
    refused = knownPoolTxIds.size() > m_poolQueryLimit;
    actual = !m_blocks.empty() && tailBlockId == m_blocks.back().id;
    const std::unordered_set<crypto::Hash> known(knownPoolTxIds.begin(), knownPoolTxIds.end());
    std::unordered_set<crypto::Hash> inPool;
    for (const cn::Transaction& transaction : m_pool) {
      const crypto::Hash id = cn::getObjectHash(transaction);
      inPool.insert(id);
      if (known.count(id) == 0) added.push_back(transaction);
    }
    for (const crypto::Hash& id : knownPoolTxIds) {
      if (inPool.count(id) == 0) deleted.push_back(id);
    }
  }
  if (refused) {
    callback(cn::error::make_error_code(cn::error::NodeError::RequestTooLarge));
    return;
  }
  finish(Call::getPoolChangesLite,
         [&isTailBlockActual, &addedTxs, &deletedTxIds, actual, added, deleted] {
           isTailBlockActual = actual;
           // The readers are built only when the answer is delivered, because std::function needs
           // a copyable closure and could not carry their unique_ptr.
           for (const cn::Transaction& transaction : added) {
             addedTxs.push_back(cn::createTransactionPrefix(transaction, cn::getObjectHash(transaction)));
           }
           deletedTxIds.insert(deletedTxIds.end(), deleted.begin(), deleted.end());
         },
         callback);
}

}  // namespace transfers_test
