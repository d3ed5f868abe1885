// Speed of the full main-chain push: a block of 50 signed ring-5 spends whose
// ring members are spread over a 1200-block chain, pushed into a chain just
// loaded from its files (an empty block cache), and the proof-of-work and
// signature checks it is made of.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "bench_chain.h"

namespace {

namespace fs = boost::filesystem;

constexpr uint32_t CHAIN_BLOCKS = 1200;
constexpr size_t TRANSACTIONS = 50;

// A stored chain of CHAIN_BLOCKS blocks and the next block, built once.
struct PushSetup {
  bench_chain::SilentLogger logger;
  chain_test::FakePool pool;
  fs::path folder;
  qova_test::ChainBlock next;
  uint64_t clock = 0;

  PushSetup() {
    const cn::Currency& currency = qova_test::testCurrency(true);
    qova_test::TestChain kit(currency);
    qova_test::BlockOptions unsolved;
    unsolved.searchNonce = false;
    unsolved.minerOutputs = 4;
    kit.mineBlocks(CHAIN_BLOCKS - 1, unsolved);
    std::vector<cn::Transaction> transactions;
    qova_test::TransferOptions ring;
    ring.ringSize = 5;
    const qova_test::Destination payee{qova_test::TestAccount::fromSeed(2).address, 10000};
    for (size_t i = 0; i < TRANSACTIONS; ++i) transactions.push_back(kit.makeTransfer(payee, ring));
    next = kit.buildBlock(transactions);  // solved: its proof is checked
    clock = next.block.timestamp + 120;

    folder = fs::temp_directory_path() / fs::unique_path("bench-push-%%%%-%%%%");
    bench_chain::storeKitChain(kit, folder, CHAIN_BLOCKS - 1, clock, pool, logger);
  }
  ~PushSetup() { fs::remove_all(folder); }
};

PushSetup& setup() {
  static PushSetup s;
  return s;
}

void BM_PushBlockOf50RingSpendsColdCache(benchmark::State& state) {
  PushSetup& s = setup();
  const cn::Currency& currency = qova_test::testCurrency(true);
  for (auto _ : state) {
    state.PauseTiming();
    auto chain = std::make_unique<cn::Blockchain>(currency, s.pool, s.logger, false);
    chain->setTimeSource([&s] { return s.clock; });
    chain->init(s.folder.string(), true);
    state.ResumeTiming();
    cn::BlockVerificationContext context;
    const bool pushed = chain->pushBlock(s.next.block, s.next.transactions, s.next.id, context);
    state.PauseTiming();
    if (!pushed) {
      state.SkipWithError("block refused");
      break;
    }
    chain->removeLastBlock();
    chain.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PushBlockOf50RingSpendsColdCache)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CheckInputsOfOneRing5Spend(benchmark::State& state) {
  PushSetup& s = setup();
  const cn::Currency& currency = qova_test::testCurrency(true);
  cn::Blockchain chain(currency, s.pool, s.logger, false);
  chain.setTimeSource([&s] { return s.clock; });
  chain.init(s.folder.string(), true);
  const cn::Transaction& transaction = s.next.transactions.at(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.checkTransactionInputs(transaction, nullptr));
  }
}
BENCHMARK(BM_CheckInputsOfOneRing5Spend)->Unit(benchmark::kMicrosecond);

}  // namespace
