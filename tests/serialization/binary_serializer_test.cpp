// The binary encoding byte for byte, its limits and its hostile-input guards.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/std_input_stream.h"
#include "common/stream_tools.h"
#include "common/string_output_stream.h"
#include "crypto/types.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "serialization/serialization_overloads.h"
#include "test_helpers.h"

namespace {

using qova_test::bytes;
using qova_test::expectRuntimeError;
using qova_test::hex;

// Values go through the serializer pair and are compared with hand-written byte strings, then read
// back into objects that often hold old contents, so a read must replace rather than append. One
// serialize method serves both directions: the serializer passed in decides whether a field is
// written or filled. The encoding carries no field names, so the order of calls in serialize is
// the format, and swapping two calls changes the bytes. Later tests feed the reader inputs whose
// announced sizes exceed the data behind them, and check both the error and what remains in the
// target.
struct Example {
  uint8_t small = 0;
  bool flag = false;
  std::string text;
  std::vector<uint32_t> numbers;
  uint8_t raw[4] = {};

  void serialize(cn::ISerializer& s) {
    s(small, "small");
    s(flag, "flag");
    s(text, "text");
    cn::serializeAsArray(numbers, "numbers", s);
    s.blob(raw, sizeof(raw), "raw");
  }
};

// Returns the bytes that value.serialize emits. The string is handed back without any flush call,
// so the helper relies on the stream having appended everything by then. The parameter is a
// non-const reference because the same serialize method also fills objects when reading.
template <typename T>
std::string toBinary(T& value) {
  std::string out;
  common::StringOutputStream stream(out);
  cn::BinaryOutputStreamSerializer s(stream);
  value.serialize(s);
  return out;
}

// Decodes data into value and also requires that nothing is left over. Without the end check, a
// reader that consumed too few bytes could still produce matching fields.
template <typename T>
void fromBinary(const std::string& data, T& value) {
  common::MemoryInputStream stream(data.data(), data.size());
  cn::BinaryInputStreamSerializer s(stream);
  value.serialize(s);
  EXPECT_TRUE(stream.atEnd());
}

TEST(BinarySerializer, WritesTheExampleBytesAndReadsThemBack) {
  Example e;
  e.small = 200;
  e.flag = true;
  e.text = "abc";
  e.numbers = {1, 300};
  e.raw[0] = 1, e.raw[1] = 2, e.raw[2] = 3, e.raw[3] = 4;
  // Integers are varints, seven bits per byte with the low group first: 200 becomes c8 01 even
  // though the field is a uint8_t, and 300 becomes ac 02. The flag is 01, the text is preceded by
  // its length 03, the array by its count 02, and the four raw bytes have no length because both
  // sides know it.
  const std::string expected = bytes("c8 01 01 03 61 62 63 02 01 ac 02 01 02 03 04");
  EXPECT_EQ(hex(expected), hex(toBinary(e)));

  Example back;
  // Old contents longer than the incoming ones expose a reader that appends or leaves a tail
  // behind.
  back.text = "previous contents";
  back.numbers = {7, 7, 7};
  fromBinary(expected, back);
  EXPECT_EQ(200, back.small);
  EXPECT_TRUE(back.flag);
  EXPECT_EQ("abc", back.text);
  EXPECT_EQ((std::vector<uint32_t>{1, 300}), back.numbers);
  EXPECT_EQ(0, std::memcmp(e.raw, back.raw, 4));
}

// Integer fields whose width matters, since the number of bytes for a negative value depends on
// the field's type.
struct Scalars {
  int64_t i64 = 0;
  int32_t i32 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  uint64_t u64 = 0;
  void serialize(cn::ISerializer& s) {
    s(i64, "a");
    s(i32, "b");
    s(i16, "c");
    s(u16, "d");
    s(u64, "e");
  }
};

TEST(BinarySerializer, SignedValuesTravelAsTheirOwnWidth) {
  Scalars v;
  v.i64 = -1;
  v.i32 = -1;
  v.i16 = -1;
  v.u16 = 65535;
  v.u64 = UINT64_MAX;
  // A negative value is reinterpreted as the unsigned type of the same width before the varint is
  // written. So -1 takes ten bytes as int64_t, five as int32_t (28 bits in four bytes, the last 4
  // bits as 0f) and three as int16_t (14 bits, then 03), the same as 65535 in a uint16_t. Widening
  // to 64 bits first would give ten bytes for each of them.
  const std::string expected = bytes(
      "ff ff ff ff ff ff ff ff ff 01  ff ff ff ff 0f  ff ff 03  ff ff 03  ff ff ff ff ff ff ff ff ff 01");
  EXPECT_EQ(hex(expected), hex(toBinary(v)));
  Scalars back;
  fromBinary(expected, back);
  EXPECT_EQ(-1, back.i64);
  EXPECT_EQ(-1, back.i32);
  EXPECT_EQ(-1, back.i16);
  EXPECT_EQ(65535, back.u16);
  EXPECT_EQ(UINT64_MAX, back.u64);
}

TEST(BinarySerializer, BoolAcceptsAnyNonZeroByte) {
  bool flag = false;
  // The writer emits 01 for true, but the reader treats 02 as true as well, so such input does not
  // re-encode to the same bytes.
  std::string data = bytes("02");
  common::MemoryInputStream stream(data.data(), data.size());
  cn::BinaryInputStreamSerializer s(stream);
  s(flag, "");
  EXPECT_TRUE(flag);
}

TEST(BinarySerializer, RefusesDoublesInBothDirectionsWritingNothing) {
  double d = 1.5;
  std::string out;
  common::StringOutputStream stream(out);
  cn::BinaryOutputStreamSerializer writer(stream);
  expectRuntimeError([&] { writer(d, "d"); }, "double serialization is not supported in BinaryOutputStreamSerializer");
  EXPECT_TRUE(out.empty());

  std::string data = bytes("00 00 00 00 00 00 00 00");
  common::MemoryInputStream in(data.data(), data.size());
  cn::BinaryInputStreamSerializer reader(in);
  expectRuntimeError([&] { reader(d, "d"); }, "double serialization is not supported in BinaryInputStreamSerializer");
  // The refusal comes before any byte is consumed, so the stream position stays at 0 although
  // eight bytes were available.
  EXPECT_EQ(0u, in.getPosition());
}

// 104857600 = 0x6400000: varint 80 80 80 32; one more is 81 80 80 32.
TEST(BinarySerializer, SizeLimitIsInclusive) {
  struct Case {
    std::string prefix;
    bool isArray;
    const char* error;  // nullptr: passes the check, then runs out of data
  };
  const Case cases[] = {
      {bytes("80 80 80 32"), true, nullptr},
      {bytes("81 80 80 32"), true, "array size is too big"},
      {bytes("80 80 80 32"), false, nullptr},
      {bytes("81 80 80 32"), false, "string size is too big"},
  };
  for (const auto& c : cases) {
    // A single byte follows the size, so a string of the maximum size passes the limit check and
    // then fails on missing data, which tells the two errors apart.
    std::string data = c.prefix + "x";
    common::MemoryInputStream in(data.data(), data.size());
    cn::BinaryInputStreamSerializer s(in);
    if (c.isArray) {
      uint64_t size = 0;
      if (c.error) {
        expectRuntimeError([&] { s.enterArray(size, "a"); }, c.error);
      } else {
        // Entering an array reads just the count, so it succeeds at the limit with almost no data
        // behind it; the shortage would show when elements are read.
        EXPECT_TRUE(s.enterArray(size, "a"));
        EXPECT_EQ(104857600u, size);
      }
    } else {
      std::string value;
      expectRuntimeError([&] { s(value, "s"); }, c.error ? c.error : "Failed to read from IInputStream");
    }
  }
}

// A 10-byte input that announces 10^8 elements must not reserve 10^8
// elements: it fails with the stream error after the few bytes it has.
TEST(BinarySerializer, AnnouncedCountDoesNotAllocate) {
  std::string data;
  common::StringOutputStream out(data);
  // The count stays below the 104857600 limit, so the size check cannot be what stops this input.
  common::writeVarint(out, 100000000);  // 4 bytes
  data += std::string(6, '\x01');
  ASSERT_EQ(10u, data.size());

  // With the filler bytes 01, one record takes three bytes: a = 1, then a string of length 1 and
  // its character. Six bytes therefore give two whole records before the third fails.
  struct Record {
    uint64_t a = 0;
    std::string b;
    void serialize(cn::ISerializer& s) {
      s(a, "a");
      s(b, "b");
    }
  };
  std::vector<Record> records;
  std::vector<uint64_t> numbers;
  std::vector<std::string> strings;
  for (int kind = 0; kind < 3; ++kind) {
    common::MemoryInputStream in(data.data(), data.size());
    cn::BinaryInputStreamSerializer s(in);
    expectRuntimeError(
        [&] {
          if (kind == 0) s(records, "r");
          if (kind == 1) cn::serializeUint64Array(numbers, "n", s);
          if (kind == 2) cn::serializeStringList(strings, "s", s);
        },
        "Failed to read from IInputStream");
  }
  // Growth has to follow the elements really read. Six one-byte numbers fit in a capacity of 8,
  // whereas reserving by the announced count would give 100000000.
  EXPECT_LE(records.capacity(), 8u);
  EXPECT_LE(numbers.capacity(), 8u);

  // A string announcing 100 MiB with 3 bytes behind it, from memory and from
  // a stream whose end is not known in advance.
  std::string text = bytes("80 80 80 32") + "abc";
  common::MemoryInputStream in(text.data(), text.size());
  cn::BinaryInputStreamSerializer s(in);
  std::string value = "kept";
  expectRuntimeError([&] { s(value, "v"); }, "Failed to read from IInputStream");
  // A failed string read leaves the target as it was, so no partial text reaches the caller.
  EXPECT_EQ("kept", value);

  std::istringstream source(text);
  common::StdInputStream stdIn(source);
  cn::BinaryInputStreamSerializer streamed(stdIn);
  expectRuntimeError([&] { streamed(value, "v"); }, "Failed to read from IInputStream");
  EXPECT_EQ("kept", value);
}

// The same bytes read through a stream that is not a memory block.
TEST(BinarySerializer, ReadsFromAnyStream) {
  const std::string data = bytes("c8 01 01 03 61 62 63 02 01 ac 02 01 02 03 04");
  std::istringstream source(data);
  common::StdInputStream in(source);
  cn::BinaryInputStreamSerializer s(in);
  Example e;
  e.serialize(s);
  EXPECT_EQ(200, e.small);
  EXPECT_EQ("abc", e.text);
  EXPECT_EQ((std::vector<uint32_t>{1, 300}), e.numbers);
  EXPECT_EQ(4, e.raw[3]);
  // The example used up the data exactly, so one more read must throw instead of yielding a value.
  uint8_t more;
  expectRuntimeError([&] { s(more, ""); }, "Failed to read from IInputStream");
}

TEST(BinarySerializer, StringsAndBlobsOfEveryLengthRoundTrip) {
  // Lengths 127 and 128 sit on either side of the point where a varint length grows from one byte
  // to two. Length 0 must still clear the old contents.
  for (size_t length : {size_t(0), size_t(1), size_t(127), size_t(128), size_t(65536), size_t(200000)}) {
    std::string value(length, '\0');
    // Multiplying by 7, which is odd, runs through all 256 byte values, zero bytes included, so a
    // reader that stops at a terminator would fail.
    for (size_t i = 0; i < length; ++i) value[i] = static_cast<char>(i * 7);
    std::string out;
    common::StringOutputStream stream(out);
    cn::BinaryOutputStreamSerializer writer(stream);
    writer.blob(value, "b");
    common::MemoryInputStream in(out.data(), out.size());
    cn::BinaryInputStreamSerializer reader(in);
    std::string back = "old";
    reader.blob(back, "b");
    EXPECT_EQ(value, back);
    EXPECT_TRUE(in.atEnd());
  }
}

TEST(BinarySerializer, HashListIsOneBlob) {
  std::vector<crypto::Hash> hashes(2);
  hashes[0].data[0] = 1;
  hashes[1].data[31] = 2;
  std::string out;
  common::StringOutputStream stream(out);
  cn::BinaryOutputStreamSerializer writer(stream);
  cn::serializeHashListAsBlob(hashes, "h", writer);
  // Two 32-byte hashes make 64 bytes, announced by the single prefix byte 0x40. The prefix counts
  // bytes, not hashes.
  ASSERT_EQ(65u, out.size());
  EXPECT_EQ('\x40', out[0]);

  std::vector<crypto::Hash> empty;
  std::string emptyOut;
  common::StringOutputStream emptyStream(emptyOut);
  cn::BinaryOutputStreamSerializer emptyWriter(emptyStream);
  cn::serializeHashListAsBlob(empty, "h", emptyWriter);
  EXPECT_EQ(bytes("00"), emptyOut);

  {
    common::MemoryInputStream in(out.data(), out.size());
    cn::BinaryInputStreamSerializer reader(in);
    std::vector<crypto::Hash> back;
    cn::serializeHashListAsBlob(back, "h", reader);
    EXPECT_EQ(hashes, back);
  }
  {
    // The prefix 0x21 announces 33 bytes, which is one hash plus one stray byte.
    std::string odd = std::string(1, '\x21') + std::string(33, '\x05');
    common::MemoryInputStream in(odd.data(), odd.size());
    cn::BinaryInputStreamSerializer reader(in);
    std::vector<crypto::Hash> back;
    expectRuntimeError([&] { cn::serializeHashListAsBlob(back, "h", reader); }, "Invalid blob size given!");
    // The list already holds 33 / 32 = 1 element when the error is thrown, so unlike a failed
    // string read this one changes its target.
    EXPECT_EQ(1u, back.size());
  }
}

TEST(BinarySerializer, ContainersAndConsecutiveValues) {
  std::map<uint64_t, std::string> map{{1, "one"}, {300, "three hundred"}};
  std::set<std::pair<uint64_t, uint64_t>> pairs{{5, 6}, {7, 8}};
  std::vector<uint32_t> empty;
  std::string out;
  common::StringOutputStream stream(out);
  cn::BinaryOutputStreamSerializer writer(stream);
  writer(map, "m");
  writer(pairs, "p");
  writer(empty, "e");
  // Map and set entries follow in ascending key order after their count, with key and value, or
  // both halves of a pair, back to back. The 0d before "three hundred" is its length 13, and the
  // last 00 is the empty vector's count.
  EXPECT_EQ(hex(bytes("02 01 03 6f 6e 65 ac 02 0d") + "three hundred" + bytes("02 05 06 07 08 00")), hex(out));

  common::MemoryInputStream in(out.data(), out.size());
  cn::BinaryInputStreamSerializer reader(in);
  std::map<uint64_t, std::string> mapBack;
  std::set<std::pair<uint64_t, uint64_t>> pairsBack;
  // Starting with one element shows that a count of 0 empties the vector.
  std::vector<uint32_t> emptyBack{1};
  reader(mapBack, "m");
  reader(pairsBack, "p");
  reader(emptyBack, "e");
  EXPECT_EQ(map, mapBack);
  EXPECT_EQ(pairs, pairsBack);
  EXPECT_TRUE(emptyBack.empty());
  EXPECT_TRUE(in.atEnd());
}

}  // namespace
