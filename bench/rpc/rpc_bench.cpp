// RPC figures over loopback keep-alive connections to a node holding a
// 1031-block chain: "/getblocks.bin" serving 1000 blocks (over HTTP and in
// process) and "/getrandom_outs.bin" for 16 amounts of 11 outputs, each run by
// turns with the bare work of the same answer (the blobs serialized into the
// answer's document, the core's own random-output query) as the reference;
// "check_reserve_proof" in process against the bare signature checks of its
// entries, alone and six at once from one or three addresses;
// "getblockcount" from an honest client of a server holding 1000
// silent sockets against the same on a server holding none; and "/getinfo"
// and "getblockcount" on one connection, for scale (the comparison with
// nginx is bench/rpc/nginx_compare.sh).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>

#include "bench_node.h"
#include "reserve_proof_maker.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "http/http_client.h"
#include "platform/fiber_group.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"

namespace {

using namespace rpc_bench;

constexpr uint32_t kChainLength = 1031;

struct Setup {
  Setup() : chain(buildChain(kChainLength)), node(chain), server(node.node) {}
  qova_test::TestChain chain;
  BenchNode node;
  ServerThread server;
};

Setup& setup() {
  static Setup* shared = new Setup();  // kept until the process ends
  return *shared;
}

template <typename T>
std::string kvText(T& value) {
  cn::KVBinaryOutputStreamSerializer writer;
  cn::serialize(value, writer);
  std::string text;
  common::StringOutputStream stream(text);
  writer.dump(stream);
  return text;
}

template <typename T>
void fromKv(const std::string& text, T& value) {
  common::MemoryInputStream stream(text.data(), text.size());
  cn::KVBinaryInputStreamSerializer reader(stream);
  cn::serialize(value, reader);
}

// One client on a dispatcher of the benchmark's thread, keeping its connection.
struct Client {
  Client() : client(dispatcher, "127.0.0.1", setup().server.port()) {}
  std::string post(const std::string& url, const std::string& body) {
    cn::HttpRequest request;
    request.setUrl(url);
    request.setBody(body);
    cn::HttpResponse response;
    client.request(request, response);
    if (response.getStatus() != cn::HttpStatus::status200) throw std::runtime_error("HTTP status for " + url);
    return response.getBody();
  }
  platform_system::Dispatcher dispatcher;
  cn::HttpClient client;
};

// Runs the measured work and its reference by turns in every iteration, so
// that the load of a shared machine weighs on both alike; the time reported
// is the measured work's, the counters give the reference's and the ratio
// reference / measured.
template <typename Measured, typename Reference>
void interleaved(benchmark::State& state, Measured measured, Reference reference) {
  using Clock = std::chrono::steady_clock;
  std::chrono::duration<double> measuredTime{0};
  std::chrono::duration<double> referenceTime{0};
  for (auto _ : state) {
    auto start = Clock::now();
    measured();
    auto middle = Clock::now();
    reference();
    auto end = Clock::now();
    measuredTime += middle - start;
    referenceTime += end - middle;
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  double iterations = static_cast<double>(state.iterations());
  state.counters["reference_us"] = referenceTime.count() / iterations * 1e6;
  state.counters["ratio"] = referenceTime.count() / measuredTime.count();
}

cn::COMMAND_RPC_GET_BLOCKS::request fromGenesis() {
  cn::COMMAND_RPC_GET_BLOCKS::request request;
  request.block_ids = {setup().chain.block(0).id};
  return request;
}

// The reference of the block download: the same 1000 blocks and their
// transactions serialized into the same document, nothing around it.
std::string bareBlocksDocument() {
  const qova_test::TestChain& chain = setup().chain;
  cn::COMMAND_RPC_GET_BLOCKS::response response;
  for (uint32_t height = 0; height < 1000; ++height) {
    const qova_test::ChainBlock& entry = chain.block(height);
    cn::block_complete_entry complete;
    complete.block = common::bytesToString(cn::toBinaryArray(entry.block));
    for (const cn::Transaction& transaction : entry.transactions) {
      complete.txs.push_back(common::bytesToString(cn::toBinaryArray(transaction)));
    }
    response.blocks.push_back(std::move(complete));
  }
  response.status = "OK";
  return kvText(response);
}

// Over HTTP, the client reading the answer's document back included.
void BM_GetBlocksBin1000(benchmark::State& state) {
  Client client;
  cn::COMMAND_RPC_GET_BLOCKS::request request = fromGenesis();
  const std::string body = kvText(request);
  interleaved(
      state,
      [&] {
        cn::COMMAND_RPC_GET_BLOCKS::response response;
        fromKv(client.post("/getblocks.bin", body), response);
        if (response.blocks.size() != 1000 || response.status != "OK") state.SkipWithError("not 1000 blocks");
      },
      [] { benchmark::DoNotOptimize(bareBlocksDocument().data()); });
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GetBlocksBin1000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

// The server's own share: the request handled in process, no socket.
void BM_GetBlocksBin1000Handler(benchmark::State& state) {
  platform_system::Dispatcher dispatcher;
  SilentLogger log;
  QuietP2p p2p;
  cn::RpcServer server(dispatcher, log, setup().node.node, p2p);
  cn::COMMAND_RPC_GET_BLOCKS::request request = fromGenesis();
  cn::HttpRequest http;
  http.setUrl("/getblocks.bin");
  http.setBody(kvText(request));
  interleaved(
      state,
      [&] {
        cn::HttpResponse response;
        server.processRequest(http, response);
        benchmark::DoNotOptimize(response.getBody().data());
      },
      [] { benchmark::DoNotOptimize(bareBlocksDocument().data()); });
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GetBlocksBin1000Handler)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3.0);

cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request sixteenByEleven() {
  cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request request;
  request.amounts = ringAmounts();
  request.outs_count = 11;
  return request;
}

// Over HTTP against the core's own query for the same outputs.
void BM_GetRandomOutsBin16x11(benchmark::State& state) {
  Client client;
  cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request request = sixteenByEleven();
  const std::string body = kvText(request);
  interleaved(
      state,
      [&] {
        cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response response;
        fromKv(client.post("/getrandom_outs.bin", body), response);
        if (response.status != "OK" || response.outs.size() != 16 || response.outs[15].outs.size() != 11) {
          state.SkipWithError("not 16 x 11 outputs");
        }
      },
      [&] {
        cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response response;
        if (!setup().node.node.getRandomOutputs(request, response)) state.SkipWithError("query refused");
        benchmark::DoNotOptimize(response.outs.data());
      });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetRandomOutsBin16x11)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(3.0);

// A "check_reserve_proof" call of the kit account over its first unspent
// outputs; copies of the first output in place of the others when repeated.
struct ReserveProofCall {
  ReserveProofCall(size_t entries, bool repeated) {
    const qova_test::TestChain& chain = setup().chain;
    std::vector<qova_test::OwnedOutput> outputs;
    for (const auto& output : chain.ownedOutputs()) {
      if (!output.spent && outputs.size() < entries) outputs.push_back(repeated && !outputs.empty() ? outputs[0] : output);
    }
    for (const auto& output : outputs) {
      const qova_test::ChainBlock& block = chain.block(output.location.height);
      holders.push_back(output.location.transactionIndex == 0
                            ? &block.block.miner_tx
                            : &block.transactions[output.location.transactionIndex - 1]);
    }
    proof = rpc_test::makeReserveProof(chain, outputs, "m");
    address = chain.account().address;
    http.setUrl("/json_rpc");
    http.setBody(R"({"jsonrpc":"2.0","id":1,"method":"check_reserve_proof","params":{"address":")" +
                 chain.currency().accountAddressAsString(address) + R"(","message":"m","signature":")" +
                 rpc_test::reserveProofText(proof) + R"("}})");
  }

  // The signature checks of the entries and of the whole, nothing around them.
  void checkBare(benchmark::State& state) const {
    const crypto::Hash hash = cn::reserveProofMessageHash("m", address, proof);
    for (size_t i = 0; i < proof.proofs.size(); ++i) {
      uint64_t amount = 0;
      if (cn::checkReserveEntry(proof.proofs[i], *holders[i], hash, address, amount) !=
          cn::ReserveEntryOutcome::owned) {
        state.SkipWithError("entry not owned");
      }
    }
    if (!crypto::verify_signature(hash, address.m_spend_public_key, proof.signature)) state.SkipWithError("bad proof");
  }

  std::vector<const cn::Transaction*> holders;  // of each entry's output
  cn::ReserveProof proof;
  cn::AccountPublicAddress address;
  cn::HttpRequest http;
};

