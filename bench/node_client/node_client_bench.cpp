// "/queryblockslite.bin" for 1000 blocks over loopback, three ways against
// one server in the same run: a bare HTTP client that decodes the record
// (the reference), the same plus decoding every block (what any client that
// wants the blocks must add), and the node proxy (its worker hop, the block
// decode and its answer checks).
#include <benchmark/benchmark.h>

#include <time.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "currency/format_utils.h"
#include "http/http_client.h"
#include "http/http_commands.h"
#include "http/http_server.h"
#include "logging/logger_group.h"
#include "node_client/daemon_answers.h"
#include "node_client/node_rpc_proxy.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/timer.h"
#include "test_chain.h"

namespace {

// Measures what fetching one canned binary answer costs a client, by serving the same prebuilt
// bytes to each contender and timing them side by side. The answer is built once and kept for the
// whole process; a server on its own thread returns it for each matching request, and the clients
// judge it by its entry count. Server and answer are shared function-local statics, so the
// benchmarks touch the answer first: its slow construction stays outside the timed loops, and at
// exit the server thread is joined before the answer is destroyed.
constexpr uint32_t kBlocks = 1000;

struct Answer {
  std::vector<crypto::Hash> knownIds;
  std::string body;
};

// 1000 blocks after the shared one, each carrying two transaction prefixes.
const Answer& answer() {
  // The initializer runs once even when the server thread and a benchmark thread both call in,
  // since C++ makes initialization of a local static thread-safe. Later calls only return the
  // reference.
  static const Answer made = [] {
    const cn::Currency& currency = qova_test::testCurrency();
    qova_test::TestChain chain(currency);
    qova_test::BlockOptions filler;
    filler.searchNonce = false;
    filler.fillerMinerTransaction = true;
    chain.mineBlocks(kBlocks, filler);
    auto fixture = qova_test::TestChain::load(currency, qova_test::fixturePath("testnet_chain40.bin"));
    std::vector<cn::TransactionPrefixInfo> prefixes;
    for (const auto& block : fixture.blocks()) {
      for (const auto& transaction : block.transactions) {
        prefixes.push_back(cn::TransactionPrefixInfo{cn::getObjectHash(transaction), transaction});
      }
    }
    // Guards the modulo below: an empty list would divide by zero, and a single prefix would put
    // the same transaction twice into each block entry.
    if (prefixes.size() < 2) throw std::runtime_error("the fixture chain has too few transactions");

    cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response response;
    response.status = "OK";
    response.currentHeight = chain.blockCount();
    // The entry for the shared block carries an id and no block bytes. That is why readers skip
    // empty blocks and expect kBlocks + 1 entries, 1001 here.
    cn::BlockShortEntry shared;
    shared.blockId = chain.block(0).id;
    response.items.push_back(shared);
    for (uint32_t height = 1; height <= kBlocks; ++height) {
      cn::BlockShortEntry item;
      item.blockId = chain.block(height).id;
      cn::BinaryArray blob = cn::toBinaryArray(chain.block(height).block);
      item.block.assign(blob.begin(), blob.end());
      // Neighbouring prefixes, wrapping at the end of the list: with 5 prefixes, height 4 takes
      // numbers 4 and 0, height 5 takes 0 and 1. With at least two in the list, the two positions
      // always differ.
      item.txPrefixes = {prefixes[height % prefixes.size()], prefixes[(height + 1) % prefixes.size()]};
      response.items.push_back(std::move(item));
    }
    cn::KVBinaryOutputStreamSerializer writer;
    serialize(response, writer);
    Answer result;
    common::StringOutputStream stream(result.body);
    writer.dump(stream);
    result.knownIds = {chain.block(0).id};
    return result;
  }();
  return made;
}

class CannedServer : public cn::HttpServer {
public:
  using HttpServer::HttpServer;
  // Stops here, while processRequest is still overridden by this class; in the base destructor the
  // override would already be gone.
  ~CannedServer() override { stop(); }
  void processRequest(const cn::HttpRequest& request, cn::HttpResponse& response) override {
    if (request.getUrl() == "/queryblockslite.bin") {
      response.setBody(answer().body);
    } else {
      response.setStatus(cn::HttpStatus::status404);
    }
  }
};

// The server on a dispatcher of its own thread, bound to 127.0.0.1.
class ServerThread {
public:
  // Returns only once the thread has published its port and pointers. The promise both orders
  // those writes before the caller's reads, so the members need no lock, and keeps the captured
  // local alive until it has been used. The thread is started in the body, after the member
  // initializers, so they cannot overwrite what it stores.
  ServerThread() {
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] {
      platform_system::Dispatcher dispatcher;
      logging::LoggerGroup log;
      CannedServer server(dispatcher, log);
      platform_system::Event stop(dispatcher);
      std::mt19937 random(std::random_device{}());
      // A random port may be taken, so a start that throws a runtime_error leads to another draw.
      // A successful start makes m_port nonzero, which ends the loop.
      for (int attempt = 0; attempt < 100 && m_port == 0; ++attempt) {
        uint16_t port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 59999)(random));
        try {
          server.start("127.0.0.1", port);
          m_port = port;
        } catch (const std::runtime_error&) {
        }
      }
      // Both pointers refer to locals of this thread. They stay valid because the lambda cannot
      // return before the stop event is set, which the destructor does.
      m_dispatcher = &dispatcher;
      m_stop = &stop;
      ready.set_value();
      stop.wait();
      server.stop();
    });
    ready.get_future().wait();
  }
  ~ServerThread() {
    platform_system::Event* stop = m_stop;
    // The event belongs to the other thread's dispatcher, so setting it is handed over to that
    // thread instead of being done from here. Joining afterwards keeps the members alive until the
    // thread has finished.
    m_dispatcher->remoteSpawn([stop] { stop->set(); });
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

private:
  std::thread m_thread;
  uint16_t m_port = 0;
  platform_system::Dispatcher* m_dispatcher = nullptr;
  platform_system::Event* m_stop = nullptr;
};

