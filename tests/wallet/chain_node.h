// A daemon for the wallet on a real chain: the node's core over a kit chain,
// behind the node interface. Answers come from the core (the pool admits or
// refuses what the wallet relays with the node's own checks); callbacks and
// node notifications run on a worker thread of the node's own, as those of
// the daemon client do. Blocks are mined by the kit without a nonce search
// and taken under a checkpoint, which skips only their proof of work: every
// transaction the wallet relays was checked in full when the pool took it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/observer_list.h"
#include "core/core.h"
#include "currency/checkpoints.h"
#include "node_client/i_node.h"
#include "test_chain.h"
#include "../transactions/wallet_fixtures.h"

namespace wallet_test {

class ChainNode : public cn::INode {
 public:
  explicit ChainNode(const cn::Currency& currency);
  ~ChainNode() override;

  qova_test::TestChain& kit() { return m_kit; }
  cn::core& core() { return *m_core; }
  const cn::Currency& currency() const { return m_currency; }

  // Mines blocks: the first takes the pool's transactions; each pays its
  // reward to `to`, or to the kit's account.
  void mine(size_t count, const cn::AccountPublicAddress* to = nullptr);
  // Has the kit pay `count` outputs of `amount` each to the address from
  // its unlocked outputs, through the pool and one block.
  void pay(const cn::AccountPublicAddress& to, uint64_t amount, size_t count);
  // The same payment left in the pool, for the next mined block to take.
  void payIntoPool(const cn::AccountPublicAddress& to, uint64_t amount, size_t count);
  // A transaction made outside the wallet, through the pool's admission.
  bool submit(const cn::Transaction& transaction);
  // Waits until the worker has run everything posted so far.
  void drain();

  size_t relayCount() const;
  // Relays fail with the daemon's refusal while set, whatever the pool says.
  void refuseRelays(bool refuse);
  // Relays succeed while set, but the transactions go elsewhere: this node's
  // pool never shows them.
  void hideRelays(bool hide);
  // The hidden relays reach the pool after all; the number the pool took.
  size_t revealHiddenRelays();
  // The node stops and starts again without its pool's state file: the chain
  // stays, the pool is empty. No wallet may use the node meanwhile.
  void restartWithoutPool();

  // --- cn::INode -------------------------------------------------------------
  bool addObserver(cn::INodeObserver* observer) override { return m_observers.add(observer); }
  bool removeObserver(cn::INodeObserver* observer) override { return m_observers.remove(observer); }
  void init(const Callback& callback) override { post([callback] { callback({}); }); }
  bool shutdown() override { return true; }
  size_t peerCount() const override { return 1; }
  uint32_t localTopHeight() const override;
  uint32_t networkTopHeight() const override { return localTopHeight(); }
  uint32_t localBlockCount() const override { return localTopHeight() + 1; }
  uint32_t networkBlockCount() const override { return localTopHeight() + 1; }
  uint64_t localTopTimestamp() const override { return 0; }

  void relayTransaction(const cn::Transaction& transaction, const Callback& callback) override;
  void getRandomOutputs(std::vector<uint64_t>&& amounts, uint64_t outsCount,
                        std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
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
  void reservedRequest1(ReservedArgument, ReservedArgument, ReservedArgument, const Callback& c) override { done(c); }
  void reservedRequest2(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override {
    done(c);
  }
  void reservedRequest3(ReservedArgument, ReservedArgument, const Callback& c) override { done(c); }
  void reservedRequest4(ReservedArgument, ReservedArgument, const Callback& c) override { done(c); }
  void reservedRequest5(ReservedArgument, ReservedArgument, const Callback& c) override { done(c); }
  void reservedRequest6(ReservedArgument, ReservedArgument, const Callback& c) override { done(c); }
  void reservedRequest7(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override {
    done(c);
  }
  void isSynchronized(bool& synchronized, const Callback& callback) override;

 private:
  class Clock : public cn::ITimeProvider {
   public:
    uint64_t now() override { return time; }
    std::atomic<uint64_t> time{0};
  };

  void post(std::function<void()> task);
  void done(const Callback& callback) {
    post([callback] { callback({}); });
  }
  void workerLoop();
  void startCore();
  void takeBlock(const qova_test::ChainBlock& block);

  const cn::Currency& m_currency;
  qova_test::TestChain m_kit;
  boost::filesystem::path m_folder;
  LineLogger m_logger;
  Clock m_clock;
  cn::Checkpoints m_checkpoints;
  std::unique_ptr<cn::core> m_core;
  cn::ObserverList<cn::INodeObserver> m_observers;
  mutable std::mutex m_mutex;
  size_t m_relays = 0;
  bool m_refuseRelays = false;
  bool m_hideRelays = false;
  std::vector<cn::Transaction> m_hidden;

  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  std::deque<std::function<void()>> m_queue;
  bool m_busy = false;
  bool m_stop = false;
  std::thread m_worker;
};

}  // namespace wallet_test
