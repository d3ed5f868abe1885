// The first-synchronisation wait, the command loop and the ways they end:
// exit, the end of input, stop() (Ctrl-C) during the wait, a reset or a
// command; and the wait of a command given on the program's command line.
#include <future>

#include "console_fixture.h"
#include "node_client/node_errors.h"

namespace console_test {
namespace {

using namespace std::chrono_literals;

// run() on a thread of its own, so the test can act while it waits.
std::future<bool> runAsync(cn::morvantis_wallet& wallet) {
  return std::async(std::launch::async, [&wallet] { return wallet.run(); });
}

TEST_F(ConsoleWalletTest, StopEndsTheFirstSynchronisationWait) {
  syncMode = FakeWallet::SyncMode::Manual;
  createWallet();
  type("balance\n");
  auto running = runAsync(*wallet);
  EXPECT_EQ(std::future_status::timeout, running.wait_for(100ms)) << "waits for the first synchronisation";
  wallet->stop();
  ASSERT_EQ(std::future_status::ready, running.wait_for(10s));
  EXPECT_EQ(std::string::npos, out().find("available balance")) << "no command after a stop";
  EXPECT_TRUE(wallet->deinit());
  EXPECT_TRUE(folder.exists("w.wallet"));
}

TEST_F(ConsoleWalletTest, TheLoopStartsOnceSynchronisedAndRunsTypedAheadLinesInOrder) {
  syncMode = FakeWallet::SyncMode::Manual;
  createWallet();
  type("address\nbalance\n");
  auto running = runAsync(*wallet);
  engine->completeSync();
  type("exit\nbalance\n");
  ASSERT_EQ(std::future_status::ready, running.wait_for(10s));
  const std::string text = out();
  const std::string prompt = "[wallet " + engine->address().substr(0, 6) + "]: ";
  const size_t address = text.find(prompt + engine->address() + "\n");
  ASSERT_NE(std::string::npos, address);
  EXPECT_LT(address, text.find(prompt + "available balance"));
  EXPECT_EQ(1u, countOf(text, "available balance")) << "nothing after exit";
  EXPECT_TRUE(wallet->deinit());
}

TEST_F(ConsoleWalletTest, EndOfInputAtTheCommandLineExitsAndSaves) {
  createWallet();
  const std::string before = readFile(folder.path("w.wallet"));
  engine->actual = 42;
  type("balance\n");
  endInput();
  auto running = runAsync(*wallet);
  ASSERT_EQ(std::future_status::ready, running.wait_for(10s));
  EXPECT_TRUE(wallet->exit_requested());
  EXPECT_TRUE(wallet->deinit());
  EXPECT_NE(before, readFile(folder.path("w.wallet")));
  EXPECT_EQ(1, engine->shutdownCount);
}

TEST_F(ConsoleWalletTest, ExitGivenBeforeTheLoopEndsItAsItStarts) {
  createWallet();
  wallet->process_command({"exit"});
  type("balance\n");
  auto running = runAsync(*wallet);
  ASSERT_EQ(std::future_status::ready, running.wait_for(10s));
  EXPECT_EQ(std::string::npos, out().find("available balance"));
  EXPECT_TRUE(wallet->deinit());
}

TEST_F(ConsoleWalletTest, StopEndsTheWaitOfAReset) {
  syncMode = FakeWallet::SyncMode::Manual;
  createWallet();
  type("reset\n");
  auto running = runAsync(*wallet);
  engine->completeSync();
  ASSERT_TRUE(node_test::eventually([&] { return out().find("Reset completed successfully.") != std::string::npos; }));
  EXPECT_EQ(std::future_status::timeout, running.wait_for(100ms)) << "the reset waits for its synchronisation";
  wallet->stop();
  ASSERT_EQ(std::future_status::ready, running.wait_for(10s));
  EXPECT_TRUE(wallet->deinit());
}

TEST_F(ConsoleWalletTest, AFailedStoreAtExitIsAFailure) {
  createWallet();
  engine->nextSaveResult = cn::error::makeWalletErrorCode(cn::error::WalletError::InternalError);
  type("exit\n");
  wallet->run();
  EXPECT_FALSE(wallet->deinit());
  EXPECT_NE(std::string::npos, out().find("Error: Internal error occurred"));
  EXPECT_EQ(0, engine->shutdownCount) << "the engine is kept when its wallet could not be stored";
}

std::future<bool> commandLineAsync(cn::morvantis_wallet& wallet, std::vector<std::string> command) {
  return std::async(std::launch::async, [&wallet, command] { return wallet.run_command_line(command); });
}

// A command of the chain on the program's command line answers from the
// synchronised wallet; commands of the keys run at once, synchronised or not.
TEST_F(ConsoleWalletTest, ACommandLineCommandOfTheChainRunsOnceSynchronised) {
  syncMode = FakeWallet::SyncMode::Manual;
  createWallet();
  for (const char* keysOnly : {"address", "create_integrated"}) {
    auto keys = commandLineAsync(*wallet, {keysOnly, std::string(64, 'a')});
    ASSERT_EQ(std::future_status::ready, keys.wait_for(10s)) << keysOnly << " waited for the chain";
    EXPECT_TRUE(keys.get()) << keysOnly;
  }
  EXPECT_NE(std::string::npos, out().find(engine->address()));
  EXPECT_FALSE(wallet->run_command_line({"frobnicate"})) << "an unknown command fails at once";

  auto balance = commandLineAsync(*wallet, {"balance"});
  EXPECT_EQ(std::future_status::timeout, balance.wait_for(200ms)) << "waits for the synchronisation";
  // The scan that completes it brought the money.
  withEngine([](FakeWallet& e) { e.actual = 100000000; });
  engine->reportSyncProgress(30, 30);
  engine->completeSync();
  ASSERT_EQ(std::future_status::ready, balance.wait_for(10s));
  EXPECT_TRUE(balance.get());
  EXPECT_NE(std::string::npos, out().find("available balance: 100.000000"));
}

// When the wallet cannot synchronise, the command is not run and fails with
// the reason; a daemon that is still synchronising itself is waited for.
TEST_F(ConsoleWalletTest, ACommandLineCommandOfTheChainFailsWhenTheWalletCannotSynchronise) {
  using cn::error::NodeError;
  syncMode = FakeWallet::SyncMode::Manual;
  services.syncSettleTime = 2s;  // far longer than the test takes between two of its steps
  const struct {
    const char* what;
    std::error_code first;  // the first pass's result
    bool daemonBehind;      // the daemon says it is behind its network
    bool laterPass;         // a later pass makes progress, then succeeds
    const char* reason;     // empty: the command runs
  } cases[] = {
      {"no daemon", NodeError::ConnectError, false, false, "Can't connect to daemon"},
      {"a daemon of the other network", NodeError::OtherNetwork, true, false, "Daemon follows another network"},
      {"a daemon that failed the pass", NodeError::NetworkError, false, false, "Network error"},
      {"a daemon behind its network", NodeError::NetworkError, true, false, ""},
      {"a failed pass followed by one with blocks", NodeError::NetworkError, false, true, ""},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    newInput();
    createWallet("w" + std::to_string(++number));
    output.clear();
    node->networkHeight = c.daemonBehind ? 1000 : 0;
    auto balance = commandLineAsync(*wallet, {"balance"});
    engine->completeSync(c.first);
    if (*c.reason != '\0') {
      ASSERT_EQ(std::future_status::ready, balance.wait_for(10s));
      EXPECT_FALSE(balance.get());
      EXPECT_NE(std::string::npos, out().find("Error: \"balance\" was not run: the wallet could not synchronise with "
                                              "the daemon at "))
          << out();
      EXPECT_NE(std::string::npos, out().find(c.reason)) << out();
      EXPECT_EQ(std::string::npos, out().find("available balance"));
      continue;
    }
    if (c.laterPass) engine->reportSyncProgress(50, 100);
    EXPECT_EQ(std::future_status::timeout, balance.wait_for(1s)) << "gave up on a daemon still synchronising";
    node->networkHeight = 0;
    engine->completeSync();
    ASSERT_EQ(std::future_status::ready, balance.wait_for(10s));
    EXPECT_TRUE(balance.get());
    EXPECT_NE(std::string::npos, out().find("available balance"));
  }

  // Nothing moves at all: bounded too.
  services.syncStallLimit = 300ms;
  newInput();
  createWallet("stalled");
  auto stalled = commandLineAsync(*wallet, {"balance"});
  ASSERT_EQ(std::future_status::ready, stalled.wait_for(10s));
  EXPECT_FALSE(stalled.get());
  EXPECT_NE(std::string::npos, out().find("no block reached it or the wallet for 300 ms"));

  // A stop ends the wait; the command does not run.
  services.syncStallLimit = std::chrono::minutes(10);
  newInput();
  createWallet("stopped");
  auto stopped = commandLineAsync(*wallet, {"balance"});
  EXPECT_EQ(std::future_status::timeout, stopped.wait_for(100ms));
  wallet->stop();
  ASSERT_EQ(std::future_status::ready, stopped.wait_for(10s));
  EXPECT_FALSE(stopped.get());
  EXPECT_NE(std::string::npos, out().find("the wallet was stopped before it synchronised"));
}

}  // namespace
}  // namespace console_test
