/*
 * Runs a wallet's conversation with its daemon on one worker thread, as fibers of a single
 * dispatcher. A call from outside is queued under a mutex and wakes the worker, which gives each
 * request a fiber beside the one that polls the daemon's status and pool. The fibers share one
 * HTTP connection and take turns on it; a turn begins by checking the daemon's genesis block where
 * that is needed. Polled values are cached for other threads, and changes go to the observers.
 * Requests are taken only after a successful init; shutdown ends the worker and allows a new init.
 */
#include "node_client/node_rpc_proxy.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "common/json_value.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "http/http_client.h"
#include "http/http_commands.h"
#include "http/json_rpc.h"
#include "node_client/daemon_address.h"
#include "node_client/daemon_answers.h"
#include "node_client/node_errors.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/timer.h"
#include "transactions/transaction_api.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"

namespace cn {

using error::NodeError;
using platform_system::InterruptedException;

namespace {

// The poll sends the known pool ids back, no more than a daemon takes;
// beyond that many a hostile daemon would only be growing the wallet's
// memory.
const size_t kMaxKnownPoolTransactions = RPC_MAX_KNOWN_POOL_TRANSACTIONS;
// Immediate re-polls in a row when the daemon says the chain moved on.
const int kMaxImmediateRepeats = 3;

// The daemon's answer to a transaction it takes without relaying it.
const char kNotRelayed[] = "Not relayed";

std::error_code canceled() { return std::make_error_code(std::errc::operation_canceled); }

// A status that is neither busy nor OK becomes InternalNodeError, an empty one included if the OK
// text is not empty. "Not relayed" ends there too, unless sendTransaction has dealt with it first.
std::error_code statusCode(const std::string& status) {
  if (status == "BUSY") return NodeError::NodeBusy;
  if (status == CORE_RPC_STATUS_OK) return {};
  return NodeError::InternalNodeError;
}

class TimerPollClock : public IPollClock {
public:
  void sleep(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds interval) override {
    // The wait goes through the dispatcher's timer because request fibers share this thread; a
    // plain thread sleep would hold them up for the whole interval.
    platform_system::Timer(dispatcher).sleep(interval);
  }
};

// It has no state, so the proxies that were given no clock of their own can share it.
TimerPollClock timerPollClock;

// Holds the HTTP event for one exchange, so that the one connection never
// carries two exchanges at once. Setting the event wakes every waiter; each
// checks again and one of them takes it.
class HttpTurn {
public:
  // Between the last get() and clear() the fiber does not wait, so no other fiber of this thread
  // can take the turn in between. The constructor may wait and may be interrupted there; the
  // destructor then does not run and the event stays with its holder.
  explicit HttpTurn(platform_system::Event& event) : m_event(event) {
    while (!m_event.get()) m_event.wait();
    m_event.clear();
  }
  // A copy would set the event a second time and let two exchanges onto the connection.
  HttpTurn(const HttpTurn&) = delete;
  HttpTurn& operator=(const HttpTurn&) = delete;
  ~HttpTurn() { m_event.set(); }

private:
  platform_system::Event& m_event;
};

// Call it only from within a catch block: it rethrows the exception being handled to sort it by
// type, and a bare throw with none active terminates the program. A system_error with a zero code
// falls through to the general code at the end, so a failed start is never reported as success.
std::error_code startFailure() {
  try {
    throw;
  } catch (const std::system_error& e) {
    if (e.code()) return e.code();
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  } catch (const std::exception&) {
  }
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

}  // namespace

// Publishes the worker's objects while it runs. At its end it first closes
// the hand-over, so no caller posts to a dispatcher that is about to go,
// then ends every request still queued or running (operation_canceled).
class NodeRpcProxy::WorkerScope {
public:
  WorkerScope(NodeRpcProxy& proxy, platform_system::Dispatcher& dispatcher, platform_system::FiberGroup& fibers,
              HttpClient& httpClient, platform_system::Event& httpEvent)
      : m_proxy(proxy), m_fibers(fibers) {
    // The pointers are set before m_accepting, and callers on other threads use m_dispatcher only
    // after seeing m_accepting under m_queueMutex. That order keeps them from meeting a null or
    // half-published worker.
    m_proxy.m_dispatcher = &dispatcher;
    m_proxy.m_fiberGroup = &fibers;
    m_proxy.m_httpClient = &httpClient;
    m_proxy.m_httpEvent = &httpEvent;
    std::lock_guard<std::mutex> lock(m_proxy.m_queueMutex);
    m_proxy.m_accepting = true;
    m_proxy.m_stopRequested = false;
  }
  WorkerScope(const WorkerScope&) = delete;
  WorkerScope& operator=(const WorkerScope&) = delete;

