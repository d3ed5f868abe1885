// Throughput of the three encodings on large inputs: the binary form of a
// 1 MiB blob and of 100k-element vectors, a large key-value message, and a
// multi-megabyte JSON document.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "crypto/types.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "serialization/serialization_overloads.h"

namespace {

// A record of mixed field kinds. One serialize method both writes and reads, depending on the
// serializer passed in, so names and order cannot drift apart between the two directions.
struct Entry {
  uint64_t amount = 0;
  uint32_t height = 0;
  crypto::Hash id{};
  std::string note;
  void serialize(cn::ISerializer& s) {
    s(amount, "amount");
    s(height, "height");
    // The hash goes through as a raw block of fixed size, unlike the blob string in Message, whose
    // length varies.
    s.blob(id.data, sizeof(id.data), "id");
    s(note, "note");
  }
};

// Four independent parts, each taking a different route through the serializer: nested records, an
// integer array, hashes packed into one blob, and a byte string. A benchmark isolates one route by
// leaving the other parts empty.
struct Message {
  std::vector<Entry> entries;
  std::vector<uint64_t> numbers;
  std::vector<crypto::Hash> hashes;
  std::string blob;
  void serialize(cn::ISerializer& s) {
    s(entries, "entries");
    cn::serializeUint64Array(numbers, "numbers", s);
    cn::serializeHashListAsBlob(hashes, "hashes", s);
    s.blob(blob, "blob");
  }
};

// Fills a message with pseudo-random content; a count of zero leaves that part empty. The draws
// come from one generator in sequence, so reordering the loops or adding a draw changes all data
// after it.
Message makeMessage(size_t entries, size_t numbers, size_t hashes, size_t blobBytes) {
  // The fixed seed gives the same message on every run, so results stay comparable.
  std::mt19937_64 random(42);
  Message m;
  m.entries.resize(entries);
  for (auto& e : m.entries) {
    e.amount = random();
    e.height = static_cast<uint32_t>(random() % 2000000);
    for (auto& b : e.id.data) b = static_cast<uint8_t>(random());
    e.note = "entry " + std::to_string(e.height);
  }
  m.numbers.resize(numbers);
  // Shifting by 0 to 63 bits mixes small and large numbers: a shift of 60 leaves at most 15, a
  // shift of 0 the full 64-bit value. Unshifted draws would nearly all be close to full width, and
  // a variable-length encoding would hardly meet its short forms.
  for (auto& n : m.numbers) n = random() >> (random() % 64);
  m.hashes.resize(hashes);
  for (auto& h : m.hashes)
    for (auto& b : h.data) b = static_cast<uint8_t>(random());
  m.blob.resize(blobBytes);
  for (auto& c : m.blob) c = static_cast<char>(random());
  return m;
}

// Takes a non-const message because serialize, which also reads, cannot be const. The string is
// declared before the stream that appends to it and so outlives it.
std::string toBinary(Message& m) {
  std::string out;
  common::StringOutputStream stream(out);
  cn::BinaryOutputStreamSerializer s(stream);
  m.serialize(s);
  return out;
}

void fromBinary(const std::string& data, Message& m) {
  common::MemoryInputStream stream(data.data(), data.size());
  cn::BinaryInputStreamSerializer s(stream);
  m.serialize(s);
}

// The message is taken by value, as toBinary needs something it may modify. Each iteration starts
// with an empty output string, so the string's growth is part of the measured time.
void runBinaryWrite(benchmark::State& state, Message m) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = toBinary(m);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Every iteration encodes the same message to the same size, so the last size times the
  // iterations is the total.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void runBinaryRead(benchmark::State& state, Message m) {
  // Encoded once ahead of the loop, so only decoding is timed.
  std::string data = toBinary(m);
  for (auto _ : state) {
    // A fresh message each time makes every read allocate its storage anew; reusing one would hide
    // that cost after the first iteration.
    Message back;
    fromBinary(data, back);
    benchmark::DoNotOptimize(back.blob.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// In these six benchmarks exactly one argument of makeMessage is nonzero, so each figure belongs
// to a single kind of data.
void BM_BinaryWriteBlob1MiB(benchmark::State& state) { runBinaryWrite(state, makeMessage(0, 0, 0, 1 << 20)); }
void BM_BinaryReadBlob1MiB(benchmark::State& state) { runBinaryRead(state, makeMessage(0, 0, 0, 1 << 20)); }
void BM_BinaryWriteUint64Vector100k(benchmark::State& state) { runBinaryWrite(state, makeMessage(0, 100000, 0, 0)); }
void BM_BinaryReadUint64Vector100k(benchmark::State& state) { runBinaryRead(state, makeMessage(0, 100000, 0, 0)); }
void BM_BinaryWriteRecordVector100k(benchmark::State& state) { runBinaryWrite(state, makeMessage(100000, 0, 0, 0)); }
void BM_BinaryReadRecordVector100k(benchmark::State& state) { runBinaryRead(state, makeMessage(100000, 0, 0, 0)); }

// About 3 MiB: 20k records, 20k numbers, 20k hashes and a 512 KiB blob.
Message largeMessage() { return makeMessage(20000, 20000, 20000, 512 * 1024); }

// Unlike the binary writer, this serializer is given no stream: it gathers the members first, and
// dump then writes them out. Dump must therefore come after serialize, and callers time both
// steps.
std::string toKV(Message& m) {
  cn::KVBinaryOutputStreamSerializer s;
  m.serialize(s);
  std::string out;
  common::StringOutputStream stream(out);
  s.dump(stream);
  return out;
}

void BM_KVDumpLargeMessage(benchmark::State& state) {
  Message m = largeMessage();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = toKV(m);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["message_bytes"] = static_cast<double>(bytes);
}

void BM_KVParseLargeMessage(benchmark::State& state) {
  Message m = largeMessage();
  std::string data = toKV(m);
  for (auto _ : state) {
    common::MemoryInputStream stream(data.data(), data.size());
    // Building the serializer from the stream and reading the members back into a message are
    // timed together.
    cn::KVBinaryInputStreamSerializer s(stream);
    Message back;
    back.serialize(s);
    benchmark::DoNotOptimize(back.entries.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// Builds the text for both document benchmarks: a message without blob bytes, plus an array
// "mixed" of value kinds that the message lacks.
std::string largeJsonText() {
  Message m = makeMessage(40000, 40000, 10000, 0);
  cn::JsonOutputStreamSerializer s;
  m.serialize(s);
  common::JsonValue value = s.getValue();
  // A reference to the array stored inside value. Appending to a copy instead would leave "mixed"
  // empty in the text.
  common::JsonValue& extra = value.insert("mixed", common::JsonValue(common::JsonValue::ARRAY));
  for (int i = 0; i < 20000; ++i) {
    common::JsonValue item(common::JsonValue::OBJECT);
    // Most of these fractions have no finite decimal form, such as 1/7, and so bring long digit
    // strings; multiples of 7 give whole values, such as 14/7 = 2.
    item.insert("ratio", common::JsonValue(i / 7.0));
    item.insert("flag", common::JsonValue(i % 2 == 0));
    // The newline, quotes and tab must be escaped in JSON, so both writer and parser leave their
    // path for plain characters.
    item.insert("text", common::JsonValue("line\n\"quoted\"\t" + std::to_string(i)));
    extra.append(std::move(item));
  }
  return value.toString();
}

void BM_JsonParseDocument(benchmark::State& state) {
  std::string text = largeJsonText();
  for (auto _ : state) {
    common::JsonValue value = common::JsonValue::parse(text);
    benchmark::DoNotOptimize(&value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["document_bytes"] = static_cast<double>(text.size());
}

void BM_JsonWriteDocument(benchmark::State& state) {
  // The tree is made once, before timing, so the loop measures only turning it into text.
  common::JsonValue value = common::JsonValue::parse(largeJsonText());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = value.toString();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_JsonSerializersRoundTrip(benchmark::State& state) {
  Message m = makeMessage(20000, 20000, 5000, 0);
  for (auto _ : state) {
    cn::JsonOutputStreamSerializer out;
    m.serialize(out);
    // The value tree passes straight from one serializer to the other. No JSON text is written or
    // parsed here, which is also why no byte throughput is reported.
    cn::JsonInputValueSerializer in(out.getValue());
    Message back;
    back.serialize(in);
    benchmark::DoNotOptimize(back.entries.data());
  }
}

}  // namespace

BENCHMARK(BM_BinaryWriteBlob1MiB);
BENCHMARK(BM_BinaryReadBlob1MiB);
BENCHMARK(BM_BinaryWriteUint64Vector100k);
BENCHMARK(BM_BinaryReadUint64Vector100k);
BENCHMARK(BM_BinaryWriteRecordVector100k);
BENCHMARK(BM_BinaryReadRecordVector100k);
BENCHMARK(BM_KVDumpLargeMessage);
BENCHMARK(BM_KVParseLargeMessage);
BENCHMARK(BM_JsonParseDocument);
BENCHMARK(BM_JsonWriteDocument);
BENCHMARK(BM_JsonSerializersRoundTrip);
