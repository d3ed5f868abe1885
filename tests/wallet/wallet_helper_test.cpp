// The waits on the engine's asynchronous results, the atomic store of a
// wallet file, the wallet file names and the reader of the old keys file.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/string_output_stream.h"
#include "common/string_tools.h"
#include "crypto/hash.h"
#include "fake_wallet.h"
#include "logging/logger_manager.h"
#include "old_keys_fixture.h"
#include "serialization/binary_output_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "test_files.h"
#include "wallet/old_keys_file.h"
#include "wallet/wallet_errors.h"
#include "wallet/wallet_file_serializer.h"
#include "wallet/wallet_helper.h"
#include "wallet/wallet_transactions_cache.h"

namespace {

using namespace cn::WalletHelper;
using cn::error::WalletError;
using cn::error::makeWalletErrorCode;
using console_test::FakeWallet;
using console_test::TempFolder;
using console_test::oldKeysFile;
using console_test::readFile;

// Members are built in the order declared: the currency needs the logger and the wallet needs the
// currency, so that order must stay. The password given here is the one a load of a saved image
// has to use.
struct Engine {
  logging::LoggerManager logger;
  cn::Currency currency = cn::CurrencyBuilder(logger).testnet(true).currency();
  FakeWallet wallet{currency};

  Engine() { wallet.generateNew("pass"); }
};

// Results are kept by send id, so a report may come before its wait, during it, or while another
// id is being waited for. Sends 4, 7 and 8 take these cases in turn.
TEST(SendCompleteResultObserver, FindsResultsReportedBeforeAndAfterTheWait) {
  SendCompleteResultObserver observer;
  observer.sendTransactionCompleted(4, makeWalletErrorCode(WalletError::InsufficientFunds));
  EXPECT_EQ(makeWalletErrorCode(WalletError::InsufficientFunds), observer.wait(4));
  // No second report for 4 follows, so this wait returns only if the first one left the result in
  // place.
  EXPECT_EQ(observer.wait(4), observer.lastResult);

  // The pauses make it likely, though not certain, that the main thread is already waiting for 7
  // when 8 is reported. The checks hold in either order.
  std::thread reporter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    observer.sendTransactionCompleted(8, std::error_code());  // another send's result wakes nobody's wait
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    observer.sendTransactionCompleted(7, makeWalletErrorCode(WalletError::TransactionTooBig));
  });
  EXPECT_EQ(makeWalletErrorCode(WalletError::TransactionTooBig), observer.wait(7));
  // The thread uses the observer by reference, so it must end before the observer goes out of
  // scope; destroying a thread still joinable would also terminate the program.
  reporter.join();
  // The report for 8 arrived ahead of the one for 7 and has to be still there after the wait for
  // 7.
  EXPECT_EQ(std::error_code(), observer.wait(8));
}

TEST(ObserverRegistration, RemovesTheObserverOnEveryPath) {
  Engine engine;
  SendCompleteResultObserver observer;
  {
    // The registration lives for the inner block alone. Its first send proves that reports do
    // reach the observer, without which the zero count at the end would prove nothing.
    ObserverRegistration registration(engine.wallet, observer);
    crypto::SecretKey key;
    std::vector<cn::WalletTransferRecord> none;
    size_t index = engine.wallet.sendTransfers(key, none, 1000, "", 0, 0, {}, 0);
    EXPECT_EQ(std::error_code(), observer.wait(index));
    // Removal is asked for twice here and the end of the block destroys the registration as well,
    // so repeated removal must be harmless.
    registration.removeNow();
    registration.removeNow();
  }
  crypto::SecretKey key;
  std::vector<cn::WalletTransferRecord> none;
  size_t later = engine.wallet.sendTransfers(key, none, 1000, "", 0, 0, {}, 0);
  engine.wallet.shutdown();  // waits for the report of the later send
  // The count means something only after the shutdown: before it, zero could just as well be a
  // report still on its way.
  EXPECT_EQ(0u, observer.results.count(later));
}

TEST(LoadFromStreamAndWait, ReturnsTheEngineResultAndPassesRefusalsOn) {
  Engine engine;
  std::stringstream image;
  ASSERT_EQ(std::error_code(), saveToStreamAndWait(engine.wallet, image, true, true));

  logging::LoggerManager logger;
  FakeWallet fresh(engine.currency);
  // Each load reads its own copy of the image, since a stream that has been read does not start
  // over. The failed attempt must leave the wallet able to load with the right password.
  std::istringstream wrong(image.str());
  EXPECT_EQ(makeWalletErrorCode(WalletError::WrongPassword), loadFromStreamAndWait(fresh, wrong, "other"));
  std::istringstream right(image.str());
  EXPECT_EQ(std::error_code(), loadFromStreamAndWait(fresh, right, "pass"));
  EXPECT_EQ(engine.wallet.address(), fresh.address());

  std::istringstream again(image.str());
  // The wallet is already loaded, so this refusal comes as an exception, which the helper lets
  // through instead of returning it as a code.
  EXPECT_THROW(loadFromStreamAndWait(fresh, again, "pass"), std::system_error);
  fresh.completeSync();  // reaches no observer left behind by the refused load
}

