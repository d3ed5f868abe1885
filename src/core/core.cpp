/*
 * Stands between the peers, miner and query callers on one side and the blockchain and transaction
 * pool on the other, passing many calls straight on and adding checks, locking and notices to the
 * rest. A transaction is measured, parsed and checked without the pool, then offered to it; a
 * block's transactions enter the pool before the block, because the block carries nothing but
 * their hashes. Once the chain has judged a block, the transactions that came in with it are kept
 * or dropped by that verdict. Block templates take the opposite path, from chain state and pool
 * contents to a block ready for mining. Where both locks are taken here, the pool's comes before
 * the chain's.
 */
#include "core/core.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <string>

#include "blockchain/chain_limits.h"
#include "common/string_tools.h"
#include "currency/core_serialization.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"

namespace cn {

using logging::BRIGHT_GREEN;
using logging::BRIGHT_RED;
using logging::BRIGHT_YELLOW;
using logging::DEBUG;
using logging::DEFAULT;
using logging::ERROR;
using logging::INFO;
using logging::MAGENTA;
using logging::RED;
using logging::TRACE;

namespace {

// Bounds what one query may append, entries with an id alone and entries with a full block counted
// together.
constexpr size_t QUERY_BLOCKS_MAX_ENTRIES = 10000;
// Bounds the blocks one query loads in full from the chain. Blocks that turn out older than the
// asked timestamp use up this allowance too.
constexpr size_t QUERY_BLOCKS_MAX_FULL = 128;
constexpr size_t MINER_TX_MAX_OUTPUTS = 11;
// Bounds the search in get_block_template for a miner transaction whose size agrees with its own
// reward; without it the search could go on without end.
constexpr size_t TEMPLATE_SIZE_TRIES = 10;
// Transactions a block brought in are remembered until that block's verdict;
// bounded, since a peer may send transactions whose block never comes.
constexpr size_t MAX_PENDING_BLOCK_TRANSACTIONS = 100000;

// Copies by range, so zero bytes inside a serialized object are kept and the string has exactly as
// many bytes as the array.
std::string asString(const BinaryArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The hash covers the whole transaction, signatures included, so it is taken before the prefix is
// moved out. The argument is left drained, and the signatures are not carried into the result.
TransactionPrefixInfo prefixInfoOf(Transaction&& transaction) {
  TransactionPrefixInfo info;
  info.txHash = getObjectHash(transaction);
  info.txPrefix = std::move(static_cast<TransactionPrefix&>(transaction));
  return info;
}

}  // namespace

// Pool and chain each receive a reference to the other, so one of them is handed an object whose
// constructor has not run yet; their constructors may keep the reference but must not use it. The
// time source has to be set before the pool, which is given the dereferenced pointer. A null time
// provider or protocol is replaced by a built-in member, so later code calls through both pointers
// without a null test.
core::core(const Currency& currency, i_cryptonote_protocol* protocol, logging::ILogger& logger,
           bool blockchainIndexesEnabled, ITimeProvider* timeProvider)
    : m_currency(currency),
      logger(logger, "core"),
      m_timeProvider(timeProvider != nullptr ? timeProvider : &m_clock),
      m_mempool(currency, m_blockchain, *m_timeProvider, logger),
      m_blockchain(currency, m_mempool, logger, blockchainIndexesEnabled),
      m_protocol(protocol != nullptr ? protocol : &m_protocolStub),
      m_miner(new Miner(currency, *this, logger)) {
  // The callbacks capture this object and ask it anew at each call, so neither the time nor the
  // tail id is frozen here. They are tied to this core's address and must not be called after it
  // is gone.
  m_blockchain.setTimeSource([this]() { return m_timeProvider->now(); });
  m_mempool.setChainTailSource([this]() { return m_blockchain.getTailId(); });
  m_blockchain.addObserver(this);
  m_mempool.addObserver(this);
}

core::~core() {
  // Mining threads call back into the core; they end before any member goes.
  m_miner->stop();
  m_blockchain.removeObserver(this);
}

// The steps run pool, chain, miner, and the first failure ends the start, so the miner is never
// initialised over a chain that did not load.
bool core::init(const CoreConfig& config, const MinerConfig& minerConfig, bool load) {
  m_configFolder = config.configFolder;
  if (!m_mempool.init(m_configFolder)) {
    logger(ERROR, BRIGHT_RED) << "<< Core << " << "Failed to initialize memory pool";
    return false;
  }
  if (!m_blockchain.init(m_configFolder, load)) {
    logger(ERROR, BRIGHT_RED) << "<< Core << " << "Failed to initialize blockchain storage";
    return false;
  }
  return m_miner->init(minerConfig);
}

// The miner stops first because a block it finds is handed to this object, which would pass it to
// a pool and chain already closed.
bool core::deinit() {
  m_miner->stop();
  m_mempool.deinit();
  m_blockchain.deinit();
  return true;
}

// A null pointer goes back to the built-in stub, so the relay in handleIncomingBlock needs no test
// of its own.
void core::setCryptonoteProtocol(i_cryptonote_protocol* protocol) {
  m_protocol = protocol != nullptr ? protocol : &m_protocolStub;
}

void core::setCheckpoints(const Checkpoints& checkpoints) { m_blockchain.setCheckpoints(checkpoints); }

// ---------------------------------------------------------------------------
// Forwarded operations.

bool core::saveBlockchain() { return m_blockchain.storeCache(); }
bool core::hasBlock(const crypto::Hash& id) { return m_blockchain.hasBlock(id); }

std::vector<crypto::Hash> core::buildChainSummaryFrom(const crypto::Hash& startId) {
  std::lock_guard<Blockchain> guard(m_blockchain);
  return m_blockchain.buildChainSummaryFrom(startId);
}

std::vector<crypto::Hash> core::buildChainSummary() { return m_blockchain.buildChainSummary(); }

bool core::handleGetObjects(const NOTIFY_REQUEST_GET_OBJECTS::request& request,
                            NOTIFY_RESPONSE_GET_OBJECTS::request& response) {
  return m_blockchain.handleGetObjects(request, response);
}

void core::getChainTail(uint32_t& height, crypto::Hash& id) { id = m_blockchain.getTailId(height); }

std::vector<crypto::Hash> core::findChainContinuation(const std::vector<crypto::Hash>& knownIds, size_t maxCount,
                                                      uint32_t& totalHeight, uint32_t& startIndex) {
  return m_blockchain.findChainContinuation(knownIds, maxCount, totalHeight, startIndex);
}

bool core::getRandomOutputs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                            COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response) {
  return m_blockchain.getRandomOutputs(request, response);
}

bool core::getTransactionGlobalIndexes(const crypto::Hash& transactionId, std::vector<uint32_t>& indexes) {
  return m_blockchain.get_tx_outputs_gindexs(transactionId, indexes);
}

bool core::getMultisignatureOutput(uint64_t amount, uint32_t globalIndex, MultisignatureOutput& output) {
  return m_blockchain.getMultisignatureOutput(amount, globalIndex, output);
}

// Valid heights run from 0 to the chain's height less one: with 100 blocks, 99 gives an id and 100
// gives the all-zero hash, which here means "no such block". The lock spans the test and the
// lookup, so the chain cannot shrink between them.
crypto::Hash core::getBlockIdByHeight(uint32_t height) {
  std::lock_guard<Blockchain> guard(m_blockchain);
  if (height < m_blockchain.getCurrentBlockchainHeight()) return m_blockchain.getBlockIdByHeight(height);
  return crypto::Hash{};
}

bool core::getBlockByHash(const crypto::Hash& id, Block& block) { return m_blockchain.getBlockByHash(id, block); }

bool core::getBlockHeight(const crypto::Hash& id, uint32_t& height) { return m_blockchain.getBlockHeight(id, height); }

void core::getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                           std::list<crypto::Hash>& missedIds, bool checkTxPool) {
  m_blockchain.getTransactions(ids, transactions, missedIds, checkTxPool);
}

