// Mining on a fresh testnet core: the miner configured from the daemon's
// settings through core::init, started by the core's synchronised hand-over,
// its blocks taken through the core's own templates and intake.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "core/miner_extra_messages.h"
#include "core_fixtures.h"
#include "miner_fixtures.h"

namespace {

TEST(MinerInCore, MinesThreeBlocksFromTheSynchronisedHandOverThatTheChainAccepts) {
  core_test::NodeCore node(static_cast<uint64_t>(std::time(nullptr)), "miner-core");
  const std::string messages = (node.folder / "coinbase.txt").string();
  ASSERT_TRUE(common::saveStringToFile(messages, miner_test::COINBASE_MESSAGES));

  const cn::Currency& currency = qova_test::testCurrency(true);
  cn::CoreConfig config;
  config.configFolder = node.folder.string();
  cn::MinerConfig minerConfig;
  minerConfig.extraMessages = messages;
  minerConfig.startMining = currency.accountAddressAsString(qova_test::TestAccount::fromSeed(4).address);
  minerConfig.miningThreads = 2;
  ASSERT_TRUE(node.node->init(config, minerConfig, true));
  cn::miner& miner = node.node->get_miner();
  EXPECT_FALSE(miner.isMining());

  node.node->onSynchronized();
  EXPECT_TRUE(miner.isMining());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (node.node->getCurrentBlockchainHeight() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  miner.stop();
  EXPECT_EQ(0u, miner.getSpeed());

  const uint32_t height = node.node->getCurrentBlockchainHeight();
  ASSERT_GE(height, 4u);
  EXPECT_FALSE(node.logger.has("Failed to get_block_template()"));
  // Every block the chain took was relayed once, as it joined.
  EXPECT_EQ(height - 1, node.protocol.blocks.size());

  for (uint32_t h = 1; h <= 3; ++h) {
    cn::Block block;
    ASSERT_TRUE(node.node->getBlockByHash(node.node->getBlockIdByHeight(h), block));
    EXPECT_EQ(h, cn::getBlockHeight(block));
    EXPECT_EQ(miner_test::COINBASE_NONCES[h - 1], miner_test::coinbaseExtraNonce(block)) << "block " << h;
  }
  std::string state;
  ASSERT_TRUE(common::loadFileToString((node.folder / cn::MINER_STATE_FILE_NAME).string(), state));
  EXPECT_EQ(cn::minerStateToJson(height - 1), state);
}

}  // namespace