TEST(SaveToStreamAndWait, TurnsARefusalIntoItsCode) {
  Engine engine;
  std::stringstream image;
  engine.wallet.nextSaveResult = makeWalletErrorCode(WalletError::OperationCancelled);
  EXPECT_EQ(makeWalletErrorCode(WalletError::OperationCancelled), saveToStreamAndWait(engine.wallet, image, true, true));
  // Here the save is refused by an exception, while the case above reports a failed result. The
  // caller sees a returned code both times, unlike with a refused load.
  engine.wallet.saveThrows = true;
  EXPECT_EQ(makeWalletErrorCode(WalletError::WrongState), saveToStreamAndWait(engine.wallet, image, true, true));
}

TEST(SaveWalletFile, ReplacesTheFileWholeWithAPrivateOne) {
  Engine engine;
  TempFolder folder;
  const std::string path = folder.path("alice.wallet");

  saveWalletFile(engine.wallet, path);
  std::string first = readFile(path);
  EXPECT_EQ(0, first.find("qova-test-wallet"));
  struct stat info;
  ASSERT_EQ(0, ::stat(path.c_str(), &info));
  // The mask drops the file type bits and keeps the permissions: 0600 lets the owner read and
  // write and gives group and others nothing.
  EXPECT_EQ(0600u, info.st_mode & 0777);

  engine.wallet.actual = 12345;
  saveWalletFile(engine.wallet, path);
  EXPECT_NE(std::string::npos, readFile(path).find("12345"));
  // The folder listing shows that replacing the file left no temporary file beside it.
  EXPECT_EQ(std::vector<std::string>{"alice.wallet"}, folder.names());
}

TEST(SaveWalletFile, AFailedSaveLeavesThePreviousFile) {
  Engine engine;
  TempFolder folder;
  const std::string path = folder.path("alice.wallet");
  saveWalletFile(engine.wallet, path);
  const std::string before = readFile(path);

  // The changed balance would make a newly written image differ from the old one, so the
  // comparison below can notice a file replaced in spite of the error.
  engine.wallet.actual = 777;
  engine.wallet.nextSaveResult = makeWalletErrorCode(WalletError::InternalError);
  try {
    saveWalletFile(engine.wallet, path);
    // FAIL leaves the test at once by returning, so the catch below does not take it for the
    // expected error.
    FAIL() << "a failed save was reported as success";
  } catch (const std::system_error& e) {
    EXPECT_EQ(makeWalletErrorCode(WalletError::InternalError), e.code());
  }
  EXPECT_EQ(before, readFile(path));

  const std::string missing = folder.path("no-such-folder/alice.wallet");
  try {
    saveWalletFile(engine.wallet, missing);
    FAIL() << "a save into a missing folder was reported as success";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("error opening file: " + missing + ": No such file or directory", std::string(e.what()));
  }
  EXPECT_EQ(std::vector<std::string>{"alice.wallet"}, folder.names());

  // A file that cannot be written says why, in the system's words.
  const std::string blocked = folder.path("blocked.wallet");
  // Creating the inner folder makes blocked.wallet itself a folder, which a file cannot replace.
  std::filesystem::create_directories(blocked + "/inner");
  try {
    saveWalletFile(engine.wallet, blocked);
    FAIL() << "a save over a folder was reported as success";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ("error saving file: " + blocked + ": Is a directory", std::string(e.what()));
  }
}

// Only the exact endings .wallet and .keys are swapped for each other; any other ending stays and
// gets the new one appended. So a.dat gives a.dat.keys, a.WALLET counts as an unknown ending
// because case matters, and the dot in dir.x/a belongs to the folder.
TEST(DeriveWalletFileNames, FollowsTheExtensionAsTyped) {
  const struct {
    const char* path;
    const char* keys;
    const char* wallet;
  } cases[] = {
      {"a.wallet", "a.keys", "a.wallet"},         {"a.keys", "a.keys", "a.wallet"},
      {"a", "a.keys", "a.wallet"},                {"a.dat", "a.dat.keys", "a.dat.wallet"},
      {"a.WALLET", "a.WALLET.keys", "a.WALLET.wallet"}, {"dir.x/a", "dir.x/a.keys", "dir.x/a.wallet"},
  };
  for (const auto& c : cases) {
    std::string keys, wallet;
    deriveWalletFileNames(c.path, keys, wallet);
    EXPECT_EQ(c.keys, keys) << c.path;
    EXPECT_EQ(c.wallet, wallet) << c.path;
  }
}

