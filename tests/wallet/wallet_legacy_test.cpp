// The engine's lifecycle on a node: create, save, load with the right and a
// wrong password, keys out and back in, reset, shutdown and the refusals of
// each state; passwords; the wallet file on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/filesystem.hpp>

#include "chain_node.h"
#include "common/string_tools.h"
#include "engine_support.h"
#include "test_chain.h"
#include "wallet/wallet_errors.h"
#include "wallet/wallet_file_serializer.h"
#include "wallet/wallet_helper.h"
#include "wallet_file_support.h"
#include "wallet_test_support.h"

namespace {

using namespace wallet_test;
using cn::error::WalletError;

const cn::Currency& currency() { return qova_test::testCurrency(true); }

// A stream whose writes wait until the test opens the gate, so a save can be
// caught while it runs; or that fails every write.
class GateBuffer : public std::stringbuf {
 public:
  explicit GateBuffer(bool fail = false) : m_fail(fail) {}
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }
  // Waits (bounded) until a write waits at the closed gate.
  bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_held; });
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (m_fail) return 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_held = !m_open;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    return std::stringbuf::xsputn(s, n);
  }
  int overflow(int c) override { return m_fail ? traits_type::eof() : std::stringbuf::overflow(c); }

 private:
  bool m_fail;
  bool m_open = false;
  bool m_held = false;
  std::mutex m_mutex;
  std::condition_variable m_changed;
};

TEST(WalletLegacy, CreateSaveLoadAndTheRefusalsOfEachState) {
  ChainNode node(currency());
  node.mine(3);
  TestWallet a(node, currency());
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.address(); }));
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.wallet.actualBalance(); }));
  // The container queries too: before a wallet there is no container to read.
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.wallet.unlockedOutputCount(); }));
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.wallet.selectFusionInputs(0, 12, 13); }));

  a.wallet.generateNew("secret");
  EXPECT_EQ(std::vector<std::string>{"init 0"}, a.log.lines());  // before generateNew returned
  const std::string address = a.address();
  cn::AccountPublicAddress parsed;
  EXPECT_TRUE(currency().parseAddress(address, parsed));
  EXPECT_EQ(code(WalletError::AlreadyInitialized), thrownBy([&] { a.wallet.generateNew("x"); }));
  std::istringstream nothing;
  EXPECT_EQ(code(WalletError::AlreadyInitialized), thrownBy([&] { a.wallet.loadFromStream(nothing, "x"); }));
  EXPECT_EQ(address, a.address());

  // A save whose stream takes its time holds nothing back: queries answer
  // meanwhile, and a second save is refused at once.
  GateBuffer gate;
  std::ostream gated(&gate);
  a.log.clear();
  a.wallet.saveToStream(gated, true, true);
  ASSERT_TRUE(gate.waitUntilHeld());
  auto meanwhile = std::async(std::launch::async, [&] {
    std::stringstream other;
    return std::make_pair(a.address(), thrownBy([&] { a.wallet.saveToStream(other); }));
  });
  if (meanwhile.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the wallet answers nothing while a save writes";
  }
  gate.open();
  EXPECT_EQ(std::make_pair(address, code(WalletError::WrongState)), meanwhile.get());
  EXPECT_EQ("save 0", a.log.waitForPrefix("save "));
  const std::string file = a.save();

  a.wallet.shutdown();
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.address(); }));
  EXPECT_EQ(code(WalletError::WrongPassword), a.load(file, "wrong"));
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.address(); }));
  EXPECT_EQ(std::error_code(), a.load(file, "secret"));
  EXPECT_EQ(address, a.address());
  // A file that cannot be read leaves no wallet behind.
  a.wallet.shutdown();
  EXPECT_EQ(code(WalletError::InternalError), a.load(file.substr(0, file.size() / 2), "secret"));
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.wallet.transactionCount(); }));
}

// Files whose deposits found on the chain took the interest of their
// block's height (ten times at the early heights) load with the interest
// the chain pays: that of the block's height plus the term.
TEST(WalletLegacy, ADepositStoredWithTheInterestOfItsBlocksHeightLoadsWithTheOneTheChainPays) {
  ChainNode node(currency());
  cn::WalletAccount account;
  account.m_keys = freshKeys();
  account.m_creation_timestamp = 1;
  cn::WalletTransactionsCache records(43200);
  const uint64_t amount = 1000000;
  cn::TransactionRecord record;
  record.transactionHash = hashOf(1);
  record.blockHeight = 100;
  records.onTransactionUpdated(record, static_cast<int64_t>(amount),
                               {depositOutput(hashOf(1), 0, amount, 22000)}, {}, currency());
  records.depositRecord(0).interest = currency().interestForTerm(amount, 22000, 100);
  std::ostringstream file;
  cn::WalletFileSerializer(account, records).serialize(file, "pw", true, std::string());

  TestWallet a(node, currency());
  ASSERT_EQ(std::error_code(), a.load(file.str(), "pw"));
  EXPECT_EQ(currency().interestForTerm(amount, 22000, 22100), a.wallet.depositById(0).interest);
}

