// A node's chain for the tests that feed it the pre-mined kit chains.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "chain_fixtures.h"
#include "common/string_tools.h"
#include "test_chain.h"

namespace chain_test {

// A pre-mined kit chain of the testnet, loaded once per process and shared:
// a test that extends one works on a copy.
inline const qova_test::TestChain& loadFixture(const std::string& name) {
  static std::map<std::string, std::unique_ptr<qova_test::TestChain>> cache;
  auto& slot = cache[name];
  if (!slot) {
    slot = std::make_unique<qova_test::TestChain>(
        qova_test::TestChain::load(qova_test::testCurrency(true), qova_test::fixturePath(name)));
  }
  return *slot;
}

// A node's chain in a fresh folder, holding the first blocks of a kit chain.
// A checkpoint on the kit's block at checkpointHeight puts every block up to
// it in the checkpoint zone, where blocks built without a nonce search pass.
class NodeChain {
 public:
  NodeChain(const qova_test::TestChain& kit, uint32_t blockCount, uint32_t checkpointHeight = NO_CHECKPOINT,
            const char* folderName = "chain")
      : folder(freshFolder(folderName)), chain(kit.currency(), pool, logger, true) {
    if (checkpointHeight != NO_CHECKPOINT) {
      cn::Checkpoints checkpoints(logger);
      EXPECT_TRUE(checkpoints.addCheckpoint(checkpointHeight, common::podToHex(kit.block(checkpointHeight).id)));
      chain.setCheckpoints(checkpoints);
    }
    EXPECT_TRUE(chain.init(folder.string(), true));
    cn::BlockchainInspector::blocks(chain).setDurableAppends(false);  // speed only
    for (uint32_t height = 1; height < blockCount; ++height) {
      push(kit.block(height));
    }
  }
  ~NodeChain() {
    chain.deinit();
    boost::filesystem::remove_all(folder);
  }

  void push(const qova_test::ChainBlock& block) {
    cn::BlockVerificationContext context;
    ASSERT_TRUE(chain.pushBlock(block.block, block.transactions, block.id, context))
        << "height " << block.height << ": " << lastLines();
  }

  std::string lastLines() {
    std::string text;
    for (const auto& line : logger.matching("")) text += line + "\n";
    return text;
  }

  CapturingLogger logger;
  FakePool pool;
  boost::filesystem::path folder;
  cn::Blockchain chain;
};

}  // namespace chain_test
