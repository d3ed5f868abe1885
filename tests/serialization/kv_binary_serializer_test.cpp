// The key-value binary format byte for byte: the writer's layout and
// omissions, the reader's errors and limits, and the writer's refusals.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/std_input_stream.h"
#include "common/string_output_stream.h"
#include "crypto/types.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "serialization/serialization_overloads.h"
#include "test_helpers.h"

namespace {

using qova_test::bytes;
using qova_test::expectRuntimeError;
using qova_test::hex;

// Eight signature bytes and then one version byte, as the rows of ReaderErrors show: changing the
// eighth byte spoils the signature, changing the ninth the version.
const std::string HEADER = bytes("01 11 01 01 01 01 02 01 01");

struct Item {
  uint8_t x = 0;
  void serialize(cn::ISerializer& s) { s(x, "x"); }
};

struct Nested {
  uint8_t b = 0;
  void serialize(cn::ISerializer& s) { s(b, "b"); }
};

// One serialize method serves both directions, so the order of its calls is the order of the
// written entries. The tests leave e and z empty to see what the writer omits.
struct Example {
  uint32_t a = 0;
  std::string s;
  Nested o;
  std::vector<uint16_t> v;
  std::vector<uint32_t> e;
  std::vector<Item> objs;
  uint8_t blob[2] = {};
  std::string z;
  bool t = false;