bool core::getTransactionsWithOutputGlobalIndexes(
    const std::vector<crypto::Hash>& ids, std::list<crypto::Hash>& missedIds,
    std::list<std::pair<Transaction, std::vector<uint32_t>>>& transactions) {
  return m_blockchain.getTransactionsWithOutputGlobalIndexes(ids, missedIds, transactions);
}

bool core::getBackwardBlocksSizes(uint32_t fromHeight, std::vector<size_t>& sizes, size_t count) {
  return m_blockchain.get_backward_blocks_sizes(fromHeight, sizes, count);
}

bool core::getBlockSize(const crypto::Hash& id, size_t& size) { return m_blockchain.getBlockSize(id, size); }

bool core::getAlreadyGeneratedCoins(const crypto::Hash& id, uint64_t& generatedCoins) {
  return m_blockchain.getAlreadyGeneratedCoins(id, generatedCoins);
}

// Reads no chain state: the caller supplies the median, the coins generated so far and the height,
// and may therefore ask about a block that does not exist.
bool core::getBlockReward(size_t medianSize, size_t currentBlockSize, uint64_t alreadyGeneratedCoins, uint64_t fee,
                          uint32_t height, uint64_t& reward, int64_t& emissionChange) {
  return m_currency.getBlockReward(medianSize, currentBlockSize, alreadyGeneratedCoins, fee, height, reward,
                                   emissionChange);
}

bool core::collectOutputKeysByIndexes(const KeyInput& input, std::list<std::pair<crypto::Hash, size_t>>& outputs) {
  return m_blockchain.collectOutputKeysByIndexes(input, outputs);
}

// The result is true whatever the height; no range test is made here, unlike in getBlockTimestamp.
bool core::getBlockDifficulty(uint32_t height, uint64_t& difficulty) {
  difficulty = m_blockchain.block_difficulty(height);
  return true;
}

bool core::getBlockContainingTransaction(const crypto::Hash& transactionId, crypto::Hash& blockId,
                                         uint32_t& height) {
  return m_blockchain.getBlockContainingTransaction(transactionId, blockId, height);
}

// A height at or beyond the chain's height returns false and leaves the timestamp as the caller
// had it.
bool core::getBlockTimestamp(uint32_t height, uint64_t& timestamp) {
  std::lock_guard<Blockchain> guard(m_blockchain);
  if (height >= m_blockchain.getCurrentBlockchainHeight()) return false;
  timestamp = m_blockchain.getBlockTimestamp(height);
  return true;
}

bool core::findMultisignatureOutputSource(const MultisignatureInput& input, crypto::Hash& transactionId,
                                          size_t& outputIndex) {
  return m_blockchain.findMultisignatureOutputSource(input, transactionId, outputIndex);
}

bool core::getGeneratedTransactionsNumber(uint32_t height, uint64_t& count) {
  return m_blockchain.getGeneratedTransactionsNumber(height, count);
}

// Runs the function with pool and chain both held, so it sees one state of the two. The pool is
// locked first, as in addNewTransaction and getBlock; a thread that took the chain first and then
// the pool could deadlock against these.
std::error_code core::executeLocked(const std::function<std::error_code()>& f) {
  std::lock_guard<TransactionPool> poolGuard(m_mempool);
  std::lock_guard<Blockchain> chainGuard(m_blockchain);
  return f();  // an empty function throws std::bad_function_call; the guards release both locks
}

bool core::registerQueue(Blockchain::BlockchainMessageQueue& queue) { return m_blockchain.addMessageQueue(queue); }
bool core::unregisterQueue(Blockchain::BlockchainMessageQueue& queue) {
  return m_blockchain.removeMessageQueue(queue);
}

uint32_t core::getCurrentBlockchainHeight() { return m_blockchain.getCurrentBlockchainHeight(); }
uint64_t core::alreadyGeneratedCoinsAt(uint32_t height) { return m_blockchain.alreadyGeneratedCoinsAt(height); }
uint64_t core::depositAmountAtHeight(uint32_t height) { return m_blockchain.depositAmountAtHeight(height); }
uint64_t core::difficultyAtHeight(uint32_t height) { return m_blockchain.difficultyAtHeight(height); }
uint64_t core::fullDepositAmount() { return m_blockchain.fullDepositAmount(); }
std::vector<PoolTransactionRecord> core::getPoolTransactionDetails() { return m_mempool.getTransactionDetails(); }
uint64_t core::getDifficultyForNextBlock() { return m_blockchain.getDifficultyForNextBlock(); }
size_t core::getAlternativeBlocksCount() { return m_blockchain.getAlternativeBlocksCount(); }
uint64_t core::getTotalTransactions() { return m_blockchain.getTotalTransactions(); }
bool core::getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks) {
  return m_blockchain.getBlocksByHeight(startHeight, count, blocks);
}
uint64_t core::getPoolTransactionsCount() { return m_mempool.getTransactionsCount(); }
bool core::isKeyImageSpent(const crypto::KeyImage& keyImage) { return m_blockchain.isKeyImageSpent(keyImage); }
void core::printBlockchain(uint32_t startHeight, uint32_t endHeight) {
  m_blockchain.printBlockchain(startHeight, endHeight);
}
std::string core::printPool(bool shortFormat) { return m_mempool.print(shortFormat); }
bool core::rollbackToHeight(uint32_t height) { return m_blockchain.rollbackToHeight(height); }

