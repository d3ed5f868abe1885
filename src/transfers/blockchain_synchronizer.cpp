/*
 * Keeps registered consumers in step with a node's chain and transaction pool from one worker
 * thread. Node events, start and stop only record a wished state; the worker turns it into passes,
 * where a chain pass is normally followed by a pool pass and then by idling. The state mutex
 * guards the states and task queues, the consumers mutex is held while a pass works through the
 * consumers, and when both are needed at once the state mutex is taken first. Consumers are added
 * and removed while stopped, and stop joins the worker.
 */
#include "transfers/blockchain_synchronizer.h"

#include <algorithm>
#include <future>
#include <stdexcept>

#include "common/std_output_stream.h"
#include "common/stream_tools.h"
#include "node_client/node_rpc_proxy.h"
#include "transactions/transaction_api.h"

namespace cn {

namespace {

const std::chrono::milliseconds DAEMON_BEHIND_PAUSE(100);
// The wait before a chain pass that follows fruitless ones: none after the
// first (a block may have come between the chain and the pool pass), then
// from this, doubling, up to the node's poll period.
const std::chrono::milliseconds FRUITLESS_BACKOFF_START(25);
const std::chrono::milliseconds FRUITLESS_BACKOFF_LIMIT(NodeRpcProxy::kPollInterval);
// Fewer entries than this per thread are not worth a thread.
constexpr size_t MIN_ENTRIES_PER_THREAD = 32;

std::error_code errc(std::errc code) { return std::make_error_code(code); }

}  // namespace

BlockchainSynchronizer::BlockchainSynchronizer(INode& node, const crypto::Hash& genesisBlockHash)
    : m_node(node), m_genesisBlockHash(genesisBlockHash) {}

BlockchainSynchronizer::~BlockchainSynchronizer() { stop(); }

// --- State ------------------------------------------------------------------

bool BlockchainSynchronizer::setFutureState(State state) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  // A request is dropped when the pending state ranks as high or higher, so only a stronger wish
  // replaces it; lowering the state goes through setFutureStateIf or assignFutureState.
  if (m_futureState >= state) return false;
  assignFutureState(state);
  m_hasWork.notify_one();
  return true;
}

bool BlockchainSynchronizer::setFutureStateIf(State state, const std::function<bool()>& predicate) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  // Runs under the state mutex, so the test and the change are one step; a predicate that took
  // that mutex would deadlock.
  if (!predicate()) return false;
  assignFutureState(state);
  m_hasWork.notify_one();
  return true;
}

void BlockchainSynchronizer::assignFutureState(State state) {
  m_futureState = state;
  // A copy of the stop wish for toSyncBlocks and applyPoolUpdate, which read it without the state
  // mutex.
  m_stopRequested.store(state == State::stopped);
}

// Reads m_futureState without locking, so the caller must hold the state mutex.
bool BlockchainSynchronizer::isStopping() const { return m_futureState == State::stopped; }

void BlockchainSynchronizer::returnToIdleUnlessStopping() {
  setFutureStateIf(State::idle, [this] { return !isStopping(); });
}

void BlockchainSynchronizer::checkStopped(const char* message) {
  State current;
  State future;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    current = m_currentState;
  }
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    future = m_futureState;
  }
  // Both must be stopped: after start the current state is still stopped until the worker's first
  // step, and during stop the wished one is stopped while the worker still runs.
  if (current != State::stopped || future != State::stopped) throw std::runtime_error(message);
}

void BlockchainSynchronizer::setConsumersInterrupted(bool interrupted) {
  // The map does not change while a worker runs, so reading it here beside
  // the worker is safe.
  for (auto& entry : m_consumers) {
    if (auto* interruptible = dynamic_cast<IInterruptibleConsumer*>(entry.first)) {
      interruptible->setInterrupted(interrupted);
    }
  }
}

// --- Consumers ----------------------------------------------------------------

