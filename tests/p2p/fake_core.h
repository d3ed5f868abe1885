// A small in-memory node core for the P2P tests: a main chain of cheap
// blocks (no proof of work), side blocks with a longest-chain switch, and a
// pool of transactions that parse but carry no real signatures. Blocks and
// transactions built by the helpers below are deterministic, so two fake
// cores share their genesis block and can build the same or rival chains.
//
// Dispatcher thread only, like the protocol handler that calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/i_core.h"
#include "currency/format_utils.h"

namespace p2p_test {

// A transaction with one key input and one output; unlock_time carries the
// fake core's verdict markers.
constexpr uint64_t INVALID_TRANSACTION_MARK = 0xbadbad;
// Such a transaction joins the pool, but its result does not ask for relay.
constexpr uint64_t UNRELAYED_TRANSACTION_MARK = 0x5eed;
// Refused for a reason an honest sender can meet (a conflict with the pool).
constexpr uint64_t CONFLICTING_TRANSACTION_MARK = 0xc0f1;
// An unlockTime other than the three marks gives a transaction the fake core accepts.
cn::Transaction makeTransaction(uint64_t seed, uint64_t unlockTime = 0);
cn::BinaryArray blobOf(const cn::Transaction& transaction);

// A block at the height over prev; salt makes rival blocks differ.
cn::Block makeBlock(const crypto::Hash& prev, uint32_t height, const std::vector<crypto::Hash>& txHashes = {},
                    uint32_t salt = 0);

// Tests drive it through the public helpers and the protocol handler through cn::ICore, and both
// act on the same chain and pool. Many of the interface's queries have fixed answers such as false
// or null, whatever the chain holds, so a test that depends on one of them needs a real body for
// it first.
class FakeCore : public cn::ICore {
 public:
  // Only a reference to the currency is kept, so it must outlive the core. A new core already
  // holds its genesis block.
  explicit FakeCore(const cn::Currency& currency);

  // Extends the main chain by count blocks (carrying the given pool
  // transactions in the first); returns the new blocks.
  std::vector<cn::Block> mine(size_t count, uint32_t salt = 0, const std::vector<cn::Transaction>& txs = {});
  // Adds a block as a peer would hand it in (no relay); the result's flags.
  cn::BlockVerificationResult push(const cn::Block& block);
  // Goes past the marks and the counter of handleIncomingTransactionBlob, so even a transaction
  // with the invalid mark gets in.
  void addToPool(const cn::Transaction& transaction);

  // The number of blocks, which is also the height the next one will have: 1 on a new core, whose
  // tail is at height 0.
  uint32_t height() const { return static_cast<uint32_t>(m_ids.size()); }
  // Refers into m_ids, so copy the id to keep it across a call that adds blocks or switches
  // chains.
  const crypto::Hash& tailId() const { return m_ids.back(); }
  const std::vector<crypto::Hash>& ids() const { return m_ids; }
  // Throws std::out_of_range from height() upwards, and knows nothing of side blocks.
  const cn::Block& block(uint32_t height) const { return m_blocks.at(height); }
  size_t poolSize() const { return m_pool.size(); }
  bool inPool(const crypto::Hash& id) const { return m_pool.count(id) != 0; }
  // Null puts the stub back, so m_protocol is never null and relay can use it without a check. The
  // protocol is not owned: take it out before it is destroyed.
  void setProtocol(cn::i_cryptonote_protocol* protocol) { m_protocol = protocol != nullptr ? protocol : &m_stub; }
  // Call it before the block arrives, since a block already held is not removed. Blocks built on a
  // refused one are then reported as orphans, their parent being unknown.
  void refuseBlock(const crypto::Hash& id) { m_invalidBlocks.insert(id); }

  // These counters only rise; a test that wants the calls of one step compares the values before
  // and after it.
  int onSynchronizedCalls = 0;
  int idleCalls = 0;
  int pauseCalls = 0;
  int resumeCalls = 0;
  // Includes refused and repeated blocks and the ones from mine and push, but not a blob that
  // fails to parse.
  size_t blocksHandedIn = 0;
  // Includes blobs that fail to parse, but not transactions put in with addToPool.
  size_t transactionsHandedIn = 0;
  size_t chainContinuations = 0;  // chain answers built