// ---------------------------------------------------------------------------
// Observers, statistics, idle step, mining control.

void core::blockchainUpdated() { m_observers.notify(&ICoreObserver::blockchainUpdated); }
// Observers get the same notice for a removal as handleIncomingTransaction sends for an addition,
// so they have to look at the pool to learn which it was.
void core::txDeletedFromPool() { m_observers.notify(&ICoreObserver::poolUpdated); }

// Each figure comes from its own call with no lock over them all, so a block arriving in between
// can leave the height and the top id describing different moments.
bool core::getStatInfo(CoreStatInfo& info) {
  info.mining_speed = m_miner->getSpeed();
  info.alternative_blocks = m_blockchain.getAlternativeBlocksCount();
  info.blockchain_height = m_blockchain.getCurrentBlockchainHeight();
  info.tx_pool_size = m_mempool.getTransactionsCount();
  info.top_block_id_str = common::podToHex(m_blockchain.getTailId());
  return true;
}

const char DAEMON_STOP_NOTE[] =
    "\"exit\", Ctrl-C, SIGTERM and SIGHUP stop the daemon and save its progress; a daemon killed otherwise keeps "
    "its blocks but loses its transaction pool and peer lists.";

bool core::onIdle() {
  // The exchange sets the flag and returns its old value in one step, so the banner is shown once
  // even if two threads arrive here together.
  if (!m_starterMessageShown.exchange(true)) {
    const std::string stars(70, '*');
    logger(INFO, MAGENTA) << stars;
    logger(INFO, BRIGHT_YELLOW) << "The daemon will continue synchronizing with the network.";
    logger(INFO, BRIGHT_YELLOW) << "If this is a new installation it may take up to several hours.";
    logger(INFO, BRIGHT_YELLOW) << "You can set the level of process detailization through \"set_log <level>\" "
                                   "command*, where <level> is between 0 (no details) and 4 (very verbose).";
    logger(INFO, BRIGHT_YELLOW) << "Use \"help\" command to see the list of available commands.";
    logger(INFO, RED) << "Note: " << DAEMON_STOP_NOTE;
    logger(INFO, MAGENTA) << stars;
  }
  m_miner->onIdle();
  m_mempool.onIdle();
  return true;
}

void core::pauseMining() { m_miner->pause(); }

// The miner is told of the chain's change before it resumes, so that it does not start again on
// the block it was paused on. It is the counterpart of pauseMining around a block's intake.
void core::updateBlockTemplateAndResumeMining() {
  m_miner->onBlockchainUpdate();
  m_miner->resume();
}

void core::onSynchronized() { m_miner->onSynchronized(); }

// Gives the smaller of the currency's fixed limit and what the chain accepts at present. With a
// currency limit of 1000000 and a chain limit of 200000, a transaction of 300000 bytes is refused
// but its sender is held blameless, since the chain's limit alone stopped it; one of 1200000 bytes
// breaks both and the sender is to blame.
uint64_t core::outsideBlobLimit(uint64_t currencyLimit) {
  return std::min(currencyLimit, m_blockchain.currentBlockSizeLimit());
}

// ---------------------------------------------------------------------------
// Transaction intake.

bool core::handleIncomingTransactionBlob(const BinaryArray& transactionBlob, TxVerificationResult& result,
                                         bool keptByBlock) {
  // The flags start afresh, so a result object used for an earlier transaction brings no old
  // verdict along.
  result = TxVerificationResult();
  // A parsed transaction costs many times its blob; one that cannot fit a
  // block is not worth parsing.
  if (transactionBlob.size() > outsideBlobLimit(m_currency.transactionBlobSizeLimit())) {
    logger(INFO, RED) << "- Core - " << "WRONG TRANSACTION BLOB, too big size " << transactionBlob.size()
                      << "<< Core << " << ", rejected";
    result.verificationFailed = true;
    // Within the currency's limit, only this chain's block size refuses it.
    result.senderBlameless = transactionBlob.size() <= m_currency.transactionBlobSizeLimit();
    return false;
  }

  Transaction transaction;
  crypto::Hash transactionId{};
  crypto::Hash prefixHash{};
  if (!parseTransactionBlob(transactionBlob, transaction, transactionId, prefixHash)) {
    logger(INFO, RED) << "- Core - " << "WRONG TRANSACTION BLOB, Failed to parse, rejected";
    result.verificationFailed = true;
    return false;
  }

  crypto::Hash blockId{};
  uint32_t height = 0;
  // A transaction already in a block is judged at that block's height; a new one is judged at the
  // chain's height, which is the index the next block will have. The height matters because
  // deposit interest in the amount check depends on it.
  if (!getBlockContainingTransaction(transactionId, blockId, height)) {
    height = getCurrentBlockchainHeight();
  }
  return handleIncomingTransaction(transaction, transactionId, transactionBlob.size(), result, keptByBlock, height);
}

// Joins the checks that need no pool to the insertion itself. The result is not reset here, and
// its failure flags are read after the insertion, so the caller must pass a fresh one, as addChain
// does for each transaction.
bool core::handleIncomingTransaction(const Transaction& transaction, const crypto::Hash& transactionId,
                                     size_t blobSize, TxVerificationResult& result, bool keptByBlock,
                                     uint32_t height) {
  if (!checkTransactionSemantic(transaction, keptByBlock, height, result.senderBlameless)) {
    logger(INFO, RED) << "- Core - " << "WRONG TRANSACTION BLOB, Failed to check tx " << transactionId
                      << " semantic, rejected";
    result.verificationFailed = true;
    return false;
  }

  // True here also covers a transaction that was already in the chain or the pool; it does not by
  // itself mean that something was added.
  const bool added = addNewTransaction(transaction, transactionId, blobSize, result, keptByBlock, height);
  if (result.verificationFailed) {
    logger(ERROR) << "- Core - " << "Transaction verification failed: " << transactionId;
  } else if (result.verificationImpossible) {
    logger(ERROR) << "- Core - " << "Transaction verification impossible: " << transactionId;
  }
  // Tested instead of the return value, so a transaction known before causes no notice. It is not
  // noted as brought by a block either, which matters later: a transaction that entered the pool
  // on its own stays there when a block naming it is refused.
  if (result.addedToPool) {
    logger(DEBUG) << "- Core - " << "tx added: " << transactionId;
    if (keptByBlock) noteBlockTransaction(transactionId);
    m_observers.notify(&ICoreObserver::poolUpdated);
  }
  return added;
}

