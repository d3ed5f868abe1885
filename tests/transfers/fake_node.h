// A stand-in for the node proxy that serves a chain and a pool from memory
// the way a daemon answers: blocks lite from the newest block the caller
// knows, global output indexes, pool changes against the caller's known ids.
// The chain is either real blocks of the test-chain kit or bare ids. A test
// can cap the blocks per answer, make any call fail (pool queries over a
// size), hold its answers back (a daemon that hangs) and raise the node's
// notifications.
//
// Thread-safe; callbacks run on the caller's thread unless held back, then
// on the thread that releases them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "common/observer_list.h"
#include "node_client/i_node.h"
#include "null_node.h"
#include "test_chain.h"

namespace transfers_test {

struct ServedBlock {
  crypto::Hash id{};
  std::optional<cn::Block> block;           // absent: the answer carries the id only
  std::vector<cn::Transaction> transactions;  // the block's other transactions, in order
  std::vector<std::vector<uint32_t>> globalIndexes;  // per transaction, base transaction first
};

class FakeNode : public NullNode {
 public:
  enum class Call { queryBlocksLite, getOutputIndexes, getPoolChangesLite };

  FakeNode();

  // The served chain: the kit's blocks, or bare ids (height 0 first).
  void setChain(const qova_test::TestChain& chain);
  void setChain(const std::vector<crypto::Hash>& ids);
  void setPool(const std::vector<cn::Transaction>& pool);
  // Local and network top heights default to the chain's top.
  void setTopHeights(uint32_t local, uint32_t network);
  void setBlockCounts(uint32_t local, uint32_t network);
  void setMaxBlocksPerAnswer(size_t count);

  // The call answers with this error from now on (an empty code: normally).
  void failCall(Call call, std::error_code error);
  // Pool queries listing more known ids fail, as a daemon refuses a body
  // over its limit (RequestTooLarge).
  void refusePoolQueriesOver(size_t ids);
  // The call's answers wait until releaseHeld.
  void holdCall(Call call, bool hold);
  void releaseHeld();
  size_t heldCount() const;
  size_t callCount(Call call) const;
  // Replaces the index answer for one transaction.
  void setOutputIndexes(const crypto::Hash& transactionHash, const std::vector<uint32_t>& indexes);
  // Runs at the start of every getOutputIndexes, on the calling thread.
  void onOutputIndexes(std::function<void()> hook);
  // The ids each queryBlocksLite asked with, in order.
  std::vector<std::vector<crypto::Hash>> queriedHistories() const;
  std::vector<std::vector<crypto::Hash>> queriedPoolIds() const;

  void notifyLocalTop();
  void notifyPoolChanged();
  size_t observerCount() const;

  bool addObserver(cn::INodeObserver* observer) override;
  bool removeObserver(cn::INodeObserver* observer) override;

  uint32_t localTopHeight() const override;
  uint32_t networkTopHeight() const override;
  uint32_t localBlockCount() const override;
  uint32_t networkBlockCount() const override;

  void getRandomOutputs(std::vector<uint64_t>&&, uint64_t,
                        std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>&,
                        const Callback& callback) override;
  void getBlocks(std::vector<crypto::Hash>&&, std::vector<cn::block_complete_entry>&, uint32_t&,
                 const Callback& callback) override;
  void getOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount, std::vector<uint32_t>& outputIndexes,
                        const Callback& callback) override;
  void queryBlocksLite(std::vector<crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                       std::vector<cn::WalletBlockShortEntry>& newBlocks, uint32_t& startHeight,
                       const Callback& callback) override;
  void getPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds, crypto::Hash tailBlockId,
                          bool& isTailBlockActual, std::vector<std::unique_ptr<cn::ITransactionReader>>& addedTxs,
                          std::vector<crypto::Hash>& deletedTxIds, const Callback& callback) override;

 private:
  // Answers now, or keeps the answer for releaseHeld. Called without the lock.
  void finish(Call call, std::function<void()> write, const Callback& callback);
  std::optional<std::error_code> failureOf(Call call) const;

  mutable std::mutex m_mutex;
  std::vector<ServedBlock> m_blocks;
  std::unordered_map<crypto::Hash, uint32_t> m_heightOfId;
  std::unordered_map<crypto::Hash, std::vector<uint32_t>> m_indexesOfTransaction;
  std::vector<cn::Transaction> m_pool;
  std::optional<std::pair<uint32_t, uint32_t>> m_topHeights;
  std::optional<std::pair<uint32_t, uint32_t>> m_blockCounts;
  size_t m_maxBlocksPerAnswer = 1000;
  size_t m_poolQueryLimit = SIZE_MAX;
  std::map<Call, std::error_code> m_failures;
  std::map<Call, bool> m_holds;
  std::map<Call, size_t> m_calls;
  std::vector<std::function<void()>> m_held;  // each writes its answer and calls back
  std::function<void()> m_indexHook;
  std::vector<std::vector<crypto::Hash>> m_histories;
  std::vector<std::vector<crypto::Hash>> m_poolQueries;
  cn::ObserverList<cn::INodeObserver> m_observers;
  size_t m_observerCount = 0;
};

}  // namespace transfers_test