  // cn::ICore
  const cn::Currency& getCurrency() const override { return m_currency; }
  bool addObserver(cn::ICoreObserver*) override { return true; }
  bool removeObserver(cn::ICoreObserver*) override { return true; }
  bool saveBlockchain() override { return true; }
  bool hasBlock(const crypto::Hash& id) override;
  // Empty for any hash; only the summary from the tail is built.
  std::vector<crypto::Hash> buildChainSummaryFrom(const crypto::Hash&) override { return {}; }
  std::vector<crypto::Hash> buildChainSummary() override;
  bool getStatInfo(cn::CoreStatInfo& info) override;
  bool onIdle() override {
    ++idleCalls;
    return true;
  }
  void pauseMining() override { ++pauseCalls; }
  void updateBlockTemplateAndResumeMining() override { ++resumeCalls; }
  bool handleIncomingBlockBlob(const cn::BinaryArray& blob, cn::BlockVerificationContext& result, bool controlMiner,
                               bool relayBlock) override;
  // controlMiner is ignored, so pauseCalls and resumeCalls show only what the caller asked for
  // itself.
  bool handleIncomingBlock(const cn::Block& block, cn::BlockVerificationContext& result, bool controlMiner,
                           bool relayBlock) override;
  bool handleGetObjects(const cn::NOTIFY_REQUEST_GET_OBJECTS::request& request,
                        cn::NOTIFY_RESPONSE_GET_OBJECTS::request& response) override;
  void onSynchronized() override { ++onSynchronizedCalls; }
  uint32_t addChain(const std::vector<const cn::IBlock*>&) override { return 0; }
  // Gives the height of the last block, one less than height().
  void getChainTail(uint32_t& height, crypto::Hash& id) override;
  std::vector<crypto::Hash> findChainContinuation(const std::vector<crypto::Hash>& knownIds, size_t maxCount,
                                                  uint32_t& totalHeight, uint32_t& startIndex) override;
  // Outputs are not indexed here, so the queries for random outputs, global indexes and
  // multisignature outputs fail for any argument.
  bool getRandomOutputs(const cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request&,
                        cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response&) override {
    return false;
  }
  bool getTransactionGlobalIndexes(const crypto::Hash&, std::vector<uint32_t>&) override { return false; }
  bool getMultisignatureOutput(uint64_t, uint32_t, cn::MultisignatureOutput&) override { return false; }
  cn::i_cryptonote_protocol* getProtocol() override { return m_protocol; }
  bool handleIncomingTransactionBlob(const cn::BinaryArray& blob, cn::TxVerificationResult& result,
                                     bool keptByBlock) override;
  std::vector<cn::Transaction> getPoolTransactions() override;
  void getPoolDifference(const std::vector<crypto::Hash>& knownIds, std::vector<cn::Transaction>& added,
                         std::vector<crypto::Hash>& deletedIds) override;
  // Fails without touching the lists, even when the given tail is the current one. The comparison
  // that works on this pool is getPoolDifference.
  bool getPoolChanges(const crypto::Hash&, const std::vector<crypto::Hash>&, std::vector<cn::Transaction>&,
                      std::vector<crypto::Hash>&) override {
    return false;
  }
  bool getPoolChangesLite(const crypto::Hash&, const std::vector<crypto::Hash>&,
                          std::vector<cn::TransactionPrefixInfo>&, std::vector<crypto::Hash>&) override {
    return false;
  }
  bool queryBlocks(const std::vector<crypto::Hash>&, uint64_t, uint32_t&, uint32_t&, uint32_t&,
                   std::vector<cn::BlockFullEntry>&) override {
    return false;
  }
  bool queryBlocksLite(const std::vector<crypto::Hash>&, uint64_t, uint32_t&, uint32_t&, uint32_t&,
                       std::vector<cn::BlockShortEntry>&) override {
    return false;
  }
  // A height past the tail gives an all-zero hash instead of an error, the same value the genesis
  // block has as its prev_id.
  crypto::Hash getBlockIdByHeight(uint32_t height) override {
    return height < m_ids.size() ? m_ids[height] : crypto::Hash{};
  }
  // Fails even for a block the chain holds; tests read blocks by height through block().
  bool getBlockByHash(const crypto::Hash&, cn::Block&) override { return false; }
  bool getBlockHeight(const crypto::Hash&, uint32_t&) override { return false; }
  // Fills neither list, so ids that were not found go unreported too.
  void getTransactions(const std::vector<crypto::Hash>&, std::list<cn::Transaction>&, std::list<crypto::Hash>&,
                       bool) override {}
  bool getTransactionsWithOutputGlobalIndexes(const std::vector<crypto::Hash>&, std::list<crypto::Hash>&,
                                              std::list<std::pair<cn::Transaction, std::vector<uint32_t>>>&) override {
    return false;
  }
  bool getBackwardBlocksSizes(uint32_t, std::vector<size_t>&, size_t) override { return false; }
  bool getBlockSize(const crypto::Hash&, size_t&) override { return false; }
  bool getAlreadyGeneratedCoins(const crypto::Hash&, uint64_t&) override { return false; }
  bool getBlockReward(size_t, size_t, uint64_t, uint64_t, uint32_t, uint64_t&, int64_t&) override { return false; }
  bool collectOutputKeysByIndexes(const cn::KeyInput&, std::list<std::pair<crypto::Hash, size_t>>&) override {
    return false;
  }
  bool getBlockDifficulty(uint32_t, uint64_t&) override { return false; }
  bool getBlockContainingTransaction(const crypto::Hash&, crypto::Hash&, uint32_t&) override { return false; }
  bool getBlockTimestamp(uint32_t, uint64_t&) override { return false; }
  bool findMultisignatureOutputSource(const cn::MultisignatureInput&, crypto::Hash&, size_t&) override {
    return false;
  }
  bool getGeneratedTransactionsNumber(uint32_t, uint64_t&) override { return false; }
  bool getOrphanBlocksByHeight(uint32_t, std::vector<cn::Block>&) override { return false; }
  bool getBlocksByTimestamp(uint64_t, uint64_t, uint32_t, std::vector<cn::Block>&, uint32_t&) override {
    return false;
  }
  bool getPoolTransactionsByTimestamp(uint64_t, uint64_t, uint32_t, std::vector<cn::Transaction>&,
                                      uint64_t&) override {
    return false;
  }
  bool getTransactionsByPaymentId(const crypto::Hash&, std::vector<cn::Transaction>&) override { return false; }
  std::unique_ptr<cn::IBlock> getBlock(const crypto::Hash&) override { return nullptr; }
  // Takes nothing in; a transaction has to come as a blob to reach the pool by way of the
  // interface.
  bool handleIncomingTransaction(const cn::Transaction&, const crypto::Hash&, size_t, cn::TxVerificationResult&,
                                 bool, uint32_t) override {
    return false;
  }
  // Runs f at once without taking a lock, and passes its error code on.
  std::error_code executeLocked(const std::function<std::error_code()>& f) override { return f(); }
  // No queue is kept, so chain changes send no messages.
  bool registerQueue(cn::Blockchain::BlockchainMessageQueue&) override { return false; }
  bool unregisterQueue(cn::Blockchain::BlockchainMessageQueue&) override { return false; }

