// The console over a real core: a pre-mined chain with spends and a deposit
// fed block by block, then the chain, transaction and pool commands.
#include <sstream>

#include <gtest/gtest.h>

#include "../core/core_fixtures.h"
#include "daemon/core_console.h"
#include "daemon/daemon_commands_handler.h"

using namespace cn;

namespace {

class NoNetwork : public IConsoleNetwork {
 public:
  bool printPeerlist() override { return true; }
  bool printConnections() override { return true; }
  void sendStopSignal() override {}
};

}  // namespace

TEST(CoreConsoleTest, CommandsReadTheRealCore) {
  const qova_test::TestChain& kit = core_test::fixture("testnet_chain40.bin");
  core_test::NodeCore node(kit.tip().block.timestamp + 120, "daemon-core-console");
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, kit.blockCount());

  CoreConsole console(*node.node);
  NoNetwork network;
  logging::LoggerManager loggerManager;
  std::ostringstream out;
  DaemonCommandsHandler handler(console, network, loggerManager, out);
  auto run = [&](const std::string& line) {
    out.str("");
    handler.executeCommand(line);
    return out.str();
  };

  EXPECT_EQ(run("status"), "Height: " + std::to_string(kit.blockCount()) + "\nNet-Type: Testnet\nSoftware Version: 1.0.9\n");

  const qova_test::ChainBlock& block = kit.block(30);
  std::string byHeight = run("print_block 30");
  EXPECT_EQ(byHeight.rfind("block_id: <" + common::podToHex(block.id) + ">\n", 0), 0u) << byHeight;
  EXPECT_EQ(run("print_block " + common::podToHex(block.id)), byHeight.substr(byHeight.find('\n') + 1));
  EXPECT_EQ(run("print_block 40"), "block wasn't found. Current block chain height: 39, requested: 40\n");

  // A spend of the chain: found in the chain and printed as one JSON line.
  ASSERT_FALSE(block.transactions.empty());
  crypto::Hash spendId = getObjectHash(block.transactions.front());
  std::string tx = run("print_tx " + common::podToHex(spendId));
  EXPECT_EQ(common::JsonValue::parse(tx).member("vin").size(), block.transactions.front().vin.size());

  // The deposit shows as banked coins from its block on.
  std::string stat = run("print_stat");
  EXPECT_EQ(stat.rfind("Block height: 39\n", 0), 0u) << stat;
  EXPECT_EQ(stat.find("Total coins banked: 0.000000 "), std::string::npos) << stat;
  EXPECT_NE(run("print_stat 0").find("Total coins banked: 0.000000 (0.000000%)"), std::string::npos);

  // The miner starts and stops through the console.
  std::string address = kit.currency().accountAddressAsString(kit.account().address);
  EXPECT_EQ(run("show_hr"), "Mining is not started. You need to start mining before you can see hash rate.\n");
  run("start_mining " + address + " 1");
  EXPECT_TRUE(node.node->get_miner().isMining());
  EXPECT_EQ(run("show_hr"), "");
  run("hide_hr");
  run("stop_mining");
  EXPECT_FALSE(node.node->get_miner().isMining());

  // A rollback through the console shortens the chain.
  run("rollback_chain 35");
  EXPECT_LE(node.node->getCurrentBlockchainHeight(), 36u);
  EXPECT_GE(node.node->getCurrentBlockchainHeight(), 35u);
}
