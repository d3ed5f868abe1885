// The first-synchronisation wait, the command loop and the ways they end:
// exit, the end of input, stop() (Ctrl-C) during the wait, a reset or a command.
#include <future>

#include "console_fixture.h"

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

}  // namespace
}  // namespace console_test
