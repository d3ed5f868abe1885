// Keeps a set of block consumers (one transfers consumer per view key) in
// step with the daemon's chain and memory pool, through the node interface
// only. One worker thread runs chain passes (the blocks after the consumers'
// common history, with reorganisations found against each consumer's known
// list) and pool passes (the pool's changes), and sleeps on a condition
// variable between them until the node reports a new top block or a pool
// change, or a transaction task is queued.
//
// Everything a pass can throw is caught on the worker and reported through
// syncCompleted with an error; a pass never ends the process. stop returns
// promptly also while a pass waits for the daemon or a consumer scans a long
// batch: node waits are abandoned and interruptible consumers cut short.
// A daemon that keeps answering with nothing new while its pool answers say
// the chain moved on is asked again after a back-off that grows up to the
// node's poll period, not in a loop. A pool query lists no more known ids
// than a daemon takes, and a failed one is not asked again unchanged
// (pool_query_ids.h).
// Observer events run on the worker thread; an observer must not call stop.
// start and stop may be called from several threads at once: they run one
// after the other, and a stop returns once the worker has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "node_client/i_node.h"
#include "node_client/pool_query_ids.h"
#include "transfers/i_blockchain_synchronizer.h"
#include "transfers/node_request.h"
#include "transfers/synchronization_state.h"

namespace cn {

// A stored state made for another chain: 32 bytes of another genesis block.
class GenesisMismatch : public std::runtime_error {
 public:
  GenesisMismatch() : std::runtime_error("Genesis block hash does not match stored state") {}
};

class BlockchainSynchronizer : public IObservableImpl<IBlockchainSynchronizerObserver, IBlockchainSynchronizer>,
                               public INodeObserver {
 public:
  BlockchainSynchronizer(INode& node, const crypto::Hash& genesisBlockHash);
  BlockchainSynchronizer(const BlockchainSynchronizer&) = delete;
  BlockchainSynchronizer& operator=(const BlockchainSynchronizer&) = delete;
  ~BlockchainSynchronizer() override;

  void addConsumer(IBlockchainConsumer* consumer) override;
  bool removeConsumer(IBlockchainConsumer* consumer) override;
  IStreamSerializable* getConsumerState(IBlockchainConsumer* consumer) override;
  std::vector<crypto::Hash> getConsumerKnownBlocks(IBlockchainConsumer& consumer) override;

  std::future<std::error_code> addUnconfirmedTransaction(const ITransactionReader& transaction) override;
  std::future<void> removeUnconfirmedTransaction(const crypto::Hash& transactionHash) override;

  void start() override;
  void stop() override;

  // The 32 raw bytes of the genesis block hash.
  void save(std::ostream& os) override;
  // Throws GenesisMismatch when the next 32 bytes are another genesis hash,
  // and a std::runtime_error of the same text when there are fewer; nothing
  // else is read.
  void load(std::istream& in) override;

  void localTopHeightUpdated(uint32_t height) override;
  void networkTopHeightUpdated(uint32_t height) override;
  void poolChanged() override;

 private:
  // The order matters: a future state is only ever raised, except by the
  // worker's own returns to idle.
  enum class State : uint32_t { idle = 0, poolSync = 1, chainSync = 2, stopped = 3 };

  struct ChainAnswer {
    std::vector<WalletBlockShortEntry> entries;
    uint32_t startHeight = 0;
  };

  struct PoolAnswer {
    bool isTailBlockActual = false;
    std::vector<std::unique_ptr<ITransactionReader>> addedTransactions;
    std::vector<crypto::Hash> deletedTransactions;
  };

  using ConsumerStates = std::map<IBlockchainConsumer*, std::shared_ptr<SynchronizationState>>;

  void assignFutureState(State state);  // under the state mutex
  bool setFutureState(State state);
  bool setFutureStateIf(State state, const std::function<bool()>& predicate);
  bool isStopping() const;  // under the state mutex
  void returnToIdleUnlessStopping();
  void checkStopped(const char* message);
  std::shared_ptr<SynchronizationState> findConsumerState(IBlockchainConsumer* consumer);
  void setConsumersInterrupted(bool interrupted);

  void threadProc();
  void applyFutureState();
  void drainTransactionTasks();
  std::error_code addTransactionToConsumers(const ITransactionReader& transaction);

  void runChainSync();
  void processBlocks(ChainAnswer& answer);
  static SyncBlock toSyncBlock(WalletBlockShortEntry& entry);
  std::vector<SyncBlock> toSyncBlocks(std::vector<WalletBlockShortEntry>& entries);
  std::pair<SynchronizationStart, std::vector<crypto::Hash>> commonHistory();

  // Worker only: the back-off after chain passes that brought no block, to
  // be reset when a pass brings some or the pool answer confirms the tail.
  void noteChainPass(bool broughtSomething);

  void runPoolSync();
  std::pair<std::unordered_set<crypto::Hash>, std::unordered_set<crypto::Hash>> poolIdUnionAndIntersection();
  // False when the pass ends with this answer (reported, or a chain pass due).
  bool queryPoolChanges(const std::unordered_set<crypto::Hash>& knownIds, PoolAnswer& answer);
  std::error_code applyPoolUpdate(const PoolAnswer& answer);

  void notifyCompleted(std::error_code result);

  ConsumerStates m_consumers;
  INode& m_node;
  const crypto::Hash m_genesisBlockHash;
  crypto::Hash m_lastBlockHash{};

  State m_currentState = State::stopped;
  State m_futureState = State::stopped;
  // The future state is stopped; readable without the state mutex.
  std::atomic<bool> m_stopRequested{true};
  std::unique_ptr<std::thread> m_workerThread;
  // Serialises start and stop, and so every use of the worker thread handle:
  // an engine's save thread may stop the synchroniser while its destructor
  // or a shutdown does the same on another thread.
  std::mutex m_lifecycleMutex;

  // Worker only: the known pool ids the next pool query lists.
  PoolQueryIds m_poolQueryIds;
  // Worker only, and start: chain passes in a row that brought no block,
  // and the earliest time of the next one.
  uint32_t m_fruitlessChainPasses = 0;
  std::chrono::steady_clock::time_point m_nextChainPass{};

  std::list<std::pair<const ITransactionReader*, std::promise<std::error_code>>> m_addTransactionTasks;
  std::list<std::pair<const crypto::Hash*, std::promise<void>>> m_removeTransactionTasks;

  std::mutex m_consumersMutex;
  mutable std::mutex m_stateMutex;
  std::condition_variable m_hasWork;

  // Raised by stop: node waits and the daemon-behind pause end early.
  std::shared_ptr<Interruption> m_interruption = std::make_shared<Interruption>();
};

}  // namespace cn