// The handler in process over 64 outputs, against the bare checks of the
// same entries; then the same proof size with one output repeated, which is
// refused before any check, against the same reference.
void BM_CheckReserveProof(benchmark::State& state) {
  platform_system::Dispatcher dispatcher;
  SilentLogger log;
  QuietP2p p2p;
  cn::RpcServer server(dispatcher, log, setup().node.node, p2p);
  const bool repeated = state.range(0) != 0;
  ReserveProofCall call(64, repeated);
  ReserveProofCall reference(64, false);
  const std::string expected = repeated ? R"("good":false)" : R"("good":true)";
  interleaved(
      state,
      [&] {
        cn::HttpResponse response;
        server.processRequest(call.http, response);
        if (response.getBody().find(expected) == std::string::npos) state.SkipWithError(response.getBody().c_str());
      },
      [&] { reference.checkBare(state); });
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_CheckReserveProof)->ArgName("repeated")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

// Six checks of a proof of 64 outputs sent at once from `sources` addresses,
// run on the server's threads of heavy work, against the same six checked
// bare one after another on one thread: the ratio is what the server's
// threads check in the time one thread checks alone (one address's checks
// run one at a time).
void BM_CheckReserveProofsFromAddresses(benchmark::State& state) {
  platform_system::Dispatcher dispatcher;
  SilentLogger log;
  QuietP2p p2p;
  cn::RpcServer server(dispatcher, log, setup().node.node, p2p);
  const uint32_t sources = static_cast<uint32_t>(state.range(0));
  constexpr uint32_t kChecks = 6;
  ReserveProofCall call(64, false);
  interleaved(
      state,
      [&] {
        platform_system::FiberGroup group(dispatcher);
        for (uint32_t i = 0; i < kChecks; ++i) {
          group.spawn([&, i] {
            cn::HttpRequest request = call.http;
            request.setSourceAddress(0x7F000002 + i % sources);
            cn::HttpResponse response;
            server.processRequest(request, response);
            if (response.getBody().find(R"("good":true)") == std::string::npos) {
              state.SkipWithError(response.getBody().c_str());
            }
          });
        }
        group.wait();
      },
      [&] {
        for (uint32_t i = 0; i < kChecks; ++i) call.checkBare(state);
      });
  state.SetItemsProcessed(state.iterations() * kChecks * 64);
}
BENCHMARK(BM_CheckReserveProofsFromAddresses)
    ->ArgName("sources")
    ->Arg(1)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(3.0);

