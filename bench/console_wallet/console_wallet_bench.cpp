// Start-up of a wallet with a long history: the console wallet made, its
// wallet file opened (100,000 transactions of one transfer each) and the
// first synchronisation done, up to its first prompt; against reading and
// decrypting the same file alone (the password's CryptoNight hash and the
// cipher), the floor of any load.
//
// Both are timed in turn within each iteration, so that the load of a shared
// machine falls on both alike; the reported ratio is the median of the
// iterations' ratios.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/program_options.hpp>

#include "../../tests/console_wallet/test_files.h"
#include "../../tests/transfers/fake_node.h"
#include "common/console_input.h"
#include "common/memory_input_stream.h"
#include "console_wallet/morvantis_wallet.h"
#include "console_wallet/wallet_options.h"
#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "logging/logger_manager.h"
#include "platform/dispatcher.h"
#include "serialization/binary_input_stream_serializer.h"
#include "transactions/account.h"
#include "wallet/old_keys_file.h"
#include "wallet/wallet_file_serializer.h"
#include "wallet/wallet_legacy.h"
#include "wallet/wallet_transactions_cache.h"

namespace {

constexpr size_t TRANSACTIONS = 100000;
const char PASSWORD[] = "bench password";

using Clock = std::chrono::steady_clock;

struct Fixture {
  Fixture() : currency(cn::CurrencyBuilder(logManager).testnet(true).currency()) {
    cn::WalletAccount account;
    account.generate();
    cn::WalletAccount other;
    other.generate();
    const std::string destination = currency.accountAddressAsString(other.m_keys.m_account_address);

    cn::WalletTransactionsCache cache(24 * 60 * 60);
    for (size_t i = 0; i < TRANSACTIONS; ++i) {
      const uint64_t amount = 1000000 + i;
      size_t index = cache.addOutgoingTransaction(amount + 1000, 1000, std::string(), {{destination, int64_t(amount)}},
                                                  0, {});
      crypto::Hash hash;
      crypto::fast_hash(&i, sizeof(i), hash);
      cache.setTransactionHash(index, hash);
      cache.setSendResult(index, std::error_code());
      cn::WalletTransactionRecord& record = cache.transactionRecord(index);
      record.blockHeight = uint32_t(1 + i / 10);
      record.timestamp = 1700000000 + i * 12;
    }
    std::ostringstream image;
    cn::WalletFileSerializer(account, cache).serialize(image, PASSWORD, true, std::string());
    fileImage = image.str();
    walletFile = folder.path("history.wallet");
  }

  void restoreFile() const { std::ofstream(walletFile, std::ios::binary | std::ios::trunc) << fileImage; }

  logging::LoggerManager logManager;  // no loggers: silent
  cn::Currency currency;
  console_test::TempFolder folder;
  std::string fileImage;
  std::string walletFile;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The console wallet from its creation to its first prompt ("exit" is typed
// ahead, so the loop ends as soon as it starts); the close is not timed.
double startToFirstPrompt(Fixture& f) {
  f.restoreFile();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::write(fds[1], "exit\n", 5) != 5) throw std::runtime_error("pipe write");
  common::ConsoleInput input(fds[0]);

  namespace po = boost::program_options;
  po::options_description description;
  cn::wallet_options::addWalletOptions(description);
  // Port 1: nothing listens there, so the fee-address request is refused at once.
  const char* argv[] = {"morvantisvwallet", "--daemon-port", "1", "--wallet-file",
                        f.walletFile.c_str(), "--password", PASSWORD};
  po::variables_map vm;
  po::store(po::command_line_parser(int(std::size(argv)), argv).options(description).run(), vm);
  po::notify(vm);

  cn::ConsoleWalletServices services;
  services.input = &input;
  services.makeNode = [&f](const std::string&, uint16_t) {
    auto node = std::make_unique<transfers_test::FakeNode>();
    node->setChain(std::vector<crypto::Hash>{f.currency.genesisBlockHash()});
    return std::unique_ptr<cn::INode>(std::move(node));
  };
  cn::IWalletLegacy* engine = nullptr;
  services.makeWallet = [&engine](const cn::Currency& currency, cn::INode& node, logging::ILogger& logger) {
    auto made = std::make_unique<cn::WalletLegacy>(currency, node, logger);
    engine = made.get();
    return std::unique_ptr<cn::IWalletLegacy>(std::move(made));
  };

  platform_system::Dispatcher dispatcher;
  std::unique_ptr<cn::morvantis_wallet> wallet(new cn::morvantis_wallet(dispatcher, f.currency, f.logManager, services));
  const Clock::time_point start = Clock::now();
  if (!wallet->init(vm)) throw std::runtime_error("the wallet did not open");
  wallet->run();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (engine == nullptr || engine->transactionCount() != TRANSACTIONS) throw std::runtime_error("records missing");
  wallet->deinit();
  wallet.reset();
  ::close(fds[1]);
  ::close(fds[0]);
  return seconds;
}

// Reads the file and decrypts its encrypted part, nothing more.
double readAndDecrypt(Fixture& f) {
  const Clock::time_point start = Clock::now();
  std::ifstream file(f.walletFile, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  common::MemoryInputStream stream(content.data(), content.size());
  cn::BinaryInputStreamSerializer serializer(stream);
  uint32_t version = 0;
  crypto::ChachaIv iv;
  std::string data;
  serializer.enterObject("wallet");
  serializer(version, "version");
  cn::serializeChachaIv(iv, "iv", serializer);
  serializer(data, "data");
  serializer.leaveObject();
  std::string plain(data.size(), '\0');
  crypto::chacha(crypto::CHACHA8_DOUBLE_ROUNDS, data.data(), data.size(), cn::oldKeysFileKey(PASSWORD), iv, &plain[0]);
  benchmark::DoNotOptimize(plain.data());
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes what the wallet prints: its output is not the point.
class Discard : public std::streambuf {
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

void BM_StartToFirstPrompt_ratio(benchmark::State& state) {
  Fixture& f = fixture();
  Discard discard;
  std::streambuf* saved = std::cout.rdbuf(&discard);
  std::vector<double> starts, reads, ratios;
  for (auto _ : state) {
    const double start = startToFirstPrompt(f);
    const double read = readAndDecrypt(f);
    starts.push_back(start);
    reads.push_back(read);
    ratios.push_back(start / read);
    state.SetIterationTime(start);
  }
  std::cout.rdbuf(saved);
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["start_ms"] = median(starts) * 1e3;
  state.counters["read_decrypt_ms"] = median(reads) * 1e3;
  state.counters["ratio"] = median(ratios);
  state.counters["file_MB"] = double(f.fileImage.size()) / 1e6;
}
BENCHMARK(BM_StartToFirstPrompt_ratio)->UseManualTime()->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace
