// Chain synchronisation: a fresh node pulling a 2,000-block chain of real
// transactions from a node over 127.0.0.1 (each node on a thread of its
// own), against the same blocks pushed into a fresh core in one process
// (hashed ahead on several threads as the sync path does, and hashed block
// by block by the chain), and against hashing the blocks alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "core_node.h"
#include "currency/format_utils.h"
#include "p2p/proof_of_work_batch.h"

namespace {

using namespace p2p_test;

constexpr uint32_t CHAIN_BLOCKS = 2000;

SilentLogger g_logger;

// The easy fixture grown to 2,000 blocks after the genesis block, each
// carrying a ring-3 transfer.
const qova_test::TestChain& benchChain() {
  static std::unique_ptr<qova_test::TestChain> kit;
  if (!kit) {
    kit = std::make_unique<qova_test::TestChain>(
        qova_test::TestChain::load(qova_test::testCurrency(true), qova_test::fixturePath("testnet_chain_easy.bin")));
    qova_test::TestAccount other = qova_test::TestAccount::fromSeed(3);
    qova_test::TransferOptions ring3;
    ring3.ringSize = 3;
    qova_test::BlockOptions options;
    options.searchNonce = false;
    while (kit->blockCount() <= CHAIN_BLOCKS) {
      cn::Transaction transfer = kit->makeTransfer({other.address, 1000000}, ring3);
      kit->mineBlock({transfer}, options);
    }
  }
  return *kit;
}

size_t transactionCount(const qova_test::TestChain& kit) {
  size_t count = 0;
  for (const auto& block : kit.blocks()) count += block.transactions.size();
  return count;
}

void pushBlocks(cn::core& core, const qova_test::TestChain& kit) {
  for (uint32_t height = 1; height < kit.blockCount(); ++height) {
    const qova_test::ChainBlock& block = kit.block(height);
    for (const cn::Transaction& transaction : block.transactions) {
      cn::TxVerificationResult result;
      core.handleIncomingTransactionBlob(cn::toBinaryArray(transaction), result, true);
    }
    cn::BlockVerificationResult result;
    core.handleIncomingBlock(block.block, result, false, false);
    if (!result.addedToMainChain) throw std::runtime_error("block refused at " + std::to_string(height));
  }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The chain's blocks hashed on every hardware thread, nothing else: the
// cryptographic floor under both ways of taking the chain.
double bareProofOfWork(platform_system::Dispatcher& dispatcher, const qova_test::TestChain& kit) {
  std::vector<const cn::Block*> blocks;
  for (uint32_t height = 1; height < kit.blockCount(); ++height) blocks.push_back(&kit.block(height).block);
  auto start = std::chrono::steady_clock::now();
  cn::ProofOfWorkBatch batch(dispatcher, blocks);
  crypto::Hash hash;
  for (size_t i = 0; i < blocks.size(); ++i) batch.wait(i, hash);
  return secondsSince(start);
}

double localImport(platform_system::Dispatcher& dispatcher, const qova_test::TestChain& kit, TestClock& clock) {
  CoreNode node(dispatcher, g_logger, kit.currency(), clock);
  auto start = std::chrono::steady_clock::now();
  if (!importChain(dispatcher, node.core, kit, 1)) throw std::runtime_error("import refused");
  return secondsSince(start);
}

// The node that serves the chain, on a thread and a dispatcher of its own,
// as another daemon would be: the syncing node shares nothing with it but
// the loopback connection.
class SourceNode {
 public:
  SourceNode(const qova_test::TestChain& kit, TestClock& clock) {
    std::promise<void> ready;
    std::future<void> started = ready.get_future();
    m_thread = std::thread([&, this] {
      try {
        platform_system::Dispatcher dispatcher;
        platform_system::Event quit(dispatcher);
        CoreNode node(dispatcher, g_logger, kit.currency(), clock);
        if (!importChain(dispatcher, node.core, kit, 1)) throw std::runtime_error("import refused");
        if (!node.start()) throw std::runtime_error("the source node did not start");
        m_port = node.node->port();
        m_dispatcher = &dispatcher;
        m_quit = &quit;
        ready.set_value();
        quit.wait();
        node.node->stop();
      } catch (...) {
        try {
          ready.set_exception(std::current_exception());
        } catch (const std::future_error&) {
        }
      }
    });
    started.get();
  }

  ~SourceNode() {
    m_dispatcher->remoteSpawn([this] { m_quit->set(); });
    m_thread.join();
  }

  uint16_t port() const { return m_port; }

 private:
  std::thread m_thread;
  uint16_t m_port = 0;
  platform_system::Dispatcher* m_dispatcher = nullptr;
  platform_system::Event* m_quit = nullptr;
};

double networkSync(platform_system::Dispatcher& dispatcher, const qova_test::TestChain& kit, TestClock& clock,
                   const SourceNode& source) {
  CoreNode node(dispatcher, g_logger, kit.currency(), clock);
  node.node->config.setExclusiveNodes({loopback(source.port())});
  auto start = std::chrono::steady_clock::now();
  if (!node.start()) throw std::runtime_error("the syncing node did not start");
  if (!eventually(dispatcher, [&] { return node.core.getCurrentBlockchainHeight() == kit.blockCount(); },
                  std::chrono::minutes(10))) {
    throw std::runtime_error("the node did not synchronise");
  }
  double seconds = secondsSince(start);
  node.node->stop();
  return seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Each iteration takes the chain three ways in turn, so that each ratio
// compares runs under the same load of a shared machine; the counters give
// the median of the iterations' ratios.
void BM_SyncAgainstLocalImport(benchmark::State& state) {
  const qova_test::TestChain& kit = benchChain();
  platform_system::Dispatcher dispatcher;
  TestClock clock;
  clock.value = kit.tip().block.timestamp + 60;
  SourceNode source(kit, clock);

  const double blocks = double(kit.blockCount() - 1);
  std::vector<double> bareRates, localRates, networkRates, toLocal, toBare;
  for (auto _ : state) {
    double bare = bareProofOfWork(dispatcher, kit);
    double local = localImport(dispatcher, kit, clock);
    double network = networkSync(dispatcher, kit, clock, source);
    state.SetIterationTime(network);
    bareRates.push_back(blocks / bare);
    localRates.push_back(blocks / local);
    networkRates.push_back(blocks / network);
    toLocal.push_back(local / network);
    toBare.push_back(bare / network);
  }
  state.counters["bare blocks/s"] = median(bareRates);
  state.counters["local blocks/s"] = median(localRates);
  state.counters["network blocks/s"] = median(networkRates);
  state.counters["network/local"] = median(toLocal);
  state.counters["network/bare"] = median(toBare);
  state.counters["txs"] = double(transactionCount(kit));
}
BENCHMARK(BM_SyncAgainstLocalImport)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The same blocks into a fresh core that hashes each one itself, in order.
void BM_LocalImportHashingEachBlock(benchmark::State& state) {
  const qova_test::TestChain& kit = benchChain();
  platform_system::Dispatcher dispatcher;
  TestClock clock;
  clock.value = kit.tip().block.timestamp + 60;
  double total = 0;
  for (auto _ : state) {
    CoreNode node(dispatcher, g_logger, kit.currency(), clock);
    auto start = std::chrono::steady_clock::now();
    pushBlocks(node.core, kit);
    double seconds = secondsSince(start);
    state.SetIterationTime(seconds);
    total += seconds;
  }
  state.counters["blocks/s"] = double(kit.blockCount() - 1) * double(state.iterations()) / total;
}
BENCHMARK(BM_LocalImportHashingEachBlock)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