// Connections that never send a byte, from 127.0.0.2 to 127.0.0.101 (ten
// each), kept at `count` on a thread of their own: each one the server
// closes is opened again, at most 200 a second once all were opened.
class SilentSockets {
 public:
  SilentSockets(uint16_t port, size_t count) : m_port(port), m_poll(epoll_create1(EPOLL_CLOEXEC)) {
    for (size_t i = 0; i < count; ++i) m_pending.push_back(htonl(0x7F000002 + static_cast<uint32_t>(i % 100)));
    m_thread = std::thread([this] { run(); });
  }
  ~SilentSockets() {
    m_stop = true;
    m_thread.join();
    for (const auto& open : m_open) close(open.first);
    close(m_poll);
  }
  // Open on this side; the server may have closed some not yet seen.
  size_t open() const { return m_openCount; }
  size_t opened() const { return m_opened; }
  size_t reopened() const { return m_reopened; }

 private:
  void run() {
    auto last = std::chrono::steady_clock::now();
    double allowance = static_cast<double>(m_pending.size());
    while (!m_stop) {
      auto now = std::chrono::steady_clock::now();
      allowance += 200 * std::chrono::duration<double>(now - last).count();
      last = now;
      while (!m_pending.empty() && allowance >= 1) {
        openFrom(m_pending.front());
        m_pending.pop_front();
        allowance -= 1;
      }
      allowance = std::min(allowance, 200.0);
      epoll_event events[64];
      int ready = epoll_wait(m_poll, events, 64, 5);
      for (int i = 0; i < ready; ++i) {
        int fd = events[i].data.fd;
        char byte;
        if (recv(fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
        epoll_ctl(m_poll, EPOLL_CTL_DEL, fd, nullptr);
        m_pending.push_back(m_open.at(fd));
        m_open.erase(fd);
        close(fd);
        ++m_reopened;
      }
      m_openCount = m_open.size();
    }
  }

  void openFrom(uint32_t source) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = source;
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(m_port);
    remote.sin_addr.s_addr = htonl(0x7F000001);
    if (fd == -1 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      if (fd != -1) close(fd);
      m_pending.push_back(source);
      return;
    }
    connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));  // completes in the background
    epoll_event event = {};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    epoll_ctl(m_poll, EPOLL_CTL_ADD, fd, &event);
    m_open[fd] = source;
    ++m_opened;
  }

  uint16_t m_port;
  int m_poll;
  std::deque<uint32_t> m_pending;
  std::unordered_map<int, uint32_t> m_open;
  std::atomic<size_t> m_openCount{0};
  std::atomic<size_t> m_opened{0};
  std::atomic<size_t> m_reopened{0};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// "getblockcount" from an honest client on 127.0.0.1 to a server over the