  void serialize(cn::ISerializer& ser) {
    ser(a, "a");
    ser(s, "s");
    ser(o, "o");
    ser(v, "v");
    ser(e, "e");
    ser(objs, "objs");
    ser.blob(blob, sizeof(blob), "blob");
    ser.blob(z, "z");
    ser(t, "t");
  }
};

// Can be called while an array is still open, which SizeVarintWidths uses to look at a header
// without writing all the announced elements.
std::string dump(cn::KVBinaryOutputStreamSerializer& s) {
  std::string out;
  common::StringOutputStream stream(out);
  s.dump(stream);
  return out;
}

// Takes a non-const reference because serialize, which also fills the object when reading, is not
// const.
template <typename T>
std::string toKV(T& value) {
  cn::KVBinaryOutputStreamSerializer s;
  value.serialize(s);
  return dump(s);
}

// Constructing the reader already walks the document and throws on a malformed one, so value is
// untouched in that case. Errors about a single field come later, from serialize.
template <typename T>
void fromKV(const std::string& data, T& value) {
  common::MemoryInputStream stream(data.data(), data.size());
  cn::KVBinaryInputStreamSerializer s(stream);
  value.serialize(s);
}

// The count 1c is 7 << 2: seven entries for nine fields, as the empty e and z are left out. Each
// entry is a name length, the name, a type code and the value. Bit 0x80 in the code marks an
// array, so 87 is a list of type 07, and the 08 after it is the count 2 << 2. HEADER must be
// defined above this constant in the file, as it is used during static initialization.
const std::string EXAMPLE = HEADER + bytes(
    "1c"
    "01 61 06 01 00 00 00"
    "01 73 0a 08 68 69"
    "01 6f 0c 04 01 62 08 02"
    "01 76 87 08 01 00 02 00"
    "04 6f 62 6a 73 8c 08"
    "04 01 78 08 01"
    "04 01 78 08 02"
    "04 62 6c 6f 62 0a 08 de ad"
    "01 74 0b 01");

TEST(KVBinary, DumpsTheExampleIn69Bytes) {
  Example e;
  e.a = 1;
  e.s = "hi";
  e.o.b = 2;
  e.v = {1, 2};
  e.objs = {Item{1}, Item{2}};
  e.blob[0] = 0xde;
  e.blob[1] = 0xad;
  e.t = true;
  std::string out = toKV(e);
  EXPECT_EQ(69u, out.size());
  // Compared as hex so that a mismatch prints readably.
  EXPECT_EQ(hex(EXAMPLE), hex(out));

  Example back;
  // Both fields are preset because absence affects them differently: a missing array empties its
  // vector, while a missing blob leaves the string as it was.
  back.e = {9};
  back.z = "kept";
  fromKV(out, back);

  // Also through a stream that is not a memory block.
  std::istringstream source(out);
  common::StdInputStream streamIn(source);
  cn::KVBinaryInputStreamSerializer streamed(streamIn);
  Example viaStream;
  viaStream.serialize(streamed);
  EXPECT_EQ(2, viaStream.objs[1].x);
  EXPECT_EQ("hi", viaStream.s);
  EXPECT_EQ(1u, back.a);
  EXPECT_EQ("hi", back.s);
  EXPECT_EQ(2, back.o.b);
  EXPECT_EQ((std::vector<uint16_t>{1, 2}), back.v);
  EXPECT_TRUE(back.e.empty());
  ASSERT_EQ(2u, back.objs.size());
  EXPECT_EQ(2, back.objs[1].x);
  EXPECT_EQ(0xad, back.blob[1]);
  EXPECT_EQ("kept", back.z);
  EXPECT_TRUE(back.t);
}

TEST(KVBinary, EmptyArraysAndBlobsAreOmitted) {
  struct Empty {
    std::vector<uint64_t> list;
    std::vector<crypto::Hash> hashes;
    std::string blob;
    void serialize(cn::ISerializer& s) {
      cn::serializeUint64Array(list, "list", s);
      cn::serializeHashListAsBlob(hashes, "hashes", s);
      s.blob(blob, "blob");
    }
  } empty;
  // Just the header and a root count of zero: no names are written for empty fields.
  EXPECT_EQ(HEADER + bytes("00"), toKV(empty));

  // A hash list is one string entry; absent, it reads as an empty list.
  empty.hashes.resize(2);
  // The 7 lands at offset 32 of the joined hashes, which shows their order. The size 64 no longer
  // fits one byte and is packed as 64 << 2 | 1 = 0x101, the bytes 01 01.
  empty.hashes[1].data[0] = 7;
  std::string out = toKV(empty);
  EXPECT_EQ(HEADER + bytes("04 06") + "hashes" + bytes("0a 01 01") + std::string(32, '\0') + "\x07" +
                std::string(31, '\0'),
            out);
  Empty back;
  fromKV(out, back);
  EXPECT_EQ(empty.hashes, back.hashes);
  // Filled first, so that the empty result can only come from reading the document without the
  // entry.
  back.hashes.resize(3);
  fromKV(HEADER + bytes("00"), back);
  EXPECT_TRUE(back.hashes.empty());
}

// The two low bits of a size choose its width of 1, 2, 4 or 8 bytes, and the rest holds the value,
// low byte first. That leaves 6, 14, 30 or 62 bits, so the rows sit on both sides of each limit:
// 63 is 63 << 2 = fc, and 64 needs two bytes.
TEST(KVBinary, SizeVarintWidths) {
  const std::pair<uint64_t, std::string> cases[] = {
      {63, bytes("fc")},
      {64, bytes("01 01")},
      {16383, bytes("fd ff")},
      {16384, bytes("02 00 01 00")},
      {1073741823, bytes("fe ff ff ff")},
      {1073741824, bytes("03 00 00 00 01 00 00 00")},
      {4611686018427387903ULL, bytes("ff ff ff ff ff ff ff ff")},
  };
  for (const auto& c : cases) {
    // The array header carries the count; it is written with the first
    // element, so the bytes can be seen before the array is closed.
    cn::KVBinaryOutputStreamSerializer s;
    uint64_t size = c.first;
    uint8_t element = 9;
    s.enterArray(size, "n");
    // Array elements carry no name, hence the empty one; outside an array the writer refuses it.
    s(element, "");
    // The root count is still 00 here because the array has not been closed. 88 is code 08 with
    // the array bit.
    EXPECT_EQ(hex(HEADER + bytes("00 01 6e 88") + c.second + bytes("09")), hex(dump(s))) << c.first;
  }
  {
    cn::KVBinaryOutputStreamSerializer s;
    // This is 2^62, the first value that does not fit in 62 bits. enterArray accepts it, and the
    // failure appears with the first element, when the count is packed.
    uint64_t size = 4611686018427387904ULL;
    uint8_t element = 9;
    s.enterArray(size, "n");
    expectRuntimeError([&] { s(element, ""); }, "failed to pack varint - too big amount");
  }
  // The reader accepts any width for any value: 01 00 and 03 00.. 00 are 0
  // entries; a 2-byte count of 1 then reads one entry.
  for (const char* count : {"01 00", "02 00 00 00", "03 00 00 00 00 00 00 00"}) {
    std::string data = HEADER + bytes(count);
    common::MemoryInputStream in(data.data(), data.size());
    cn::KVBinaryInputStreamSerializer s(in);
    uint64_t n = 1;
    EXPECT_FALSE(s(n, "x"));
  }
  // 05 00 is 1 << 2 | 1 in two bytes: one entry, though a single byte would have done.
  std::string data = HEADER + bytes("05 00 01 78 0b 01");
  common::MemoryInputStream in(data.data(), data.size());
  cn::KVBinaryInputStreamSerializer s(in);
  bool x = false;
  EXPECT_TRUE(s(x, "x"));
  EXPECT_TRUE(x);
}

TEST(KVBinary, ReaderErrors) {
  struct Case {
    std::string data;
    const char* error;
  };
  // Where both the signature and the version are wrong, the signature is reported, so it is
  // checked first. Code 8e is the unknown 0e with the array bit set: that bit does not hide a bad
  // code.
  const Case cases[] = {
      {"", "Failed to read from IInputStream"},
      {bytes("01 11 01"), "Failed to read from IInputStream"},
      {bytes("02 11 01 01 01 01 02 01 01 00"), "Invalid binary storage signature"},
      {bytes("01 11 01 01 01 01 02 02 01 00"), "Invalid binary storage signature"},
      {bytes("01 11 01 01 01 01 02 01 02 00"), "Unknown binary storage format version"},
      {bytes("02 11 01 01 01 01 02 01 02 00"), "Invalid binary storage signature"},
      {HEADER, "Failed to read from IInputStream"},
      {HEADER + bytes("04 01 61 00"), "Unknown data type"},
      {HEADER + bytes("04 01 61 0e"), "Unknown data type"},
      {HEADER + bytes("04 01 61 8e 04 00"), "Unknown data type"},
      {HEADER + bytes("04 01 61 06 01 00"), "Failed to read from IInputStream"},
      {HEADER + bytes("04 01 61 0a 0a 68"), "Failed to read from IInputStream"},
      // 104857600 bytes announced (4-byte size) pass the check, then run out;
      // one more is refused.
      {HEADER + bytes("04 01 61 0a 02 00 00 19"), "Failed to read from IInputStream"},
      {HEADER + bytes("04 01 61 0a 06 00 00 19"), "string size is too big"},
      // 10^8 entries announced in a few bytes
      {HEADER + bytes("03 00 84 d7 17 00 00 00 01 61 0b 01"), "Failed to read from IInputStream"},
      {HEADER + bytes("04 01 61 88 03 00 84 d7 17 00 00 00 01 02"), "Failed to read from IInputStream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.data));
    common::MemoryInputStream in(c.data.data(), c.data.size());
    // No field is requested, so each error must come from the constructor's own pass over the
    // document.
    expectRuntimeError([&] { cn::KVBinaryInputStreamSerializer s(in); }, c.error);
    std::istringstream source(c.data);
    common::StdInputStream streamIn(source);
    // The reader must report the same error whether its input is a memory block or a general
    // stream.
    expectRuntimeError([&] { cn::KVBinaryInputStreamSerializer s(streamIn); }, c.error);
  }
}

TEST(KVBinary, NestingIsBounded) {
  // Each level is one entry "a" of type object: 04 01 61 0c.
  auto nested = [](int depth) {
    std::string data = HEADER;
    // The root is itself a level, so the loop starts at 1: nested(100) has 99 entries "a", and the
    // closing 00 is the empty innermost object.
    for (int i = 1; i < depth; ++i) data += bytes("04 01 61 0c");
    return data + bytes("00");
  };
  {
    std::string data = nested(100);
    common::MemoryInputStream in(data.data(), data.size());
    EXPECT_NO_THROW(cn::KVBinaryInputStreamSerializer s(in));
  }
  // 101 is the first depth refused; 100000 shows that the check comes early enough to keep
  // recursion from growing with the input.
  for (int depth : {101, 100000}) {
    std::string data = nested(depth);
    common::MemoryInputStream in(data.data(), data.size());
    expectRuntimeError([&] { cn::KVBinaryInputStreamSerializer s(in); }, "Binary storage nesting is too deep");
  }
  // Arrays of arrays (code 13) count as levels too.
  std::string arrays = HEADER + bytes("04 01 61 8d 04");
  // The data breaks off without completing the arrays, so the depth error has to come before the
  // end of the data is noticed.
  for (int i = 0; i < 200; ++i) arrays += bytes("04");
  common::MemoryInputStream in(arrays.data(), arrays.size());
  expectRuntimeError([&] { cn::KVBinaryInputStreamSerializer s(in); }, "Binary storage nesting is too deep");
}

TEST(KVBinary, ReaderTypeRulesAndDuplicates) {
  // int16 ff ff -> -1; uint16 ff ff -> 65535; a repeated name keeps the first;
  // any non-zero bool byte is true; bytes after the root are ignored.
  std::string data = HEADER + bytes("14 01 61 03 ff ff 01 62 07 ff ff 01 63 08 01 01 63 08 02 01 64 0b 05 ff ff");
  common::MemoryInputStream in(data.data(), data.size());
  cn::KVBinaryInputStreamSerializer s(in);
  // Wide fields keep the sign visible: the same two bytes ff ff must give -1 under one type code
  // and 65535 under the other.
  int64_t a = 0, b = 0;
  uint8_t c = 0;
  bool d = false;
  s(a, "a");
  s(b, "b");
  s(c, "c");
  s(d, "d");
  EXPECT_EQ(-1, a);
  EXPECT_EQ(65535, b);
  EXPECT_EQ(1, c);
  EXPECT_TRUE(d);
  // The reader stops exactly at the end of the root, leaving the two ff bytes in the stream.
  EXPECT_EQ(2u, in.remaining());

  // Narrower fields are range-checked rather than truncated.
  uint8_t narrow = 5;
  int16_t small = 5;
  // The range is checked before the field is written, so narrow keeps its 5. The reader stays
  // usable after the error, as the next calls show.
  expectRuntimeError([&] { s(narrow, "b"); }, "Integer value 65535 is out of range for field \"b\"");
  EXPECT_EQ(5, narrow);
  s(small, "a");
  EXPECT_EQ(-1, small);
  uint16_t unsignedSmall = 5;
  expectRuntimeError([&] { s(unsignedSmall, "a"); }, "Integer value -1 is out of range for field \"a\"");
}

// An array entry where an object belongs fails at its first member.
TEST(KVBinary, ArrayInPlaceOfAnObjectIsRefused) {
  Example e;
  // The entry is well formed, an array of one uint8 under "o", so the reader's constructor accepts
  // it. The error appears when Example asks for member "b" inside it.
  std::string data = HEADER + bytes("04 01 6f 88 04 01");
  expectRuntimeError([&] { fromKV(data, e); }, "JsonValue type is not OBJECT");
}

TEST(KVBinary, RawBlobNeedsItsExactSize) {
  cn::KVBinaryOutputStreamSerializer out;
  std::string bytes31(31, 'x');
  // Written as a string and read below as a blob: both use the same kind of entry. Its 31 bytes
  // are one short of a hash.
  out(bytes31, "h");
  std::string data = dump(out);
  common::MemoryInputStream in(data.data(), data.size());
  cn::KVBinaryInputStreamSerializer s(in);
  crypto::Hash hash{};
  expectRuntimeError([&] { s.blob(hash.data, sizeof(hash.data), "h"); }, "Binary block size mismatch");
  // An absent entry is reported by the return value, and just a size that does not fit throws.
  // Reading into a std::string takes whatever size is stored.
  EXPECT_FALSE(s.blob(hash.data, sizeof(hash.data), "missing"));
  std::string raw;
  EXPECT_TRUE(s.blob(raw, "h"));
  EXPECT_EQ(bytes31, raw);
}

TEST(KVBinary, WriterRefusesUnreadableMessages) {
  std::string name255(255, 'n'), name256(256, 'n');
  uint32_t value = 1;
  {
    cn::KVBinaryOutputStreamSerializer s;
    s(value, name255);
    // The sum is the header, the root count, the name length, the name, the type code and the four
    // bytes of the uint32. The name length has a single byte, which is why 255 is the limit.
    EXPECT_EQ(HEADER.size() + 1 + 1 + 255 + 1 + 4, dump(s).size());
    expectRuntimeError([&] { s(value, name256); }, "Element name is too long");
  }
  {
    cn::KVBinaryOutputStreamSerializer s;
    EXPECT_THROW(s(value, ""), std::logic_error);
    EXPECT_THROW(s.enterObject(""), std::logic_error);
    uint64_t size = 1;
    EXPECT_THROW(s.enterArray(size, ""), std::logic_error);
  }
  {
    // Announced 2 elements, wrote 1; and announced 1, wrote none.
    cn::KVBinaryOutputStreamSerializer s;
    uint64_t size = 2;
    s.enterArray(size, "v");
    s(value, "");
    // The count is already in the output ahead of the elements, so a shortfall would make a reader
    // take the following bytes for the missing element.
    EXPECT_THROW(s.leaveArray(), std::logic_error);
  }
  {
    cn::KVBinaryOutputStreamSerializer s;
    uint64_t size = 1;
    s.enterArray(size, "v");
    EXPECT_THROW(s.leaveArray(), std::logic_error);
  }
  {
    // An empty blob inside an array would silently drop an element.
    cn::KVBinaryOutputStreamSerializer s;
    uint64_t size = 2;
    std::string a = "a", empty;
    s.enterArray(size, "v");
    s.blob(a, "");
    // This call writes nothing, just like an empty blob in an object, so leaveArray finds one
    // element where two were announced.
    s.blob(empty, "");
    EXPECT_THROW(s.leaveArray(), std::logic_error);
  }
  {
    cn::KVBinaryOutputStreamSerializer s;
    uint64_t size = 2;
    std::string text = "a";
    s.enterArray(size, "v");
    // The first element fixes the type of the whole array, because the code is written once in its
    // header. A string after a uint32 is therefore refused, and so is opening an array at this
    // point.
    s(value, "");
    EXPECT_THROW(s(text, ""), std::logic_error);
    EXPECT_THROW(s.enterArray(size, "w"), std::logic_error);
  }
}

TEST(KVBinary, EveryValueTypeRoundTrips) {
  struct All {
    std::string str = "s";
    bool flag = true;
    double real = -2.5;
    // The integers sit at the ends of their ranges, where a wrong width or sign would change the
    // value.
    uint64_t u64 = UINT64_MAX;
    int64_t i64 = INT64_MIN;
    uint32_t u32 = UINT32_MAX;
    int32_t i32 = INT32_MIN;
    uint16_t u16 = UINT16_MAX;
    int16_t i16 = INT16_MIN;
    uint8_t u8 = UINT8_MAX;
    // An empty string written as a string counts as an element, unlike an empty blob.
    std::vector<std::string> strings{"", "x"};
    std::vector<double> reals{0.5};
    void serialize(cn::ISerializer& s) {
      s(str, "str");
      s(flag, "flag");
      s(real, "real");
      s(u64, "u64");
      s(i64, "i64");
      s(u32, "u32");
      s(i32, "i32");
      s(u16, "u16");
      s(i16, "i16");
      s(u8, "u8");
      cn::serializeStringList(strings, "strings", s);
      s(reals, "reals");
    }
  } in;
  All out;
  // A new All starts with the expected values, so each field is cleared first; otherwise one the
  // reader skipped would still compare equal.
  out.str.clear();
  out.flag = false;
  out.real = 0;
  out.u64 = out.i64 = out.u32 = out.i32 = out.u16 = out.i16 = out.u8 = 0;
  out.strings.clear();
  out.reals.clear();
  fromKV(toKV(in), out);
  EXPECT_EQ(in.str, out.str);
  EXPECT_EQ(in.flag, out.flag);
  // Exact comparison is fine because -2.5 and 0.5 have exact binary forms and the format stores
  // doubles without rounding.
  EXPECT_EQ(in.real, out.real);
  EXPECT_EQ(in.u64, out.u64);
  EXPECT_EQ(in.i64, out.i64);
  EXPECT_EQ(in.u32, out.u32);
  EXPECT_EQ(in.i32, out.i32);
  EXPECT_EQ(in.u16, out.u16);
  EXPECT_EQ(in.i16, out.i16);
  EXPECT_EQ(in.u8, out.u8);
  EXPECT_EQ(in.strings, out.strings);
  EXPECT_EQ(in.reals, out.reals);
}

}  // namespace