TEST(WalletLegacy, ShutdownOfAWalletNeverSetUpIsARefusalThatChangesNothing) {
  ChainNode node(currency());
  TestWallet a(node, currency());
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.wallet.shutdown(); }));
  EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { a.wallet.shutdown(); }));
  a.wallet.generateNew("p");
  a.save();  // not cancelled: no shutdown is pending
  a.wallet.shutdown();
  a.wallet.generateNew("q");
  EXPECT_NO_THROW(a.address());
}

TEST(WalletLegacy, KeysOutAndBackInGiveTheSameWallet) {
  ChainNode node(currency());
  TestWallet a(node, currency());
  a.wallet.generateNew("p");
  cn::AccountKeys keys;
  a.wallet.accountKeys(keys);
  EXPECT_FALSE(a.wallet.isTrackingWallet());

  TestWallet b(node, currency());
  b.wallet.initFromKeys(keys, "other");
  EXPECT_EQ(a.address(), b.address());

  cn::AccountKeys viewOnly = keys;
  viewOnly.m_spend_secret_key = crypto::SecretKey{};
  TestWallet c(node, currency());
  c.wallet.initFromKeys(viewOnly, "v");
  EXPECT_TRUE(c.wallet.isTrackingWallet());
  try {
    c.wallet.makeReserveProof(1, "m");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Reserve proof can only be generated by a full wallet", e.what());
  }
  // A tracking wallet stores and loads like any other.
  const std::string file = c.save();
  c.wallet.shutdown();
  EXPECT_EQ(std::error_code(), c.load(file, "v"));
  EXPECT_TRUE(c.wallet.isTrackingWallet());
}

TEST(WalletLegacy, FileRoundTripsByteForByteAndEveryTruncationIsRefused) {
  ChainNode node(currency());
  node.mine(2);
  TestWallet a(node, currency());
  a.wallet.generateNew("pw");
  ASSERT_TRUE(a.log.waitFor("sync 0"));
  const std::string file = a.save();

  TestWallet b(node, currency());
  ASSERT_EQ(std::error_code(), b.load(file, "pw"));
  const std::string again = b.save();
  EXPECT_EQ(decryptWalletFile(file, "pw"), decryptWalletFile(again, "pw"));

  // The file reader refuses every cut; here a sample through the engine,
  // which must come back to no wallet each time.
  for (size_t length : {size_t(0), size_t(1), size_t(9), size_t(10), file.size() / 2, file.size() - 1}) {
    TestWallet c(node, currency());
    EXPECT_TRUE(c.load(file.substr(0, length), "pw")) << length;
    EXPECT_EQ(code(WalletError::NotInitialized), thrownBy([&] { c.address(); })) << length;
  }
}

TEST(WalletLegacy, PasswordsOfAByteCountTheKeyCannotSeeAreRefusedButOldFilesOpen) {
  ChainNode node(currency());
  const std::string longest(255, 'p');
  const std::string tooLong(256, 'p');
  TestWallet a(node, currency());
  EXPECT_EQ(code(WalletError::WrongParameters), thrownBy([&] { a.wallet.generateNew(tooLong); }));
  cn::AccountKeys keys = freshKeys();
  EXPECT_EQ(code(WalletError::WrongParameters), thrownBy([&] { a.wallet.initFromKeys(keys, tooLong); }));
  a.wallet.generateNew(longest);
  EXPECT_EQ(code(WalletError::WrongParameters), a.wallet.changePassword(longest, tooLong));
  EXPECT_EQ(code(WalletError::WrongPassword), a.wallet.changePassword("not it", "new"));
  {
    std::istringstream in(a.save());
    EXPECT_TRUE(a.wallet.verifyPassword(in, longest));
  }
  EXPECT_EQ(std::error_code(), a.wallet.changePassword(longest, "new"));
  std::istringstream in(a.save());
  EXPECT_TRUE(a.wallet.verifyPassword(in, "new"));

  // A file some earlier program stored under a 300-byte password.
  cn::WalletAccount account;
  account.generate();
  cn::WalletTransactionsCache cache(43200);
  std::ostringstream old;
  const std::string oldPassword(300, 'x');
  cn::WalletFileSerializer(account, cache).serialize(old, oldPassword, false, "");
  TestWallet b(node, currency());
  EXPECT_EQ(std::error_code(), b.load(old.str(), oldPassword));
  EXPECT_EQ(currency().accountAddressAsString(account.m_keys.m_account_address), b.address());
}