// same node that 1000 silent sockets keep full, against the benchmark's own
// server that holds none, by turns: the ratio is the honest requests a
// second with the silent sockets over those without. Arg 0 keeps one
// connection; arg 1 opens a connection per request, which has to make room.
void BM_HonestRequestsBesideSilentSockets(benchmark::State& state) {
  ServerThread flooded(setup().node.node);
  SilentSockets silent(flooded.port(), 1000);
  // All opened once and accepted: the server's table is full of them.
  while (silent.opened() < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const bool reconnect = state.range(0) != 0;
  platform_system::Dispatcher dispatcher;
  cn::HttpClient besideSilent(dispatcher, "127.0.0.1", flooded.port());
  cn::HttpClient alone(dispatcher, "127.0.0.1", setup().server.port());
  cn::HttpRequest request;
  request.setUrl("/json_rpc");
  request.setBody(R"({"jsonrpc":"2.0","id":1,"method":"getblockcount"})");
  auto call = [&](cn::HttpClient& client) {
    cn::HttpResponse response;
    client.request(request, response);
    if (response.getStatus() != cn::HttpStatus::status200) state.SkipWithError("not answered");
    if (reconnect) client.disconnect();
  };
  size_t reopenedBefore = silent.reopened();
  interleaved(state, [&] { call(besideSilent); }, [&] { call(alone); });
  state.counters["silent_open"] = static_cast<double>(silent.open());
  state.counters["silent_reopened"] = static_cast<double>(silent.reopened() - reopenedBefore);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HonestRequestsBesideSilentSockets)
    ->ArgName("new_connection")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->MinTime(3.0);

void BM_GetInfo(benchmark::State& state) {
  Client client;
  for (auto _ : state) benchmark::DoNotOptimize(client.post("/getinfo", "").size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetInfo)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

void BM_GetBlockCount(benchmark::State& state) {
  Client client;
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})";
  for (auto _ : state) benchmark::DoNotOptimize(client.post("/json_rpc", body).size());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetBlockCount)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace
