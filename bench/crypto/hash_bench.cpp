// Keccak throughput beside OpenSSL's SHA3-256 (the same permutation with
// another padding), and the tree hash.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <vector>

#include "crypto/hash.h"

namespace {

// Times the bare Keccak permutation, whole hashes over a range of sizes, and the Merkle root over
// lists of leaves. Input bytes follow a fixed formula, so both libraries hash the same data in
// every run. The separate hash benchmarks use equal size lists and can be read row against row,
// while the combined one alternates the two libraries within each iteration, so that a change in
// machine speed touches both.
std::vector<uint8_t> input(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  return data;
}

void BM_KeccakF1600(benchmark::State& state) {
  // Lane 0 is 1 and the rest are zero. Each permutation then works on the output of the last, so
  // they cannot overlap.
  uint64_t lanes[25] = {1};
  for (auto _ : state) {
    crypto::keccak_f1600(lanes, 24);
    benchmark::DoNotOptimize(lanes);
  }
  // The state is 25 lanes of 8 bytes, 200 in all; less 64 bytes of capacity that leaves 136.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 136);  // one rate block per permutation
}
BENCHMARK(BM_KeccakF1600);

void BM_FastHash(benchmark::State& state) {
  const auto data = input(static_cast<size_t>(state.range(0)));
  crypto::Hash hash;
  for (auto _ : state) {
    crypto::fast_hash(data.data(), data.size(), hash);
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// With blocks of 136 bytes, 32 and 64 need one permutation, 200 needs two and 1024 needs eight.
BENCHMARK(BM_FastHash)->Arg(32)->Arg(64)->Arg(200)->Arg(1024)->Arg(16384)->Arg(1 << 20);

// Fetches the algorithm and allocates the context once, keeping both costs out of the timed
// hashes. It owns the two handles and frees them, so it must not be copied.
struct OpenSslSha3 {
  OpenSslSha3() : md(EVP_MD_fetch(nullptr, "SHA3-256", nullptr)), ctx(EVP_MD_CTX_new()) {}
  ~OpenSslSha3() {
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
  }
  void hash(const uint8_t* data, size_t size, uint8_t out[32]) {
    unsigned int length = 0;
    // Finalising ends a digest, so each hash starts the context afresh.
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data, size);
    EVP_DigestFinal_ex(ctx, out, &length);
  }
  EVP_MD* md;
  EVP_MD_CTX* ctx;
};

void BM_OpenSslSha3_256(benchmark::State& state) {
  const auto data = input(static_cast<size_t>(state.range(0)));
  OpenSslSha3 sha3;
  uint8_t out[32];
  for (auto _ : state) {
    sha3.hash(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSslSha3_256)->Arg(32)->Arg(64)->Arg(200)->Arg(1024)->Arg(16384)->Arg(1 << 20);

// Both hashes timed over the same data in one run; the counter is OpenSSL's
// time over ours, so above 1 means ours is faster.
void BM_FastHashOverOpenSsl(benchmark::State& state) {
  const auto data = input(static_cast<size_t>(state.range(0)));
  OpenSslSha3 sha3;
  uint8_t out[32];
  crypto::Hash hash;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    // Sixteen hashes between clock readings keep the cost of reading the clock small beside short
    // inputs.
    for (int i = 0; i < 16; ++i) {
      crypto::fast_hash(data.data(), data.size(), hash);
      benchmark::DoNotOptimize(hash);
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < 16; ++i) {
      sha3.hash(data.data(), data.size(), out);
      benchmark::DoNotOptimize(out);
    }
    auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    theirs += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["openssl_time_over_ours"] = theirs / ours;
}
BENCHMARK(BM_FastHashOverOpenSsl)->Arg(64)->Arg(1024)->Arg(16384)->Arg(1 << 20);

void BM_MerkleRoot(benchmark::State& state) {
  std::vector<crypto::Hash> hashes(static_cast<size_t>(state.range(0)));
  // Hashing the index gives each leaf a different value.
  for (size_t i = 0; i < hashes.size(); ++i) hashes[i] = crypto::fast_hash(&i, sizeof(i));
  crypto::Hash root;
  for (auto _ : state) {
    crypto::merkle_root(hashes.data(), hashes.size(), root);
    benchmark::DoNotOptimize(root);
  }
}
BENCHMARK(BM_MerkleRoot)->Arg(1)->Arg(16)->Arg(1000);

}  // namespace
