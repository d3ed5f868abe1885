/*
 * Ties a real core to a node server and gives it chains to work on. A CoreNode starts its core on
 * a chain folder first and then builds the node over it; when the node presents its protocol
 * handler, the two are joined both ways, the core getting the handler to relay through and the
 * handler getting a callback into the core's proof-of-work memo. The free functions below grow a
 * kit chain, feed it block by block into a core, or extend a core on its own template.
 */
#include "core_node.h"

#include "currency/format_utils.h"
#include "p2p/proof_of_work_batch.h"

namespace p2p_test {

CoreNode::CoreNode(platform_system::Dispatcher& dispatcher, logging::ILogger& log, const cn::Currency& currency,
                   TestClock& clock, const std::string& givenFolder)
    : core(currency, nullptr, log, false, &clock) {
  // With a given folder ownFolder stays null, so the caller decides how long the directory lives
  // and a later CoreNode can open the same chain.
  if (givenFolder.empty()) {
    ownFolder = std::make_unique<TemporaryFolder>();
    folder = ownFolder->path();
  } else {
    folder = givenFolder;
  }
  cn::CoreConfig config;
  config.configFolder = folder + "/chain";
  boost::filesystem::create_directories(config.configFolder);
  if (!core.init(config, cn::MinerConfig(), true)) {
    throw std::runtime_error("CoreNode: the core did not start");
  }
  node = std::make_unique<TestNode>(dispatcher, log, core, folder);
  node->onHandler = [this](cn::CryptoNoteProtocolHandler& handler) {
    core.setCryptonoteProtocol(&handler);
    handler.setProofOfWorkMemo(
        [this](const crypto::Hash& id, const crypto::Hash& proofOfWork) { core.rememberProofOfWork(id, proofOfWork); });
  };
}

CoreNode::~CoreNode() {
  // The node goes first because its handler was given a callback that captures this object. The
  // core then drops its pointer to the handler before it is shut down.
  node.reset();
  core.setCryptonoteProtocol(nullptr);
  core.deinit();
}

const qova_test::TestChain& chainOf200Blocks() {
  static std::unique_ptr<qova_test::TestChain> kit;
  if (!kit) {
    kit = std::make_unique<qova_test::TestChain>(
        qova_test::TestChain::load(qova_test::testCurrency(true), qova_test::fixturePath("testnet_chain_easy.bin")));
    // 201 counts the genesis block: a fixture of 150 blocks would get 51 more. The fixture may not
    // hold more than 201.
    extendKit(*kit, 201 - kit->blockCount());
  }
  return *kit;
}

bool importChain(platform_system::Dispatcher& dispatcher, cn::core& core, const qova_test::TestChain& kit,
                 uint32_t fromHeight) {
  std::vector<const cn::Block*> blocks;
  for (uint32_t height = fromHeight; height < kit.blockCount(); ++height) {
    blocks.push_back(&kit.block(height).block);
  }
  cn::ProofOfWorkBatch hashes(dispatcher, blocks);
  for (uint32_t height = fromHeight; height < kit.blockCount(); ++height) {
    const qova_test::ChainBlock& block = kit.block(height);
    crypto::Hash proofOfWork;
    // The batch counts from fromHeight: when that is 150, the block at height 152 is its entry 2.
    // A block without a ready hash is still handed in, just without a memo entry.
    if (hashes.wait(height - fromHeight, proofOfWork)) core.rememberProofOfWork(block.id, proofOfWork);
    for (const cn::Transaction& transaction : block.transactions) {
      cn::TxVerificationResult result;
      core.handleIncomingTransactionBlob(cn::toBinaryArray(transaction), result, true);
    }
    cn::BlockVerificationResult result;
    core.handleIncomingBlock(block.block, result, false, false);
    // A block the core already has also counts as refused, so fromHeight must be the first height
    // it lacks.
    if (result.verificationFailed || result.markedAsOrphaned || result.alreadyExists) return false;
  }
  return true;
}

bool mineOnTemplate(cn::core& core, TestClock& clock, const cn::AccountPublicAddress& miner) {
  uint32_t tailHeight = 0;
  crypto::Hash tail;
  core.getChainTail(tailHeight, tail);
  uint64_t tailTime = 0;
  core.getBlockTimestamp(tailHeight, tailTime);
  clock.value = tailTime + 120;
  cn::Block block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
  if (!core.get_block_template(block, miner, difficulty, height, cn::BinaryArray())) return false;
  // Set before the search, since the timestamp is part of what the nonce is found for.
  block.timestamp = tailTime + 120;
  // Every nonce meets a difficulty of 1; only a harder one needs the search.
  if (difficulty > 1 && !qova_test::TestChain::solve(block, difficulty)) {
    return false;
  }
  return core.handle_mined_block(block);
}

void extendKit(qova_test::TestChain& kit, size_t count, bool filler, const cn::AccountPublicAddress* miner) {
  qova_test::BlockOptions options;
  options.searchNonce = false;
  options.fillerMinerTransaction = filler;
  options.minerAddress = miner;
  kit.mineBlocks(count, options);
}

}  // namespace p2p_test