  ~WorkerScope() {
    std::deque<PendingRequest> left;
    {
      std::lock_guard<std::mutex> lock(m_proxy.m_queueMutex);
      m_proxy.m_accepting = false;
      // The queue is taken over under the lock, but its callbacks run later without it, since
      // m_queueMutex is not recursive and a callback may take any time.
      left.swap(m_proxy.m_pendingRequests);
    }
    // Set before the interrupt, so that a fiber which goes on after being woken finds m_stop and
    // answers canceled instead of starting an exchange.
    m_proxy.m_stop = true;
    m_fibers.interrupt();
    // The running fibers use the HTTP client and the event, which runWorker destroys right after
    // this scope. The pointers may be cleared only when the last fiber has ended.
    m_fibers.wait();
    for (auto& request : left) {
      try {
        // A throwing callback is swallowed: the requests after it still need their answer, and an
        // exception leaving a destructor would terminate the program.
        request.callback(canceled());
      } catch (const std::exception&) {
      }
    }
    m_proxy.m_dispatcher = nullptr;
    m_proxy.m_fiberGroup = nullptr;
    m_proxy.m_httpClient = nullptr;
    m_proxy.m_httpEvent = nullptr;
  }

private:
  NodeRpcProxy& m_proxy;
  platform_system::FiberGroup& m_fibers;
};

// The scheme is stripped here, once, so that m_host can go to HttpClient as it is.
NodeRpcProxy::NodeRpcProxy(const std::string& host, uint16_t port)
    : m_host(daemonHostWithoutScheme(host)), m_port(port), m_exchangeDeadline(HttpClient::kDefaultExchangeDeadline) {}

// shutdown can throw, for instance when called on the worker thread, and no exception may leave a
// destructor.
NodeRpcProxy::~NodeRpcProxy() {
  try {
    shutdown();
  } catch (const std::exception&) {
  }
  // Only left joinable when destroyed on its own worker, which must not be.
  if (m_workerThread.joinable()) m_workerThread.detach();
}

bool NodeRpcProxy::addObserver(INodeObserver* observer) { return m_observers.add(observer); }
bool NodeRpcProxy::removeObserver(INodeObserver* observer) { return m_observers.remove(observer); }
bool NodeRpcProxy::addProxyObserver(INodeRpcProxyObserver* observer) { return m_proxyObservers.add(observer); }
bool NodeRpcProxy::removeProxyObserver(INodeRpcProxyObserver* observer) { return m_proxyObservers.remove(observer); }

// The clock is kept as a plain pointer and not owned, so it has to outlive the worker. pollLoop
// picks it once when it starts; set it before init.
void NodeRpcProxy::setPollClock(IPollClock* clock) { m_pollClock = clock; }
// Read once in runWorker when the HTTP client is made, so a change made later counts only from the
// next init.
void NodeRpcProxy::setExchangeDeadline(std::chrono::milliseconds deadline) { m_exchangeDeadline = deadline; }
// A hash equal to a default-constructed one turns the network check off. Set it before init, since
// the worker reads it without a lock.
void NodeRpcProxy::setGenesisBlockHash(const crypto::Hash& genesisBlockHash) { m_genesisBlockHash = genesisBlockHash; }

// --- State -----------------------------------------------------------------

void NodeRpcProxy::init(const Callback& callback) {
  // Held until init returns, so the new worker cannot move the state on before m_workerThread is
  // assigned. The refusal below also runs its callback under this lock, which is not recursive:
  // that callback must not call methods that take m_mutex.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != StateNotInitialized) {
    callback(NodeError::AlreadyInitialized);
    return;
  }
  // After a failed start the old handle can still be joinable, and assigning a new std::thread
  // over a joinable one terminates the program.
  reapWorkerThread();
  m_state = StateInitializing;
  // The worker does not exist yet, so what an earlier run left behind can be reset here without
  // further locking. With the known block hash and pool ids gone, the first poll reports the
  // daemon's state afresh.
  m_stop = false;
  m_peerCount = 0;
  m_localTopHeight = 0;
  m_networkTopHeight = 0;
  m_lastKnownBlockHash = crypto::Hash{};
  m_knownPoolTxIds.clear();
  m_poolQueryIds = PoolQueryIds();
  m_network = Network::Unknown;
  try {
    m_workerThread = std::thread(&NodeRpcProxy::workerThread, this, callback);
  } catch (...) {
    // Without this a later shutdown would wait forever for an initialisation that nobody is
    // carrying out. The caller gets the exception here, not the callback.
    m_state = StateNotInitialized;
    throw;
  }
}

bool NodeRpcProxy::shutdown() {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The wait releases m_mutex, which the worker needs to report that it started or failed. Only a
  // settled state is acted on below.
  m_stateChanged.wait(lock, [this] { return m_state != StateInitializing; });
  if (m_state == StateNotInitialized) {
    reapWorkerThread();
    return true;
  }
  {
    std::lock_guard<std::mutex> queueLock(m_queueMutex);
    // While m_accepting holds under this lock, m_dispatcher is valid, because WorkerScope has to
    // take the same lock before it tears anything down. If the worker has already ended on its
    // own, there is nobody to wake and only the join remains.
    if (m_accepting && !m_stopRequested) {
      m_dispatcher->remoteSpawn([this] { startPendingRequests(); });
      // Set after the post, so that if remoteSpawn throws, a second shutdown posts again.
      // startPendingRequests cannot read the flag too early, as it needs the lock held here.
      m_stopRequested = true;
    }
  }
  if (m_workerThread.joinable()) {
    if (m_workerThread.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself. The stop has been requested by now, so the worker still winds
      // down, but the state stays as it was until a shutdown from another thread joins it.
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "NodeRpcProxy::shutdown, called on the worker thread");
    }
    m_workerThread.join();
  }
  m_state = StateNotInitialized;
  m_stateChanged.notify_all();
  return true;
}

