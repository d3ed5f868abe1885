// Speed of the chain's random ring-member draw. Cold: a store of 20,000
// blocks holding 1,000,000 outputs of one amount, where the block cache
// (1024 blocks) misses on nearly every draw, so each draw reads and parses a
// block from the files. Warm: 1000 blocks, all in the cache.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "bench_chain.h"

namespace {

namespace fs = boost::filesystem;
using RandomOutputs = cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;

constexpr uint32_t COLD_BLOCKS = 20000;
constexpr uint32_t WARM_BLOCKS = 1000;
constexpr uint32_t OUTPUTS_PER_BLOCK = 50;
constexpr uint64_t RING_AMOUNT = 1000000;

bench_chain::SilentLogger g_silent;

const cn::Currency& mainCurrency() {
  static const cn::Currency c = cn::CurrencyBuilder(g_silent).currency();
  return c;
}

// Distinct bytes are enough: nothing here checks that a key is a point.
crypto::PublicKey fakeKey(uint32_t height, uint32_t n) {
  crypto::PublicKey key{};
  for (int i = 0; i < 4; ++i) key.data[i] = static_cast<uint8_t>(height >> (8 * i));
  for (int i = 0; i < 4; ++i) key.data[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  key.data[31] = 0x42;
  return key;
}

cn::Transaction minerTransaction(uint32_t height) {
  cn::Transaction tx;
  tx.version = 1;
  tx.unlock_time = height + mainCurrency().minedMoneyUnlockWindow();
  tx.vin.push_back(cn::BaseInput{height});
  for (uint32_t k = 0; k < OUTPUTS_PER_BLOCK; ++k) {
    tx.vout.push_back({RING_AMOUNT, cn::KeyOutput{fakeKey(height, k)}});
  }
  cn::appendExtraPublicKey(tx.extra, fakeKey(height, 0xFFFFFFFF));
  return tx;
}

// Written straight into the block files; the chain rebuilds its output
// lists from them when it opens the folder.
struct RingStore {
  explicit RingStore(uint32_t blockCount)
      : folder(fs::temp_directory_path() / fs::unique_path("bench-ring-%%%%-%%%%")), blocks(blockCount) {
    fs::create_directories(folder);
    cn::SwappedVector<cn::Blockchain::BlockEntry> store;
    store.open((folder / mainCurrency().blocksFileName()).string(),
                (folder / mainCurrency().blockIndexesFileName()).string(), 1024);
    cn::Blockchain::BlockEntry genesis;
    genesis.block = mainCurrency().genesisBlock();
    genesis.transactions.push_back({genesis.block.miner_tx, {}});
    store.push_back(genesis);
    crypto::Hash previous = mainCurrency().genesisBlockHash();
    for (uint32_t height = 1; height < blockCount; ++height) {
      cn::Blockchain::BlockEntry entry;
      entry.block.major_version = chain_test::majorVersionAt(height);
      entry.block.timestamp = mainCurrency().genesisBlock().timestamp + uint64_t(height) * 120;
      entry.block.prev_id = previous;
      entry.block.miner_tx = minerTransaction(height);
      entry.height = height;
      entry.transactions.push_back({entry.block.miner_tx, {}});
      store.push_back(entry);
      previous = cn::getBlockHash(entry.block);
    }
  }
  ~RingStore() { fs::remove_all(folder); }
  fs::path folder;
  uint32_t blocks;
};

RingStore& coldStore() {
  static RingStore store(COLD_BLOCKS);
  return store;
}

RingStore& warmStore() {
  static RingStore store(WARM_BLOCKS);
  return store;
}

// Arguments: outputs wanted per amount, and how many amounts (all the same
// one) the request names.
void drawRandomOutputs(benchmark::State& state, const RingStore& store) {
  chain_test::FakePool pool;
  cn::Blockchain chain(mainCurrency(), pool, g_silent, false);
  if (!chain.init(store.folder.string(), true) || chain.getCurrentBlockchainHeight() != store.blocks) {
    state.SkipWithError("the store did not open");
    return;
  }
  RandomOutputs::request request;
  request.amounts.assign(static_cast<size_t>(state.range(1)), RING_AMOUNT);
  request.outs_count = static_cast<uint64_t>(state.range(0));
  uint64_t drawn = 0;
  for (auto _ : state) {
    RandomOutputs::response response;
    if (!chain.getRandomOutputs(request, response)) {
      state.SkipWithError("the request was refused");
      break;
    }
    for (const auto& entry : response.outs) drawn += entry.outs.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(drawn));
  state.counters["outputs/call"] = double(state.range(0) * state.range(1));
  chain.deinit();
}

void BM_RandomOutputsColdCache(benchmark::State& state) { drawRandomOutputs(state, coldStore()); }
BENCHMARK(BM_RandomOutputsColdCache)
    ->Args({10, 20})      // a wallet's transfer: 20 inputs, 10 decoys each
    ->Args({1000, 1})
    ->Args({100000, 1})   // the largest count one call may draw
    ->Unit(benchmark::kMillisecond);

void BM_RandomOutputsWarmCache(benchmark::State& state) { drawRandomOutputs(state, warmStore()); }
BENCHMARK(BM_RandomOutputsWarmCache)->Args({10, 20})->Args({1000, 1})->Args({45000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
