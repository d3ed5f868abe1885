// Peak heap of the readers on hostile shapes, per byte of input: an announced
// count that the input does not back, and the densest trees the keyed readers
// can be made to build.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "heap_counter.h"
#include "common/json_value.h"
#include "common/memory_input_stream.h"
#include "common/stream_tools.h"
#include "common/string_output_stream.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/serialization_overloads.h"

namespace {

// The ratio divides by input, so input must not be zero; callers pass the size of a document they
// have just built. The peak they hand over is the one from their last iteration.
void report(benchmark::State& state, size_t peak, size_t input) {
  state.counters["input_bytes"] = static_cast<double>(input);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["heap_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(input);
}

// 10 bytes announcing 10^8 uint64 elements.
void BM_MemoryBinaryAnnouncedCount(benchmark::State& state) {
  std::string data;
  common::StringOutputStream out(data);
  // 10^8 lies below 2^27, so at 7 bits a byte the count takes 4 bytes; the six bytes below bring
  // the input to 10, far short of the announced elements.
  common::writeVarint(out, 100000000);
  data += std::string(6, '\x01');
  size_t peak = 0;
  for (auto _ : state) {
    qova_bench::resetHeapPeak();
    std::vector<uint64_t> values;
    // Running out of input may end the read with an exception. It is swallowed because the heap
    // claimed up to that point is the result, and the peak is read either way.
    try {
      common::MemoryInputStream in(data.data(), data.size());
      cn::BinaryInputStreamSerializer s(in);
      cn::serializeUint64Array(values, "v", s);
    } catch (const std::exception&) {
    }
    peak = qova_bench::heapPeakSinceReset();
  }
  report(state, peak, data.size());
}

// A 1 MiB key-value message that is one array of uint8 (one byte each).
void BM_MemoryKVByteArray(benchmark::State& state) {
  const size_t count = 1 << 20;
  // The name "a" is a separate literal because in "\x01a" the a would be taken as another hex
  // digit. Before it stand one member (1 << 2) and a name length of 1; after it, 0x88 is element
  // type 0x08 with the array bit 0x80.
  std::string data = std::string("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9) + "\x04\x01" "a" "\x88";
  // The low two bits give the width of the size field, 2 meaning four bytes: 2^20 becomes 4194304
  // | 2 = 4194306. A count must stay below 2^30 to fit, and copying the integer's bytes assumes a
  // little-endian machine.
  uint32_t size = static_cast<uint32_t>(count << 2 | 2);
  data.append(reinterpret_cast<const char*>(&size), 4);
  data += std::string(count, '\x07');
  size_t peak = 0;
  for (auto _ : state) {
    qova_bench::resetHeapPeak();
    common::MemoryInputStream in(data.data(), data.size());
    // No member is read afterwards, so the peak is what constructing the serializer takes.
    cn::KVBinaryInputStreamSerializer s(in);
    peak = qova_bench::heapPeakSinceReset();
  }
  report(state, peak, data.size());
}

// The same message as an array of empty objects.
void BM_MemoryKVEmptyObjectArray(benchmark::State& state) {
  const size_t count = 1 << 20;
  std::string data = std::string("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9) + "\x04\x01" "a" "\x8c";
  uint32_t size = static_cast<uint32_t>(count << 2 | 2);
  data.append(reinterpret_cast<const char*>(&size), 4);
  // Each zero byte is a whole object: a member count of 0 in a one-byte size field.
  data += std::string(count, '\x00');
  size_t peak = 0;
  for (auto _ : state) {
    qova_bench::resetHeapPeak();
    common::MemoryInputStream in(data.data(), data.size());
    cn::KVBinaryInputStreamSerializer s(in);
    peak = qova_bench::heapPeakSinceReset();
  }
  report(state, peak, data.size());
}

// JSON text "[0,0,...]" and "[{},{},...]" of about 1 MiB.
void runJson(benchmark::State& state, const std::string& element) {
  std::string text = "[";
  while (text.size() < (1 << 20)) text += element + ",";
  // The last element goes on without a comma to keep the JSON valid. For "0" the loop stops at
  // 1048577 characters and the finished text has 1048579.
  text += element + "]";
  size_t peak = 0;
  for (auto _ : state) {
    qova_bench::resetHeapPeak();
    common::JsonValue value = common::JsonValue::parse(text);
    peak = qova_bench::heapPeakSinceReset();
    benchmark::DoNotOptimize(&value);
  }
  report(state, peak, text.size());
}

void BM_MemoryJsonZeros(benchmark::State& state) { runJson(state, "0"); }
void BM_MemoryJsonEmptyObjects(benchmark::State& state) { runJson(state, "{}"); }
void BM_MemoryJsonSmallObjects(benchmark::State& state) { runJson(state, "{\"a\":0}"); }

}  // namespace

BENCHMARK(BM_MemoryBinaryAnnouncedCount);
BENCHMARK(BM_MemoryKVByteArray);
BENCHMARK(BM_MemoryKVEmptyObjectArray);
BENCHMARK(BM_MemoryJsonZeros);
BENCHMARK(BM_MemoryJsonEmptyObjects);
BENCHMARK(BM_MemoryJsonSmallObjects);
