// The console's commands over a fake core (real mined blocks) and a fake
// P2P node: what each command prints for good and bad arguments and what
// it asks of the node.
#include <sstream>

#include <gtest/gtest.h>

#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "daemon/daemon_commands_handler.h"
#include "daemon/daemon_options.h"
#include "common/version.h"
#include "temp_folder.h"
#include "test_chain.h"

using namespace cn;

namespace {

// Answers the handler's reads from the loaded 40-block test chain and turns its orders (save,
// rollback, mining, hash rate) into public fields that a test reads back. The chain is held by
// const reference, so it must outlive the fake and looks the same after a rollback order.
class FakeCore : public IConsoleCore {
 public:
  explicit FakeCore(const qova_test::TestChain& chain) : m_chain(chain) {}

  const Currency& getCurrency() const override { return m_chain.currency(); }
  // The number of blocks, one more than the top height: 40 here, while getChainTail gives 39. That
  // is why "status" is expected to print 40 and "print_stat" 39 for the same chain.
  uint32_t getCurrentBlockchainHeight() override { return m_chain.blockCount(); }
  bool saveBlockchain() override {
    ++saves;
    return true;
  }
  bool rollbackToHeight(uint32_t height) override {
    rollbacks.push_back(height);
    return true;
  }
  void printBlockchain(uint64_t startHeight, uint64_t endHeight) override {
    printedRanges.emplace_back(startHeight, endHeight);
  }
  // A start past the top fails and leaves the list alone; a count that runs over the top is cut
  // short and still succeeds. With 40 blocks, start 38 and count 5 append blocks 38 and 39.
  bool getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks) override {
    if (startHeight >= m_chain.blockCount()) return false;
    // Comparing h - startHeight with count avoids the sum startHeight + count, which could wrap
    // round in 32 bits and end the loop too early.
    for (uint32_t h = startHeight; h < m_chain.blockCount() && h - startHeight < count; ++h) {
      blocks.push_back(m_chain.block(h).block);
    }
    return true;
  }
  void getChainTail(uint32_t& height, crypto::Hash& id) override {
    height = m_chain.blockCount() - 1;
    id = m_chain.tip().id;
  }
  bool getBlockById(const crypto::Hash& id, Block& block) override {
    for (const auto& entry : m_chain.blocks()) {
      if (entry.id == id) {
        block = entry.block;
        return true;
      }
    }
    return false;
  }
  bool getBlockHeight(const crypto::Hash& id, uint32_t& height) override {
    for (const auto& entry : m_chain.blocks()) {
      if (entry.id == id) {
        height = entry.height;
        return true;
      }
    }
    return false;
  }
  uint64_t alreadyGeneratedCoinsAt(uint32_t height) override { return m_chain.block(height).alreadyGeneratedCoins; }
  uint64_t depositAmountAtHeight(uint32_t height) override { return m_chain.block(height).alreadyGeneratedCoins / 4; }
  // The added 1000 makes the answer differ from the difficulty stored in the block, so the
  // expected print_stat text matches when the figure comes from this call.
  uint64_t difficultyAtHeight(uint32_t height) override { return m_chain.block(height).difficulty + 1000; }
  // Looks through miner transactions alone: the hash of a spend would land in missedIds even if a
  // block of the chain holds it. The pool flag is recorded and no pool is searched.
  void getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                       std::list<crypto::Hash>& missedIds, bool checkTxPool) override {
    lastCheckedPool = checkTxPool;
    for (const crypto::Hash& id : ids) {
      bool found = false;
      for (const auto& entry : m_chain.blocks()) {
        if (getObjectHash(entry.block.miner_tx) == id) {
          transactions.push_back(entry.block.miner_tx);
          found = true;
        }
      }
      if (!found) missedIds.push_back(id);
    }
  }
  std::string printPool(bool shortFormat) override { return shortFormat ? "short pool text" : "long pool text"; }
  bool startMining(const AccountPublicAddress& address, size_t threads) override {
    mining = true;
    minedTo = address;
    minerThreads = threads;
    return true;
  }
  bool stopMining() override {
    mining = false;
    return true;
  }
  bool isMining() override { return mining; }
  void setPrintHashrate(bool print) override { printHashrate = print; }

  int saves = 0;
  std::vector<uint32_t> rollbacks;
  std::vector<std::pair<uint64_t, uint64_t>> printedRanges;
  bool lastCheckedPool = false;
  bool mining = false;
  AccountPublicAddress minedTo;
  size_t minerThreads = 0;
  bool printHashrate = false;

 private:
  const qova_test::TestChain& m_chain;
};