// A worker that failed to start has ended (or is ending) on its own; its
// handle is released here. On the worker itself (a retry from the failure
// callback) it can only be let go.
void NodeRpcProxy::reapWorkerThread() {
  if (!m_workerThread.joinable()) return;
  if (m_workerThread.get_id() == std::this_thread::get_id()) {
    m_workerThread.detach();
  } else {
    m_workerThread.join();
  }
}

// Callers hold m_mutex already, so the lock order is m_mutex and then m_queueMutex. Taking them
// the other way round elsewhere could deadlock.
bool NodeRpcProxy::workerAccepting() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  return m_accepting;
}

// --- Cached values -----------------------------------------------------------

size_t NodeRpcProxy::peerCount() const { return m_peerCount; }
uint32_t NodeRpcProxy::localTopHeight() const { return m_localTopHeight; }
uint32_t NodeRpcProxy::networkTopHeight() const { return m_networkTopHeight; }
uint32_t NodeRpcProxy::localBlockCount() const { return m_localTopHeight; }
uint32_t NodeRpcProxy::networkBlockCount() const { return m_networkTopHeight + 1; }
uint64_t NodeRpcProxy::localTopTimestamp() const { return m_localTopTimestamp; }

void NodeRpcProxy::isSynchronized(bool& synchronized, const Callback& callback) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Both tests are needed: a worker that ended on its own leaves m_state at StateInitialized until
  // shutdown, and only m_accepting tells that it is gone.
  if (m_state != StateInitialized || !workerAccepting()) {
    callback(NodeError::NotInitialized);
    return;
  }
  // One block behind still counts: with peers, local height 99 against network height 100 is
  // synchronised, 98 is not. Without peers the network height proves nothing, so the answer is
  // false. The values are those of the last poll; no request is sent.
  synchronized = peerCount() != 0 && m_localTopHeight + 1 >= networkTopHeight();
  callback(std::error_code());
}

// --- Requests ----------------------------------------------------------------

void NodeRpcProxy::submit(Procedure&& procedure, const Callback& callback) {
  // A refusal runs the callback on the caller's thread with m_mutex held; an accepted request is
  // answered later on the worker. Callbacks have to cope with both.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_state != StateInitialized) {
    callback(NodeError::NotInitialized);
    return;
  }
  scheduleRequest(std::move(procedure), callback);
}

void NodeRpcProxy::scheduleRequest(Procedure&& procedure, const Callback& callback) {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (!m_accepting) {
    // The worker ended on its own (an observer threw out of the poll).
    callback(NodeError::NotInitialized);
    return;
  }
  // One wake-up empties the whole queue, so only the request that finds it empty has to post one:
  // three requests queued in a row cost a single remoteSpawn.
  bool wake = m_pendingRequests.empty();
  m_pendingRequests.push_back(PendingRequest{std::move(procedure), callback});
  if (wake) {
    try {
      m_dispatcher->remoteSpawn([this] { startPendingRequests(); });
    } catch (...) {
      // A request left behind without a wake-up would keep the queue non-empty, and later requests
      // would then rely on a wake-up that was never posted. The caller gets the exception and no
      // callback.
      m_pendingRequests.pop_back();
      throw;
    }
  }
}

void NodeRpcProxy::answerAtOnce(const Callback& callback) {
  std::lock_guard<std::mutex> lock(m_mutex);
  bool running = m_state == StateInitialized && workerAccepting();
  callback(running ? std::error_code() : make_error_code(NodeError::NotInitialized));
}

void NodeRpcProxy::relayTransaction(const Transaction& transaction, const Callback& callback) {
  // The procedure runs later on the worker, so the transaction is copied into it; the caller's
  // object may be gone by then.
  submit([this, transaction] { return sendTransaction(transaction); }, callback);
}

