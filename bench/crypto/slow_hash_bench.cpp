// CryptoNight per hash on both AES backends, the four final hashes, and the
// memory-latency bound of the CryptoNight loop: a chain of dependent reads
// over the same kind of 2 MiB scratchpad, two per round, as many rounds as
// the variant's loop. The hash can be no faster than that walk.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "crypto/aes.h"
#include "crypto/final_hashes.h"
#include "crypto/hash.h"
#include "crypto/slow_hash_paths.h"

namespace {

using crypto::slow_hash::AesBackend;
using crypto::slow_hash::Variant;

template <Variant V, AesBackend B>
void BM_CryptoNight(benchmark::State& state) {
  if (B == AesBackend::Instructions && !crypto::aes::has_aes_instructions()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  crypto::SlowHashContext context;
  uint8_t blob[76];
  for (size_t i = 0; i < sizeof(blob); ++i) blob[i] = static_cast<uint8_t>(i * 29 + 3);
  crypto::Hash hash;
  uint32_t nonce = 0;
  for (auto _ : state) {
    std::memcpy(blob + 39, &nonce, sizeof(nonce));  // where a block blob keeps its nonce
    ++nonce;
    crypto::slow_hash::cryptonight(context, blob, sizeof(blob), hash, V, B);
    benchmark::DoNotOptimize(hash);
  }
  state.counters["hashes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_TEMPLATE(BM_CryptoNight, Variant::Full, AesBackend::Instructions)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNight, Variant::TweakedHalf, AesBackend::Instructions)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNight, Variant::FloatHalf, AesBackend::Instructions)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNight, Variant::Full, AesBackend::Tables)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNight, Variant::TweakedHalf, AesBackend::Tables)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNight, Variant::FloatHalf, AesBackend::Tables)->Unit(benchmark::kMillisecond);

// What a hash costs besides its loop: filling and folding the scratchpad
// (each a chain of 16384 dependent passes of ten AES rounds) and the final
// hashes. Hash time minus this is the loop, which the walk below bounds.
template <AesBackend B>
void BM_CryptoNightWithoutLoop(benchmark::State& state) {
  if (B == AesBackend::Instructions && !crypto::aes::has_aes_instructions()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  crypto::SlowHashContext context;
  uint8_t* keccakState = context.state();
  for (size_t i = 0; i < 200; ++i) keccakState[i] = static_cast<uint8_t>(i * 13);
  for (auto _ : state) {
    if (B == AesBackend::Instructions) {
      crypto::slow_hash::core_instructions(keccakState, context.scratchpad(), Variant::Full, 0, 0);
    } else {
      crypto::slow_hash::core_tables(keccakState, context.scratchpad(), Variant::Full, 0, 0);
    }
    benchmark::DoNotOptimize(keccakState);
  }
}
BENCHMARK_TEMPLATE(BM_CryptoNightWithoutLoop, AesBackend::Instructions)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNightWithoutLoop, AesBackend::Tables)->Unit(benchmark::kMillisecond);

// The latency bound. The walk follows one random cycle through all 131072
// 16-byte slots of a context's own scratchpad (same allocation, same page
// size), so no short loop can make it cache-resident.
class LatencyWalk {
 public:
  static constexpr size_t SLOTS = crypto::SlowHashContext::SCRATCHPAD_SIZE / 16;
  static constexpr size_t ROUNDS_PER_LAP = SLOTS / 2;

  LatencyWalk() {
    uint8_t* pad = m_context.scratchpad();
    std::vector<uint32_t> order(SLOTS);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937_64 rng(42);
    for (size_t i = SLOTS - 1; i > 0; --i) std::swap(order[i], order[std::uniform_int_distribution<size_t>(0, i - 1)(rng)]);
    for (size_t i = 0; i < SLOTS; ++i) {
      const uint64_t next = static_cast<uint64_t>(order[i]) * 16;
      std::memcpy(pad + 16 * i, &next, 8);
      std::memset(pad + 16 * i + 8, 0, 8);
    }
  }

  // Two dependent reads per round.
  uint64_t run(size_t rounds) {
    const uint8_t* pad = m_context.scratchpad();
    for (size_t r = 0; r < rounds; ++r) {
      std::memcpy(&m_offset, pad + m_offset, 8);
      std::memcpy(&m_offset, pad + m_offset, 8);
    }
    return m_offset;
  }

  // The same walk with the hash's unavoidable arithmetic threaded through
  // its chain: an AES round and a move to a general register between the
  // two reads, a 64-bit multiply after the second, each folded into the next
  // address through a mask that is zero at run time. This is the loop's
  // bound once its own dependencies are counted.
  __attribute__((target("aes,sse2"))) uint64_t run_with_chain(size_t rounds, uint64_t zero) {
    const uint8_t* pad = m_context.scratchpad();
    const __m128i key = _mm_set1_epi32(0x5a5a5a5a);
    for (size_t r = 0; r < rounds; ++r) {
      const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(pad + m_offset));
      const uint64_t c = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_aesenc_si128(block, key)));
      const uint64_t second = static_cast<uint64_t>(_mm_cvtsi128_si64(block)) ^ (c & zero);
      uint64_t d;
      std::memcpy(&d, pad + second, 8);
      const uint64_t high = static_cast<uint64_t>((static_cast<unsigned __int128>(c) * d) >> 64);
      m_offset = d ^ (high & zero);
    }
    return m_offset;
  }

  // The same walk writing to each slot it reads, as the hash does: the cost
  // of the dirty lines the hash leaves behind, on top of pure latency.
  uint64_t run_with_stores(size_t rounds) {
    uint8_t* pad = m_context.scratchpad();
    for (size_t r = 0; r < rounds; ++r) {
      uint8_t* first = pad + m_offset;
      std::memcpy(&m_offset, first, 8);
      std::memcpy(first + 8, &r, 8);
      uint8_t* second = pad + m_offset;
      std::memcpy(&m_offset, second, 8);
      std::memcpy(second + 8, &r, 8);
    }
    return m_offset;
  }

 private:
  crypto::SlowHashContext m_context;
  uint64_t m_offset = 0;
};

void BM_MemoryLatencyWalk(benchmark::State& state) {
  const size_t rounds = static_cast<size_t>(state.range(0));
  LatencyWalk walk;
  for (auto _ : state) benchmark::DoNotOptimize(walk.run(rounds));
  state.counters["ns_per_access"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2.0 * static_cast<double>(rounds),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MemoryLatencyWalk)
    ->Arg(crypto::slow_hash::FULL_ROUNDS)
    ->Arg(crypto::slow_hash::HALF_ROUNDS)
    ->Unit(benchmark::kMillisecond);

void BM_MemoryLatencyWalkWithChain(benchmark::State& state) {
  if (!crypto::aes::has_aes_instructions()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  const size_t rounds = static_cast<size_t>(state.range(0));
  LatencyWalk walk;
  volatile uint64_t zero = 0;  // unknown to the compiler, so the chain stays
  for (auto _ : state) benchmark::DoNotOptimize(walk.run_with_chain(rounds, zero));
}
BENCHMARK(BM_MemoryLatencyWalkWithChain)
    ->Arg(crypto::slow_hash::FULL_ROUNDS)
    ->Arg(crypto::slow_hash::HALF_ROUNDS)
    ->Unit(benchmark::kMillisecond);

void BM_MemoryLatencyWalkWithStores(benchmark::State& state) {
  const size_t rounds = static_cast<size_t>(state.range(0));
  LatencyWalk walk;
  for (auto _ : state) benchmark::DoNotOptimize(walk.run_with_stores(rounds));
}
BENCHMARK(BM_MemoryLatencyWalkWithStores)
    ->Arg(crypto::slow_hash::FULL_ROUNDS)
    ->Arg(crypto::slow_hash::HALF_ROUNDS)
    ->Unit(benchmark::kMillisecond);

// The hash beside the walk of its round count, alternating in one run so
// both see the same machine load. hash_over_walk counts the whole hash;
// loop_over_walk takes out the fill and fold, timed in the same run.
template <Variant V>
void BM_CryptoNightOverWalk(benchmark::State& state) {
  if (!crypto::aes::has_aes_instructions()) {
    state.SkipWithError("no AES instructions");
    return;
  }
  using Clock = std::chrono::steady_clock;
  LatencyWalk walk;
  crypto::SlowHashContext context;
  uint8_t blob[76];
  for (size_t i = 0; i < sizeof(blob); ++i) blob[i] = static_cast<uint8_t>(i * 29 + 3);
  crypto::Hash hash;
  double hashTime = 0, walkTime = 0, frameTime = 0;
  uint32_t nonce = 0;
  for (auto _ : state) {
    std::memcpy(blob + 39, &nonce, sizeof(nonce));
    ++nonce;
    const auto hashStart = Clock::now();
    crypto::slow_hash::cryptonight(context, blob, sizeof(blob), hash, V, AesBackend::Instructions);
    benchmark::DoNotOptimize(hash);
    const auto hashEnd = Clock::now();
    // One untimed lap first: the hash has just written its own scratchpad,
    // while other work on the machine may have pushed the walk's out of cache.
    benchmark::DoNotOptimize(walk.run(LatencyWalk::ROUNDS_PER_LAP));
    const auto walkStart = Clock::now();
    benchmark::DoNotOptimize(walk.run(crypto::slow_hash::rounds_of(V)));
    const auto walkEnd = Clock::now();
    crypto::slow_hash::core_instructions(context.state(), context.scratchpad(), V, 0, 0);
    benchmark::DoNotOptimize(context.state());
    const auto frameEnd = Clock::now();
    hashTime += std::chrono::duration<double>(hashEnd - hashStart).count();
    walkTime += std::chrono::duration<double>(walkEnd - walkStart).count();
    frameTime += std::chrono::duration<double>(frameEnd - walkEnd).count();
  }
  state.counters["hash_over_walk"] = hashTime / walkTime;
  state.counters["loop_over_walk"] = (hashTime - frameTime) / walkTime;
}
BENCHMARK_TEMPLATE(BM_CryptoNightOverWalk, Variant::Full)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNightOverWalk, Variant::TweakedHalf)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_CryptoNightOverWalk, Variant::FloatHalf)->Unit(benchmark::kMillisecond);

template <void (*F)(const uint8_t*, crypto::Hash&)>
void BM_FinalHash(benchmark::State& state) {
  uint8_t keccakState[200];
  for (size_t i = 0; i < sizeof(keccakState); ++i) keccakState[i] = static_cast<uint8_t>(i);
  crypto::Hash hash;
  for (auto _ : state) {
    F(keccakState, hash);
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK_TEMPLATE(BM_FinalHash, crypto::final_hash_blake);
BENCHMARK_TEMPLATE(BM_FinalHash, crypto::final_hash_groestl);
BENCHMARK_TEMPLATE(BM_FinalHash, crypto::final_hash_jh);
BENCHMARK_TEMPLATE(BM_FinalHash, crypto::final_hash_skein);

}  // namespace