// Counts the requests made of the node. Both print calls return the shared answers flag, so
// setting it to false plays a network thread that does not reply in time.
class FakeNetwork : public IConsoleNetwork {
 public:
  bool printPeerlist() override {
    ++peerlistPrints;
    return answers;
  }
  bool printConnections() override {
    ++connectionPrints;
    return answers;
  }
  void sendStopSignal() override { ++stopSignals; }

  bool answers = true;
  int peerlistPrints = 0;
  int connectionPrints = 0;
  int stopSignals = 0;
};

class DaemonCommandsHandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Loaded once for the suite because the tests only read it. GoogleTest runs this before the
    // first fixture object is built, and the constructor relies on that when it dereferences
    // s_chain.
    s_chain = new qova_test::TestChain(
        qova_test::TestChain::load(qova_test::testCurrency(true), qova_test::fixturePath("testnet_chain40.bin")));
  }
  static void TearDownTestSuite() {
    delete s_chain;
    s_chain = nullptr;
  }

  DaemonCommandsHandlerTest() : core(*s_chain), handler(core, network, loggerManager, out) {
    loggerManager.configure(makeLoggerConfiguration(logging::INFO, logFolder / "daemon.log"));
  }

  std::string run(const std::string& line) {
    out.str("");
    handler.executeCommand(line);
    return out.str();
  }
  std::string logText() { return daemon_test::readFile(logFolder / "daemon.log"); }

  static qova_test::TestChain* s_chain;
  daemon_test::TempFolder logFolder;
  logging::LoggerManager loggerManager;
  FakeCore core;
  FakeNetwork network;
  std::ostringstream out;
  // Declared last, so it is built after the core, network, logger manager and stream it is given
  // and destroyed before them. In the same way logFolder stands ahead of loggerManager and
  // outlives it.
  DaemonCommandsHandler handler;
};

qova_test::TestChain* DaemonCommandsHandlerTest::s_chain = nullptr;

std::string hex(const crypto::Hash& hash) { return common::podToHex(hash); }

}  // namespace

TEST_F(DaemonCommandsHandlerTest, ArgumentChecksPrintTheirMessages) {
  // Printing by height puts a block_id line before the JSON, printing by hash does not. Cutting
  // that line off gives the exact text expected of the hash row in the table below.
  const std::string genesisJson = [&] {
    std::string text = run("print_block 0");
    return text.substr(text.find('\n') + 1);
  }();
  // A row is a command and the exact text it must print, with "" for one that prints nothing to
  // out. print_bc without an end uses the block count: "print_bc 50" becomes 50 to 40 and is
  // refused for its order, while "print_bc 2 49" is refused because 49 is over 40. For set_log, 5
  // is reported as out of range but 70000 as a wrong format.
  struct Case {
    std::string line;
    std::string output;
  } cases[] = {
      {"print_bc", "need block index parameter\n"},
      {"print_bc x", "wrong starter block index parameter\n"},
      {"print_bc 1 y", "wrong end block index parameter\n"},
      {"print_bc 50", "end block index should be greater than starter block index\n"},
      {"print_bc 2 49", "end block index parameter shouldn't be greater than 40\n"},
      {"print_bc 3 3", "end block index should be greater than starter block index\n"},
      {"print_block", "expected: print_block (<block_hash> | <block_height>)\n"},
      {"print_block 12abc", ""},
      {"print_block 70", "block wasn't found. Current block chain height: 39, requested: 70\n"},
      {"print_block " + std::string(64, 'a'), "block wasn't found: " + std::string(64, 'a') + "\n"},
      {"print_block " + hex(s_chain->block(0).id), genesisJson},
      {"print_tx", "expected: print_tx <transaction hash>\n"},
      {"print_tx zz", ""},
      {"print_tx " + std::string(64, 'b'), "transaction wasn't found: <" + std::string(64, 'b') + ">\n"},
      {"print_stat nonsense", ""},
      {"print_stat " + std::string(64, 'c'), ""},
      {"rollback_chain", "expected: rollback_chain <block_height>\n"},
      {"rollback_chain 2x", ""},
      {"start_mining", "Please, specify wallet address to mine for: start_mining <addr> [threads=1]\n"},
      {"start_mining notanaddress", "target account address has wrong format\n"},
      {"set_log", "use: set_log <log_level_number_0-5>\n"},
      {"set_log 1 2", "use: set_log <log_level_number_0-5>\n"},
      {"set_log x", "wrong number format, use: set_log <log_level_number_0-4>\n"},
      {"set_log 5", "wrong number range, use: set_log <log_level_number_0-4>\n"},
      {"set_log 70000", "wrong number format, use: set_log <log_level_number_0-4>\n"},
      {"show_hr", "Mining is not started. You need to start mining before you can see hash rate.\n"},
      {"no_such_command", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.line), c.output) << c.line;
  // All rows ran on one fake core, so these checks after the loop show that none of the refused
  // commands reached it, and that show_hr left hash rate printing off while nothing was mining.
  EXPECT_TRUE(core.printedRanges.empty());
  EXPECT_TRUE(core.rollbacks.empty());
  EXPECT_FALSE(core.mining);
  EXPECT_FALSE(core.printHashrate);
}