 private:
  // All that is needed to put the block on the main chain later. The height is its parent's plus
  // one, and txs holds the blobs already drawn from the pool, so a switch does not depend on what
  // the pool has by then.
  struct SideBlock {
    cn::Block block;
    uint32_t height;
    std::vector<cn::BinaryArray> txs;
  };

  void append(const cn::Block& block, const crypto::Hash& id, std::vector<cn::BinaryArray> txs);
  bool takeTransactions(const cn::Block& block, std::vector<cn::BinaryArray>& txs);
  void switchTo(const crypto::Hash& tip);
  void relay(const cn::Block& block, const std::vector<cn::BinaryArray>& txs);

  const cn::Currency& m_currency;
  cn::cryptonote_protocol_stub m_stub;
  cn::i_cryptonote_protocol* m_protocol = &m_stub;
  // This list, m_ids and m_blockTxs run in step: entry n of each belongs to the main block at
  // height n. Only append and switchTo change them, and always all three.
  std::vector<cn::Block> m_blocks;
  std::vector<crypto::Hash> m_ids;
  // Blobs without the miner transaction. They answer requests for objects and refill the pool when
  // a block is displaced.
  std::vector<std::vector<cn::BinaryArray>> m_blockTxs;
  // The reverse of m_ids, for main blocks only. A displaced block moves from here to m_side, so
  // between calls an id is in one of the two at most.
  std::unordered_map<crypto::Hash, uint32_t> m_heights;
  // The parent of each entry is either in this map or on the main chain, which is what lets
  // switchTo walk back to a fork.
  std::unordered_map<crypto::Hash, SideBlock> m_side;
  std::unordered_set<crypto::Hash> m_invalidBlocks;
  // Insertion order, as a pool lists its transactions.
  std::vector<crypto::Hash> m_poolOrder;
  // Holds the same ids as m_poolOrder; whoever adds or removes one must do it in both, or the
  // listings will throw on a missing id.
  std::unordered_map<crypto::Hash, cn::Transaction> m_pool;
};

}  // namespace p2p_test
