/*
 * Puts a blockchain kept in a temporary folder, and a pool that is a plain map, behind the queries
 * and submissions a core answers. Blocks come in from a prepared kit chain at construction, or
 * later through the incoming-block calls; both end in the same chain object, which the queries
 * read. Submitted transactions are checked against the chain and the pool before the pool stores
 * them, while the chain reaches the same pool through the reference it was built with. The pool
 * takes its own lock in each method and hands out copies, so callers walk its contents without
 * holding that lock. A few public fields let a test make a query throw or a block seem absent.
 */
#include "test_core.h"

#include <algorithm>
#include <stdexcept>

#include "blockchain/chain_limits.h"
#include "common/string_tools.h"
#include "currency/checkpoints.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"

namespace cn {

// The one private setting the tests change.
class BlockchainInspector {
 public:
  // The tests do not outlive a crash, so block appends need no sync.
  static void skipSyncs(Blockchain& chain) { chain.m_blocks.setDurableAppends(false); }
};

}  // namespace cn

namespace rpc_test {

// An unknown id returns false and leaves the outputs as they were. The size is not stored in the
// record but measured again by serializing the transaction.
bool TestPool::takeTransaction(const crypto::Hash& id, cn::Transaction& transaction, size_t& blobSize,
                               uint64_t& fee) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto found = m_records.find(id);
  if (found == m_records.end()) return false;
  transaction = found->second.transaction;
  blobSize = cn::serializedSize(transaction);
  fee = found->second.fee;
  // Erasing comes last because the iterator is still read for the transaction and the fee above.
  m_records.erase(found);
  return true;
}

// Stores without checking anything: inputs and double spends are examined in
// handleIncomingTransactionBlob, not here. The fee is not worked out either, so the record gets
// the default fee of put.
bool TestPool::addTransaction(const cn::Transaction& transaction, cn::TxVerificationResult& result, bool, uint32_t) {
  put(transaction);
  result.addedToPool = true;
  return true;
}

// Appends to both lists without clearing them. Results follow the order of the ids, and an id
// given twice is reported twice.
void TestPool::findTransactions(const std::vector<crypto::Hash>& ids, std::vector<cn::Transaction>& transactions,
                                std::vector<crypto::Hash>& missed) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const crypto::Hash& id : ids) {
    auto found = m_records.find(id);
    if (found == m_records.end()) {
      missed.push_back(id);
    } else {
      transactions.push_back(found->second.transaction);
    }
  }
}

void TestPool::put(const cn::Transaction& transaction, uint64_t fee) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The receive time is a counter, not a clock, so arrival order is exact and repeatable. Putting
  // a transaction that is already held replaces its record and gives it a new, later time.
  m_records[cn::getObjectHash(transaction)] = Record{transaction, fee, m_nextReceiveTime++};
}

bool TestPool::contains(const crypto::Hash& id) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_records.count(id) != 0;
}

// Compares every key input of the transaction with those of each pool record; other input kinds
// carry no key image and are passed over. A transaction already in the pool would clash with
// itself, so callers must rule out a duplicate first.
bool TestPool::spendsPoolKeyImage(const cn::Transaction& transaction) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  for (const auto& record : m_records) {
    for (const auto& input : record.second.transaction.vin) {
      const auto* held = std::get_if<cn::KeyInput>(&input);
      if (held == nullptr) continue;
      for (const auto& other : transaction.vin) {
        const auto* key = std::get_if<cn::KeyInput>(&other);
        if (key != nullptr && key->k_image == held->k_image) return true;
      }
    }
  }
  return false;
}

// Returns a copy made under the lock: a snapshot that stays whole while the pool changes.
std::map<crypto::Hash, TestPool::Record> TestPool::records() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_records;
}