void BlockchainSynchronizer::addConsumer(IBlockchainConsumer* consumer) {
  checkStopped("Can't add consumer, because BlockchainSynchronizer isn't stopped");
  // emplace leaves an existing entry alone, so adding a consumer twice keeps the progress it
  // already has. A new one starts from the genesis hash.
  m_consumers.emplace(consumer, std::make_shared<SynchronizationState>(m_genesisBlockHash));
}

bool BlockchainSynchronizer::removeConsumer(IBlockchainConsumer* consumer) {
  checkStopped("Can't remove consumer, because BlockchainSynchronizer isn't stopped");
  return m_consumers.erase(consumer) > 0;
}

std::shared_ptr<SynchronizationState> BlockchainSynchronizer::findConsumerState(IBlockchainConsumer* consumer) {
  checkStopped("Can't get consumer state, because BlockchainSynchronizer isn't stopped");
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  auto it = m_consumers.find(consumer);
  return it == m_consumers.end() ? nullptr : it->second;
}

IStreamSerializable* BlockchainSynchronizer::getConsumerState(IBlockchainConsumer* consumer) {
  // The map still owns the state, so the pointer lasts until the consumer is removed; it is null
  // for an unknown consumer.
  return findConsumerState(consumer).get();
}

std::vector<crypto::Hash> BlockchainSynchronizer::getConsumerKnownBlocks(IBlockchainConsumer& consumer) {
  std::shared_ptr<SynchronizationState> state = findConsumerState(&consumer);
  if (!state) throw std::invalid_argument("Consumer not found");
  return state->getKnownBlockHashes();
}

// --- Transaction tasks --------------------------------------------------------

// Taken from start on (the worker's first step drains them), until a stop.
std::future<std::error_code> BlockchainSynchronizer::addUnconfirmedTransaction(const ITransactionReader& transaction) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_futureState == State::stopped) {
    throw std::runtime_error("Can't add transaction, because BlockchainSynchronizer is stopped");
  }
  std::promise<std::error_code> promise;
  std::future<std::error_code> future = promise.get_future();
  // Only the address is queued, so the transaction must stay alive until the future is ready.
  m_addTransactionTasks.emplace_back(&transaction, std::move(promise));
  m_hasWork.notify_one();
  return future;
}

std::future<void> BlockchainSynchronizer::removeUnconfirmedTransaction(const crypto::Hash& transactionHash) {
  std::lock_guard<std::mutex> lock(m_stateMutex);
  if (m_futureState == State::stopped) {
    throw std::runtime_error("Can't remove transaction, because BlockchainSynchronizer is stopped");
  }
  std::promise<void> promise;
  std::future<void> future = promise.get_future();
  // The hash too is held by address until the task has run.
  m_removeTransactionTasks.emplace_back(&transactionHash, std::move(promise));
  m_hasWork.notify_one();
  return future;
}

std::error_code BlockchainSynchronizer::addTransactionToConsumers(const ITransactionReader& transaction) {
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  for (auto it = m_consumers.begin(); it != m_consumers.end(); ++it) {
    std::error_code result;
    bool threw = false;
    try {
      result = it->first->addUnconfirmedTransaction(transaction);
    } catch (const std::exception&) {
      result = errc(std::errc::invalid_argument);
      threw = true;
    }
    // An empty error code means accepted. With consumers A, B and C, an error returned by B undoes
    // A, an exception in B undoes A and B, and C is never asked.
    if (!result) continue;

    // No consumer may keep it; one that threw may hold a part of it.
    const crypto::Hash hash = transaction.getTransactionHash();
    auto end = threw ? std::next(it) : it;
    for (auto undo = m_consumers.begin(); undo != end; ++undo) {
      try {
        undo->first->removeUnconfirmedTransaction(hash);
      } catch (const std::exception&) {
      }
    }
    return result;
  }
  return std::error_code();
}