void NodeRpcProxy::getRandomOutputs(std::vector<uint64_t>&& amounts, uint64_t outsCount,
                                    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                                    const Callback& callback) {
  // The amounts move into the procedure before submit looks at the state, so the caller's vector
  // is given up even when the request is refused. The result is captured by reference and has to
  // live until the callback.
  submit([this, amounts = std::move(amounts), outsCount, &result] {
    return fetchRandomOutputs(amounts, outsCount, result);
  }, callback);
}

void NodeRpcProxy::getBlocks(std::vector<crypto::Hash>&& knownBlockIds, std::vector<block_complete_entry>& newBlocks,
                             uint32_t& startHeight, const Callback& callback) {
  submit([this, knownBlockIds = std::move(knownBlockIds), &newBlocks, &startHeight] {
    return fetchBlocks(knownBlockIds, newBlocks, startHeight);
  }, callback);
}

void NodeRpcProxy::getOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount,
                                    std::vector<uint32_t>& outputIndexes, const Callback& callback) {
  submit([this, transactionHash, outputCount, &outputIndexes] {
    return fetchOutputIndexes(transactionHash, outputCount, outputIndexes);
  }, callback);
}

void NodeRpcProxy::queryBlocksLite(std::vector<crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                                   std::vector<WalletBlockShortEntry>& newBlocks, uint32_t& startHeight,
                                   const Callback& callback) {
  submit([this, knownBlockIds = std::move(knownBlockIds), timestamp, &newBlocks, &startHeight] {
    return fetchBlocksLite(knownBlockIds, timestamp, newBlocks, startHeight);
  }, callback);
}

void NodeRpcProxy::getPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds, crypto::Hash tailBlockId,
                                      bool& isTailBlockActual,
                                      std::vector<std::unique_ptr<ITransactionReader>>& addedTxs,
                                      std::vector<crypto::Hash>& deletedTxIds, const Callback& callback) {
  // The known ids and the tail are copies, the three outputs references: the caller may change its
  // id list at once, but not let go of the outputs.
  submit([this, knownPoolTxIds, tailBlockId, &isTailBlockActual, &addedTxs, &deletedTxIds] {
    return fetchPoolChangesLite(knownPoolTxIds, tailBlockId, isTailBlockActual, addedTxs, deletedTxIds);
  }, callback);
}

void NodeRpcProxy::reservedRequest1(ReservedArgument, ReservedArgument, ReservedArgument, const Callback& callback) {
  answerAtOnce(callback);
}
void NodeRpcProxy::reservedRequest2(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                                    ReservedArgument, const Callback& callback) {
  answerAtOnce(callback);
}
void NodeRpcProxy::reservedRequest3(ReservedArgument, ReservedArgument, const Callback& callback) {
  answerAtOnce(callback);
}
void NodeRpcProxy::reservedRequest4(ReservedArgument, ReservedArgument, const Callback& callback) {
  answerAtOnce(callback);
}
void NodeRpcProxy::reservedRequest5(ReservedArgument, ReservedArgument, const Callback& callback) {
  answerAtOnce(callback);
}
void NodeRpcProxy::reservedRequest6(ReservedArgument, ReservedArgument, const Callback& callback) {
  answerAtOnce(callback);
}
void NodeRpcProxy::reservedRequest7(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                                    ReservedArgument, const Callback& callback) {
  answerAtOnce(callback);
}

// --- Worker ------------------------------------------------------------------

void NodeRpcProxy::workerThread(Callback initialized) {
  // Tells a start that failed from a worker that ran and ended. Only the first is reported through
  // the init callback; after entry that callback has already been called.
  bool entered = false;
  std::error_code failure;
  try {
    runWorker(initialized, entered);
  } catch (...) {
    failure = startFailure();
  }
  // Observers are told of the disconnection whenever a worker ends, even when no connection was
  // ever reported.
  m_connected = false;
  try {
    m_proxyObservers.notify(&INodeRpcProxyObserver::connectionStatusUpdated, false);
  } catch (const std::exception&) {
  }
  if (!entered) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // The state goes back, and the lock is released, before the callback runs, so that the
      // callback may call init again to retry. Waiters in shutdown are woken as well.
      m_state = StateNotInitialized;
      m_stateChanged.notify_all();
    }
    try {
      initialized(failure);
    } catch (const std::exception&) {
    }
  }
}

void NodeRpcProxy::runWorker(const Callback& initialized, bool& entered) {
  // The order of these objects matters: they are destroyed from last to first, so WorkerScope ends
  // the fibers while the event, the client and the dispatcher they use still exist.
  platform_system::Dispatcher dispatcher;
  platform_system::FiberGroup fibers(dispatcher);
  HttpClient httpClient(dispatcher, m_host, m_port);
  httpClient.setExchangeDeadline(m_exchangeDeadline);
  platform_system::Event httpEvent(dispatcher);
  // The event stands for a free connection; if it began cleared, the first exchange would wait for
  // a turn that nobody hands back.
  httpEvent.set();
  WorkerScope scope(*this, dispatcher, fibers, httpClient, httpEvent);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only now, with the scope's pointers published and the queue open, may submit let requests
    // through.
    m_state = StateInitialized;
    m_stateChanged.notify_all();
  }
  // Set before the callback, so that an exception out of it ends the worker without workerThread
  // calling it a second time with a failure.
  entered = true;
  initialized(std::error_code());
  fibers.spawn([this] { pollLoop(); });
  // The polling fiber and the request fibers belong to this one group, so the worker stays here
  // until polling has ended and the requests are answered.
  fibers.wait();
}

