// Requests per second of the wallet server's "getbalance" and "get_transfers"
// on a wallet of 10,000 transfers, from 16 clients on keep-alive loopback
// connections, against the daemon's "getblockcount" under the same load in
// the same run. Each round measures the wallet method and the daemon for one
// window each, by turns, so a shared machine's load weighs on both alike; the
// ratio is the median of the rounds.
//
// The daemon is the real morvantisvd on a fresh testnet folder, bound to
// 127.0.0.1 (QOVA_DAEMON names another program). The engine behind the
// wallet server is the console wallet's test engine, so the figures are the
// server's own cost of answering from 10,000 records.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "currency/transaction_extra.h"
#include "fake_wallet.h"
#include "http/http_client.h"
#include "logging/logger_group.h"
#include "platform/dispatcher.h"
#include "platform/fiber_group.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"
#include "platform/timer.h"
#include "transactions/extra_writers.h"
#include "wallet_rpc/wallet_rpc_server.h"

// Sets a wallet server running on a thread of this process and a daemon running as a child
// process, then loads each over HTTP with the same client routine. Both servers are function-local
// statics, started on first use, shared by the two registered methods and stopped at program exit.
// Each constructor returns only once its server can be reached or, for the daemon, once an error
// text is set. With such an error the wallet is still measured, and the daemon's counters and the
// ratio stay 0. The results are in the counters, not in the reported time.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace po = boost::program_options;

constexpr int kClients = 16;
constexpr size_t kTransfers = 10000;
constexpr auto kWindow = 1000ms;

const std::string kBlockCountBody = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"getblockcount\",\"params\":{}}";

std::string methodBody(const std::string& method) {
  return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\"}";
}

cn::HttpRequest jsonRequest(const std::string& body) {
  cn::HttpRequest request;
  request.setUrl("/json_rpc");
  request.addHeader("Content-Type", "application/json");
  request.setBody(body);
  return request;
}

// Half received with a payment id, half sent to one destination each.
void fillWallet(console_test::FakeWallet& wallet) {
  wallet.initFromKeys(cn::AccountKeys(), "bench");
  std::lock_guard<std::mutex> lock(wallet.mutex);
  for (size_t i = 0; i < kTransfers; ++i) {
    cn::WalletTransactionRecord record;
    // Two bytes of i keep the 10,000 hashes distinct.
    record.hash.data[0] = uint8_t(i);
    record.hash.data[1] = uint8_t(i >> 8);
    record.blockHeight = uint32_t(100 + i);
    record.timestamp = 1700000000 + i * 120;
    record.fee = 1000;
    if (i % 2 == 0) {
      record.totalAmount = int64_t(1000000 + i);
      crypto::Hash paymentId{};
      // One byte of an even i gives 128 different ids, so received records share them: i = 2 and i
      // = 258 carry the same one.
      paymentId.data[0] = uint8_t(i);
      cn::BinaryArray nonce;
      cn::setPaymentIdInNonce(nonce, paymentId);
      cn::BinaryArray extra;
      cn::appendExtraNonce(extra, nonce);
      record.extra.assign(extra.begin(), extra.end());
    } else {
      // The cast comes before the minus because i is unsigned and negating it would wrap. The
      // total is the transfer plus the fee: for i = 1, 499,001 + 1000 = 500,001, negative.
      record.totalAmount = -int64_t(500000 + i);
      // Read before the push_back below, the size is the index the new transfer will get: 0 for i
      // = 1, 1 for i = 3.
      record.firstTransferId = wallet.transfers.size();
      record.transferCount = 1;
      wallet.transfers.push_back({"QoVaBenchDestinationAddress", int64_t(499000 + i)});
    }
    wallet.transactions.push_back(record);
  }
  wallet.actual = 123456789;
  wallet.pending = 1000;
}