// Runs with the state mutex held: the queued tasks are taken in one go.
void BlockchainSynchronizer::drainTransactionTasks() {
  // Removals go first, so a transaction queued for both removal and addition ends with the
  // addition, whichever was queued earlier.
  while (!m_removeTransactionTasks.empty()) {
    auto task = std::move(m_removeTransactionTasks.front());
    m_removeTransactionTasks.pop_front();
    {
      std::lock_guard<std::mutex> lock(m_consumersMutex);
      for (auto& entry : m_consumers) {
        try {
          entry.first->removeUnconfirmedTransaction(*task.first);
        } catch (const std::exception&) {
          // The others still drop it; the caller is told it is done.
        }
      }
    }
    task.second.set_value();
  }
  while (!m_addTransactionTasks.empty()) {
    auto task = std::move(m_addTransactionTasks.front());
    m_addTransactionTasks.pop_front();
    task.second.set_value(addTransactionToConsumers(*task.first));
  }
}

// --- Start and stop -----------------------------------------------------------

void BlockchainSynchronizer::start() {
  std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
  if (m_consumers.empty()) throw std::runtime_error("Can't start, because BlockchainSynchronizer has no consumers");
  if (!setFutureStateIf(State::chainSync, [this] {
        return m_currentState == State::stopped && m_futureState == State::stopped;
      })) {
    throw std::runtime_error("BlockchainSynchronizer already started");
  }
  // Clears what the last stop left set; done before the worker exists, so its first request is not
  // cut short at once.
  m_interruption->set(false);
  setConsumersInterrupted(false);
  m_fruitlessChainPasses = 0;
  m_nextChainPass = {};
  m_workerThread = std::make_unique<std::thread>([this] { threadProc(); });
}

void BlockchainSynchronizer::stop() {
  // A second caller waits here until the first has joined the worker.
  std::lock_guard<std::mutex> lifecycle(m_lifecycleMutex);
  // The wish is recorded before anything is interrupted: a worker released from a wait must find
  // stopped, or it would carry on with another pass.
  setFutureState(State::stopped);
  if (!m_workerThread) return;
  m_interruption->set(true);
  setConsumersInterrupted(true);
  // The caller must not be the worker itself, so consumer and observer callbacks running on it may
  // not call stop.
  if (m_workerThread->joinable()) m_workerThread->join();
  m_workerThread.reset();
  // Consumers are usable again once nothing of this synchroniser runs.
  setConsumersInterrupted(false);
}

// --- Stored state -------------------------------------------------------------

void BlockchainSynchronizer::save(std::ostream& os) {
  // Only the genesis hash is written; the consumers' progress is held in the states that
  // getConsumerState returns.
  common::StdOutputStream stream(os);
  common::writeExact(stream, m_genesisBlockHash.data, sizeof(m_genesisBlockHash.data));
}

void BlockchainSynchronizer::load(std::istream& in) {
  crypto::Hash stored{};
  in.read(reinterpret_cast<char*>(stored.data), sizeof(stored.data));
  // Too short is damage, not another chain; the text is the same.
  if (in.gcount() != static_cast<std::streamsize>(sizeof(stored.data))) {
    throw std::runtime_error(GenesisMismatch().what());
  }
  if (stored != m_genesisBlockHash) throw GenesisMismatch();
}

// --- Node events --------------------------------------------------------------

void BlockchainSynchronizer::localTopHeightUpdated(uint32_t) { setFutureState(State::chainSync); }
void BlockchainSynchronizer::networkTopHeightUpdated(uint32_t) { setFutureState(State::chainSync); }
void BlockchainSynchronizer::poolChanged() { setFutureState(State::poolSync); }

// --- Worker -------------------------------------------------------------------

void BlockchainSynchronizer::notifyCompleted(std::error_code result) {
  m_observerManager.notify(&IBlockchainSynchronizerObserver::syncCompleted, result);
}

