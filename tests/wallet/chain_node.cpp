/*
 * Answers a wallet's node requests from an in-process core and mines blocks that keep that core
 * and a test kit on the same chain. Requests run on the caller's thread: each asks the core,
 * writes the output arguments, then posts the callback to a queue that one worker empties in
 * order, so a callback runs after its results are in place. Mining and pool admission queue their
 * observer notifications the same way. One mutex guards the relay switches, counter and hidden
 * transactions; another guards the queue and its flags.
 */
#include "chain_node.h"

#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "node_client/daemon_answers.h"
#include "node_client/node_errors.h"
#include "transactions/transaction_api.h"

namespace wallet_test {

namespace {

// The one error for every request the core turns down and for refused relays, whatever the cause
// was.
std::error_code refused() { return cn::error::make_error_code(cn::error::NodeError::InternalNodeError); }

}  // namespace

ChainNode::ChainNode(const cn::Currency& currency)
    : m_currency(currency),
      m_kit(currency),
      m_folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("wallet-node-%%%%-%%%%")),
      m_checkpoints(m_logger) {
  boost::filesystem::create_directories(m_folder);
  // The clock is set before startCore, since the core is handed a pointer to it. The worker starts
  // last, once the core exists.
  m_clock.time = m_kit.tip().block.timestamp + 600;
  startCore();
  m_worker = std::thread([this] { workerLoop(); });
}

void ChainNode::startCore() {
  m_core = std::make_unique<cn::core>(m_currency, nullptr, m_logger, false, &m_clock);
  m_core->setCheckpoints(m_checkpoints);
  cn::CoreConfig config;
  config.configFolder = m_folder.string();
  if (!m_core->init(config, cn::MinerConfig(), true)) throw std::runtime_error("core refused to start:\n" + m_logger.text());
}

// Draining first lets queued callbacks finish before the core they may call goes away. The pool
// file is removed after deinit, so anything the core writes while stopping goes too; the new core
// opens the same folder with the same checkpoints.
void ChainNode::restartWithoutPool() {
  drain();
  m_core->deinit();
  m_core.reset();
  boost::filesystem::remove(m_folder / m_currency.txPoolFileName());
  startCore();
}

ChainNode::~ChainNode() {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // Set under the queue mutex so the worker cannot miss it between testing its condition and
    // going to sleep. The join comes before the core is torn down because tasks still queued are
    // run first.
    m_stop = true;
  }
  m_queueChanged.notify_all();
  m_worker.join();
  m_core->deinit();
  m_core.reset();
  boost::system::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  boost::filesystem::remove_all(m_folder, ignored);
}

void ChainNode::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.push_back(std::move(task));
  }
  m_queueChanged.notify_all();
}

// One condition variable serves both the worker and drain, which is why every change wakes all
// waiters.
void ChainNode::workerLoop() {
  std::unique_lock<std::mutex> lock(m_queueMutex);
  for (;;) {
    m_queueChanged.wait(lock, [this] { return m_stop || !m_queue.empty(); });
    // An empty queue here means m_stop is set, so a stop takes effect after the remaining tasks
    // have run.
    if (m_queue.empty()) return;
    std::function<void()> task = std::move(m_queue.front());
    m_queue.pop_front();
    // Set under the same lock as the pop, so drain never sees an empty queue while the popped task
    // has yet to finish. The task itself runs unlocked and may therefore post more work.
    m_busy = true;
    lock.unlock();
    task();
    lock.lock();
    m_busy = false;
    m_queueChanged.notify_all();
  }
}

// Must not be called from a posted task: m_busy stays true until that task returns, so the wait
// would never end.
void ChainNode::drain() {
  std::unique_lock<std::mutex> lock(m_queueMutex);
  m_queueChanged.wait(lock, [this] { return m_queue.empty() && !m_busy; });
}

// The core reports a count of blocks and heights start at 0: with 5 blocks the top is 4.
uint32_t ChainNode::localTopHeight() const { return m_core->getCurrentBlockchainHeight() - 1; }