TestCore::TestCore(const qova_test::TestChain& kit, uint32_t blockCount)
    : m_currency(kit.currency()), m_chain(m_currency, m_pool, log, true) {
  // Asking for more blocks than the kit has means the whole kit. With a kit of 41 blocks and a
  // request for 100, the count becomes 41, the checkpoint sits at height 40 and heights 1 to 40
  // are pushed.
  blockCount = std::min(blockCount, kit.blockCount());
  // The kit's blocks were checked when they were mined: a checkpoint on the
  // last one skips their proof-of-work hashes, slow under the sanitizers.
  cn::Checkpoints checkpoints(log);
  checkpoints.addCheckpoint(blockCount - 1, common::podToHex(kit.block(blockCount - 1).id));
  // The checkpoint has to be in place before the first push, or the blocks below would have their
  // proof-of-work hashes computed.
  m_chain.setCheckpoints(checkpoints);
  open();
  // Starts at height 1 because the opened chain already has its genesis block.
  for (uint32_t height = 1; height < blockCount; ++height) {
    const qova_test::ChainBlock& block = kit.block(height);
    cn::BlockVerificationContext context;
    if (!m_chain.pushBlock(block.block, block.transactions, block.id, context)) {
      throw std::runtime_error("TestCore: block " + std::to_string(height) + " refused\n" + log.all());
    }
  }
}

TestCore::TestCore(const cn::Currency& currency) : m_currency(currency), m_chain(m_currency, m_pool, log, true) {
  open();
}

TestCore::~TestCore() {
  // The chain is closed before its folder is removed, so no file is deleted while still in use.
  // The error code overload keeps a failed removal from throwing out of the destructor.
  m_chain.deinit();
  boost::system::error_code ignored;
  boost::filesystem::remove_all(m_folder, ignored);
}

void TestCore::open() {
  // Each percent sign becomes a random hex digit, so test processes running side by side get
  // separate folders.
  m_folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-rpc-%%%%-%%%%-%%%%");
  boost::filesystem::create_directories(m_folder);
  if (!m_chain.init(m_folder.string(), true)) throw std::runtime_error("TestCore: the chain did not open\n" + log.all());
  cn::BlockchainInspector::skipSyncs(m_chain);
}

uint32_t TestCore::getCurrentBlockchainHeight() {
  // A text set by the test becomes the exception's message. Methods here that need the height ask
  // m_chain directly, so this failure reaches only callers of this query.
  if (!failHeightQuery.empty()) throw std::runtime_error(failHeightQuery);
  return m_chain.getCurrentBlockchainHeight();
}
uint64_t TestCore::getDifficultyForNextBlock() { return m_chain.getDifficultyForNextBlock(); }
uint64_t TestCore::getTotalTransactions() { return m_chain.getTotalTransactions(); }
uint64_t TestCore::getPoolTransactionsCount() { return m_pool.records().size(); }
uint64_t TestCore::getAlternativeBlocksCount() { return m_chain.getAlternativeBlocksCount(); }
uint64_t TestCore::fullDepositAmount() { return m_chain.fullDepositAmount(); }
uint64_t TestCore::depositAmountAtHeight(uint32_t height) { return m_chain.depositAmountAtHeight(height); }
bool TestCore::isKeyImageSpent(const crypto::KeyImage& keyImage) { return m_chain.isKeyImageSpent(keyImage); }

std::vector<cn::RpcPoolTransaction> TestCore::getPoolTransactionDetails() {
  std::vector<cn::RpcPoolTransaction> details;
  // Records come in the map's order, by id; the receive time is what tells which arrived first.
  for (const auto& record : m_pool.records()) {
    details.push_back(cn::RpcPoolTransaction{record.first, record.second.transaction, record.second.fee,
                                             record.second.receiveTime});
  }
  return details;
}

bool TestCore::getBlockTemplate(cn::Block& block, const cn::AccountPublicAddress& minerAddress, uint64_t& difficulty,
                                uint32_t& height, const cn::BinaryArray& extraNonce) {
  // The call fills height with the tail's height, and the increment below turns it into that of
  // the new block: a tail at 40 gives a template for 41. The caller receives this value too.
  crypto::Hash tail = m_chain.getTailId(height);
  cn::Block previous;
  if (!m_chain.getBlockByHash(tail, previous)) return false;
  height += 1;
  // Starting from an empty block drops whatever the caller passed in. No pool transactions are
  // added later, so the template holds just the miner transaction.
  block = cn::Block();
  block.major_version = m_chain.getBlockMajorVersionForHeight(height);
  block.minor_version = 0;
  // Built on the previous block's time instead of the clock, so the same tail gives the same
  // timestamp whenever the test runs.
  block.timestamp = previous.timestamp + m_currency.difficultyTarget();
  block.prev_id = tail;
  std::vector<size_t> sizes;
  m_chain.getLastBlockSizes(sizes, m_currency.rewardBlocksWindow());
  uint64_t generated = 0;
  m_chain.getAlreadyGeneratedCoins(tail, generated);
  difficulty = m_chain.getDifficultyForNextBlock();
  return m_currency.constructMinerTx(height, cn::medianOf(sizes), generated, 0, 0, minerAddress, block.miner_tx,
                                     extraNonce, 11);
}