ServerThread& server() {
  static ServerThread running;
  return running;
}

// One answer through a bare client; decodeBlocks adds the block decode.
bool bareQuery(cn::HttpClient& client, bool decodeBlocks) {
  cn::COMMAND_RPC_QUERY_BLOCKS_LITE::request request;
  request.block_ids = answer().knownIds;
  cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response response;
  cn::invokeBinaryCommand(client, "/queryblockslite.bin", request, response);
  // The shared entry counts too, so a full answer has one entry more than there are blocks.
  if (response.items.size() != kBlocks + 1) return false;
  if (decodeBlocks) {
    for (const auto& item : response.items) {
      if (item.block.empty()) continue;
      cn::Block block;
      if (!cn::fromBinaryArray(block, item.block.data(), item.block.size())) return false;
      benchmark::DoNotOptimize(block.nonce);
    }
  }
  return true;
}

// The answer's blocks decoded, with and without the chain check the proxy
// runs over them (each block hashed to its id, each linked to the one
// before): what the check costs by itself, with no network in the way.
void BM_BlockDecode(benchmark::State& state) {
  // Parsed once, ahead of the loop, so the timings hold block decoding and the optional check but
  // not the reading of the outer record.
  cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response response;
  common::MemoryInputStream stream(answer().body.data(), answer().body.size());
  cn::KVBinaryInputStreamSerializer reader(stream);
  serialize(response, reader);
  const bool check = state.range(0) != 0;
  for (auto _ : state) {
    // Made anew in each iteration, because the check follows the chain from the known ids and must
    // start over with the first entry. It is built in the unchecked run as well, so the two runs
    // differ only in the nextId and nextBlock calls.
    cn::BlockSequenceCheck sequence(answer().knownIds);
    for (const auto& item : response.items) {
      if (item.block.empty()) {
        if (check && sequence.nextId(item.blockId)) state.SkipWithError("refused");
        continue;
      }
      cn::Block block;
      if (!cn::fromBinaryArray(block, item.block.data(), item.block.size())) state.SkipWithError("bad block");
      if (check && sequence.nextBlock(block, &item.blockId)) state.SkipWithError("refused");
      benchmark::DoNotOptimize(block.nonce);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_BlockDecode)->ArgName("checked")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keeps the proxy's poll out of the measurement.
class QuietPollClock : public cn::IPollClock {
public:
  void sleep(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds) override {
    // The requested duration is ignored: an hour is far longer than the few seconds a benchmark is
    // set to run.
    platform_system::Timer(dispatcher).sleep(std::chrono::hours(1));
  }
};

class Proxy {
public:
  // Starts the shared server if nothing has used it yet. The clock is installed before init, so
  // the proxy has it from the start, and the constructor then blocks until init reports its
  // result.
  Proxy() : m_proxy("127.0.0.1", server().port()) {
    m_proxy.setPollClock(&m_clock);
    std::promise<std::error_code> initialized;
    m_proxy.init([&initialized](std::error_code error) { initialized.set_value(error); });
    if (initialized.get_future().get()) throw std::runtime_error("the proxy did not start");
  }
  ~Proxy() { m_proxy.shutdown(); }

  // Turns the proxy's asynchronous call into a blocking one. The callback writes to locals of this
  // function by reference, so the function must not return before the callback has run.
  bool query() {
    std::vector<cn::WalletBlockShortEntry> blocks;
    uint32_t startHeight = 0;
    std::error_code result;
    bool answered = false;
    m_proxy.queryBlocksLite(std::vector<crypto::Hash>(answer().knownIds), 0, blocks, startHeight,
                            [&](std::error_code error) {
                              std::lock_guard<std::mutex> lock(m_mutex);
                              result = error;
                              answered = true;
                              m_done.notify_one();
                            });
    std::unique_lock<std::mutex> lock(m_mutex);
    // The flag covers a callback that fires before the wait begins: the predicate is then already
    // true and no notification is missed.
    m_done.wait(lock, [&] { return answered; });
    return !result && blocks.size() == kBlocks + 1;
  }

private:
  // Declared before the proxy, which is given its address, so it is destroyed after the proxy.
  QuietPollClock m_clock;
  cn::NodeRpcProxy m_proxy;
  std::mutex m_mutex;
  std::condition_variable m_done;
};

void BM_BareClient(benchmark::State& state) {
  answer();
  platform_system::Dispatcher dispatcher;
  cn::HttpClient client(dispatcher, "127.0.0.1", server().port());
  for (auto _ : state) {
    if (!bareQuery(client, state.range(0) != 0)) state.SkipWithError("short answer");
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
// Real time is used because part of the work runs on the server thread, which the benchmark
// thread's own CPU time would leave out.
BENCHMARK(BM_BareClient)->ArgName("decodeBlocks")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_NodeProxy(benchmark::State& state) {
  answer();
  Proxy proxy;
  for (auto _ : state) {
    if (!proxy.query()) state.SkipWithError("the proxy's answer failed");
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_NodeProxy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// Process CPU time: the work of every thread (client, proxy worker and
// server alike), less disturbed than wall time by the shared machine.
std::chrono::nanoseconds processCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The three in turn within each iteration, so that the shared machine's
// drift hits them alike. Counters: mean wall and process-CPU milliseconds
// per answer, and the proxy's figures over the bare client's.
void BM_ProxyAgainstBareClient(benchmark::State& state) {
  answer();
  platform_system::Dispatcher dispatcher;
  cn::HttpClient client(dispatcher, "127.0.0.1", server().port());
  Proxy proxy;
  using Clock = std::chrono::steady_clock;
  struct Total {
    Clock::duration wall{};
    std::chrono::nanoseconds cpu{};
  } bare, bareDecoding, proxied;
  // The CPU interval lies inside the wall interval, so each wall figure includes the CPU clock
  // readings, equally for all three contenders.
  auto measure = [](Total& total, const std::function<bool()>& query) {
    auto wall = Clock::now();
    auto cpu = processCpuTime();
    bool ok = query();
    total.cpu += processCpuTime() - cpu;
    total.wall += Clock::now() - wall;
    return ok;
  };
  for (auto _ : state) {
    bool ok = measure(bare, [&] { return bareQuery(client, false); });
    // The measurement stands left of the &&, so it runs even after an earlier failure; with the
    // operands swapped, short-circuiting would skip it.
    ok = measure(bareDecoding, [&] { return bareQuery(client, true); }) && ok;
    ok = measure(proxied, [&] { return proxy.query(); }) && ok;
    if (!ok) state.SkipWithError("an answer failed");
  }
  // Takes either duration type and averages over the iterations. In the ratios the iteration count
  // cancels out: totals of 3000 ms and 2000 ms over 100 iterations give 30 / 20 = 1.5.
  auto ms = [&](auto total) {
    return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
  };
  state.counters["bare_ms"] = ms(bare.wall);
  state.counters["bare_decoding_ms"] = ms(bareDecoding.wall);
  state.counters["proxy_ms"] = ms(proxied.wall);
  state.counters["proxy_over_bare"] = ms(proxied.wall) / ms(bare.wall);
  state.counters["proxy_over_bare_decoding"] = ms(proxied.wall) / ms(bareDecoding.wall);
  state.counters["cpu_proxy_over_bare"] = ms(proxied.cpu) / ms(bare.cpu);
  state.counters["cpu_proxy_over_bare_decoding"] = ms(proxied.cpu) / ms(bareDecoding.cpu);
}
BENCHMARK(BM_ProxyAgainstBareClient)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);

}  // namespace