TEST(WalletLegacy, ResetKeepsTheKeysAndTellsEveryObserver) {
  ChainNode node(currency());
  node.mine(2);
  TestWallet a(node, currency());
  a.wallet.generateNew("pw");
  const std::string address = a.address();
  ObserverLog other;
  a.wallet.addObserver(&other);
  a.wallet.reset();
  EXPECT_EQ(address, a.address());
  EXPECT_TRUE(other.has("save 0"));
  EXPECT_TRUE(other.has("init 0"));
  const auto lines = other.lines();
  EXPECT_LT(std::find(lines.begin(), lines.end(), "save 0"), std::find(lines.begin(), lines.end(), "init 0"));
  a.wallet.removeObserver(&other);
}

TEST(WalletLegacy, WalletFileOnDiskIsPrivateAndAFailedSaveKeepsTheOldOne) {
  ChainNode node(currency());
  const auto folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("wallet-file-%%%%");
  boost::filesystem::create_directories(folder);
  const std::string path = (folder / "a.wallet").string();

  TestWallet a(node, currency());
  a.wallet.generateNew("pw");
  cn::WalletHelper::saveWalletFile(a.wallet, path);
  struct stat info;
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  std::string before;
  ASSERT_TRUE(common::loadFileToString(path, before));

  // A save the engine refuses (it holds no wallet) leaves the file as it was.
  TestWallet b(node, currency());
  EXPECT_THROW(cn::WalletHelper::saveWalletFile(b.wallet, path), std::system_error);
  std::string after;
  ASSERT_TRUE(common::loadFileToString(path, after));
  EXPECT_EQ(before, after);
  EXPECT_EQ(1u, std::distance(boost::filesystem::directory_iterator(folder), boost::filesystem::directory_iterator()));
  boost::filesystem::remove_all(folder);
}

TEST(WalletLegacy, SynchroniserAndTransfersCallsReachObserversOnlyWhenTheyMeanSomething) {
  ChainNode node(currency());
  node.mine(2);
  TestWallet a(node, currency());
  a.wallet.generateNew("pw");
  ASSERT_TRUE(a.log.waitFor("sync 0"));
  a.log.clear();

  auto& synchronizer = static_cast<cn::IBlockchainSynchronizerObserver&>(a.wallet);
  auto& transfers = static_cast<cn::ITransfersObserver&>(a.wallet);
  const std::error_code refused = std::make_error_code(std::errc::connection_refused);
  const struct {
    const char* what;
    std::function<void()> call;
    std::vector<std::string> lines;
  } cases[] = {
      {"a stop", [&] { synchronizer.syncCompleted(std::make_error_code(std::errc::interrupted)); }, {}},
      {"a failure", [&] { synchronizer.syncCompleted(refused); }, {"sync " + std::to_string(refused.value())}},
      {"an unknown transaction", [&] { transfers.transactionUpdated(nullptr, hashOf(7)); }, {}},
      {"a deleted unknown transaction", [&] { transfers.transactionDeleted(nullptr, hashOf(8)); }, {}},
      {"unlocked outputs of no deposit",
       [&] { transfers.transfersUnlocked(nullptr, {keyOutput(freshPublicKey(), 0, 5)}); }, {}},
      {"progress with nothing changed", [&] { synchronizer.syncProgressUpdated(1, 3); }, {"progress"}},
  };
  for (const auto& c : cases) {
    a.log.clear();
    c.call();
    EXPECT_EQ(c.lines, a.log.lines()) << c.what;
  }
}

// Holds every progress call at a gate until the test opens it.
class HeldObserver : public cn::IWalletLegacyObserver {
 public:
  void syncProgressUpdated(uint32_t, uint32_t) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_inside;
    m_changed.notify_all();
    m_changed.wait(lock, [this] { return m_open; });
    --m_inside;
  }
  bool waitInside() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_inside > 0; });
  }
  int inside() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inside;
  }
  void open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  int m_inside = 0;
  bool m_open = false;
};

