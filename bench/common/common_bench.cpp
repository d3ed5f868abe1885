// Address coding and hex, the text forms that RPC and the wallet produce and
// parse for every address, hash and blob.
#include <benchmark/benchmark.h>

#include "common/base58.h"
#include "common/string_tools.h"

namespace {

// Stands in for the 64 key bytes of an address: 11, 48, 85 and so on, wrapping at 256. As 37 is
// odd, all 64 bytes differ.
std::string addressKeys() {
  std::string data;
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<char>(i * 37 + 11));
  return data;
}

const uint64_t kTag = 0x8a2b3c4;

void BM_Base58EncodeAddress(benchmark::State& state) {
  std::string keys = addressKeys();
  for (auto _ : state) benchmark::DoNotOptimize(common::base58EncodeAddress(kTag, keys));
}
BENCHMARK(BM_Base58EncodeAddress);

void BM_Base58DecodeAddress(benchmark::State& state) {
  // Encoded before the loop with the same tag and keys as above, so only decoding is timed and its
  // input is well formed.
  std::string text = common::base58EncodeAddress(kTag, addressKeys());
  uint64_t tag;
  std::string data;
  for (auto _ : state) benchmark::DoNotOptimize(common::base58DecodeAddress(text, tag, data));
}
BENCHMARK(BM_Base58DecodeAddress);

void BM_ToHex(benchmark::State& state) {
  std::string blob(static_cast<size_t>(state.range(0)), '\x5c');
  for (auto _ : state) benchmark::DoNotOptimize(common::toHex(blob.data(), blob.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ToHex)->Arg(32)->Arg(64 * 1024);

void BM_FromHex(benchmark::State& state) {
  std::string text = common::toHex(std::string(static_cast<size_t>(state.range(0)), '\x5c').data(),
                                   static_cast<size_t>(state.range(0)));
  std::vector<uint8_t> data;
  for (auto _ : state) {
    // Empties the vector but keeps its capacity, so passes after the first need not allocate
    // again.
    data.clear();
    benchmark::DoNotOptimize(common::tryFromHex(text, data));
  }
  // Counts decoded bytes, not characters read: argument 32 means 64 hex digits per pass. This
  // keeps the rate comparable with BM_ToHex.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FromHex)->Arg(32)->Arg(64 * 1024);

}  // namespace
