/*
 * Builds a real core in a fresh temporary folder and replays kit blocks into it through the normal
 * intake calls. The constructor sets the clock first, then the checkpoint, then starts the core,
 * and only then hands in blocks, each after its own transactions. The query overrides add faults
 * or counting and otherwise defer to the base class. The destructor shuts the core down before it
 * deletes the folder.
 */
#include "test_node.h"

#include <algorithm>
#include <stdexcept>

#include "common/string_tools.h"
#include "currency/checkpoints.h"
#include "currency/format_utils.h"

namespace rpc_test {
namespace {

boost::filesystem::path freshFolder() {
  // Each % becomes a random hex digit, so test processes running side by side get separate
  // folders.
  boost::filesystem::path folder =
      boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-rpc-%%%%-%%%%-%%%%");
  boost::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

TestNode::TestNode(const qova_test::TestChain& kit, uint32_t blockCount)
    : cn::core(kit.currency(), &protocol, log, true, &clock) {
  // The default UINT32_MAX becomes the kit's full length here. The count must be at least 1, since
  // blockCount - 1 is used as a height below.
  blockCount = std::min(blockCount, kit.blockCount());
  clock.time = kit.block(blockCount - 1).block.timestamp + kit.currency().difficultyTarget();
  // The kit's blocks were checked when they were mined: a checkpoint on the
  // last one skips their proof-of-work hashes, slow under the sanitizers.
  cn::Checkpoints checkpoints(log);
  checkpoints.addCheckpoint(blockCount - 1, common::podToHex(kit.block(blockCount - 1).id));
  setCheckpoints(checkpoints);
  start();
  // Starts at 1 because the core already has the genesis block once it has started.
  for (uint32_t height = 1; height < blockCount; ++height) {
    const qova_test::ChainBlock& entry = kit.block(height);
    for (const cn::Transaction& transaction : entry.transactions) {
      cn::TxVerificationResult ignored;
      // The result is ignored: a transaction that was not taken shows up as a refused block below.
      // The last argument marks it as kept by a block.
      handleIncomingTransactionBlob(cn::toBinaryArray(transaction), ignored, true);
    }
    cn::BlockVerificationContext result;
    handleIncomingBlock(entry.block, result, false, false);
    if (!result.addedToMainChain) {
      throw std::runtime_error("TestNode: block " + std::to_string(height) + " refused\n" + log.all());
    }
  }
}

TestNode::TestNode(const cn::Currency& currency) : cn::core(currency, &protocol, log, true, &clock) {
  clock.time = currency.genesisBlock().timestamp + currency.difficultyTarget();
  start();
}

TestNode::~TestNode() {
  // Must come before the removal, while the core's files are still in place.
  deinit();
  boost::system::error_code ignored;
  boost::filesystem::remove_all(folder, ignored);
}

void TestNode::start() {
  folder = freshFolder();
  cn::CoreConfig config;
  config.configFolder = folder.string();
  if (!init(config, cn::MinerConfig(), true)) throw std::runtime_error("TestNode: the core did not start\n" + log.all());
}

std::unique_ptr<cn::IBlock> TestNode::getBlock(const crypto::Hash& id) {
  if (std::find(missingBlocks.begin(), missingBlocks.end(), id) != missingBlocks.end()) return nullptr;
  return cn::core::getBlock(id);
}

bool TestNode::getBlockByHash(const crypto::Hash& id, cn::Block& block) {
  if (!failBlockQuery.empty()) throw std::runtime_error(failBlockQuery);
  return cn::core::getBlockByHash(id, block);
}

void TestNode::getTransactions(const std::vector<crypto::Hash>& ids, std::list<cn::Transaction>& transactions,
                               std::list<crypto::Hash>& missedIds, bool checkTxPool) {
  size_t before = transactions.size();
  cn::core::getTransactions(ids, transactions, missedIds, checkTxPool);
  // Adds only the growth of the list, as the caller may pass one that already has entries.
  transactionsHandedOut += transactions.size() - before;
}

bool TestNode::submit(const cn::Transaction& transaction) {
  cn::TxVerificationResult result;
  return handleIncomingTransactionBlob(cn::toBinaryArray(transaction), result, false) && result.addedToPool;
}

const qova_test::TestChain& fixtureChain() {
  static const qova_test::TestChain chain =
      qova_test::TestChain::load(qova_test::testCurrency(true), qova_test::fixturePath("testnet_chain40.bin"));
  return chain;
}

}  // namespace rpc_test
