// The wallet program's RPC mode in process over a scripted engine: what ends
// it before it serves (each with its log line and status 1), the opening of a
// wallet by its plain name, serving until Ctrl-C and the final store, and a
// final store that fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "common/json_value.h"
#include "logging/logger_manager.h"
#include "old_keys_fixture.h"
#include "scripted_wallet.h"
#include "test_chain.h"
#include "test_files.h"
#include "wallet/wallet_file_serializer.h"
#include "wallet/wallet_helper.h"
#include "wallet/wallet_legacy.h"
#include "wallet/wallet_transactions_cache.h"
#include "wallet_rpc/wallet_rpc_mode.h"
#include "wallet_rpc/wallet_rpc_server.h"

namespace {

using namespace wallet_rpc_test;
namespace po = boost::program_options;

// Unusual enough that finding it in a log cannot be chance; two tests below search the log for it.
const std::string kPassword = "Never-in-the-log-7Q";

// Offers the options that RPC mode reads, with the RPC ones added by the server itself. The
// password has no default on purpose of the first test: leaving it out must be distinguishable
// from giving an empty one.
po::options_description walletOptions() {
  po::options_description description;
  description.add_options()("wallet-file", po::value<std::string>()->default_value(""), "")(
      "password", po::value<std::string>(), "")("daemon-address", po::value<std::string>()->default_value(""), "")(
      "daemon-host", po::value<std::string>()->default_value(""), "")(
      "daemon-port", po::value<uint16_t>()->default_value(0), "");
  tools::wallet_rpc_server::add_options(description);
  return description;
}

// Runs a shell command and collects its standard output until the pipe closes. If the command
// cannot be started the result is empty, which a caller cannot tell from a command that printed
// nothing.
std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t count;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
  pclose(pipe);
  return output;
}

// Runs RPC mode on the test's own thread, where it blocks until it is stopped. A test that serves
// therefore starts a second thread, which waits for the port in the log and ends the run with
// SIGINT.
class WalletRpcMode : public ::testing::Test {
protected:
  // The body runs after all members are initialised, so logFile and logManager can be used
  // although they are declared further down. Logging goes to the file alone, which is where the
  // tests look for it.
  WalletRpcMode() {
    common::JsonValue configuration(common::JsonValue::OBJECT);
    configuration.insert("globalLevel", common::JsonValue(int64_t(4)));
    common::JsonValue& loggers = configuration.insert("loggers", common::JsonValue(common::JsonValue::ARRAY));
    common::JsonValue file(common::JsonValue::OBJECT);
    file.insert("type", common::JsonValue("file"));
    file.insert("filename", common::JsonValue(logFile));
    file.insert("level", common::JsonValue(int64_t(5)));
    loggers.append(file);
    logManager.configure(configuration);
  }

  // A wallet file the scripted engine opens with the password.
  void makeWalletFile(const std::string& path, const std::string& password) {
    // A separate engine writes the file, so what the server later reports has travelled through
    // the file. The amount 1234567 comes back in the getbalance answer and as 1.234567 in the log.
    ScriptedWallet maker(currency);
    maker.initFromKeys(cn::AccountKeys(), password);
    maker.actual = 1234567;
    cn::WalletHelper::saveWalletFile(maker, path);
  }

  // Parses the arguments as a command line and returns the status of RPC mode, with the scripted
  // engine put in place of the real one.
  int run(const std::vector<std::string>& arguments) {
    // The first entry is the program name, which the parser skips. The others point into the
    // strings of arguments, which live until this call returns.
    std::vector<const char*> argv{"morvantisvwallet"};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    po::variables_map vm;
    po::store(po::parse_command_line(int(argv.size()), argv.data(), walletOptions()), vm);
    po::notify(vm);
    return tools::runWalletRpcMode(vm, logManager, logger, dispatcher, currency,
                                   [this](const cn::Currency& c, cn::INode&, logging::ILogger&) {
                                     auto made = std::make_unique<ScriptedWallet>(c);
                                     // The plain pointer is kept before ownership passes to the
                                     // caller, so that a test can steer the engine during the run.
                                     // It must not be used once run has returned.
                                     engine = made.get();
                                     return made;
                                   });
  }

  std::string logText() { return console_test::readFile(logFile); }