// The first broken rule ends the check. The blame flag is cleared at the start and can be raised
// at one place, the amount check, so every other refusal counts against the sender.
bool core::checkTransactionSemantic(const Transaction& transaction, bool /*keptByBlock*/, uint32_t height,
                                    bool& senderBlameless) {
  senderBlameless = false;
  // Wrapped in a lambda so that the hash is computed when a refusal is logged and costs nothing
  // for a transaction that passes.
  const auto id = [&transaction]() { return getObjectHash(transaction); };
  if (transaction.vin.empty()) {
    logger(ERROR) << "<< Core << " << "tx with empty inputs, rejected for tx id= " << id();
    return false;
  }
  if (!hasOnlySupportedInputTypes(transaction)) {
    logger(ERROR) << "<< Core << " << "unsupported input types for tx id= " << id();
    return false;
  }
  std::string error;
  if (!validateOutputs(transaction, &error)) {
    logger(ERROR) << "<< Core << " << "tx with invalid outputs, rejected for tx id= " << id() << "<< Core << "
                  << ": " << error;
    return false;
  }
  // The deposit rules need no chain state either. A transaction that breaks
  // them can never be mined, and one brought with a block would otherwise
  // skip the pool's output check and poison every block template.
  if (!m_blockchain.checkTransactionOutputs(transaction)) {
    logger(ERROR) << "<< Core << " << "tx with invalid outputs, rejected for tx id= " << id();
    return false;
  }
  // Has to come before the sums below. Unsigned 64-bit addition wraps, so two huge outputs could
  // add up to a tiny total and pass the comparison with the inputs.
  if (!amountsDoNotOverflow(transaction)) {
    logger(ERROR) << "<< Core << " << "tx have money overflow, rejected for tx id= " << id();
    return false;
  }
  // Inputs count with the interest their deposits earn at this height. Inputs of 100 with interest
  // of 5 give 105: outputs of 103 pass and leave 2, outputs of 106 are refused. As that
  // transaction carries interest, its sender may have judged it at another height and is not
  // blamed; with no interest the same shortfall is the sender's fault.
  const uint64_t inputs = m_currency.inputAmountWithInterest(transaction, height);
  const uint64_t outputs = totalOutputAmount(transaction);
  if (inputs < outputs) {
    logger(ERROR) << "<< Core << " << "tx with wrong amounts: ins " << inputs << ", outs " << outputs
                  << ", rejected for tx id= " << id();
    // A deposit's interest depends on the chain's height.
    senderBlameless = m_currency.totalInputInterest(transaction, height) != 0;
    return false;
  }
  // A key image marks one spent output, so the same image twice in a transaction would count one
  // output's money twice. This compares the inputs with each other, not with the chain.
  if (!checkKeyImagesUnique(transaction)) {
    logger(ERROR) << "<< Core << " << "tx has a few inputs with identical keyimages";
    return false;
  }
  // Multisignature inputs have no key image; they name their output by amount and index, so
  // repeats among them need this test of their own.
  if (!hasUniqueMultisignatureInputs(transaction)) {
    logger(ERROR) << "<< Core << " << "tx has a few multisignature inputs with identical output indexes";
    return false;
  }
  return true;
}

// Both locks are held from the lookups to the insertion; otherwise a block could take the
// transaction into the chain after the first test, and the pool would then accept one already
// mined. A transaction known already returns true with the result left as it came.
bool core::addNewTransaction(const Transaction& transaction, const crypto::Hash& transactionId, size_t blobSize,
                             TxVerificationResult& result, bool keptByBlock, uint32_t height) {
  std::lock_guard<TransactionPool> poolGuard(m_mempool);
  std::lock_guard<Blockchain> chainGuard(m_blockchain);
  if (m_blockchain.haveTransaction(transactionId)) {
    logger(TRACE) << "<< Core << " << "tx " << transactionId << " is already in blockchain";
    return true;
  }
  if (m_mempool.contains(transactionId)) {
    logger(TRACE) << "<< Core << " << "tx " << transactionId << " is already in transaction pool";
    return true;
  }
  return m_mempool.addTransaction(transaction, transactionId, blobSize, result, keptByBlock, height);
}

// Called once the pool has accepted the transaction. The set answers whether an id is pending,
// while the queue keeps the order of arrival for eviction; an id already in the set is not queued
// a second time.
void core::noteBlockTransaction(const crypto::Hash& id) {
  std::lock_guard<std::mutex> guard(m_blockTransactionsLock);
  if (!m_blockTransactions.insert(id).second) return;
  m_blockTransactionsOrder.push_back(id);
  // With the queue at its bound, the next id pushes out the oldest, which settleBlockTransactions
  // then no longer recognises. The queue can still hold ids already settled, since settling clears
  // the set alone; erasing an id that is absent does nothing.
  while (m_blockTransactionsOrder.size() > MAX_PENDING_BLOCK_TRANSACTIONS) {
    m_blockTransactions.erase(m_blockTransactionsOrder.front());
    m_blockTransactionsOrder.pop_front();
  }
}

// A refused or orphaned block's transactions that came in with it skipped
// the pool's checks; they go. Any other verdict keeps them as the chain left
// them (taken into the main chain, or waiting for a side branch).
void core::settleBlockTransactions(const Block& block, const BlockVerificationContext& result) {
  const bool refused = result.verificationFailed || result.markedAsOrphaned;
  std::vector<crypto::Hash> toRemove;
  {
    // The lock covers the bookkeeping and ends with this scope, before the pool is called, so it
    // is never held while waiting for the pool's lock.
    std::lock_guard<std::mutex> guard(m_blockTransactionsLock);
    if (m_blockTransactions.empty()) return;
    for (const crypto::Hash& id : block.tx_hashes) {
      // The erase stands first so that it happens under any verdict. Take a block naming A, B and
      // C where A and B came in with it and C was in the pool before: a refusal gathers A and B
      // and leaves C alone, while an acceptance merely forgets A and B.
      if (m_blockTransactions.erase(id) != 0 && refused) toRemove.push_back(id);
    }
  }
  for (const crypto::Hash& id : toRemove) {
    if (m_mempool.removeKeptByBlockTransaction(id)) {
      logger(DEBUG) << "- Core - " << "tx " << id << " left the pool with its refused block";
    }
  }
}