// The wallet server on a dispatcher of its own thread.
class WalletServerThread {
public:
  WalletServerThread() {
    // Started in the body, not in an initialiser, because m_thread is declared before the atomics
    // the thread writes to; here they are already initialised. The server and all it uses are
    // locals of this thread.
    m_thread = std::thread([this] {
      logging::LoggerGroup silent(logging::FATAL);
      cn::Currency currency = cn::CurrencyBuilder(silent).testnet(true).currency();
      platform_system::Dispatcher dispatcher;
      console_test::FakeWallet wallet(currency);
      fillWallet(wallet);
      console_test::FakeNode node;
      tools::wallet_rpc_server server(dispatcher, silent, wallet, node, currency, "bench.wallet");
      po::options_description description;
      tools::wallet_rpc_server::add_options(description);
      const char* argv[] = {"bench", "--rpc-bind-port=0"};
      po::variables_map vm;
      po::store(po::parse_command_line(2, argv, description), vm);
      server.init(vm);
      // Stored before m_port is set. The constructor waits for the port, so a finished object
      // always has the pointer the destructor needs.
      m_server = &server;
      platform_system::FiberGroup announce(dispatcher);
      // run() holds this thread until the stop signal, so a fiber on the same dispatcher has to
      // read the port the system chose for port 0. Its timer sleep lets the server go on between
      // looks.
      announce.spawn([&] {
        platform_system::Timer timer(dispatcher);
        while (server.boundPort() == 0) timer.sleep(1ms);
        m_port = server.boundPort();
      });
      server.run();
      announce.wait();
    });
    while (m_port == 0) std::this_thread::sleep_for(1ms);
  }
  // The pointer is to a local of the thread, valid while run() has not returned. Nothing else here
  // stops the server, so it still is when the signal is sent.
  ~WalletServerThread() {
    m_server.load()->send_stop_signal();
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

private:
  std::thread m_thread;
  std::atomic<uint16_t> m_port{0};
  std::atomic<tools::wallet_rpc_server*> m_server{nullptr};
};

// Binding to port 0 makes the system pick a port. The listener closes on return, which lets the
// daemon bind that number.
uint16_t freePort() {
  platform_system::Dispatcher dispatcher;
  platform_system::TcpListener listener(dispatcher, platform_system::Ipv4Address("127.0.0.1"), 0);
  return listener.getLocalPort();
}

// The size of the answer's body when it carries a result, else 0.
size_t answerSize(uint16_t port, const std::string& body) {
  try {
    platform_system::Dispatcher dispatcher;
    cn::HttpClient client(dispatcher, "127.0.0.1", port);
    client.setExchangeDeadline(2000ms);
    cn::HttpResponse response;
    client.request(jsonRequest(body), response);
    bool answered = response.getStatus() == cn::HttpStatus::status200 &&
                    response.getBody().find("\"result\"") != std::string::npos;
    return answered ? response.getBody().size() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// The daemon on a fresh testnet folder, ended by its process id.
class DaemonProcess {
public:
  DaemonProcess() {
    const char* chosen = std::getenv("QOVA_DAEMON");
#ifdef QOVA_DAEMON_PROGRAM
    std::string program = chosen != nullptr ? chosen : QOVA_DAEMON_PROGRAM;
#else
    std::string program = chosen != nullptr ? chosen : "";
#endif
    if (program.empty() || !std::filesystem::exists(program)) {
      m_error = "no daemon program (set QOVA_DAEMON)";
      return;
    }
    // The process id in the name keeps runs at the same time apart. On the early return above the
    // path stays empty, and the destructor then removes nothing.
    m_folder = std::filesystem::temp_directory_path() / ("qova-bench-daemon-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_folder);
    m_rpcPort = freePort();
    std::vector<std::string> arguments = {program, "--testnet", "--data-dir", m_folder.string(), "--log-file",
                                          (m_folder / "daemon.log").string(), "--log-level", "0", "--p2p-bind-ip",
                                          "127.0.0.1", "--p2p-bind-port", std::to_string(freePort()),
                                          "--rpc-bind-ip", "127.0.0.1", "--rpc-bind-port", std::to_string(m_rpcPort)};
    std::vector<char*> argv;
    // These pointers lead into the strings of arguments, which must stay unchanged until the
    // spawn. The null pointer after them ends the list.
    for (auto& argument : arguments) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string output = (m_folder / "output.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The actions run in the order added: output 1 must already be the file when 2 is made a copy
    // of it.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int result = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
      m_pid = 0;
      m_error = "cannot start " + program;
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (answerSize(m_rpcPort, kBlockCountBody) == 0) {
      int status = 0;
      // A match means the child has ended and has been reaped. Clearing m_pid keeps the destructor
      // from signalling an id that may by then belong to another process. After the time limit
      // below, m_pid stays set so that the destructor ends the daemon.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        m_error = "the daemon ended before its RPC answered";
        return;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        m_error = "the daemon's RPC did not answer within 60 s";
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  ~DaemonProcess() {
    if (m_pid != 0) {
      kill(m_pid, SIGINT);
      int status = 0;
      // Waits up to 300 * 100 ms = 30 s for an orderly end.
      for (int i = 0; i < 300 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
      // Zero means still running. If the loop has already reaped the child, this call returns -1
      // and the kill is skipped.
      if (waitpid(m_pid, &status, WNOHANG) == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
      }
    }
    std::error_code ignored;
    // Comes after the process has ended, so the daemon no longer writes there. The error_code
    // overload reports a failure without throwing from a destructor.
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
  }
  const std::string& error() const { return m_error; }
  uint16_t rpcPort() const { return m_rpcPort; }

private:
  pid_t m_pid = 0;
  std::filesystem::path m_folder;
  uint16_t m_rpcPort = 0;
  std::string m_error;
};

// kClients threads, each with its own dispatcher and keep-alive connection,
// sending the body for the window; answers per second over all of them.
double requestsPerSecond(uint16_t port, const std::string& body, std::chrono::milliseconds window) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<uint64_t> answered{0};
  std::atomic<bool> failed{false};
  // Not atomic, but written before go is set and read only after go is seen true, which orders the
  // two accesses.
  std::chrono::steady_clock::time_point end;
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      platform_system::Dispatcher dispatcher;
      cn::HttpClient client(dispatcher, "127.0.0.1", port);
      cn::HttpRequest request = jsonRequest(body);
      uint64_t count = 0;
      try {
        client.connect();
        ++ready;
        while (!go) std::this_thread::yield();
        while (std::chrono::steady_clock::now() < end) {
          cn::HttpResponse response;
          client.request(request, response);
          if (response.getStatus() != cn::HttpStatus::status200) failed = true;
          benchmark::DoNotOptimize(response.getBody().data());
          ++count;
        }
      } catch (const std::exception&) {
        failed = true;
        // A client that cannot connect still counts as ready, or the wait for all clients would
        // never end. A failure after the start counts that client twice, when nobody reads the
        // number any more.
        ++ready;
      }
      answered += count;
    });
  }
  while (ready < kClients) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  end = start + window;
  go = true;
  for (auto& client : clients) client.join();
  // Requests under way at the end of the window are finished and counted, so the division uses the
  // time until the last client is done: 32,000 answers in 1.02 s are about 31,373 per second.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Thrown only after all joins, since destroying a running thread would end the program and the
  // clients refer to locals of this function. One failed request voids the whole window.
  if (failed) throw std::runtime_error("a request failed");
  return double(answered) / seconds;
}

DaemonProcess& daemon() {
  static DaemonProcess instance;
  return instance;
}

WalletServerThread& walletServer() {
  static WalletServerThread instance;
  return instance;
}

void BM_WalletMethodAgainstDaemonBlockCount(benchmark::State& state, const std::string& method) {
  const std::string body = methodBody(method);
  if (!daemon().error().empty()) state.SetLabel("reference missing: " + daemon().error());
  std::vector<double> walletRates, daemonRates, ratios;
  for (auto _ : state) {
    double wallet = requestsPerSecond(walletServer().port(), body, kWindow);
    walletRates.push_back(wallet);
    if (daemon().error().empty()) {
      double node = requestsPerSecond(daemon().rpcPort(), kBlockCountBody, kWindow);
      daemonRates.push_back(node);
      ratios.push_back(wallet / node);
    }
    // The nominal window, whatever the round took, so the reported time is a constant 1000 ms.
    state.SetIterationTime(std::chrono::duration<double>(kWindow).count());
  }
  // Takes a copy, so sorting leaves the rounds in order. Seven values give index 3, the middle
  // one; an empty list gives 0.
  auto median = [](std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["wallet_rps"] = median(walletRates);
  state.counters["daemon_getblockcount_rps"] = median(daemonRates);
  state.counters["ratio_median"] = median(ratios);
  state.counters["answer_bytes"] = double(answerSize(walletServer().port(), body));
}

// The second argument becomes part of the benchmark's name, the third is passed as method. Seven
// rounds of two windows take about 14 s.
BENCHMARK_CAPTURE(BM_WalletMethodAgainstDaemonBlockCount, getbalance, std::string("getbalance"))
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WalletMethodAgainstDaemonBlockCount, get_transfers, std::string("get_transfers"))
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