// False means only that the bytes could not be parsed. A block that parses but is refused by the
// chain still returns true, with the verdict in result.
bool TestCore::handleIncomingBlockBlob(const cn::BinaryArray& blockBlob, cn::BlockVerificationContext& result,
                                       bool controlMiner, bool relayBlock) {
  cn::Block block;
  if (!cn::fromBinaryArray(block, blockBlob)) {
    result.verificationFailed = true;
    return false;
  }
  return handleIncomingBlock(block, result, controlMiner, relayBlock);
}

bool TestCore::handleIncomingBlock(const cn::Block& block, cn::BlockVerificationContext& result, bool,
                                   bool relayBlock) {
  m_chain.addNewBlock(block, result);
  // A block that does not join the main chain, such as one on an alternative branch, is not
  // announced.
  if (result.addedToMainChain && relayBlock) {
    cn::NOTIFY_NEW_BLOCK::request relay;
    relay.b.block = common::bytesToString(cn::toBinaryArray(block));
    protocol.relay_block(relay);
  }
  return true;
}

bool TestCore::handleIncomingTransactionBlob(const cn::BinaryArray& blob, cn::TxVerificationResult& result, bool) {
  cn::Transaction transaction;
  crypto::Hash id;
  crypto::Hash prefixHash;
  if (!cn::parseTransactionBlob(blob, transaction, id, prefixHash)) {
    result.verificationFailed = true;
    return false;
  }
  // A duplicate is accepted again without being relayed.
  if (m_chain.haveTransaction(id) || m_pool.contains(id)) return true;
  uint32_t maxUsedHeight = 0;
  crypto::Hash maxUsedId;
  // Bad inputs and a clash with the pool return true with verificationFailed set; false is kept
  // for bytes that do not parse.
  if (!m_chain.checkTransactionInputs(transaction, maxUsedHeight, maxUsedId) || m_pool.spendsPoolKeyImage(transaction)) {
    result.verificationFailed = true;
    return true;
  }
  // The fee is what the inputs hold beyond the outputs: 5000100 in and 5000000 out leave 100.
  m_pool.put(transaction, cn::totalInputAmount(transaction) - cn::totalOutputAmount(transaction));
  result.addedToPool = true;
  result.shouldRelay = true;
  return true;
}

std::vector<cn::Transaction> TestCore::getPoolTransactions() {
  std::vector<cn::Transaction> transactions;
  for (const auto& record : m_pool.records()) transactions.push_back(record.second.transaction);
  return transactions;
}

// Compares the caller's ids with one snapshot of the pool. With A and B known and B and C in the
// pool, C is added and A is deleted. The lists are filled even when the result is false, which
// says the caller's tail is no longer the chain's.
bool TestCore::getPoolChanges(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                              std::vector<cn::Transaction>& added, std::vector<crypto::Hash>& deletedIds) {
  auto records = m_pool.records();
  for (const auto& record : records) {
    if (std::find(knownIds.begin(), knownIds.end(), record.first) == knownIds.end()) {
      added.push_back(record.second.transaction);
    }
  }
  for (const crypto::Hash& id : knownIds) {
    if (records.count(id) == 0) deletedIds.push_back(id);
  }
  return tailId == m_chain.getTailId();
}

bool TestCore::getPoolChangesLite(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                                  std::vector<cn::TransactionPrefixInfo>& added,
                                  std::vector<crypto::Hash>& deletedIds) {
  std::vector<cn::Transaction> full;
  bool actual = getPoolChanges(tailId, knownIds, full, deletedIds);
  for (const cn::Transaction& transaction : full) {
    // The id is the hash of the whole transaction, though the entry carries its prefix.
    added.push_back(cn::TransactionPrefixInfo{cn::getObjectHash(transaction), transaction});
  }
  return actual;
}