void BlockchainSynchronizer::threadProc() {
  for (;;) {
    State next;
    {
      std::lock_guard<std::mutex> lock(m_stateMutex);
      // Taken before the step, so the loop ends only after a step that began with a stop pending.
      // If the stop arrives in between, one more round runs, finds both states stopped and leaves.
      next = m_futureState;
    }
    try {
      applyFutureState();
    } catch (...) {
      // Whatever escaped a pass (a consumer, an observer, the node) ends the
      // pass, not the worker: reported like a failed chain pass.
      returnToIdleUnlessStopping();
      try {
        // An observer may throw here again; that is swallowed, since an exception leaving the
        // thread function would end the process.
        notifyCompleted(errc(std::errc::invalid_argument));
      } catch (...) {
      }
    }
    if (next == State::stopped) break;
  }
}

void BlockchainSynchronizer::applyFutureState() {
  std::unique_lock<std::mutex> lock(m_stateMutex);
  // Decided by the change from current to wished state, so the node observer is added when a run
  // begins and removed when it ends, not on every step.
  if (m_currentState == State::stopped && m_futureState == State::chainSync) {
    m_node.addObserver(this);
  } else if (m_futureState == State::stopped && m_currentState != State::stopped) {
    m_node.removeObserver(this);
  }

  // Runs on the stopping step too, which completes the tasks still queued; later ones are refused
  // because the wish is already stopped.
  drainTransactionTasks();

  m_currentState = m_futureState;
  switch (m_currentState) {
    case State::idle:
      m_hasWork.wait(lock, [this] {
        return m_futureState != State::idle || !m_addTransactionTasks.empty() || !m_removeTransactionTasks.empty();
      });
      return;
    case State::poolSync:
      // The follow-up state is set before unlocking, so an event that comes during the pass can
      // raise it again instead of being overwritten afterwards.
      assignFutureState(State::idle);
      lock.unlock();
      runPoolSync();
      return;
    case State::chainSync:
      if (std::chrono::steady_clock::now() < m_nextChainPass) {
        // Backing off from a daemon that keeps bringing nothing new; a stop
        // or a queued task is still served at once.
        m_hasWork.wait_until(lock, m_nextChainPass, [this] {
          return m_futureState == State::stopped || !m_addTransactionTasks.empty() ||
                 !m_removeTransactionTasks.empty();
        });
        // Unless a stop came, the wished state is still chainSync, so the next step drains the
        // tasks and either waits again or runs the pass.
        return;
      }
      // A pool pass follows by default; processBlocks may ask for another chain pass or fall back
      // to idle.
      assignFutureState(State::poolSync);
      lock.unlock();
      runChainSync();
      return;
    case State::stopped:
      return;
  }
}

// --- Chain pass ---------------------------------------------------------------

std::pair<SynchronizationStart, std::vector<crypto::Hash>> BlockchainSynchronizer::commonHistory() {
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  if (m_consumers.empty()) return {SynchronizationStart(), {}};

  auto chosen = m_consumers.begin();
  SynchronizationStart start = chosen->first->getSyncStart();
  for (auto it = std::next(m_consumers.begin()); it != m_consumers.end(); ++it) {
    const SynchronizationStart consumerStart = it->first->getSyncStart();
    // One request serves all consumers, so the earliest start among them is taken.
    start.timestamp = std::min(start.timestamp, consumerStart.timestamp);
    start.height = std::min(start.height, consumerStart.height);
    // With consumers at heights 500 and 300, the history of the one at 300 is sent; with the
    // other's, the answer could start above 300 and be refused as a gap.
    if (it->second->getHeight() < chosen->second->getHeight()) chosen = it;
  }
  return {start, chosen->second->getShortHistory(m_node.localTopHeight())};
}