void ChainNode::takeBlock(const qova_test::ChainBlock& block) {
  // The checkpoint must be in the core before the block arrives, as the block was built without a
  // nonce search.
  m_checkpoints.addCheckpoint(block.height, common::podToHex(block.id));
  m_core->setCheckpoints(m_checkpoints);
  // A block names its transactions by hash, so the core needs their bodies first. Their individual
  // results are not examined; the block's verdict decides.
  for (const cn::Transaction& tx : block.transactions) {
    cn::TxVerificationResult result;
    m_core->handleIncomingTransactionBlob(cn::toBinaryArray(tx), result, true);
  }
  cn::BlockVerificationContext context;
  m_core->handleIncomingBlock(block.block, context, false, false);
  if (!context.addedToMainChain) throw std::runtime_error("the node refused a kit block:\n" + m_logger.text());
  // Moves time along with the chain: a block stamped 1000 leaves the clock at 1120.
  m_clock.time = block.block.timestamp + 120;
}

void ChainNode::mine(size_t count, const cn::AccountPublicAddress* to) {
  for (size_t i = 0; i < count; ++i) {
    // With a count of 3, the first block takes the whole pool and the other two are built without
    // pool transactions.
    std::vector<cn::Transaction> transactions = i == 0 ? m_core->getPoolTransactions() : std::vector<cn::Transaction>();
    qova_test::BlockOptions options;
    options.searchNonce = false;
    options.minerAddress = to;
    const qova_test::ChainBlock block = m_kit.buildBlock(transactions, options);
    takeBlock(block);
    // The kit advances after the core has accepted the block; if takeBlock throws, the kit has not
    // gone ahead of the core.
    m_kit.append(block.block, block.transactions);
  }
  // Observers get one height update for the whole run, with the final height, followed by the pool
  // change.
  const uint32_t top = localTopHeight();
  post([this, top] {
    m_observers.notify(&cn::INodeObserver::localTopHeightUpdated, top);
    m_observers.notify(&cn::INodeObserver::poolChanged);
  });
}

void ChainNode::pay(const cn::AccountPublicAddress& to, uint64_t amount, size_t count) {
  payIntoPool(to, amount, count);
  mine(1);
}

void ChainNode::payIntoPool(const cn::AccountPublicAddress& to, uint64_t amount, size_t count) {
  qova_test::TransferOptions options;
  options.destinations.assign(count, qova_test::Destination{to, amount});
  // Two outputs of 500 need 1000 plus the minimum fee. Outputs are then taken in the kit's order
  // until the sum reaches that: with a fee of 10, outputs of 600, 300 and 400 are all used.
  const uint64_t needed = amount * count + m_currency.minimumFee();
  std::vector<qova_test::OwnedOutput> inputs;
  uint64_t found = 0;
  for (const auto& output : m_kit.spendableOutputs()) {
    if (found >= needed) break;
    inputs.push_back(output);
    found += output.amount;
  }
  if (!submit(m_kit.makeTransaction(inputs, {}, options))) {
    throw std::runtime_error("the pool refused a kit payment:\n" + m_logger.text());
  }
}

bool ChainNode::submit(const cn::Transaction& transaction) {
  cn::TxVerificationResult result;
  m_core->handleIncomingTransactionBlob(cn::toBinaryArray(transaction), result, false);
  // A transaction that did not enter the pool raises no notification.
  if (!result.addedToPool) return false;
  post([this] { m_observers.notify(&cn::INodeObserver::poolChanged); });
  return true;
}

size_t ChainNode::relayCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_relays;
}

void ChainNode::refuseRelays(bool refuse) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuseRelays = refuse;
}

void ChainNode::hideRelays(bool hide) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hideRelays = hide;
}

size_t ChainNode::revealHiddenRelays() {
  std::vector<cn::Transaction> hidden;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Swapping the list out releases the mutex before submit runs the core's checks. Transactions
    // the pool refuses now are dropped, not hidden again.
    hidden.swap(m_hidden);
  }
  size_t taken = 0;
  for (const cn::Transaction& transaction : hidden) taken += submit(transaction) ? 1 : 0;
  return taken;
}