// Blocks from the first one the summary shares on; full blocks from the
// first at or after the timestamp, ids only before.
bool TestCore::queryBlocks(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                           uint32_t& currentHeight, uint32_t& fullOffset, std::vector<cn::BlockFullEntry>& entries) {
  // The summary must end with this chain's genesis id, which guarantees at least one shared block
  // to continue from.
  if (knownIds.empty() || knownIds.back() != m_currency.genesisBlockHash()) return false;
  startHeight = m_chain.findChainContinuationStart(knownIds);
  currentHeight = m_chain.getCurrentBlockchainHeight();
  // When no block is recent enough, the offset moves past the top and every entry carries an id
  // alone. With a start of 10, a height of 41 and an offset of 38, heights 10 to 37 give ids and
  // 38 to 40 give full blocks.
  if (!m_chain.firstHeightAtOrAfterTimestamp(timestamp, startHeight, fullOffset)) fullOffset = currentHeight;
  for (uint32_t height = startHeight; height < currentHeight; ++height) {
    cn::BlockFullEntry entry;
    entry.block_id = m_chain.getBlockIdByHeight(height);
    if (height >= fullOffset) {
      std::unique_ptr<cn::IBlock> block = getBlock(entry.block_id);
      entry.block = common::bytesToString(cn::toBinaryArray(block->getBlock()));
      for (size_t i = 0; i < block->getTransactionCount(); ++i) {
        entry.txs.push_back(common::bytesToString(cn::toBinaryArray(block->getTransaction(i))));
      }
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

bool TestCore::queryBlocksLite(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                               uint32_t& currentHeight, uint32_t& fullOffset,
                               std::vector<cn::BlockShortEntry>& entries) {
  std::vector<cn::BlockFullEntry> full;
  if (!queryBlocks(knownIds, timestamp, startHeight, currentHeight, fullOffset, full)) return false;
  for (const cn::BlockFullEntry& item : full) {
    cn::BlockShortEntry entry;
    entry.blockId = item.block_id;
    entry.block = item.block;
    // An empty block text marks an entry below the full offset, which stays id only. For the
    // others the block is fetched again, which gives transactions ready to hash instead of blobs
    // to parse.
    if (!item.block.empty()) {
      std::unique_ptr<cn::IBlock> block = getBlock(item.block_id);
      for (size_t i = 0; i < block->getTransactionCount(); ++i) {
        const cn::Transaction& transaction = block->getTransaction(i);
        entry.txPrefixes.push_back(cn::TransactionPrefixInfo{cn::getObjectHash(transaction), transaction});
      }
    }
    entries.push_back(std::move(entry));
  }
  return true;
}

crypto::Hash TestCore::getBlockIdByHeight(uint32_t height) {
  // The height test and the lookup share one lock, so the chain cannot get shorter between them. A
  // height past the top gives the zero hash.
  return m_chain.withLock([&] {
    return height < m_chain.getCurrentBlockchainHeight() ? m_chain.getBlockIdByHeight(height) : crypto::Hash{};
  });
}

bool TestCore::getBlockByHash(const crypto::Hash& id, cn::Block& block) { return m_chain.getBlockByHash(id, block); }

bool TestCore::getBlockTimestamp(uint32_t height, uint64_t& timestamp) {
  if (height >= m_chain.getCurrentBlockchainHeight()) return false;
  timestamp = m_chain.getBlockTimestamp(height);
  return true;
}

std::unique_ptr<cn::IBlock> TestCore::getBlock(const crypto::Hash& id) {
  // Ids listed by the test are reported as absent even though the chain has them.
  if (std::find(missingBlocks.begin(), missingBlocks.end(), id) != missingBlocks.end()) return nullptr;
  auto block = std::make_unique<cn::BlockWithTransactions>();
  if (!m_chain.getBlockByHash(id, block->block)) return nullptr;
  std::vector<crypto::Hash> missed;
  m_chain.getChainTransactions(block->block.tx_hashes, block->transactions, missed);
  // One transaction that cannot be found makes the whole block count as absent, so callers do not
  // get a block with a partial list.
  if (!missed.empty()) return nullptr;
  return block;
}

const qova_test::TestChain& fixtureChain() {
  // Loaded from the file on the first call and shared for the rest of the process. It is const, so
  // a test that wants to extend the chain works on its own copy.
  static const qova_test::TestChain chain =
      qova_test::TestChain::load(qova_test::testCurrency(true), qova_test::fixturePath("testnet_chain40.bin"));
  return chain;
}

}  // namespace rpc_test