TEST_F(DaemonCommandsHandlerTest, ChainCommandsPrintWhatTheCoreHolds) {
  const qova_test::ChainBlock& genesis = s_chain->block(0);
  std::string text = run("print_block 0");
  EXPECT_EQ(text.rfind("block_id: <" + hex(genesis.id) + ">\n", 0), 0u) << text;
  std::string json = text.substr(text.find('\n') + 1);
  common::JsonValue value = common::JsonValue::parse(json);
  EXPECT_EQ(value.member("timestamp").getInteger(), static_cast<int64_t>(genesis.block.timestamp));
  EXPECT_EQ(value.member("nonce").getString().size(), 8u);
  EXPECT_EQ(json.find('\n'), json.size() - 1) << "one line";

  crypto::Hash minerTxId = getObjectHash(s_chain->block(2).block.miner_tx);
  text = run("print_tx " + hex(minerTxId));
  EXPECT_TRUE(core.lastCheckedPool);
  EXPECT_EQ(common::JsonValue::parse(text).member("unlock_time").getInteger(),
            static_cast<int64_t>(s_chain->block(2).block.miner_tx.unlock_time));

  run("print_bc 1");
  run("print_bc 0 3");
  EXPECT_EQ(core.printedRanges, (std::vector<std::pair<uint64_t, uint64_t>>{{1, 40}, {0, 3}}));

  run("rollback_chain 3");
  EXPECT_EQ(core.rollbacks, std::vector<uint32_t>{3});
  run("save");
  EXPECT_EQ(core.saves, 1);

  const Currency& currency = s_chain->currency();
  // The shares below are worked out as amounts: coin() * 100.0 * part / total, cut to a whole
  // number and printed by amountToString, so a percentage has as many decimals as a coin amount.
  // With 1000 generated and 250 banked that is the amount of 25 coins, and 75 for the active rest.
  // Another order of the operations could round to a different last digit.
  uint64_t generated = s_chain->block(39).alreadyGeneratedCoins;
  std::string expectedStat = "Block height: 39\nBlock difficulty: " + std::to_string(s_chain->block(39).difficulty + 1000) +
                             "\nTotal coins in network:  " + currency.amountToString(generated) +
                             "\nTotal coins banked: " + currency.amountToString(generated / 4) + " (" +
                             currency.amountToString(uint64_t(currency.coin() * 100.0 * (generated / 4) / generated)) +
                             "%)\nAmount of active coins:  " + currency.amountToString(generated - generated / 4) +
                             " (" +
                             currency.amountToString(
                                 uint64_t(currency.coin() * 100.0 * (generated - generated / 4) / generated)) +
                             "%)\n";
  EXPECT_EQ(run("print_stat"), expectedStat);
  EXPECT_EQ(run("print_stat 99"), "printing for last available block: 39\n" + expectedStat);
  EXPECT_EQ(run("print_stat " + hex(s_chain->block(39).id)), expectedStat);
  EXPECT_EQ(run("print_stat 2").rfind("Block height: 2\n", 0), 0u);

  EXPECT_EQ(run("status"), "Height: 40\nNet-Type: Testnet\nSoftware Version: 1.0.9\n");
}

