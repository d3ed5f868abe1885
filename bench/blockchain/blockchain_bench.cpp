// Speed of the chain store: appending to and cold random reads of the block
// vector, rebuilding the derived state of a 100,000-block store, and saving
// and loading its cache file.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_set>

#include <boost/filesystem.hpp>

#include "bench_chain.h"
#include "blockchain/blockchain_serializers.h"

namespace {

namespace fs = boost::filesystem;
using chain_test::CapturingLogger;
using chain_test::freshFolder;

// Passed by reference to the currency builder and to the chains below, so it has to outlive them.
// It is built before main runs, and the static locals below are built later, so they are destroyed
// first.
bench_chain::SilentLogger g_logger;

// Built on the first call and then shared, so every store and chain here works with one set of
// rules and file names.
const cn::Currency& currency() {
  static const cn::Currency c = cn::CurrencyBuilder(g_logger).currency();
  return c;
}

// Makes an entry for the vector benchmarks only. The previous-block hash is left zero, so these
// entries do not link into a chain; LongStore builds linked ones itself.
cn::Blockchain::BlockEntry entryAt(uint32_t height) {
  cn::Blockchain::BlockEntry entry;
  const auto txs = chain_test::transactionsAt(height);
  entry.block = chain_test::blockAt(height, crypto::Hash{}, txs);
  entry.height = height;
  entry.transactions.push_back({entry.block.miner_tx, {height}});
  // One number per output, all equal to the height: a transaction with two outputs at height 7
  // carries {7, 7}. They give the entry a realistic size and are never looked up here.
  for (const auto& tx : txs) entry.transactions.push_back({tx, std::vector<uint32_t>(tx.vout.size(), height)});
  return entry;
}


// Argument 1: each item synced before its count, as the chain writes them.
void BM_SwappedVectorAppend(benchmark::State& state) {
  fs::path folder = freshFolder("bench-append");
  cn::SwappedVector<cn::Blockchain::BlockEntry> blocks;
  blocks.open((folder / "b.dat").string(), (folder / "i.dat").string(), 1024);
  // Argument 0 turns the syncing off and 1 turns it on, so the two runs differ in nothing but the
  // cost of durability.
  blocks.setDurableAppends(state.range(0) != 0);
  std::vector<cn::Blockchain::BlockEntry> entries;
  // Prepared before the loop so that building blocks is not timed. The loop cycles through them:
  // append 65 writes entry 0 again.
  for (uint32_t i = 0; i < 64; ++i) entries.push_back(entryAt(i));
  size_t i = 0;
  for (auto _ : state) {
    blocks.push_back(entries[i++ % entries.size()]);
  }
  state.SetItemsProcessed(state.iterations());
  // An average over everything this run appended, since the folder starts empty on each call of
  // the function.
  state.counters["bytes/item"] = double(fs::file_size(folder / "b.dat")) / double(blocks.size());
  fs::remove_all(folder);
}
BENCHMARK(BM_SwappedVectorAppend)->Arg(0)->Arg(1);

void BM_SwappedVectorColdRandomRead(benchmark::State& state) {
  // Far more items than the 1024 the vector may cache. Uniform draws should hit about 1024 /
  // 50000, or 2%, so miss% should settle near 98; a much lower figure means the reads are no
  // longer cold.
  const uint32_t count = 50000;
  fs::path folder = freshFolder("bench-read");
  {
    // The writer lives in its own scope so that it is closed before the files are opened again.
    // Reading through the same object would start with the last appended items still cached.
    cn::SwappedVector<cn::Blockchain::BlockEntry> blocks;
    blocks.open((folder / "b.dat").string(), (folder / "i.dat").string(), 1024);
    for (uint32_t i = 0; i < count; ++i) blocks.push_back(entryAt(i));
  }
  cn::SwappedVector<cn::Blockchain::BlockEntry> blocks;
  // Set before open, so that warnings raised while opening are dropped as well.
  blocks.setWarningSink([](const std::string&) {});
  blocks.open((folder / "b.dat").string(), (folder / "i.dat").string(), 1024);
  // A fixed seed gives the same sequence of heights in every run, which keeps results comparable.
  std::mt19937 random(7);
  for (auto _ : state) {
    benchmark::DoNotOptimize(blocks[random() % count].height);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["miss%"] = 100.0 * double(blocks.misses()) / double(blocks.hits() + blocks.misses());
  fs::remove_all(folder);
}
BENCHMARK(BM_SwappedVectorColdRandomRead);

// One 100,000-block store shared by the cache benchmarks, written straight
// into the block files (the rebuild reads only blocks and transactions).
struct LongStore {
  // Writes genesis and heights 1 to 99,999, closes the files, then opens them once as a chain to
  // prove that they are usable before anything is timed.
  LongStore() : folder(freshFolder("bench-store")) {
    {
      cn::SwappedVector<cn::Blockchain::BlockEntry> blocks;
      blocks.open((folder / currency().blocksFileName()).string(),
                  (folder / currency().blockIndexesFileName()).string(), 1024);
      // Genesis must be item 0: the block at height 1 names its hash as predecessor, and an item's
      // position in the vector is its height.
      cn::Blockchain::BlockEntry genesis;
      genesis.block = currency().genesisBlock();
      genesis.transactions.push_back({genesis.block.miner_tx, {0}});
      blocks.push_back(genesis);
      crypto::Hash previous = currency().genesisBlockHash();
      for (uint32_t height = 1; height < 100000; ++height) {
        cn::Blockchain::BlockEntry entry;
        const auto txs = chain_test::transactionsAt(height);
        entry.block = chain_test::blockAt(height, previous, txs);
        entry.height = height;
        // The output index lists stay empty, unlike in entryAt, because the chain derives them
        // when it rebuilds.
        entry.transactions.push_back({entry.block.miner_tx, {}});
        for (const auto& tx : txs) entry.transactions.push_back({tx, {}});
        blocks.push_back(entry);
        // Taken from the finished block, so it has to follow every change to entry.block; the next
        // block links to it.
        previous = cn::getBlockHash(entry.block);
      }
    }
    chain_test::FakePool pool;
    cn::Blockchain chain(currency(), pool, g_logger, false);
    // The height reported is a count of blocks, genesis included, so 99,999 built blocks give
    // 100,000. A shorter chain would mean that part of the store was rejected.
    if (!chain.init(folder.string(), true) || chain.getCurrentBlockchainHeight() != 100000) {
      throw std::runtime_error("the synthetic store did not open");
    }
    chain.deinit();
  }
  ~LongStore() { fs::remove_all(folder); }
  fs::path folder;
};

// Built on the first call and removed at exit. Callers reach it before their timed loop, so the
// long construction is not measured.
LongStore& longStore() {
  static LongStore store;
  return store;
}

void BM_CacheRebuild100k(benchmark::State& state) {
  chain_test::FakePool pool;
  cn::Blockchain chain(currency(), pool, g_logger, false);
  // Opening the store may do much of the same work as the loop, so it stays outside the timing.
  chain.init(longStore().folder.string(), true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.rebuildCache());
  }
  state.counters["blocks"] = chain.getCurrentBlockchainHeight();
}
BENCHMARK(BM_CacheRebuild100k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CacheSave100k(benchmark::State& state) {
  chain_test::FakePool pool;
  cn::Blockchain chain(currency(), pool, g_logger, false);
  chain.init(longStore().folder.string(), true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(chain.storeCache());
  }
  // The file name is spelled out here and in the load benchmark, and must match the one the chain
  // writes.
  state.counters["bytes"] = double(fs::file_size(longStore().folder / "blockscache.dat"));
}
BENCHMARK(BM_CacheSave100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CacheLoad100k(benchmark::State& state) {
  chain_test::FakePool pool;
  cn::Blockchain chain(currency(), pool, g_logger, false);
  chain.init(longStore().folder.string(), true);
  const crypto::Hash tail = chain.getTailId();
  // This benchmark does not write the file itself. In a full run the save benchmark, registered
  // just before, has left it in the shared folder.
  const std::string file = (longStore().folder / "blockscache.dat").string();
  bool loaded = true;
  for (auto _ : state) {
    // A new serializer each time, so that loaded() speaks of this pass and not of an earlier one.
    cn::BlockCacheSerializer cache(chain, tail, g_logger);
    cache.load(file);
    // Once false it stays false, so a single failed load marks the whole run as an error after the
    // loop.
    loaded = loaded && cache.loaded();
  }
  if (!loaded) state.SkipWithError("the cache did not load");
}
BENCHMARK(BM_CacheLoad100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// The spent-key set as the chain keeps it (sparse, keys flagged so that every
// key image is storable) against a standard hash set: insert then look up.
crypto::KeyImage benchImage(uint64_t n) {
  crypto::KeyImage image{};
  // The 1 keeps n = 0 from starting at zero, a state that the steps below would never leave. For n
  // = 0 the first byte comes out as 0xbf, the top byte of the multiplier.
  uint64_t x = n * 0x9e3779b97f4a7c15ULL + 1;
  for (int i = 0; i < 32; ++i) {
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ULL;
    // The top byte depends on all the lower bits after a multiplication, so it is the best mixed
    // one.
    image.data[i] = static_cast<uint8_t>(x >> 56);
  }
  return image;
}

template <typename Set, typename Make>
void spentKeys(benchmark::State& state, Make make) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    // Built afresh in each iteration, so growth from empty and destruction are part of the
    // measured time, as is making the images, equally for both set types.
    Set set;
    for (uint64_t i = 0; i < count; ++i) set.insert(make(benchImage(i)));
    uint64_t found = 0;
    // Looks up twice as many images as were inserted: the first half are hits, the second half
    // misses.
    for (uint64_t i = 0; i < 2 * count; ++i) found += set.count(make(benchImage(i)));
    benchmark::DoNotOptimize(found);
  }
  // One insertion and two lookups per image: 3,000,000 operations per iteration for an argument of
  // 1,000,000.
  state.SetItemsProcessed(state.iterations() * 3 * count);
}

void BM_SpentKeysSparseFlagged(benchmark::State& state) {
  using Key = cn::SparseKey<crypto::KeyImage>;
  struct Set : google::sparse_hash_set<Key, cn::SparseKeyHash> {
    // The sparse set needs one key value reserved as its deletion marker. The marker carries the
    // flag true and stored images carry false, so no image can collide with it.
    Set() { this->set_deleted_key(Key{crypto::KeyImage{}, true}); }
  };
  spentKeys<Set>(state, [](const crypto::KeyImage& image) { return Key{image, false}; });
}
BENCHMARK(BM_SpentKeysSparseFlagged)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_SpentKeysStdUnordered(benchmark::State& state) {
  spentKeys<std::unordered_set<crypto::KeyImage>>(state, [](const crypto::KeyImage& image) { return image; });
}
BENCHMARK(BM_SpentKeysStdUnordered)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