void BlockchainSynchronizer::runChainSync() {
  try {
    auto [start, history] = commonHistory();
    if (history.empty()) return;

    NodeRequest<ChainAnswer> request(m_interruption);
    ChainAnswer& answer = request.outputs();
    m_node.queryBlocksLite(std::move(history), start.timestamp, answer.entries, answer.startHeight,
                           request.callback());
    const std::optional<std::error_code> result = request.wait();
    // No value means the wait was interrupted; a value is the node's own error code, empty on
    // success.
    if (!result) {
      notifyCompleted(errc(std::errc::interrupted));
      return;
    }
    if (*result) {
      returnToIdleUnlessStopping();
      notifyCompleted(*result);
      return;
    }
    // An accepted answer is not reported as completed here; that comes from the pool pass that
    // follows.
    processBlocks(answer);
  } catch (const std::exception&) {
    returnToIdleUnlessStopping();
    notifyCompleted(errc(std::errc::invalid_argument));
  }
}

SyncBlock BlockchainSynchronizer::toSyncBlock(WalletBlockShortEntry& entry) {
  SyncBlock block;
  block.blockHash = entry.blockHash;
  if (entry.hasBlock) {
    block.transactions.reserve(entry.transactions.size() + 1);
    // The base transaction goes first, so entry.transactions[i] lands at index i + 1. It is read
    // before entry.block is moved away below.
    block.transactions.emplace_back(createTransactionPrefixFromTransaction(entry.block.miner_tx));
    for (const TransactionShortEntry& transaction : entry.transactions) {
      block.transactions.emplace_back(createTransactionPrefix(transaction.txPrefix, transaction.txHash));
    }
    block.block = std::move(entry.block);
  }
  return block;
}

std::vector<SyncBlock> BlockchainSynchronizer::toSyncBlocks(std::vector<WalletBlockShortEntry>& entries) {
  // A long answer is converted on several threads: the readers' copies and
  // the base transactions' hashes would otherwise be a sequential share of
  // a pass whose scan runs on every thread. A stop ends the conversion; the
  // pass then ends without feeding anything.
  std::vector<SyncBlock> blocks(entries.size());
  // 100 entries on eight hardware threads give 100 / 32 = 3 threads, with ranges 0-33, 33-66 and
  // 66-100, ends excluded. A short answer, or an unknown hardware count of 0, is raised to one
  // thread.
  const size_t threads = std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(),
                                                              entries.size() / MIN_ENTRIES_PER_THREAD));
  auto convert = [&](size_t first, size_t end) {
    // Each range writes its own elements of a vector that no longer changes size, so no lock is
    // needed.
    for (size_t i = first; i < end && !m_stopRequested.load(); ++i) blocks[i] = toSyncBlock(entries[i]);
  };
  std::vector<std::future<void>> tasks;
  for (size_t t = 1; t < threads; ++t) {
    tasks.push_back(std::async(std::launch::async, convert, entries.size() * t / threads,
                               entries.size() * (t + 1) / threads));
  }
  // This thread takes the first range itself. If it throws, the futures' destructors still wait
  // for the tasks, which use blocks and entries by reference.
  convert(0, entries.size() / threads);
  for (auto& task : tasks) task.get();
  return blocks;
}

void BlockchainSynchronizer::noteChainPass(bool broughtSomething) {
  if (broughtSomething) {
    m_fruitlessChainPasses = 0;
    m_nextChainPass = {};
    return;
  }
  ++m_fruitlessChainPasses;
  std::chrono::milliseconds backoff(0);
  // Fruitless pass 1 gives no wait, pass 2 gives 25 ms, pass 3 gives 50 and pass 4 gives 100, each
  // capped by the limit. Doubling stops once the limit is reached, so a long run of passes cannot
  // overflow the value.
  if (m_fruitlessChainPasses >= 2) {
    backoff = FRUITLESS_BACKOFF_START;
    for (uint32_t i = 2; i < m_fruitlessChainPasses && backoff < FRUITLESS_BACKOFF_LIMIT; ++i) backoff *= 2;
    backoff = std::min(backoff, FRUITLESS_BACKOFF_LIMIT);
  }
  m_nextChainPass = std::chrono::steady_clock::now() + backoff;
}