  // Waits for the server's address in the log; its port, or 0.
  uint16_t waitForListening() {
    const std::string marker = "listening on 127.0.0.1:";
    // At most 1000 tries with 10 ms between them, so it gives up after roughly ten seconds.
    for (int i = 0; i < 1000; ++i) {
      std::string text = logText();
      size_t at = text.find(marker);
      // The tests ask for port 0 and the system picks a free one, so the log is the place to learn
      // it. std::stoul stops at the first character that is not a digit.
      if (at != std::string::npos) return uint16_t(std::stoul(text.substr(at + marker.size())));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  std::string curl(uint16_t port, const std::string& body) {
    // The body stands in single quotes for the shell, so the double quotes of JSON pass unchanged,
    // but a body must not contain a single quote itself. The time limit keeps a server that does
    // not answer from blocking the test.
    return runCommand("curl -s --noproxy '*' --max-time 10 -H 'Content-Type: application/json' -d '" + body +
                      "' http://127.0.0.1:" + std::to_string(port) + "/json_rpc");
  }

  const cn::Currency& currency = qova_test::testCurrency(true);
  console_test::TempFolder folder;
  // Depends on folder and is in turn used by the constructor. Members are initialised in the order
  // of their declaration, so folder has to stay above it.
  const std::string logFile = folder.path("wallet.log");
  logging::LoggerManager logManager;
  logging::LoggerHandle logger{logManager, "morvantiswallet"};
  platform_system::Dispatcher dispatcher;
  ScriptedWallet* engine = nullptr;
  const std::string daemon = "--daemon-address=127.0.0.1:1";  // nothing listens there
};

TEST_F(WalletRpcMode, FailuresBeforeServingEndWithStatusOne) {
  makeWalletFile(folder.path("w.wallet"), kPassword);
  const std::string wallet = "--wallet-file=" + folder.path("w");
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  // Each case spoils one thing and leaves the rest valid, so the log line shows which check
  // stopped the run. The last one gets past the wallet and fails at the address to bind; its line
  // ends at the colon, leaving the reason open.
  const Case cases[] = {
      {{"--password=" + kPassword, daemon, "--rpc-bind-port=0"}, "ERROR [morvantiswallet] Wallet file not set."},
      {{wallet, daemon, "--rpc-bind-port=0"}, "ERROR [morvantiswallet] Wallet password not set."},
      {{wallet, "--password=" + kPassword, "--daemon-address=127.0.0.1:x", "--rpc-bind-port=0"},
       "ERROR [morvantiswallet] failed to parse daemon address: 127.0.0.1:x"},
      {{wallet, "--password=" + kPassword, "--daemon-address=https://127.0.0.1:1", "--rpc-bind-port=0"},
       "ERROR [morvantiswallet] failed to parse daemon address: https://127.0.0.1:1"},
      {{"--wallet-file=" + folder.path("none"), "--password=" + kPassword, daemon, "--rpc-bind-port=0"},
       "ERROR [morvantiswallet] Wallet initialize failed: wallet file '" + folder.path("none.wallet") +
           "' is not found"},
      {{wallet, "--password=wrong", daemon, "--rpc-bind-port=0"},
       "ERROR [morvantiswallet] Wallet initialize failed: can't load wallet file '" + folder.path("w.wallet") +
           "', check password"},
      {{wallet, "--password=" + kPassword, daemon, "--rpc-bind-port=0", "--rpc-bind-ip=not-an-ip"},
       "ERROR [morvantiswallet] Failed to start wallet rpc server: "},
  };
  for (const Case& c : cases) {
    // Empties the log before each run, so that a line found below comes from this case and not
    // from an earlier one.
    std::ofstream(logFile, std::ios::trunc).close();
    EXPECT_EQ(run(c.arguments), 1) << c.line;
    std::string text = logText();
    EXPECT_NE(text.find(c.line), std::string::npos) << c.line << "\n" << text;
    // A run that never served must not write the wallet either.
    EXPECT_EQ(text.find("Saving wallet..."), std::string::npos) << text;
  }
  // The missing wallet "none" must not have been created by the attempt to open it.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"w.wallet", "wallet.log"}));
}

TEST_F(WalletRpcMode, ServesUntilCtrlCThenStores) {
  makeWalletFile(folder.path("plain"), kPassword);  // a file under the name itself
  std::string answer;
  // run blocks this thread while it serves, so the request and the signal have to come from
  // another one.
  std::thread client([&] {
    uint16_t port = waitForListening();
    if (port != 0) answer = curl(port, "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"getbalance\"}");
    // Sends the process the same signal as Ctrl-C. It is sent even when no port was found, so a
    // failed wait does not leave run serving for ever.
    kill(getpid(), SIGINT);
  });
  // The stop message goes to standard output and not to the log, so it has to be captured to be
  // checked.
  testing::internal::CaptureStdout();
  int status = run({"--wallet-file=" + folder.path("plain"), "--password=" + kPassword, daemon, "--rpc-bind-port=0"});
  std::string output = testing::internal::GetCapturedStdout();
  // answer is written by the client thread, so it may be read only after the join.
  client.join();

  EXPECT_EQ(status, 0);
  EXPECT_EQ(answer,
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"available_balance\":1234567,\"balance\":1234567,"
            "\"locked_amount\":0,\"unlocked_balance\":1234567}}");
  EXPECT_NE(output.find("wallet_rpc_server::send_stop_signal()"), std::string::npos) << output;
  // The file named "plain" is gone and "plain.wallet" stands in its place, so opening a wallet by
  // its bare name renames it.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"plain.wallet", "wallet.log"}));

  std::string text = logText();
  // The order is part of the check. "Saving wallet..." is listed twice because it must appear
  // twice before the success lines.
  const char* order[] = {"Loading wallet...", "available balance: 1.234567, locked amount: 0.000000", "Loaded ok",
                         "Starting wallet rpc server", "Stopped wallet rpc server", "Saving wallet...",
                         "Saving wallet...", "Saved successful", "Saving successful"};
  size_t at = 0;
  for (const char* line : order) {
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
    // Searching goes on one character after the last match, so one "Saving wallet..." cannot count
    // for both entries. A missing line leaves the position as it was, and the later lines are
    // still checked.
    if (found != std::string::npos) at = found + 1;
  }
  EXPECT_EQ(text.find(kPassword), std::string::npos) << "the password reached the log";
}

// Serving and stopping go well here, and the save at the end fails. The status must still be 1,
// since the caller would otherwise take the wallet for stored.
TEST_F(WalletRpcMode, AFailedFinalStoreIsAFailure) {
  makeWalletFile(folder.path("w.wallet"), kPassword);
  std::thread client([&] {
    waitForListening();
    // Set only after the server listens, when the engine exists and the wallet has been loaded, so
    // the error meets the final store. Setting it earlier would use a pointer that is still null.
    engine->nextSaveResult = cn::error::makeWalletErrorCode(cn::error::WalletError::InternalError);
    kill(getpid(), SIGINT);
  });
  testing::internal::CaptureStdout();
  int status = run({"--wallet-file=" + folder.path("w.wallet"), "--password=" + kPassword, daemon, "--rpc-bind-port=0"});
  testing::internal::GetCapturedStdout();
  client.join();
  EXPECT_EQ(status, 1);
  std::string text = logText();
  EXPECT_NE(text.find("Failed to store wallet: Internal error occurred"), std::string::npos) << text;
  EXPECT_EQ(text.find("Saving successful"), std::string::npos) << text;
}

// Starts from an old keys file and the real engine, first with a wrong password and then with the
// right one, and looks at the folder after each run.
TEST_F(WalletRpcMode, AnOldKeysFileBecomesAWalletFileOnlyWithItsPassword) {
  cn::WalletAccount account;
  account.generate();
  const std::string keys = console_test::oldKeysFile(account, kPassword);
  {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is opened.
    std::ofstream(folder.path("old.keys"), std::ios::binary) << keys;
  }
  auto realEngine = [](const cn::Currency& c, cn::INode& node, logging::ILogger& log) {
    return std::unique_ptr<cn::IWalletLegacy>(new cn::WalletLegacy(c, node, log));
  };
  // Does what run does, but with the real engine and a wallet name for which only "old.keys"
  // exists.
  auto runOn = [&](const std::string& password) {
    std::vector<const char*> argv{"morvantisvwallet"};
    // Kept in a named vector because argv holds pointers into these strings.
    const std::vector<std::string> arguments{"--wallet-file=" + folder.path("old"), "--password=" + password, daemon,
                                             "--rpc-bind-port=0"};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    po::variables_map vm;
    po::store(po::parse_command_line(int(argv.size()), argv.data(), walletOptions()), vm);
    po::notify(vm);
    return tools::runWalletRpcMode(vm, logManager, logger, dispatcher, currency, realEngine);
  };

  // A wrong password moves nothing.
  EXPECT_EQ(runOn("wrong"), 1);
  EXPECT_NE(logText().find("Wallet initialize failed: The password is wrong"), std::string::npos) << logText();
  // The keys file keeps its name and no wallet file appears, so another try with the right
  // password is still possible.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"old.keys", "wallet.log"}));

  // Started only after the failed run, which never got as far as listening, so the address found
  // in the log belongs to the second run.
  std::thread client([&] {
    waitForListening();
    kill(getpid(), SIGINT);
  });
  testing::internal::CaptureStdout();
  int status = runOn(kPassword);
  testing::internal::GetCapturedStdout();
  client.join();
  EXPECT_EQ(status, 0) << logText();
  // The keys file is kept under a new name, and the next check shows that its bytes are unchanged.
  EXPECT_EQ(folder.names(), (std::vector<std::string>{"old.keys.back", "old.wallet", "wallet.log"}));
  EXPECT_EQ(console_test::readFile(folder.path("old.keys.back")), keys);
  EXPECT_EQ(logText().find(kPassword), std::string::npos) << "the password reached the log";

  // The stored wallet file holds the keys and opens with the same password.
  std::ifstream stored(folder.path("old.wallet"), std::ios::binary);
  cn::WalletAccount loaded;
  cn::WalletTransactionsCache records(60);
  std::string cacheText;
  // The serializer fills the account and the records it was given, so loaded holds the keys from
  // the file after this call.
  cn::WalletFileSerializer(loaded, records).deserialize(stored, kPassword, cacheText);
  // The account was freshly generated, so equal secret keys prove that they came through the keys
  // file and the wallet file.
  EXPECT_EQ(account.m_keys.m_spend_secret_key, loaded.m_keys.m_spend_secret_key);
  EXPECT_EQ(account.m_keys.m_view_secret_key, loaded.m_keys.m_view_secret_key);
}

}  // namespace