TEST_F(DaemonCommandsHandlerTest, MiningCommands) {
  std::string address = s_chain->currency().accountAddressAsString(s_chain->account().address);
  // threadWord is added straight after the address, so it brings its own space. A missing, zero or
  // unreadable count becomes 1, and "3x" is read up to its letter as 3. In the table 0 is not an
  // expected count but marks the row whose number is capped.
  struct Case {
    std::string threadWord;
    size_t threads;
  } cases[] = {{"", 1}, {" 2", 2}, {" 0", 1}, {" many", 1}, {" 3x", 3}, {" 99999999999", 0}};
  for (const Case& c : cases) {
    core.mining = false;
    EXPECT_EQ(run("start_mining " + address + c.threadWord).find("format"), std::string::npos);
    EXPECT_TRUE(core.mining) << c.threadWord;
    EXPECT_EQ(core.minedTo, s_chain->account().address);
    if (c.threads != 0) {
      EXPECT_EQ(core.minerThreads, c.threads) << c.threadWord;
    } else {
      // More than the machine's threads is cut to them, with a line saying so.
      EXPECT_EQ(core.minerThreads, std::max(1u, std::thread::hardware_concurrency()));
    }
  }
  // Relies on mining being on since the last pass of the loop. With mining off, show_hr prints its
  // refusal and leaves the flag alone.
  EXPECT_EQ(run("show_hr"), "");
  EXPECT_TRUE(core.printHashrate);
  run("hide_hr");
  EXPECT_FALSE(core.printHashrate);
  run("stop_mining");
  EXPECT_FALSE(core.mining);
}

TEST_F(DaemonCommandsHandlerTest, NetworkLogAndStopCommands) {
  EXPECT_EQ(run("print_pl"), "");
  EXPECT_EQ(run("print_cn"), "");
  EXPECT_EQ(network.peerlistPrints, 1);
  EXPECT_EQ(network.connectionPrints, 1);
  network.answers = false;
  EXPECT_EQ(run("print_pl"), "The network thread did not answer in time; try again\n");
  EXPECT_EQ(run("print_cn"), "The network thread did not answer in time; try again\n");

  run("print_pool");
  run("print_pool_sh");
  // Kept as a snapshot: the file grows with what is logged, so comparing with it later tells
  // whether a command logged anything.
  std::string log = logText();
  EXPECT_NE(log.find("Pool state: \nlong pool text"), std::string::npos) << log;
  EXPECT_NE(log.find("Pool state: \nshort pool text"), std::string::npos) << log;

  // set_log 0 leaves ERROR only: the next pool print is not logged.
  run("set_log 0");
  run("print_pool");
  EXPECT_EQ(logText(), log);
  run("set_log 4");
  run("print_pool_sh");
  EXPECT_NE(logText(), log);

  run("exit");
  EXPECT_EQ(network.stopSignals, 1);
}

TEST_F(DaemonCommandsHandlerTest, HelpListsEveryCommandInNameOrder) {
  std::string text = run("help");
  EXPECT_EQ(text.rfind(std::string("morvantisv v") + common::PROJECT_VERSION_LONG + "\nCommands: \n  ", 0), 0u) << text;
  const char* names[] = {"exit",     "help",          "hide_hr",     "print_bc",       "print_block", "print_cn",
                         "print_pl", "print_pool",    "print_pool_sh", "print_stat",   "print_tx",    "rollback_chain",
                         "save",     "set_log",       "show_hr",     "start_mining",   "status",      "stop_mining"};
  size_t position = 0;
  for (const char* name : names) {
    // The line break and indent before the name and the space after it keep print_pool from
    // matching print_pool_sh or a word in a usage text. Searching on from the last hit makes a
    // name out of order fail.
    size_t found = text.find("\n  " + std::string(name) + " ", position);
    // The test must stop here on a miss: npos + 1 is 0, and the search would start over from the
    // top.
    ASSERT_NE(found, std::string::npos) << name;
    position = found + 1;
  }
  // The usage column starts three characters after the longest name.
  EXPECT_NE(text.find("\n  exit" + std::string(std::string("rollback_chain").size() + 3 - 4, ' ') +
                      "Shutdown the daemon\n"),
            std::string::npos);
  // A command's line is followed by a break and the indent of the next, so the last one leaves a
  // line of two spaces before the closing empty line.
  EXPECT_EQ(text.substr(text.size() - 5), "\n  \n\n");
}