void BlockchainSynchronizer::processBlocks(ChainAnswer& answer) {
  enum class Result { nothingNew, added, refused };

  BlockHashInterval interval;
  interval.startHeight = answer.startHeight;
  std::vector<SyncBlock> blocks = toSyncBlocks(answer.entries);
  for (const SyncBlock& block : blocks) interval.blockHashes.push_back(block.blockHash);

  // Heights are 32-bit: an answer that would run past the top is not fed.
  const uint64_t processed = static_cast<uint64_t>(answer.startHeight) + answer.entries.size();
  // The sum is made in 64 bits so that it cannot wrap: start 4294967290 with 10 entries gives
  // 4294967300, above UINT32_MAX, and is refused.
  Result result = processed > UINT32_MAX ? Result::refused : Result::nothingNew;

  bool stopping;
  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Checked after the conversion, since a stop may have left part of blocks unfilled.
    stopping = isStopping();
  }

  if (!stopping && result != Result::refused) {
    std::lock_guard<std::mutex> lock(m_consumersMutex);
    for (auto& entry : m_consumers) {
      IBlockchainConsumer* consumer = entry.first;
      SynchronizationState& state = *entry.second;
      // An answer that starts past what the consumer knows would leave a gap.
      if (interval.startHeight > state.getHeight()) {
        result = Result::refused;
        break;
      }
      const SynchronizationState::IntervalCheck check = state.checkInterval(interval);
      if (check.detachRequired) {
        consumer->detachFromHeight(check.detachHeight);
        state.detach(check.detachHeight);
      }
      if (check.hasNewBlocks) {
        // Leading blocks the consumer already has are skipped: an answer of 10 blocks from height
        // 100 with newBlockHeight 104 gives offset 4 and count 6.
        const uint32_t offset = check.newBlockHeight - interval.startHeight;
        const uint32_t count = static_cast<uint32_t>(blocks.size()) - offset;
        if (!consumer->processNewBlocks(blocks.data() + offset, check.newBlockHeight, count)) {
          result = Result::refused;
          break;
        }
        // Recorded only after the consumer accepted the blocks, so its state does not claim
        // refused ones.
        state.addBlocks(interval.blockHashes.data() + offset, check.newBlockHeight, count);
        result = Result::added;
      }
    }
  }

  if (!stopping) {
    if (result == Result::nothingNew && m_node.networkTopHeight() != m_node.localTopHeight()) {
      // The daemon itself is still catching up: ask again shortly.
      if (m_interruption->sleepFor(DAEMON_BEHIND_PAUSE)) result = Result::added;
    }
    noteChainPass(result == Result::added);
    if (result == Result::added) {
      // Raises the pool pass set by applyFutureState to a chain pass, so chain passes repeat until
      // one brings nothing new.
      setFutureState(State::chainSync);
      const uint32_t total = std::max(m_node.localBlockCount(), m_node.networkBlockCount());
      m_observerManager.notify(&IBlockchainSynchronizerObserver::syncProgressUpdated,
                               static_cast<uint32_t>(processed), total);
    } else if (result == Result::refused) {
      if (setFutureStateIf(State::idle, [this] { return !isStopping(); })) {
        notifyCompleted(errc(std::errc::invalid_argument));
      }
    }
    // queryPoolChanges sends this hash to learn whether it is still the node's tail; an empty
    // answer keeps the previous one.
    if (!blocks.empty()) m_lastBlockHash = blocks.back().blockHash;
  }

  {
    std::lock_guard<std::mutex> lock(m_stateMutex);
    stopping = isStopping();
  }
  if (stopping) notifyCompleted(errc(std::errc::interrupted));
}

// --- Pool pass ----------------------------------------------------------------