TEST(WalletLegacy, RemovingAnObserverWaitsForTheCallItIsInOnAnotherThread) {
  ChainNode node(currency());
  TestWallet a(node, currency());
  a.wallet.generateNew("pw");
  ASSERT_TRUE(a.log.waitFor("sync 0"));
  auto& synchronizer = static_cast<cn::IBlockchainSynchronizerObserver&>(a.wallet);

  HeldObserver held;
  a.wallet.addObserver(&held);
  std::thread notifier([&] { synchronizer.syncProgressUpdated(1, 3); });
  ASSERT_TRUE(held.waitInside());
  std::atomic<bool> removed{false};
  int insideWhenRemoved = -1;
  std::thread remover([&] {
    a.wallet.removeObserver(&held);
    insideWhenRemoved = held.inside();
    removed = true;
  });
  // Time for a remove that does not wait to return while the call is held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(removed);
  held.open();
  remover.join();
  notifier.join();
  EXPECT_EQ(0, insideWhenRemoved);
}

// Removals made from inside a notification, on its own thread: none waits
// for the call it is made from, and each takes effect at once.
TEST(WalletLegacy, ObserversRemovedFromInsideANotificationGetNoFurtherCall) {
  ChainNode node(currency());
  TestWallet a(node, currency());
  a.wallet.generateNew("pw");
  ASSERT_TRUE(a.log.waitFor("sync 0"));
  auto& synchronizer = static_cast<cn::IBlockchainSynchronizerObserver&>(a.wallet);

  struct Remover : ObserverLog {
    cn::IWalletLegacy* wallet = nullptr;
    cn::IWalletLegacyObserver* target = nullptr;
    void syncProgressUpdated(uint32_t current, uint32_t total) override {
      ObserverLog::syncProgressUpdated(current, total);
      if (target != nullptr) wallet->removeObserver(target);
    }
  };
  Remover first, second;
  first.wallet = second.wallet = &a.wallet;
  const struct {
    const char* what;
    cn::IWalletLegacyObserver* firstRemoves;
    size_t firstCalls, secondCalls;
  } cases[] = {
      {"an observer removes itself", &first, 1, 2},
      {"an observer removes the next one", &second, 2, 0},
  };
  for (const auto& c : cases) {
    first.clear();
    second.clear();
    first.target = c.firstRemoves;
    second.target = nullptr;
    a.wallet.addObserver(&first);
    a.wallet.addObserver(&second);
    synchronizer.syncProgressUpdated(1, 3);
    synchronizer.syncProgressUpdated(2, 3);
    EXPECT_EQ(c.firstCalls, first.matching("progress").size()) << c.what;
    EXPECT_EQ(c.secondCalls, second.matching("progress").size()) << c.what;
    a.wallet.removeObserver(&first);
    a.wallet.removeObserver(&second);
  }
}

// The engine destroyed while its save runs: the save thread and the
// destructor both stop the synchroniser, and the destructor waits for the
// save. Every round must end; a hang ends the whole program with a failure,
// since a stuck engine cannot be torn down.
TEST(WalletLegacy, DestroyedWhileASaveRunsItEnds) {
  ChainNode node(currency());
  node.mine(2);
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread probe([&] {
    for (int round = 0; round < 20; ++round) {
      std::stringstream out;
      LineLogger logger;
      auto wallet = std::make_unique<cn::WalletLegacy>(currency(), node, logger);
      wallet->generateNew("pw");
      wallet->saveToStream(out, true, true);
      wallet.reset();
    }
    finished.set_value();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    std::fprintf(stderr, "WalletLegacy.DestroyedWhileASaveRunsItEnds: the engine did not end within 60 s\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  probe.join();
}

TEST(WalletLegacy, IndexesPastTheEndAreRefused) {
  ChainNode node(currency());
  TestWallet a(node, currency());
  a.wallet.generateNew("pw");
  EXPECT_THROW(a.wallet.depositById(0), std::out_of_range);
  cn::WalletTransactionRecord record;
  record.fee = 77;
  EXPECT_FALSE(a.wallet.transactionAt(0, record));
  EXPECT_EQ(77u, record.fee);
  EXPECT_EQ(cn::WALLET_LEGACY_INVALID_INDEX, a.wallet.findTransactionOfTransfer(0));
  EXPECT_EQ(code(WalletError::DepositNotFound), thrownBy([&] { a.wallet.withdrawDeposit(3, 1000); }));
  EXPECT_EQ(code(WalletError::CancelImpossible), a.wallet.cancelTransaction(0));
}

}  // namespace
