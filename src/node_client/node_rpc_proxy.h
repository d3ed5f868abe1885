// The wallet's node: cn::INode over a daemon's HTTP RPC interface.
//
// The proxy owns one worker thread with its own dispatcher and HTTP client
// (one connection, reused). The worker runs every request as a fiber and
// polls the daemon every 5000 ms (top block, peers, pool changes; again at
// once when the pool reply says the chain moved on), raising the observer
// notifications. Callbacks and notifications run on the worker, except the
// immediate answers (NotInitialized, AlreadyInitialized, isSynchronized and
// the reserved requests), which run on the caller's thread while the
// proxy's lock is held: such a callback must not call the proxy's init,
// shutdown or requests.
//
// Every answer is checked before it reaches the caller (daemon_answers.h).
// shutdown interrupts what the worker is doing, so it returns promptly even
// while the daemon hangs; requests cut short that way get
// std::errc::operation_canceled. shutdown and the destructor must not run on
// the worker thread (std::errc::resource_deadlock_would_occur). A worker
// ended by an observer's exception takes no more requests (NotInitialized)
// until shutdown and a new init.
//
// Given the wallet's genesis block id, the proxy asks a daemon for its block
// 0 first on every new connection (at the start and after every reconnect);
// while that block differs, the daemon follows another network: every
// exchange ends with NodeError::OtherNetwork after asking again, so requests
// fail and the poll tells no height or pool change, and the proxy observers
// hear daemonOnOtherNetwork once.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <set>

#include "common/json_value.h"
#include "common/observer_list.h"
#include "node_client/i_node.h"
#include "node_client/pool_query_ids.h"

namespace platform_system {
class Dispatcher;
class Event;
class FiberGroup;
}  // namespace platform_system

namespace cn {

class HttpClient;

// The pause between two poll cycles. Tests substitute a clock they drive.
class IPollClock {
public:
  virtual ~IPollClock() = default;
  // Suspends the calling fiber of the dispatcher for the interval; throws
  // platform_system::InterruptedException when the fiber is interrupted.
  virtual void sleep(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds interval) = 0;
};

class NodeRpcProxy : public INode {
public:
  static constexpr std::chrono::milliseconds kPollInterval{5000};

  // host: a name or dotted IPv4 address, optionally after "http://"; any
  // other scheme throws std::invalid_argument. Nothing connects before init.
  NodeRpcProxy(const std::string& host, uint16_t port);
  NodeRpcProxy(const NodeRpcProxy&) = delete;
  NodeRpcProxy& operator=(const NodeRpcProxy&) = delete;
  ~NodeRpcProxy() override;

  bool addObserver(INodeObserver* observer) override;
  bool removeObserver(INodeObserver* observer) override;

  // Starts the worker and returns. The callback gets an empty code on the
  // worker once it runs, or the reason it could not start (the proxy is then
  // not initialised and can be initialised again).
  void init(const Callback& callback) override;
  bool shutdown() override;

  size_t peerCount() const override;
  uint32_t localTopHeight() const override;
  uint32_t networkTopHeight() const override;
  // The top block's height, not plus one, as callers have always seen it.
  uint32_t localBlockCount() const override;
  uint32_t networkBlockCount() const override;
  uint64_t localTopTimestamp() const override;

  void relayTransaction(const Transaction& transaction, const Callback& callback) override;
  void getRandomOutputs(std::vector<uint64_t>&& amounts, uint64_t outsCount,
                        std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                        const Callback& callback) override;
  void getBlocks(std::vector<crypto::Hash>&& knownBlockIds, std::vector<block_complete_entry>& newBlocks,
                 uint32_t& startHeight, const Callback& callback) override;
  void getOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount, std::vector<uint32_t>& outputIndexes,
                        const Callback& callback) override;
  // On a block that does not decode (std::errc::invalid_argument) or does not
  // continue the chain, startHeight and the entries before it are written.
  void queryBlocksLite(std::vector<crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                       std::vector<WalletBlockShortEntry>& newBlocks, uint32_t& startHeight,
                       const Callback& callback) override;
  void getPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds, crypto::Hash tailBlockId,
                          bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& addedTxs,
                          std::vector<crypto::Hash>& deletedTxIds, const Callback& callback) override;

  void reservedRequest1(ReservedArgument, ReservedArgument, ReservedArgument, const Callback& callback) override;
  void reservedRequest2(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& callback) override;
  void reservedRequest3(ReservedArgument, ReservedArgument, const Callback& callback) override;
  void reservedRequest4(ReservedArgument, ReservedArgument, const Callback& callback) override;
  void reservedRequest5(ReservedArgument, ReservedArgument, const Callback& callback) override;
  void reservedRequest6(ReservedArgument, ReservedArgument, const Callback& callback) override;
  void reservedRequest7(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& callback) override;

  void isSynchronized(bool& synchronized, const Callback& callback) override;

  bool addProxyObserver(INodeRpcProxyObserver* observer);
  bool removeProxyObserver(INodeRpcProxyObserver* observer);

  // Before init. The clock must outlive the worker; null restores the real
  // one. The deadline bounds each exchange, connecting included.
  void setPollClock(IPollClock* clock);
  void setExchangeDeadline(std::chrono::milliseconds deadline);
  // Before init. All zero (the default): the daemon's network is not checked.
  void setGenesisBlockHash(const crypto::Hash& genesisBlockHash);