std::pair<std::unordered_set<crypto::Hash>, std::unordered_set<crypto::Hash>>
BlockchainSynchronizer::poolIdUnionAndIntersection() {
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  std::unordered_set<crypto::Hash> unionIds;
  std::unordered_set<crypto::Hash> intersection;
  auto it = m_consumers.begin();
  if (it == m_consumers.end()) return {unionIds, intersection};
  // From the first consumer's ids on, the union only grows and the intersection only shrinks.
  // Known ids {1, 2} and {2, 3} give {1, 2, 3} and {2}.
  unionIds = it->first->getKnownPoolTxIds();
  intersection = unionIds;
  for (++it; it != m_consumers.end(); ++it) {
    const std::unordered_set<crypto::Hash>& known = it->first->getKnownPoolTxIds();
    unionIds.insert(known.begin(), known.end());
    for (auto id = intersection.begin(); id != intersection.end();) {
      id = known.count(*id) == 0 ? intersection.erase(id) : std::next(id);
    }
  }
  return {unionIds, intersection};
}

bool BlockchainSynchronizer::queryPoolChanges(const std::unordered_set<crypto::Hash>& knownIds, PoolAnswer& answer) {
  NodeRequest<PoolAnswer> request(m_interruption);
  PoolAnswer& outputs = request.outputs();
  m_node.getPoolChangesLite(m_poolQueryIds.choose({knownIds.begin(), knownIds.end()}), m_lastBlockHash,
                            outputs.isTailBlockActual, outputs.addedTransactions, outputs.deletedTransactions,
                            request.callback());
  const std::optional<std::error_code> result = request.wait();
  if (!result) {
    notifyCompleted(errc(std::errc::interrupted));
    return false;
  }
  if (*result) {
    m_poolQueryIds.failed(*result);
    returnToIdleUnlessStopping();
    notifyCompleted(*result);
    return false;
  }
  m_poolQueryIds.answered();
  // A tail that does not match sends the worker back to a chain pass. If that pass brings nothing,
  // the two would alternate at full speed, so the fruitless count is not reset on this path.
  if (outputs.isTailBlockActual) {
    // The daemon's chain and pool agree with what the consumers have.
    noteChainPass(true);
  } else {
    // The chain moved on: its blocks first, then the pool again.
    setFutureState(State::chainSync);
    return false;
  }
  answer = std::move(outputs);
  return true;
}

void BlockchainSynchronizer::runPoolSync() {
  try {
    auto [unionIds, intersection] = poolIdUnionAndIntersection();
    PoolAnswer first;
    if (!queryPoolChanges(unionIds, first)) return;
    // The intersection is a subset of the union, so equal sizes mean equal sets, and one answer
    // suits every consumer.
    if (intersection.size() == unionIds.size()) {
      notifyCompleted(applyPoolUpdate(first));
      return;
    }
    // Asked with the ids every consumer knows, the daemon names as added
    // what any of them lacks; the deletions are those against the union.
    PoolAnswer second;
    if (!queryPoolChanges(intersection, second)) return;
    // The second query named fewer ids, so it cannot report the deletion of one that only some
    // consumers know.
    second.deletedTransactions = std::move(first.deletedTransactions);
    notifyCompleted(applyPoolUpdate(second));
  } catch (const std::exception&) {
    returnToIdleUnlessStopping();
    notifyCompleted(errc(std::errc::invalid_argument));
  }
}

std::error_code BlockchainSynchronizer::applyPoolUpdate(const PoolAnswer& answer) {
  std::lock_guard<std::mutex> lock(m_consumersMutex);
  for (auto& entry : m_consumers) {
    // Not the state mutex: it is taken before the consumers mutex elsewhere.
    if (m_stopRequested.load()) return errc(std::errc::interrupted);
    const std::error_code result = entry.first->processPoolUpdate(answer.addedTransactions, answer.deletedTransactions);
    // The first error ends the update; consumers after it do not get this one.
    if (result) return result;
  }
  return std::error_code();
}

}  // namespace cn