// ---------------------------------------------------------------------------
// Block intake.

bool core::handleIncomingBlockBlob(const BinaryArray& blockBlob, BlockVerificationContext& result, bool controlMiner,
                                   bool relayBlock) {
  // The size is tested before parsing, as for transactions. The blob holds the block with the
  // hashes of its transactions, not the transactions themselves.
  if (blockBlob.size() > outsideBlobLimit(m_currency.blockBlobSizeLimit())) {
    logger(INFO, RED) << "- Core - " << "WRONG BLOCK BLOB, too big size " << blockBlob.size() << "<< Core << "
                      << ", rejected";
    result.verificationFailed = true;
    return false;
  }
  Block block;
  if (!fromBinaryArray(block, blockBlob)) {
    logger(INFO, RED) << "- Core - " << "Failed to parse and validate new block";
    result.verificationFailed = true;
    return false;
  }
  return handleIncomingBlock(block, result, controlMiner, relayBlock);
}

// The return value does not tell whether the block was accepted; that stands in the result. A
// refused block, a side-branch block and a block not to be relayed all return true, and false
// means that an added block could not be put together for relay.
bool core::handleIncomingBlock(const Block& block, BlockVerificationContext& result, bool controlMiner,
                               bool relayBlock) {
  // Mining pauses while the tip may change. The matching resume below runs whatever the verdict,
  // so a refused block does not leave the miner paused.
  if (controlMiner) pauseMining();
  m_blockchain.addNewBlock(block, result);
  if (controlMiner) updateBlockTemplateAndResumeMining();
  // Needs the verdict, so it follows addNewBlock; it also comes before the early return, so that
  // blocks which are not relayed are settled as well.
  settleBlockTransactions(block, result);

  if (!relayBlock || !result.addedToMainChain) return true;

  std::list<Transaction> transactions;
  std::list<crypto::Hash> missed;
  m_blockchain.getChainTransactions(block.tx_hashes, transactions, missed);
  // No chain lock has been held since the block was added, so another block may have caused a
  // switch of branches. If transactions are missing and a different block now stands at this
  // block's height, it has left the main chain and there is nothing to relay. If the block is
  // still in place, the missing transactions are a real inconsistency, reported below.
  if (!missed.empty() && getBlockIdByHeight(cn::getBlockHeight(block)) != getBlockHash(block)) {
    logger(INFO, RED) << "- Core - "
                      << "Block added, but it seems that reorganize just happened after that, do not relay this block";
    return true;
  }
  if (transactions.size() != block.tx_hashes.size() || !missed.empty()) {
    logger(ERROR, BRIGHT_RED) << "- Core - " << "can't find some transactions in found block:" << getBlockHash(block)
                              << "- Core - " << " txs.size()=" << transactions.size() << "- Core - "
                              << ", b.transactionHashes.size()=" << block.tx_hashes.size() << "- Core - "
                              << ", missed_txs.size()" << missed.size();
    return false;
  }

  // Built after the block was added, so the height sent along already counts it. The transactions
  // travel in full beside the block, since the block itself has just their hashes.
  NOTIFY_NEW_BLOCK::request request;
  request.current_blockchain_height = getCurrentBlockchainHeight();
  request.hop = 0;
  BinaryArray blockBlob;
  if (!toBinaryArray(block, blockBlob)) {
    logger(ERROR, BRIGHT_RED) << "<< Core << " << "failed to serialize block";
    return false;
  }
  request.b.block = asString(blockBlob);
  for (const Transaction& transaction : transactions) {
    request.b.txs.push_back(asString(toBinaryArray(transaction)));
  }
  m_protocol->relay_block(request);
  return true;
}

// Goes through the same intake as a block from outside, with the miner paused and resumed and the
// block relayed. A valid block that lands on a side branch returns false without the failure
// message.
bool core::handle_mined_block(Block& block) {
  BlockVerificationContext result;
  handleIncomingBlock(block, result, true, true);
  if (result.verificationFailed) {
    logger(ERROR) << "<< Core << " << "mined block failed verification";
  }
  return result.addedToMainChain;
}

// ---------------------------------------------------------------------------
// Block templates.