private:
  enum State { StateNotInitialized = 0, StateInitializing = 1, StateInitialized = 2 };

  using Procedure = std::function<std::error_code()>;
  struct PendingRequest {
    Procedure procedure;
    Callback callback;
  };
  class WorkerScope;

  // Worker.
  void workerThread(Callback initialized);
  void runWorker(const Callback& initialized, bool& entered);
  void pollLoop();
  void startPendingRequests();
  void runRequest(PendingRequest& request);
  void checkConnection();
  // Empty: the daemon follows the wallet's network (or it is not checked).
  std::error_code checkNetwork();
  std::error_code askGenesisBlockHash(crypto::Hash& genesisBlockHash);
  void updateNodeStatus();
  bool updatePoolState();

  // Callers' side.
  void submit(Procedure&& procedure, const Callback& callback);
  // With m_mutex held.
  void scheduleRequest(Procedure&& procedure, const Callback& callback);
  bool workerAccepting();
  void reapWorkerThread();
  void answerAtOnce(const Callback& callback);

  // The exchanges, each holding the HTTP event throughout.
  std::error_code exchange(const std::function<std::error_code()>& call);
  // Within a catch block: the node error of the exception being handled.
  static std::error_code exchangeFailure();
  // After a request went out again on a new connection.
  bool recheckFindsOtherNetwork();
  template <typename Request, typename Response>
  std::error_code binaryCommand(const std::string& url, const Request& request, Response& response);
  template <typename Request, typename Response>
  std::error_code jsonCommand(const std::string& url, const Request& request, Response& response);
  template <typename Request, typename Response>
  std::error_code jsonRpcCommand(const std::string& method, const Request& request, Response& response);
  // One JSON-RPC call within an exchange's turn: its "result".
  std::error_code jsonRpcCall(const std::string& method, common::JsonValue params, common::JsonValue& result);

  std::error_code sendTransaction(const Transaction& transaction);
  std::error_code fetchRandomOutputs(const std::vector<uint64_t>& amounts, uint64_t outsCount,
                                     std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result);
  std::error_code fetchBlocks(const std::vector<crypto::Hash>& knownBlockIds, std::vector<block_complete_entry>& newBlocks,
                              uint32_t& startHeight);
  std::error_code fetchOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount,
                                     std::vector<uint32_t>& outputIndexes);
  std::error_code fetchBlocksLite(const std::vector<crypto::Hash>& knownBlockIds, uint64_t timestamp,
                                  std::vector<WalletBlockShortEntry>& newBlocks, uint32_t& startHeight);
  std::error_code fetchPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds, const crypto::Hash& tailBlockId,
                                       bool& isTailBlockActual,
                                       std::vector<std::unique_ptr<ITransactionReader>>& addedTxs,
                                       std::vector<crypto::Hash>& deletedTxIds);
  std::error_code queryPoolChanges(const std::vector<crypto::Hash>& knownPoolTxIds, const crypto::Hash& tailBlockId,
                                   COMMAND_RPC_GET_POOL_CHANGES_LITE::response& response);

  // Guards m_state and the thread handle; held by every caller-side entry.
  std::mutex m_mutex;
  std::condition_variable m_stateChanged;
  State m_state = StateNotInitialized;
  std::thread m_workerThread;

  // Guards the hand-over to the worker: whether it takes work, the queue,
  // the stop request. Taken after m_mutex, never before it.
  std::mutex m_queueMutex;
  bool m_accepting = false;
  bool m_stopRequested = false;
  std::deque<PendingRequest> m_pendingRequests;

  // The worker's own objects, set while it runs.
  platform_system::Dispatcher* m_dispatcher = nullptr;
  platform_system::FiberGroup* m_fiberGroup = nullptr;
  HttpClient* m_httpClient = nullptr;
  platform_system::Event* m_httpEvent = nullptr;

  ObserverList<INodeObserver> m_observers;
  ObserverList<INodeRpcProxyObserver> m_proxyObservers;

  const std::string m_host;
  const uint16_t m_port;
  IPollClock* m_pollClock = nullptr;
  std::chrono::milliseconds m_exchangeDeadline;

  crypto::Hash m_genesisBlockHash{};

  // Worker only, apart from init before the worker starts.
  enum class Network { Unknown, Same, Other };
  Network m_network = Network::Unknown;
  bool m_stop = false;
  bool m_connected = true;
  crypto::Hash m_lastKnownBlockHash{};
  std::set<crypto::Hash> m_knownPoolTxIds;
  PoolQueryIds m_poolQueryIds;

  std::atomic<size_t> m_peerCount{0};
  std::atomic<uint32_t> m_localTopHeight{0};
  std::atomic<uint32_t> m_networkTopHeight{0};
  std::atomic<uint64_t> m_localTopTimestamp{0};
};

}  // namespace cn