void ChainNode::relayTransaction(const cn::Transaction& transaction, const Callback& callback) {
  bool refuse, hide;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Refused relays count too. Both switches are read under the same lock, so one relay sees a
    // consistent pair.
    ++m_relays;
    refuse = m_refuseRelays;
    hide = m_hideRelays;
  }
  if (!refuse && hide) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hidden.push_back(transaction);
  }
  // Refusal wins over hiding. A hidden relay is reported as accepted without reaching the pool;
  // otherwise submit decides, and its pool notification is queued ahead of this callback.
  const bool accepted = !refuse && (hide || submit(transaction));
  post([callback, accepted] { callback(accepted ? std::error_code() : refused()); });
}

void ChainNode::getRandomOutputs(std::vector<uint64_t>&& amounts, uint64_t outsCount,
                                 std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                                 const Callback& callback) {
  cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request request;
  request.amounts = amounts;
  request.outs_count = outsCount;
  cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response response;
  std::error_code answer = m_core->getRandomOutputs(request, response) ? std::error_code() : refused();
  // The core's answer must also pass checkRandomOutputs against the amounts and count asked for;
  // on any error the caller's result stays untouched.
  if (!answer) answer = cn::checkRandomOutputs(amounts, outsCount, response.outs);
  if (!answer) result = std::move(response.outs);
  post([callback, answer] { callback(answer); });
}

void ChainNode::getBlocks(std::vector<crypto::Hash>&&, std::vector<cn::block_complete_entry>&, uint32_t&,
                          const Callback& callback) {
  // Full blocks are not served: the callback gets an error and the output arguments are left
  // alone.
  post([callback] { callback(std::make_error_code(std::errc::not_supported)); });
}

void ChainNode::getOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount,
                                 std::vector<uint32_t>& outputIndexes, const Callback& callback) {
  std::vector<uint32_t> indexes;
  std::error_code answer = m_core->getTransactionGlobalIndexes(transactionHash, indexes) ? std::error_code() : refused();
  // Two indexes for a transaction said to have three outputs are an error, and the caller's vector
  // keeps its old content.
  if (!answer && indexes.size() != outputCount) answer = cn::error::NodeError::WrongOutputIndexCount;
  if (!answer) outputIndexes = std::move(indexes);
  post([callback, answer] { callback(answer); });
}

void ChainNode::queryBlocksLite(std::vector<crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                                std::vector<cn::WalletBlockShortEntry>& newBlocks, uint32_t& startHeight,
                                const Callback& callback) {
  cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response response;
  uint32_t start = 0, current = 0, fullOffset = 0;
  std::error_code answer;
  if (!m_core->queryBlocksLite(knownBlockIds, timestamp, start, current, fullOffset, response.items)) {
    answer = refused();
  } else {
    // The core returns plain values, so a response is filled in by hand for takeBlocksLite, which
    // turns it into the caller's blocks and start height or an error.
    response.status = "OK";
    response.startHeight = start;
    response.currentHeight = current;
    response.fullOffset = fullOffset;
    answer = cn::takeBlocksLite(knownBlockIds, response, newBlocks, startHeight);
  }
  post([callback, answer] { callback(answer); });
}

void ChainNode::getPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds, crypto::Hash tailBlockId,
                                   bool& isTailBlockActual,
                                   std::vector<std::unique_ptr<cn::ITransactionReader>>& addedTxs,
                                   std::vector<crypto::Hash>& deletedTxIds, const Callback& callback) {
  std::vector<cn::TransactionPrefixInfo> added;
  std::vector<crypto::Hash> deleted;
  isTailBlockActual = m_core->getPoolChangesLite(tailBlockId, knownPoolTxIds, added, deleted);
  // Both lists are appended to, so entries the caller already had stay. A tail block that is no
  // longer actual is reported through the flag, while the callback still gets success.
  for (auto& info : added) addedTxs.push_back(cn::createTransactionPrefix(info.txPrefix, info.txHash));
  deletedTxIds.insert(deletedTxIds.end(), deleted.begin(), deleted.end());
  post([callback] { callback({}); });
}

void ChainNode::isSynchronized(bool& synchronized, const Callback& callback) {
  synchronized = true;
  post([callback] { callback({}); });
}

}  // namespace wallet_test
