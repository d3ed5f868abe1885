// Speed of a reorganisation: the main chain ends in 10 blocks of 1000 signed
// spends each; an 11-block branch carrying the same transactions arrives and
// its last block makes the node switch (pop 10, push 11 with every input
// checked again, take the 10 popped blocks back as side blocks).
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>

#include "bench_chain.h"

namespace {

namespace fs = boost::filesystem;

constexpr size_t SWITCHED_BLOCKS = 10;
constexpr size_t TRANSACTIONS_PER_BLOCK = 1000;

struct ReorgSetup {
  bench_chain::SilentLogger logger;
  chain_test::FakePool pool;
  fs::path folder;  // base chain plus the 10 main blocks, as stored files
  std::vector<qova_test::ChainBlock> branch;
  uint32_t baseCount = 0;
  uint64_t clock = 0;

  ReorgSetup() {
    const cn::Currency& currency = qova_test::testCurrency(true);
    qova_test::TestChain kit(currency);
    qova_test::BlockOptions unsolved;
    unsolved.searchNonce = false;
    const size_t needed = SWITCHED_BLOCKS * TRANSACTIONS_PER_BLOCK;
    while (kit.spendableOutputs().size() < needed) kit.mineBlock({}, unsolved);
    baseCount = kit.blockCount();

    // One input, one output (no change): 1000 of them fit the block size.
    std::vector<qova_test::OwnedOutput> outputs = kit.spendableOutputs();
    outputs.resize(needed);
    const qova_test::TestAccount payee = qova_test::TestAccount::fromSeed(2);
    std::vector<std::vector<cn::Transaction>> blockTransactions(SWITCHED_BLOCKS);
    for (size_t i = 0; i < needed; ++i) {
      qova_test::TransferOptions options;
      options.fee = currency.minimumFee();
      options.destinations = {qova_test::Destination{payee.address, outputs[i].amount - options.fee}};
      blockTransactions[i / TRANSACTIONS_PER_BLOCK].push_back(kit.makeTransaction({outputs[i]}, {}, options));
    }

    // Above the full-reward zone the reward shrinks with the size; one miner
    // output keeps the miner transaction's size from swinging with it.
    qova_test::BlockOptions large;
    large.minerOutputs = 1;
    qova_test::TestChain other = kit.fork(baseCount);
    for (const auto& transactions : blockTransactions) kit.mineBlock(transactions, large);
    // The branch's miner is another account, so its blocks differ.
    qova_test::BlockOptions otherMiner = large;
    otherMiner.minerAddress = &payee.address;
    for (const auto& transactions : blockTransactions) branch.push_back(other.mineBlock(transactions, otherMiner));
    branch.push_back(other.mineBlock({}, otherMiner));
    clock = other.tip().block.timestamp + 120;

    folder = chain_test::freshFolder("bench-reorg");
    bench_chain::storeKitChain(kit, folder, baseCount - 1, clock, pool, logger);
  }
  ~ReorgSetup() { fs::remove_all(folder); }

  std::unique_ptr<cn::Blockchain> open(const fs::path& copy) {
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const auto& file : fs::directory_iterator(folder)) fs::copy_file(file.path(), copy / file.path().filename());
    auto chain = std::make_unique<cn::Blockchain>(qova_test::testCurrency(true), pool, logger, false);
    chain->setTimeSource([this] { return clock; });
    cn::Checkpoints zone(logger);
    zone.addCheckpoint(baseCount - 1, common::podToHex(branch.front().block.prev_id));
    chain->setCheckpoints(zone);
    if (!chain->init(copy.string(), true)) throw std::runtime_error("the stored chain did not open");
    cn::BlockchainInspector::blocks(*chain).setDurableAppends(false);
    return chain;
  }
};

ReorgSetup& setup() {
  static ReorgSetup s;
  return s;
}

void BM_Reorganize10BlocksOf1000Transactions(benchmark::State& state) {
  ReorgSetup& s = setup();
  const fs::path copy = chain_test::freshFolder("bench-reorg-run");
  for (auto _ : state) {
    state.PauseTiming();
    auto chain = s.open(copy);
    for (size_t i = 0; i + 1 < s.branch.size(); ++i) {
      cn::BlockVerificationContext context;
      chain->addNewBlock(s.branch[i].block, context);
      if (context.addedToMainChain || context.verificationFailed) {
        state.SkipWithError("a branch block was not kept aside");
        break;
      }
    }
    state.ResumeTiming();
    cn::BlockVerificationContext context;
    chain->addNewBlock(s.branch.back().block, context);
    state.PauseTiming();
    if (!context.switchedToAlternativeChain) {
      state.SkipWithError("the node did not switch");
      break;
    }
    chain.reset();
    state.ResumeTiming();
  }
  fs::remove_all(copy);
  state.counters["transactions"] = double(SWITCHED_BLOCKS * TRANSACTIONS_PER_BLOCK);
}
BENCHMARK(BM_Reorganize10BlocksOf1000Transactions)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
