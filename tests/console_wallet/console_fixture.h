// The console wallet in the test's own process: input typed into a pipe,
// standard output captured whole (the logger's console lines with it), the
// stand-in engine and node, and a stand-in daemon for the fee address.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/program_options.hpp>
#include <gtest/gtest.h>

#include "common/console_input.h"
#include "console_wallet/morvantis_wallet.h"
#include "console_wallet/wallet_options.h"
#include "fake_daemon.h"
#include "fake_wallet.h"
#include "logging/logger_manager.h"
#include "platform/dispatcher.h"
#include "test_files.h"

namespace console_test {

// A string buffer that several threads may write to.
class CapturedOutput : private std::streambuf {
 public:
  explicit CapturedOutput(std::ostream& stream) : m_stream(stream), m_saved(stream.rdbuf(this)) {}
  ~CapturedOutput() override { m_stream.rdbuf(m_saved); }

  std::string text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.clear();
  }

 private:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.push_back(static_cast<char>(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_text.append(s, static_cast<size_t>(n));
    return n;
  }

  std::ostream& m_stream;
  std::streambuf* m_saved;
  mutable std::mutex m_mutex;
  std::string m_text;
};

// Counts how often `part` occurs in `text`.
inline size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ConsoleWalletTest : public ::testing::Test {
 protected:
  ConsoleWalletTest() : output(std::cout) {
    newInput();

    common::JsonValue configuration = common::JsonValue::parse(
        R"({"globalLevel": 5, "loggers": [{"type": "console", "level": 5, "pattern": ""}]})");
    logManager.configure(configuration);
    daemon.answer("/feeaddress", node_test::Answer{cn::HttpStatus::status200, R"({"fee_address":"","status":"OK"})"});

    services.dnsResolver = &dns;
    services.makeNode = [this](const std::string&, uint16_t) {
      auto fake = std::make_unique<FakeNode>();
      node = fake.get();
      return std::unique_ptr<cn::INode>(std::move(fake));
    };
    services.makeWallet = [this](const cn::Currency& c, cn::INode&, logging::ILogger&) {
      auto fake = std::make_unique<FakeWallet>(c);
      fake->syncMode = syncMode;
      engine = fake.get();
      return std::unique_ptr<cn::IWalletLegacy>(std::move(fake));
    };
  }

  ~ConsoleWalletTest() override {
    wallet.reset();
    closeInput();
  }

  // A fresh input pipe (the wallet object must be made again to use it).
  void newInput() {
    wallet.reset();
    closeInput();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_readFd = fds[0];
    m_writeFd = fds[1];
    input.reset(new common::ConsoleInput(m_readFd));
    services.input = input.get();
  }

  // DNS answers the test sets, by name: the TXT strings of one answer.
  struct FakeResolver : common::IDnsResolver {
    std::map<std::string, std::vector<std::string>> records;
    std::vector<std::string> queries;
    bool queryTxt(const std::string& name, std::vector<uint8_t>& answer) override;
  };

  void type(const std::string& text) {
    ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(m_writeFd, text.data(), text.size()));
  }
  void endInput() {
    if (m_writeFd >= 0) ::close(m_writeFd);
    m_writeFd = -1;
  }

  // The wallet options as the program parses them; the daemon is the stand-in.
  boost::program_options::variables_map options(std::vector<std::string> args) {
    namespace po = boost::program_options;
    po::options_description description;
    cn::wallet_options::addWalletOptions(description);
    args.insert(args.begin(), {"--daemon-port", std::to_string(daemon.port())});
    std::vector<const char*> argv{"morvantisvwallet"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    po::variables_map vm;
    po::store(po::command_line_parser(static_cast<int>(argv.size()), argv.data()).options(description).run(), vm);
    po::notify(vm);
    return vm;
  }

  bool init(const std::vector<std::string>& args) {
    wallet.reset(new cn::morvantis_wallet(dispatcher, currency, logManager, services));
    return wallet->init(options(args));
  }

  // A wallet created under the name in the test's folder and opened.
  void createWallet(const std::string& name = "w", const std::string& password = "pass") {
    ASSERT_TRUE(init({"--generate-new-wallet", folder.path(name), "--password", password}));
  }

  // Types the commands and exit, runs the loop and closes the wallet.
  bool runCommands(const std::string& commands) {
    type(commands + "exit\n");
    wallet->run();
    return wallet->deinit();
  }

  std::string out() const { return output.text(); }

  // Runs one command line as the command loop would and returns its output.
  std::string command(const std::string& line) {
    output.clear();
    try {
      wallet->process_command(common::ConsoleHandler::splitCommandLine(line));
    } catch (const std::exception& e) {
      std::cout << "Error: " << e.what() << std::endl;  // as the loop shows it
    }
    return out();
  }

  // The engine's records, under its lock.
  template <typename F>
  void withEngine(F f) {
    std::lock_guard<std::mutex> lock(engine->mutex);
    f(*engine);
  }

  CapturedOutput output;
  TempFolder folder;
  logging::LoggerManager logManager;
  cn::Currency currency = cn::CurrencyBuilder(logManager).testnet(true).currency();
  platform_system::Dispatcher dispatcher;
  node_test::FakeDaemon daemon;
  FakeResolver dns;
  std::unique_ptr<common::ConsoleInput> input;
  cn::ConsoleWalletServices services;
  FakeWallet::SyncMode syncMode = FakeWallet::SyncMode::Automatic;
  FakeWallet* engine = nullptr;
  FakeNode* node = nullptr;
  std::unique_ptr<cn::morvantis_wallet> wallet;

 private:
  void closeInput() {
    input.reset();
    if (m_writeFd >= 0) ::close(m_writeFd);
    if (m_readFd >= 0) ::close(m_readFd);
    m_writeFd = m_readFd = -1;
  }

  int m_readFd = -1;
  int m_writeFd = -1;
};

}  // namespace console_test