TEST(LoadOldKeysFile, ReadsTheAccountOrSaysWhyNot) {
  TempFolder folder;
  cn::WalletAccount account;
  account.generate();
  account.m_creation_timestamp = 1500000000;
  const std::string good = oldKeysFile(account, "secret");
  const std::string path = folder.path("old.keys");

  folder.write("old.keys", good);
  cn::WalletAccount loaded;
  cn::loadOldKeysFile(path, "secret", loaded);
  EXPECT_EQ(account.m_keys.m_account_address, loaded.m_keys.m_account_address);
  EXPECT_EQ(account.m_keys.m_spend_secret_key, loaded.m_keys.m_spend_secret_key);
  EXPECT_EQ(1500000000u, loaded.m_creation_timestamp);

  // The rows are a wrong password, one byte too many, a file cut to 20 bytes and a missing file. A
  // system_error built with a text appends a colon and the code's message, hence the shared ending
  // of the last three texts; the first is the code's message alone.
  const struct {
    std::string content;  // empty: no file at all
    std::string password;
    WalletError code;
    std::string text;
  } failures[] = {
      {good, "wrong", WalletError::WrongPassword, "The password is wrong"},
      {good + "x", "secret", WalletError::InternalError, "failed to deserialize \"" + path + "\": Internal error occurred"},
      {good.substr(0, 20), "secret", WalletError::InternalError, "failed to deserialize \"" + path + "\": Internal error occurred"},
      {"", "secret", WalletError::InternalError, "failed to load \"" + path + "\": Internal error occurred"},
  };
  for (const auto& f : failures) {
    // The last row writes nothing, so the file of the row before it must be gone or the load would
    // find that one.
    std::remove(path.c_str());
    if (!f.content.empty()) folder.write("old.keys", f.content);
    cn::WalletAccount untouched;
    try {
      cn::loadOldKeysFile(path, f.password, untouched);
      // Unlike FAIL, this records the failure and goes on, so the remaining rows still run.
      ADD_FAILURE() << "accepted: " << f.text;
    } catch (const std::system_error& e) {
      EXPECT_EQ(makeWalletErrorCode(f.code), e.code());
      EXPECT_EQ(f.text, std::string(e.what()));
    }
    // A failed load must not hand over a partly read account, even when most of the file was
    // readable, as in the row with the extra byte.
    EXPECT_EQ(crypto::SecretKey{}, untouched.m_keys.m_spend_secret_key);
  }
}

TEST(ConvertOldKeysFile, WritesAWalletFileOfTheAccountAlone) {
  TempFolder folder;
  cn::WalletAccount account;
  account.generate();
  account.m_creation_timestamp = 1500000000;
  folder.write("old.keys", oldKeysFile(account, "secret"));

  std::stringstream image;
  cn::convertOldKeysFile(folder.path("old.keys"), "secret", image);
  cn::WalletAccount loaded;
  cn::WalletTransactionsCache records(60);
  // The starting text lets the later check tell a cache text set by the reader from one it left
  // alone.
  std::string cacheText = "not read";
  // The converted image is read back by the regular wallet file reader under the old file's
  // password, so the conversion must encrypt with that same password.
  cn::WalletFileSerializer(loaded, records).deserialize(image, "secret", cacheText);
  EXPECT_EQ(account.m_keys.m_account_address, loaded.m_keys.m_account_address);
  EXPECT_EQ(account.m_keys.m_spend_secret_key, loaded.m_keys.m_spend_secret_key);
  EXPECT_EQ(account.m_keys.m_view_secret_key, loaded.m_keys.m_view_secret_key);
  EXPECT_EQ(1500000000u, loaded.m_creation_timestamp);
  EXPECT_EQ("", cacheText);
  EXPECT_EQ(0u, records.transactionCount());

  std::stringstream nothing;
  try {
    cn::convertOldKeysFile(folder.path("old.keys"), "wrong", nothing);
    ADD_FAILURE() << "converted with a wrong password";
  } catch (const std::system_error& e) {
    EXPECT_EQ(makeWalletErrorCode(WalletError::WrongPassword), e.code());
  }
  // Output must start only after the old file has been accepted, so a refused conversion leaves
  // the caller's stream without a partial wallet.
  EXPECT_TRUE(nothing.str().empty());
}

}  // namespace
