// The miner's hash rate on the current proof-of-work variant, from one
// worker to every hardware thread, against two references taken in the same
// run: a lone single-hash loop as the cryptography benchmark times it, and
// the same number of bare hashing threads (no miner around them). A template
// no nonce can meet keeps every worker hashing.
//
// The machine is shared and its speed drifts, so the miner's windows
// alternate with the references' and each ratio is taken round by round,
// its median reported (one lucky or one slow window must not move it). Rates
// are taken per second of wall time and per second of this process's CPU
// time (other programs' turns on the cores do not count in the second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "core/miner.h"
#include "crypto/hash.h"
#include "logging/logger_group.h"
#include "test_chain.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto WARM_UP = std::chrono::milliseconds(300);
constexpr auto WINDOW = std::chrono::milliseconds(1000);
constexpr int ROUNDS = 9;

class UnsolvableTemplate : public cn::IMinerHandler {
 public:
  bool handle_mined_block(cn::Block&) override { return false; }
  bool get_block_template(cn::Block& block, const cn::AccountPublicAddress&, uint64_t& difficulty, uint32_t& height,
                          const cn::BinaryArray&) override {
    block = qova_test::testCurrency(true).genesisBlock();
    block.major_version = cn::BLOCK_MAJOR_VERSION_MAX;
    difficulty = UINT64_MAX;
    height = 1;
    return true;
  }
};

// Hashes done in a window, per wall second and per second of CPU time.
struct Rate {
  double wall = 0;
  double cpu = 0;
};

// Runs work over the window and turns the hashes it reports into rates.
template <typename F>
Rate measure(F&& work) {
  const std::clock_t cpuStart = std::clock();
  const auto wallStart = Clock::now();
  const double hashes = static_cast<double>(work());
  const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  return {hashes / wall, hashes / cpu};
}

// `threads` plain loops over cryptonight_float_half, each with its own
// context, counting with one relaxed add per hash as the miner does.
Rate bareHashRate(size_t threads) {
  std::atomic<bool> counting{false};
  std::atomic<bool> done{false};
  std::atomic<uint64_t> hashes{0};
  std::vector<std::thread> workers;
  for (size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      crypto::SlowHashContext context;
      uint8_t blob[76];
      for (size_t i = 0; i < sizeof(blob); ++i) blob[i] = static_cast<uint8_t>(i * 29 + 3 + t);
      crypto::Hash hash;
      uint32_t nonce = 0;
      while (!done.load(std::memory_order_relaxed)) {
        std::memcpy(blob + 39, &nonce, sizeof(nonce));
        ++nonce;
        crypto::cryptonight_float_half(context, blob, sizeof(blob), hash);
        benchmark::DoNotOptimize(hash);
        if (counting.load(std::memory_order_relaxed)) hashes.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  std::this_thread::sleep_for(WARM_UP);
  const Rate rate = measure([&] {
    counting = true;
    std::this_thread::sleep_for(WINDOW);
    counting = false;
    return hashes.load();
  });
  done = true;
  for (auto& worker : workers) worker.join();
  return rate;
}

// One hash at a time on this thread: 1 / the single-hash time.
Rate singleHashRate() {
  crypto::SlowHashContext context;
  uint8_t blob[76];
  for (size_t i = 0; i < sizeof(blob); ++i) blob[i] = static_cast<uint8_t>(i * 29 + 3);
  crypto::Hash hash;
  uint32_t nonce = 0;
  return measure([&] {
    uint64_t count = 0;
    const auto start = Clock::now();
    while (Clock::now() - start < WINDOW / 2) {
      std::memcpy(blob + 39, &nonce, sizeof(nonce));
      ++nonce;
      crypto::cryptonight_float_half(context, blob, sizeof(blob), hash);
      benchmark::DoNotOptimize(hash);
      ++count;
    }
    return count;
  });
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_MinerHashrate(benchmark::State& state) {
  const size_t threads = static_cast<size_t>(state.range(0));
  const double n = static_cast<double>(threads);
  logging::LoggerGroup quiet;
  UnsolvableTemplate handler;
  std::vector<double> minerRate, singleRate, overSingle, cpuOverSingle, overBare, cpuOverBare;
  for (auto _ : state) {
    cn::miner miner(qova_test::testCurrency(true), handler, quiet);
    // A hash-rate period of exactly 999 ms + 1 on this clock makes the
    // miner's rate the number of hashes of the period.
    std::atomic<uint64_t> periodClock{1};
    miner.setClocks([] { return uint64_t(0); }, [&] { return periodClock.load(); });
    miner.start(qova_test::TestAccount::fromSeed(1).address, threads);
    for (int round = 0; round < ROUNDS; ++round) {
      miner.pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // hashes in flight end
      const Rate single = singleHashRate();
      miner.resume();
      std::this_thread::sleep_for(WARM_UP);
      const Rate mined = measure([&] {
        periodClock = 1;
        miner.updateHashrate();
        std::this_thread::sleep_for(WINDOW);
        periodClock = 1000;
        miner.updateHashrate();
        return miner.getSpeed();
      });
      miner.pause();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const Rate bare = bareHashRate(threads);
      miner.resume();
      // Per CPU second the rates of n threads are already rates per thread.
      minerRate.push_back(mined.wall);
      singleRate.push_back(single.wall);
      overSingle.push_back(mined.wall / n / single.wall);
      cpuOverSingle.push_back(mined.cpu / single.cpu);
      overBare.push_back(mined.wall / bare.wall);
      cpuOverBare.push_back(mined.cpu / bare.cpu);
    }
    miner.stop();
    state.SetIterationTime(1);
  }
  state.counters["hashes_per_s"] = median(minerRate);
  state.counters["single_hash_per_s"] = median(singleRate);
  state.counters["per_thread_over_single"] = median(overSingle);
  state.counters["cpu_per_thread_over_single"] = median(cpuOverSingle);
  state.counters["over_bare_threads"] = median(overBare);
  state.counters["cpu_over_bare_threads"] = median(cpuOverBare);
}

void threadCounts(benchmark::internal::Benchmark* b) {
  const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int> counts;
  for (int n = 1; n < hardware; n *= 2) counts.push_back(n);
  for (int n : {hardware * 3 / 4, hardware - 1, hardware}) {
    if (n >= 1 && std::find(counts.begin(), counts.end(), n) == counts.end()) counts.push_back(n);
  }
  std::sort(counts.begin(), counts.end());
  for (int n : counts) b->Arg(n);
}

BENCHMARK(BM_MinerHashrate)->Apply(threadCounts)->Iterations(1)->UseManualTime();

}  // namespace