bool core::get_block_template(Block& block, const AccountPublicAddress& minerAddress, uint64_t& difficulty,
                              uint32_t& height, const BinaryArray& extraNonce) {
  uint64_t medianSize = 0;
  uint64_t alreadyGeneratedCoins = 0;
  {
    // Height, difficulty, tail, size limit and coins are read under one lock, so they describe the
    // same tip. The scope ends before the pool is asked for transactions: locking the pool with
    // the chain held would reverse the order used elsewhere.
    std::lock_guard<Blockchain> guard(m_blockchain);
    // The chain's height is its number of blocks, and so the index of the block being built.
    height = m_blockchain.getCurrentBlockchainHeight();
    difficulty = m_blockchain.getDifficultyForNextBlock();
    // Zero is the sign that no difficulty could be computed; a template with it would be useless.
    if (difficulty == 0) {
      logger(ERROR, BRIGHT_RED) << "<< Core << " << "difficulty overhead.";
      return false;
    }

    block = Block();
    block.major_version = m_blockchain.getBlockMajorVersionForHeight(height);
    // The largest 32-bit value stands for an upgrade without a fixed height. A version 1 block
    // gets minor version 1 while the height of version 2 is unfixed, and 0 once it is set to, say,
    // 50000; version 2 looks at version 3 in the same way.
    const uint32_t unfixed = std::numeric_limits<uint32_t>::max();
    if (block.major_version == 1) {
      block.minor_version = m_currency.upgradeHeight(2) == unfixed ? 1 : 0;
    } else if (block.major_version == 2) {
      block.minor_version = m_currency.upgradeHeight(3) == unfixed ? 1 : 0;
    } else {
      block.minor_version = 0;
    }
    block.prev_id = m_blockchain.getTailId();
    block.timestamp = m_timeProvider->now();

    // A timestamp below the median of the last blocks would fail the chain's
    // own check.
    const uint64_t window = m_currency.timestampMedianWindow();
    // With fewer blocks than the window the clock's time stands alone. Otherwise the last blocks
    // are gathered: a window of 60 at height 100 reads heights 40 to 99. If their median is 1000
    // and the clock says 990, the block gets 1000.
    if (height >= window) {
      std::vector<uint64_t> timestamps;
      for (uint64_t h = height - window; h < height; ++h) {
        timestamps.push_back(m_blockchain.getBlockTimestamp(static_cast<uint32_t>(h)));
      }
      block.timestamp = std::max(block.timestamp, medianOf(std::move(timestamps)));
    }
    // The limit is taken as twice the median, so a limit of 200000 gives a median of 100000. Both
    // the pool's selection and the miner's reward use this figure.
    medianSize = m_blockchain.currentBlockSizeLimit() / 2;
    alreadyGeneratedCoins = m_blockchain.coinsInCirculation();
  }

  // A separate ceiling that depends on the height; the pool gets it together with the median and
  // reports back the total size and fee of the transactions it chose.
  const uint64_t maxCumulativeSize = m_currency.maxBlockSizeAt(height);
  size_t transactionsSize = 0;
  uint64_t fee = 0;
  if (!m_mempool.fillBlockTemplate(block, medianSize, maxCumulativeSize, alreadyGeneratedCoins, transactionsSize,
                                   fee)) {
    return false;
  }

  // The reward depends on the block's size, which includes the miner
  // transaction itself: rebuild it for the size it came out at, and pad its
  // extra when it comes out smaller than the size its reward was taken for.
  if (!m_currency.constructMinerTx(height, medianSize, alreadyGeneratedCoins, transactionsSize, fee, minerAddress,
                                   block.miner_tx, extraNonce, MINER_TX_MAX_OUTPUTS)) {
    logger(ERROR, BRIGHT_RED) << "<< Core << " << "Failed to construct miner tx, first chance";
    return false;
  }
  // The target size for the whole block, first taken from a miner transaction whose reward ignored
  // its own size. With 1000 bytes of transactions and a first miner transaction of 80, the target
  // is 1080.
  size_t cumulativeSize = transactionsSize + serializedSize(block.miner_tx);
  size_t tries = 0;
  // Each round builds the miner transaction with the reward for the target size and compares what
  // comes out. A break means that size and reward agree; a round that falls through or continues
  // has moved on to another try.
  for (; tries < TEMPLATE_SIZE_TRIES; ++tries) {
    if (!m_currency.constructMinerTx(height, medianSize, alreadyGeneratedCoins, cumulativeSize, fee, minerAddress,
                                     block.miner_tx, extraNonce, MINER_TX_MAX_OUTPUTS)) {
      logger(ERROR, BRIGHT_RED) << "<< Core << " << "Failed to construct miner tx, second chance";
      return false;
    }
    const size_t coinbaseSize = serializedSize(block.miner_tx);
    // Came out larger than the reward allowed for, and nothing can be cut away, so the larger size
    // becomes the target. With a target of 1080 and a miner transaction of 82 bytes, the next
    // round computes the reward for 1082.
    if (coinbaseSize > cumulativeSize - transactionsSize) {
      cumulativeSize = transactionsSize + coinbaseSize;
      continue;
    }
    if (coinbaseSize == cumulativeSize - transactionsSize) break;

    // Came out smaller, so zero bytes fill the gap: 77 bytes against the 80 allowed for give a
    // delta of 3. The reward stays as computed, because the total returns to the size it was taken
    // for.
    const size_t delta = cumulativeSize - transactionsSize - coinbaseSize;
    block.miner_tx.extra.insert(block.miner_tx.extra.end(), delta, 0);
    if (transactionsSize + serializedSize(block.miner_tx) == cumulativeSize) break;

    // The extra's length prefix grew by one byte.
    if (cumulativeSize + 1 != transactionsSize + serializedSize(block.miner_tx)) {
      logger(ERROR, BRIGHT_RED) << "<< Core << " << "unexpected case: cumulative_size=" << cumulativeSize
                                << " + 1 is not equal txs_cumulative_size=" << transactionsSize
                                << " + get_object_blobsize(b.baseTransaction)=" << serializedSize(block.miner_tx);
      return false;
    }
    // One byte fewer makes up for the longer prefix, unless it also shortens the prefix again.
    // Suppose the prefix needs a second byte from a length of 128 on. An extra of 126 padded by 3
    // is 129 long; cut to 128 it keeps both prefix bytes and fits exactly. An extra of 123 padded
    // by 5 is 128 long; cut to 127 it loses a prefix byte too and ends one short.
    block.miner_tx.extra.pop_back();
    if (transactionsSize + serializedSize(block.miner_tx) == cumulativeSize) {
      logger(DEBUG, BRIGHT_GREEN) << "Setting extra for block: " << block.miner_tx.extra.size() << "<< Core << "
                                  << ", try_count=" << tries;
      break;
    }
    logger(TRACE, BRIGHT_RED) << "Miner tx creation have no luck with delta_extra size = " << delta << " and "
                              << delta - 1;
    // Neither padding reaches the target, so the next round aims at another one: with a delta of
    // 5, a target of 1080 becomes 1084.
    cumulativeSize += delta - 1;
  }
  // Each break leaves the counter below the bound, so equality means that no round succeeded.
  if (tries == TEMPLATE_SIZE_TRIES) {
    logger(ERROR, BRIGHT_RED) << "Failed to create_block_template with " << TEMPLATE_SIZE_TRIES << " tries";
    return false;
  }
  // Guards the rule the loop works for: the size the reward was computed from is the size of the
  // finished transactions, padding included. A mismatch would give the block a reward that belongs
  // to another size.
  if (cumulativeSize != transactionsSize + serializedSize(block.miner_tx)) {
    logger(ERROR, BRIGHT_RED) << "<< Core << " << "unexpected case: cumulative_size=" << cumulativeSize
                              << " is not equal txs_cumulative_size=" << transactionsSize
                              << " + get_object_blobsize(b.baseTransaction)=" << serializedSize(block.miner_tx);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Chain synchronisation queries.

bool core::locateQueryStart(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                            uint32_t& fullOffset) {
  // The caller holds the chain's lock. An empty list is refused first, because the next test reads
  // its last element.
  if (knownIds.empty()) {
    logger(ERROR, BRIGHT_RED) << "<< Core << " << "knownBlockIds is empty";
    return false;
  }
  // The list must end with the first block's id, which guarantees at least one block in common
  // with this chain. The height is tested before block 0 is looked up, as an empty chain has none.
  if (m_blockchain.getCurrentBlockchainHeight() == 0 || knownIds.back() != m_blockchain.getBlockIdByHeight(0)) {
    logger(ERROR, BRIGHT_RED) << "<< Core << " << "knownBlockIds doesn't end with genesis block hash: "
                              << knownIds.back();
    return false;
  }
  startHeight = m_blockchain.findChainContinuationStart(knownIds);
  // Where no height is found for the timestamp, full blocks begin at the start height itself,
  // which leaves the range of bare ids empty.
  if (!m_blockchain.firstHeightAtOrAfterTimestamp(timestamp, startHeight, fullOffset)) {
    fullOffset = startHeight;
  }
  return true;
}

// Shared by the full and the lite query, which differ in the entry type and in how an entry is
// filled. A null block passed to the filler asks for an entry with the id alone.
template <typename Entry, typename Fill>
bool core::queryBlocksImpl(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                           uint32_t& currentHeight, uint32_t& fullOffset, std::vector<Entry>& entries,
                           Fill fillEntry) {
  // Held to the end, so that the heights returned and the blocks read belong to one state of the
  // chain.
  std::lock_guard<Blockchain> guard(m_blockchain);
  const uint32_t current = m_blockchain.getCurrentBlockchainHeight();
  uint32_t start = 0;
  uint32_t offset = 0;
  if (!locateQueryStart(knownIds, timestamp, start, offset)) return false;
  // The outputs are written after the start has been located, so a failed query leaves the
  // caller's values alone; queryBlocksLite relies on this to keep the ones it set.
  currentHeight = current;
  startHeight = start;
  fullOffset = offset;

  // The vector may arrive with entries in it, so the bounds below count from here.
  const size_t firstEntry = entries.size();
  std::list<Transaction> noTransactions;
  if (start < offset) {
    // From the common block up to the offset ids are enough. With start 100 and offset 5100 this
    // appends 5000 ids; with offset 15100 the gap of 15000 is cut to 10000.
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(offset - start, QUERY_BLOCKS_MAX_ENTRIES));
    for (const crypto::Hash& id : m_blockchain.getBlockIds(start, count)) {
      Entry entry;
      fillEntry(entry, id, nullptr, noTransactions);
      entries.push_back(std::move(entry));
    }
  }

  // After 5000 ids, 5000 entries remain and the limit for full blocks brings that to 128. After
  // 9950 ids just 50 blocks follow, and after 10000 none do: the query ends before the offset,
  // with the offset still reported to the caller.
  const size_t blocksLeft = std::min(QUERY_BLOCKS_MAX_ENTRIES - (entries.size() - firstEntry), QUERY_BLOCKS_MAX_FULL);
  if (blocksLeft == 0) return true;
  std::vector<Block> blocks;
  m_blockchain.getBlocksByHeight(offset, static_cast<uint32_t>(blocksLeft), blocks);
  for (const Block& block : blocks) {
    Entry entry;
    // Block timestamps need not rise with height, so a block beyond the offset can still be older
    // than the asked time; it is then sent as an id alone.
    if (block.timestamp < timestamp) {
      fillEntry(entry, getBlockHash(block), nullptr, noTransactions);
    } else {
      std::list<Transaction> transactions;
      std::list<crypto::Hash> missed;
      m_blockchain.getChainTransactions(block.tx_hashes, transactions, missed);
      fillEntry(entry, getBlockHash(block), &block, transactions);
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool core::queryBlocks(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                       uint32_t& currentHeight, uint32_t& fullOffset, std::vector<BlockFullEntry>& entries) {
  return queryBlocksImpl(knownIds, timestamp, startHeight, currentHeight, fullOffset, entries,
                         [](BlockFullEntry& entry, const crypto::Hash& id, const Block* block,
                            std::list<Transaction>& transactions) {
                           // The id is set before the null test, so an entry without a block still
                           // says which block it stands for.
                           entry.block_id = id;
                           if (block == nullptr) return;
                           entry.block = asString(toBinaryArray(*block));
                           for (const Transaction& transaction : transactions) {
                             entry.txs.push_back(asString(toBinaryArray(transaction)));
                           }
                         });
}

bool core::queryBlocksLite(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                           uint32_t& currentHeight, uint32_t& fullOffset, std::vector<BlockShortEntry>& entries) {
  // Taken a second time in queryBlocksImpl on the same thread, so the chain's lock has to allow
  // nesting. Holding it here keeps the height read below in step with the query.
  std::lock_guard<Blockchain> guard(m_blockchain);
  currentHeight = m_blockchain.getCurrentBlockchainHeight();
  // These defaults are what the caller sees if the query fails, beside the current height; on
  // success they are overwritten.
  startHeight = 0;
  fullOffset = 0;
  return queryBlocksImpl(knownIds, timestamp, startHeight, currentHeight, fullOffset, entries,
                         [](BlockShortEntry& entry, const crypto::Hash& id, const Block* block,
                            std::list<Transaction>& transactions) {
                           entry.blockId = id;
                           if (block == nullptr) return;
                           entry.block = asString(toBinaryArray(*block));
                           // The loop variable is not const because prefixInfoOf moves the prefix
                           // out of each transaction; the list is local to one block and is not
                           // used again.
                           for (Transaction& transaction : transactions) {
                             entry.txPrefixes.push_back(prefixInfoOf(std::move(transaction)));
                           }
                         });
}

// Blocks are taken in the order given, so a parent has to precede its child. The first failure
// ends the work and the count so far is returned: if the third of five blocks fails, the result is
// 2 and the last two are not tried. A block counts when it is neither orphaned nor refused, even
// if it joins a side branch.
uint32_t core::addChain(const std::vector<const IBlock*>& chain) {
  uint32_t added = 0;
  for (const IBlock* entry : chain) {
    const Block& block = entry->getBlock();
    // Read from the block itself, not from the chain, so that deposit interest is judged at the
    // height where the transactions are to be mined.
    const uint32_t height = cn::getBlockHeight(block);
    for (size_t i = 0; i < entry->getTransactionCount(); ++i) {
      const Transaction& transaction = entry->getTransaction(i);
      crypto::Hash id{};
      size_t size = 0;
      // If hashing fails, the transaction goes on with an all-zero id and the largest possible
      // size, so that it cannot pass for a small one.
      if (!getObjectHash(transaction, id, size)) {
        id = crypto::Hash{};
        size = std::numeric_limits<size_t>::max();
      }
      TxVerificationResult result;
      // Marked as brought by a block, so the id is noted for the settling after the verdict. A
      // transaction already known counts as handled.
      if (!handleIncomingTransaction(transaction, id, size, result, true, height)) {
        logger(ERROR, BRIGHT_RED) << "<< Core << " << "core::addChain() failed to handle transaction " << id
                                  << " from block " << added << "/" << chain.size();
        return added;
      }
    }
    BlockVerificationContext result;
    m_blockchain.addNewBlock(block, result);
    // Comes before the test for failure, since that test returns and the transactions of a refused
    // block would otherwise stay in the pool.
    settleBlockTransactions(block, result);
    if (result.markedAsOrphaned || result.verificationFailed) {
      logger(ERROR, BRIGHT_RED) << "- Core - " << "core::addChain() failed to handle incoming block "
                                << getBlockHash(block) << ", " << added << "/" << chain.size();
      return added;
    }
    ++added;
  }
  return added;
}

// ---------------------------------------------------------------------------
// Pool and explorer queries.

std::vector<Transaction> core::getPoolTransactions() {
  std::list<Transaction> transactions;
  m_mempool.getTransactions(transactions);
  return std::vector<Transaction>(std::make_move_iterator(transactions.begin()),
                                  std::make_move_iterator(transactions.end()));
}

void core::getPoolDifference(const std::vector<crypto::Hash>& knownIds, std::vector<Transaction>& added,
                             std::vector<crypto::Hash>& deletedIds) {
  // Held over the comparison and the fetching, so a transaction reported as added cannot leave the
  // pool before it is copied.
  auto guard = m_mempool.uniqueLock();
  std::vector<crypto::Hash> addedIds;
  m_mempool.getDifference(knownIds, addedIds, deletedIds);
  for (const crypto::Hash& id : addedIds) {
    Transaction transaction;
    if (m_mempool.getTransaction(id, transaction)) added.push_back(std::move(transaction));
  }
}

bool core::getPoolChanges(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                          std::vector<Transaction>& added, std::vector<crypto::Hash>& deletedIds) {
  getPoolDifference(knownIds, added, deletedIds);
  // True while the caller's tail is still the chain's. The pool difference is filled in either
  // case; false tells the caller that its view of the chain is out of date as well.
  return tailId == m_blockchain.getTailId();
}

bool core::getPoolChangesLite(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                              std::vector<TransactionPrefixInfo>& added, std::vector<crypto::Hash>& deletedIds) {
  std::vector<Transaction> transactions;
  const bool current = getPoolChanges(tailId, knownIds, transactions, deletedIds);
  for (Transaction& transaction : transactions) added.push_back(prefixInfoOf(std::move(transaction)));
  return current;
}

bool core::getPoolTransactionsByTimestamp(uint64_t begin, uint64_t end, uint32_t limit,
                                          std::vector<Transaction>& transactions, uint64_t& totalCount) {
  std::vector<crypto::Hash> ids;
  if (!m_mempool.getTransactionIdsByTimestamp(begin, end, limit, ids, totalCount)) return false;
  std::list<Transaction> found;
  std::list<crypto::Hash> missed;
  // Looks in the chain as well as the pool, because a transaction may have been mined since its id
  // was read. If one is found in neither place, the query fails without touching the caller's
  // list.
  getTransactions(ids, found, missed, true);
  if (!missed.empty()) return false;
  transactions.insert(transactions.end(), found.begin(), found.end());
  return true;
}

bool core::getBlocksByTimestamp(uint64_t begin, uint64_t end, uint32_t limit, std::vector<Block>& blocks,
                                uint32_t& totalCount) {
  std::vector<crypto::Hash> ids;
  // The blocks are fetched only if the search for ids succeeded, so a failed search appends
  // nothing.
  return m_blockchain.getBlockIdsByTimestamp(begin, end, limit, ids, totalCount) && appendBlocks(ids, blocks);
}

// Stops at the first id without a block; those appended before it stay in the vector, so on false
// the caller must not take its contents as complete.
bool core::appendBlocks(const std::vector<crypto::Hash>& ids, std::vector<Block>& blocks) {
  for (const crypto::Hash& id : ids) {
    Block block;
    if (!getBlockByHash(id, block)) return false;
    blocks.push_back(std::move(block));
  }
  return true;
}

bool core::getOrphanBlocksByHeight(uint32_t height, std::vector<Block>& blocks) {
  std::vector<crypto::Hash> ids;
  return m_blockchain.getOrphanBlockIdsByHeight(height, ids) && appendBlocks(ids, blocks);
}

bool core::getTransactionsByPaymentId(const crypto::Hash& paymentId, std::vector<Transaction>& transactions) {
  std::vector<crypto::Hash> ids;
  // Chain and pool ids are gathered in one vector, so mined and waiting transactions are fetched
  // together below.
  m_blockchain.getTransactionIdsByPaymentId(paymentId, ids);
  m_mempool.getTransactionIdsByPaymentId(paymentId, ids);
  // A payment id that nobody used is an answer, not an error: true, with nothing appended.
  if (ids.empty()) return true;
  std::list<Transaction> found;
  std::list<crypto::Hash> missed;
  getTransactions(ids, found, missed, true);
  if (!missed.empty()) return false;
  transactions.insert(transactions.end(), found.begin(), found.end());
  return true;
}

std::unique_ptr<IBlock> core::getBlock(const crypto::Hash& id) {
  // Both locks last for the whole call, so a transaction moving between pool and chain cannot be
  // missed in both.
  std::lock_guard<TransactionPool> poolGuard(m_mempool);
  std::lock_guard<Blockchain> chainGuard(m_blockchain);
  auto result = std::make_unique<BlockWithTransactions>();
  if (!m_blockchain.getBlockByHash(id, result->block)) {
    logger(DEBUG) << "<< Core << " << "Can't find block: " << id;
    return nullptr;
  }
  std::vector<crypto::Hash> missed;
  m_blockchain.getChainTransactions(result->block.tx_hashes, result->transactions, missed);
  if (!missed.empty()) {
    // Transactions not in the chain can still wait in the pool, as those of a side-branch block
    // do. If one is in neither place the result is null, so a caller never gets a block with a
    // part of its transactions missing.
    std::vector<crypto::Hash> notInPool;
    m_mempool.findTransactions(missed, result->transactions, notInPool);
    if (!notInPool.empty()) {
      logger(DEBUG) << "<< Core << " << "Can't find transactions for block: " << id;
      return nullptr;
    }
  }
  return result;
}

}  // namespace cn
