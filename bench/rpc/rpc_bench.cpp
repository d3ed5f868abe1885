// RPC figures over loopback keep-alive connections to a node holding a
// 1031-block chain: "/getblocks.bin" serving 1000 blocks (over HTTP and in
// process) and "/getrandom_outs.bin" for 16 amounts of 11 outputs, each run by
// turns with the bare work of the same answer (the blobs serialized into the
// answer's document, the core's own random-output query) as the reference;
// "check_reserve_proof" in process against the bare signature checks of its
// entries; and "/getinfo" and "getblockcount" on one connection, for scale
// (the comparison with nginx is bench/rpc/nginx_compare.sh).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench_node.h"
#include "reserve_proof_maker.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "http/http_client.h"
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