// Runs on the dispatcher, posted by scheduleRequest for new work or by shutdown for a stop. It
// takes the whole queue in one go, so the next request finds it empty and posts a new wake-up.
void NodeRpcProxy::startPendingRequests() {
  std::deque<PendingRequest> requests;
  bool stop;
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    requests.swap(m_pendingRequests);
    stop = m_stopRequested;
  }
  if (m_fiberGroup == nullptr) return;  // the worker has ended; nothing was queued for it
  // m_stop belongs to the worker's fibers and m_stopRequested to the callers; this is where the
  // one becomes the other. The interrupt wakes fibers that wait for the timer, the connection or a
  // reply.
  if (stop && !m_stop) {
    m_stop = true;
    m_fiberGroup->interrupt();
  }
  // Requests taken together with a stop still get a fiber: runRequest sees m_stop and answers
  // canceled, so their callers are not left waiting.
  for (auto& request : requests) {
    m_fiberGroup->spawn([this, request = std::move(request)]() mutable { runRequest(request); });
  }
}

void NodeRpcProxy::runRequest(PendingRequest& request) {
  // The starting value is also the answer when the procedure is interrupted, which is why that
  // catch block below is empty.
  std::error_code result = canceled();
  if (!m_stop) {
    try {
      result = request.procedure();
    } catch (const InterruptedException&) {
    } catch (const std::bad_alloc&) {
      result = std::make_error_code(std::errc::not_enough_memory);
    } catch (const std::exception&) {
      result = NodeError::NetworkError;
    }
    // An observer's exception must not cost the caller its answer.
    try {
      checkConnection();
    } catch (const std::exception&) {
    }
    // A stop that came during the exchange wins over its outcome: even a request that succeeded is
    // then reported as canceled.
    if (m_stop) result = canceled();
  }
  request.callback(result);
}

void NodeRpcProxy::pollLoop() {
  // Chosen once for the whole loop.
  IPollClock& clock = m_pollClock != nullptr ? *m_pollClock : timerPollClock;
  int immediateRepeats = 0;
  crypto::Hash repeatedTail{};
  try {
    while (!m_stop) {
      updateNodeStatus();
      // The tail that updatePoolState is about to send, kept to compare with the one of the next
      // round.
      crypto::Hash tail = m_lastKnownBlockHash;
      bool tailIsTop = updatePoolState();
      if (m_stop) break;
      // Polling again at once only helps when it can learn a new top block:
      // a daemon that keeps disagreeing with itself waits for the period.
      if (!tailIsTop && immediateRepeats < kMaxImmediateRepeats && (immediateRepeats == 0 || tail != repeatedTail)) {
        // Example: the daemon denies tail A, so the count becomes 1 and the poll repeats at once.
        // If A is still the top and denied again, the loop sleeps. If the tails B and C follow,
        // each denied, the count reaches 3, and a fourth denial sleeps whatever its tail. Sleeping
        // starts the count again.
        ++immediateRepeats;
        repeatedTail = tail;
        continue;
      }
      immediateRepeats = 0;
      clock.sleep(*m_dispatcher, kPollInterval);
    }
  } catch (const InterruptedException&) {
  }
}

// Reports changes only. m_connected is updated before the observers are called, so an observer
// that throws does not cause the same change to be reported again.
void NodeRpcProxy::checkConnection() {
  bool connected = m_httpClient->isConnected();
  if (connected != m_connected) {
    m_connected = connected;
    m_proxyObservers.notify(&INodeRpcProxyObserver::connectionStatusUpdated, connected);
  }
}

// In an exchange's turn: a new connection may reach another daemon, so its
// block 0 is asked before anything else goes over it.
std::error_code NodeRpcProxy::checkNetwork() {
  if (m_genesisBlockHash == crypto::Hash{}) return {};
  // A daemon found right is not asked again while the connection lasts. One found on the other
  // network is asked in every exchange, so the wallet recovers once the right daemon answers at
  // this address.
  if (m_network == Network::Same && m_httpClient->isConnected()) return {};
  crypto::Hash daemonGenesis;
  // An error here leaves m_network as it was and goes back to exchange, which then does not send
  // the actual request.
  if (auto error = askGenesisBlockHash(daemonGenesis)) return error;
  const bool same = daemonGenesis == m_genesisBlockHash;
  // Read before m_network is overwritten. Observers hear of the other network when it is newly
  // found, not at each refused exchange that follows.
  const bool toldAlready = m_network == Network::Other;
  m_network = same ? Network::Same : Network::Other;
  if (same) return {};
  if (!toldAlready) m_proxyObservers.notify(&INodeRpcProxyObserver::daemonOnOtherNetwork, daemonGenesis);
  return NodeError::OtherNetwork;
}

void NodeRpcProxy::updateNodeStatus() {
  COMMAND_RPC_GET_LAST_BLOCK_HEADER::response header;
  // An empty error_code tests as false, so the negation means success. A failed request keeps the
  // old values, and the poll goes on to the next one.
  if (!jsonRpcCommand("getlastblockheader", COMMAND_RPC_GET_LAST_BLOCK_HEADER::request(), header)) {
    crypto::Hash topHash;
    uint32_t height = 0;
    // A header that names no block or no 32-bit height ends this poll.
    if (!hashFromHex(header.block_header.hash, topHash) || narrowAnswerValue(header.block_header.height, height)) {
      return;
    }
    // The hash is compared, not the height: when the chain switches to another block at height
    // 100, the height stays 100 but observers have to hear of it.
    if (topHash != m_lastKnownBlockHash) {
      m_lastKnownBlockHash = topHash;
      m_localTopHeight = height;
      m_localTopTimestamp = header.block_header.timestamp;
      m_observers.notify(&INodeObserver::localTopHeightUpdated, height);
    }
  }

  COMMAND_RPC_GET_INFO::response info;
  if (!jsonCommand("/getinfo", COMMAND_RPC_GET_INFO::request(), info)) {
    // The network is never shown behind the daemon itself: a reported index of 90 with a local
    // height of 100 gives 100.
    uint32_t network = std::max(info.last_known_block_index, m_localTopHeight.load());
    if (network != m_networkTopHeight) {
      m_networkTopHeight = network;
      m_observers.notify(&INodeObserver::networkTopHeightUpdated, network);
    }
    size_t peers = static_cast<size_t>(info.outgoing_connections_count + info.incoming_connections_count);
    if (peers != m_peerCount) {
      m_peerCount = peers;
      m_observers.notify(&INodeObserver::peerCountUpdated, peers);
    }
  }
  checkConnection();
}

// Returns false only when the daemon says that the tail sent is no longer its top block, which
// makes pollLoop ask for a new one at once. A failed query returns true, so an error waits for the
// normal period.
bool NodeRpcProxy::updatePoolState() {
  std::vector<crypto::Hash> known = m_poolQueryIds.choose({m_knownPoolTxIds.begin(), m_knownPoolTxIds.end()});
  COMMAND_RPC_GET_POOL_CHANGES_LITE::response response;
  if (auto error = queryPoolChanges(known, m_lastKnownBlockHash, response)) {
    m_poolQueryIds.failed(error);
    return true;
  }
  m_poolQueryIds.answered();
  // The changes belong to another top block than the one asked about, so they are dropped unread
  // and the known ids stay as they are.
  if (!response.isTailBlockActual) return false;
  if (response.addedTxs.empty() && response.deletedTxsIds.empty()) return true;

  // Deletions go first, so that the room they free under the limit can be used by the additions.
  for (const auto& id : response.deletedTxsIds) m_knownPoolTxIds.erase(id);
  for (const auto& added : response.addedTxs) {
    if (m_knownPoolTxIds.size() >= kMaxKnownPoolTransactions) break;
    m_knownPoolTxIds.insert(added.txHash);
  }
  // One notification covers the whole answer, however many transactions came or went.
  m_observers.notify(&INodeObserver::poolChanged);
  return true;
}

// --- Exchanges ---------------------------------------------------------------

std::error_code NodeRpcProxy::exchange(const std::function<std::error_code()>& call) {
  // Held over the network check, the call and a possible second check, so no other fiber's request
  // can slip in between. Code run inside must not call exchange again: it would wait for a turn
  // that it holds itself.
  HttpTurn turn(*m_httpEvent);
  try {
    if (auto error = checkNetwork()) return error;
    std::error_code result = call();
    // Sent again, the request went over a new connection, which may reach
    // another daemon: its block 0 is asked too. Only a daemon found on the
    // other network overrides the answer (such a daemon takes nothing of
    // this one's); a check that fails on its way leaves the answer as it
    // came, and the next exchange checks again.
    if (m_httpClient->lastRequestResent() && m_network == Network::Same) {
      // With Same still set and the new connection open, checkNetwork would return at once without
      // asking.
      m_network = Network::Unknown;
      if (recheckFindsOtherNetwork()) return NodeError::OtherNetwork;
    }
    return result;
  } catch (const InterruptedException&) {
    // Passed on as it is, so that runRequest answers canceled and pollLoop ends; as an error code
    // the stop would look like a network failure.
    throw;
  } catch (const std::exception&) {
    return exchangeFailure();
  }
}

// Call it only from a catch block, as it rethrows the exception being handled. What is neither a
// failed connection nor an oversized request counts as NetworkError, running out of memory
// included.
std::error_code NodeRpcProxy::exchangeFailure() {
  try {
    throw;
  } catch (const ConnectException&) {
    return NodeError::ConnectError;
  } catch (const RequestTooLargeException&) {
    return NodeError::RequestTooLarge;
  } catch (const std::exception&) {
  }
  return NodeError::NetworkError;
}

// Any other outcome of the check, an error code or an exception, counts as not found. Only an
// interruption goes through.
bool NodeRpcProxy::recheckFindsOtherNetwork() {
  try {
    return checkNetwork() == NodeError::OtherNetwork;
  } catch (const InterruptedException&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

template <typename Request, typename Response>
std::error_code NodeRpcProxy::binaryCommand(const std::string& url, const Request& request, Response& response) {
  return exchange([&] {
    invokeBinaryCommand(*m_httpClient, url, request, response);
    // Transport failures leave the call above as exceptions, which exchange turns into codes; this
    // line judges only what the daemon itself says.
    return statusCode(response.status);
  });
}

template <typename Request, typename Response>
std::error_code NodeRpcProxy::jsonCommand(const std::string& url, const Request& request, Response& response) {
  return exchange([&] {
    invokeJsonCommand(*m_httpClient, url, request, response);
    return statusCode(response.status);
  });
}

template <typename Request, typename Response>
std::error_code NodeRpcProxy::jsonRpcCommand(const std::string& method, const Request& request, Response& response) {
  return exchange([&]() -> std::error_code {
    JsonOutputStreamSerializer params;
    // serialize takes a non-const reference, hence the cast; with an output serializer the
    // request's fields are written out.
    serialize(const_cast<Request&>(request), params);
    common::JsonValue result;
    if (auto error = jsonRpcCall(method, std::move(params.getValue()), result)) return error;
    JsonInputValueSerializer reader(std::move(result));
    serialize(response, reader);
    return statusCode(response.status);
  });
}

// Sends one JSON-RPC call without taking the turn or checking the network, so it may be used only
// inside an exchange. That is how checkNetwork can ask for block 0 while the turn is already held.
std::error_code NodeRpcProxy::jsonRpcCall(const std::string& method, common::JsonValue params,
                                          common::JsonValue& result) {
  common::JsonValue call(common::JsonValue::OBJECT);
  call.insert("jsonrpc", common::JsonValue("2.0"));
  call.insert("method", common::JsonValue(method));
  call.insert("params", std::move(params));

  HttpRequest httpRequest;
  httpRequest.setUrl("/json_rpc");
  httpRequest.setBody(call.toString());
  HttpResponse httpResponse;
  m_httpClient->request(httpRequest, httpResponse);
  // Kept apart from the other statuses so that a caller can tell that a smaller request may
  // succeed.
  if (httpResponse.getStatus() == HttpStatus::status413) return NodeError::RequestTooLarge;
  if (httpResponse.getStatus() != HttpStatus::status200) return NodeError::InternalNodeError;

  common::JsonValue reply;
  try {
    reply = common::JsonValue::parse(httpResponse.getBody());
  } catch (const std::exception&) {
    // A body that is no JSON is thrown, whereas a wrong status or a reply without a result comes
    // back as a code.
    throw JsonRpc::JsonRpcError(JsonRpc::errParseError);
  }
  // A reply with only "error" (a busy daemon) has no result to read.
  if (!reply.hasMember("result")) return NodeError::InternalNodeError;
  result = std::move(reply.member("result"));
  return {};
}

// --- Daemon calls --------------------------------------------------------------

std::error_code NodeRpcProxy::sendTransaction(const Transaction& transaction) {
  BinaryArray blob;
  // A transaction that cannot be serialised fails before any traffic.
  if (!toBinaryArray(transaction, blob)) return NodeError::RequestParametersError;
  COMMAND_RPC_SEND_RAW_TRANSACTION::request request;
  request.tx_as_hex = common::toHex(blob);
  COMMAND_RPC_SEND_RAW_TRANSACTION::response response;
  // Calls exchange directly instead of jsonCommand, because the status has to be judged together
  // with whether the request was sent twice. If it was, exchange may still replace the success
  // with OtherNetwork.
  return exchange([&] {
    invokeJsonCommand(*m_httpClient, "/sendrawtransaction", request, response);
    // A relay sent again on a new connection may have reached the daemon the
    // first time; the second copy then finds it in the pool and is not
    // relayed. A new transaction of a wallet is always relayed (it pays a
    // fee, is a fusion or has a time to live), so this answer to a relay
    // sent twice means the first one went in.
    if (response.status == kNotRelayed && m_httpClient->lastRequestResent()) return std::error_code();
    return statusCode(response.status);
  });
}

std::error_code NodeRpcProxy::askGenesisBlockHash(crypto::Hash& genesisBlockHash) {
  // "getblockhash" answers while the daemon is still catching up, with the
  // id itself as the result.
  common::JsonValue params(common::JsonValue::ARRAY);
  // The single parameter is the height, 0 for the first block.
  params.append(common::JsonValue(common::JsonValue::Integer(0)));
  common::JsonValue result;
  if (auto error = jsonRpcCall("getblockhash", std::move(params), result)) return error;
  // The text is checked for being a hash before it is compared, so a malformed reply is an
  // internal error and not mistaken for another network.
  if (!result.isString() || !hashFromHex(result.getString(), genesisBlockHash)) return NodeError::InternalNodeError;
  return {};
}

std::error_code NodeRpcProxy::fetchRandomOutputs(
    const std::vector<uint64_t>& amounts, uint64_t outsCount,
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result) {
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request request;
  request.amounts = amounts;
  request.outs_count = outsCount;
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response response;
  if (auto error = binaryCommand("/getrandom_outs.bin", request, response)) return error;
  // The answer is checked while it is still in the local response; the caller's result is replaced
  // only when both the request and the check succeeded.
  if (auto error = checkRandomOutputs(amounts, outsCount, response.outs)) return error;
  result = std::move(response.outs);
  return {};
}

std::error_code NodeRpcProxy::fetchBlocks(const std::vector<crypto::Hash>& knownBlockIds,
                                          std::vector<block_complete_entry>& newBlocks, uint32_t& startHeight) {
  COMMAND_RPC_GET_BLOCKS::request request;
  request.block_ids = knownBlockIds;
  COMMAND_RPC_GET_BLOCKS::response response;
  if (auto error = binaryCommand("/getblocks.bin", request, response)) return error;
  // The known ids go along because the answer has to be matched against what was asked before the
  // caller's objects are filled.
  return takeBlocks(knownBlockIds, response, newBlocks, startHeight);
}

std::error_code NodeRpcProxy::fetchOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount,
                                                 std::vector<uint32_t>& outputIndexes) {
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request request;
  request.txid = transactionHash;
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response response;
  if (auto error = binaryCommand("/get_o_indexes.bin", request, response)) return error;
  // A successful status is not enough: the conversion gets the expected output count to hold the
  // answer against.
  return convertOutputIndexes(response.o_indexes, outputCount, outputIndexes);
}

std::error_code NodeRpcProxy::fetchBlocksLite(const std::vector<crypto::Hash>& knownBlockIds, uint64_t timestamp,
                                              std::vector<WalletBlockShortEntry>& newBlocks, uint32_t& startHeight) {
  COMMAND_RPC_QUERY_BLOCKS_LITE::request request;
  request.block_ids = knownBlockIds;
  request.timestamp = timestamp;
  COMMAND_RPC_QUERY_BLOCKS_LITE::response response;
  if (auto error = binaryCommand("/queryblockslite.bin", request, response)) return error;
  return takeBlocksLite(knownBlockIds, response, newBlocks, startHeight);
}

// Shared by the poll and by getPoolChangesLite, which differ in what they do with the answer: the
// poll keeps only ids, the request hands out transactions.
std::error_code NodeRpcProxy::queryPoolChanges(const std::vector<crypto::Hash>& knownPoolTxIds,
                                               const crypto::Hash& tailBlockId,
                                               COMMAND_RPC_GET_POOL_CHANGES_LITE::response& response) {
  COMMAND_RPC_GET_POOL_CHANGES_LITE::request request;
  request.tailBlockId = tailBlockId;
  request.knownTxsIds = knownPoolTxIds;
  return binaryCommand("/get_pool_changes_lite.bin", request, response);
}

std::error_code NodeRpcProxy::fetchPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds,
                                                   const crypto::Hash& tailBlockId, bool& isTailBlockActual,
                                                   std::vector<std::unique_ptr<ITransactionReader>>& addedTxs,
                                                   std::vector<crypto::Hash>& deletedTxIds) {
  COMMAND_RPC_GET_POOL_CHANGES_LITE::response response;
  if (auto error = queryPoolChanges(knownPoolTxIds, tailBlockId, response)) return error;
  // Unlike the poll, this takes over the lists even when the tail is out of date; the caller has
  // to look at the flag before using them.
  isTailBlockActual = response.isTailBlockActual;
  deletedTxIds = std::move(response.deletedTxsIds);
  for (const auto& added : response.addedTxs) {
    // The hash is passed beside the prefix because it covers the signatures too, which a prefix
    // does not hold, so it could not be computed from it.
    addedTxs.push_back(createTransactionPrefix(added.txPrefix, added.txHash));
  }
  return {};
}

}  // namespace cn
