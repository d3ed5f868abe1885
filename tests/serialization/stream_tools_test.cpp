// Byte streams, exact reads and writes, and the varint coding byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/std_input_stream.h"
#include "common/std_output_stream.h"
#include "common/stream_tools.h"
#include "common/string_output_stream.h"
#include "common/string_view.h"
#include "common/vector_output_stream.h"
#include "test_helpers.h"

namespace {

using qova_test::bytes;
using qova_test::expectRuntimeError;

// Each row is checked both ways: writing the value must give exactly these bytes, and reading
// these bytes must give the value back.
struct VarintCase {
  uint64_t value;
  std::string encoding;
};

TEST(Varint, WritesShortestEncoding) {
  // A varint holds seven bits per byte, lowest group first, and the high bit says that another
  // byte follows. For 300 the low group is 0x2c, written as ac, and 300 >> 7 leaves 02. The rows
  // 127/128 and 16383/16384 sit on either side of a length change.
  const VarintCase cases[] = {
      {0, bytes("00")},
      {127, bytes("7f")},
      {128, bytes("80 01")},
      {300, bytes("ac 02")},
      {16383, bytes("ff 7f")},
      {16384, bytes("80 80 01")},
      {255, bytes("ff 01")},
      {65535, bytes("ff ff 03")},
      {4294967295u, bytes("ff ff ff ff 0f")},
      {UINT64_MAX, bytes("ff ff ff ff ff ff ff ff ff 01")},
  };
  for (const auto& c : cases) {
    std::string out;
    common::StringOutputStream stream(out);
    common::writeVarint(stream, c.value);
    EXPECT_EQ(c.encoding, out) << c.value;

    common::MemoryInputStream in(c.encoding.data(), c.encoding.size());
    // No row holds 12345, so a read that leaves its target untouched cannot pass.
    uint64_t read = 12345;
    common::readVarint(in, read);
    EXPECT_EQ(c.value, read);
    // The decoder must stop on the byte without the high bit and consume nothing less than the
    // whole encoding.
    EXPECT_TRUE(in.atEnd());
  }
}

// The type of the target picks the width whose limit applies. Errors pass through to the caller,
// and bytes left after the varint are not looked at.
template <typename T>
void readAs(const std::string& input, T& value) {
  common::MemoryInputStream in(input.data(), input.size());
  common::readVarint(in, value);
}

// Each width: the largest value, the first overflowing byte, and the
// representation and end-of-data errors. A failed read keeps the old value.
TEST(Varint, ReadsEachWidthAndRefusesWhatDoesNotFit) {
  uint8_t u8 = 7;
  readAs(bytes("ff 01"), u8);
  EXPECT_EQ(255, u8);
  u8 = 7;
  // 80 02 stands for 2 << 7 = 256, one more than eight bits hold.
  expectRuntimeError([&] { readAs(bytes("80 02"), u8); }, "readVarint, value overflow");
  // The second byte adds 128, which would fit, but its high bit announces a third byte whose bits
  // start at position 14.
  expectRuntimeError([&] { readAs(bytes("80 81 01"), u8); }, "readVarint, value overflow");
  EXPECT_EQ(7, u8);

  uint16_t u16 = 7;
  readAs(bytes("ff ff 03"), u16);
  EXPECT_EQ(65535, u16);
  u16 = 7;
  // The third byte starts at bit 14, which leaves two bits of room: 03 is the largest, and 04
  // would set bit 16.
  expectRuntimeError([&] { readAs(bytes("ff ff 04"), u16); }, "readVarint, value overflow");
  EXPECT_EQ(7, u16);

  uint32_t u32 = 7;
  readAs(bytes("ff ff ff ff 0f"), u32);
  EXPECT_EQ(4294967295u, u32);
  u32 = 7;
  // The fifth byte starts at bit 28, so 0f fills the width and 10 would set bit 32.
  expectRuntimeError([&] { readAs(bytes("ff ff ff ff 10"), u32); }, "readVarint, value overflow");
  EXPECT_EQ(7u, u32);

  uint64_t u64 = 7;
  // The tenth byte starts at bit 63 and has room for one bit. 02 would set bit 64, and 81 in the
  // next case asks for an eleventh byte.
  expectRuntimeError([&] { readAs(bytes("ff ff ff ff ff ff ff ff ff 02"), u64); }, "readVarint, value overflow");
  expectRuntimeError([&] { readAs(bytes("ff ff ff ff ff ff ff ff ff 81 01"), u64); }, "readVarint, value overflow");
  EXPECT_EQ(7u, u64);

  // A zero last byte after a continued one adds nothing, so 80 00 would be a second spelling of 0.
  // Refusing it keeps one encoding per value.
  expectRuntimeError([&] { readAs(bytes("80 00"), u8); }, "readVarint, invalid value representation");
  expectRuntimeError([&] { readAs(bytes("80 00"), u64); }, "readVarint, invalid value representation");
  expectRuntimeError([&] { readAs(bytes("ff 80 00"), u32); }, "readVarint, invalid value representation");
  // The last byte still has its high bit set, so the reader asks for a byte that is not there.
  expectRuntimeError([&] { readAs(bytes("80 80"), u64); }, "Failed to read from IInputStream");
  expectRuntimeError([&] { readAs("", u16); }, "Failed to read from IInputStream");
  EXPECT_EQ(7u, u64);

  // The zero-byte rule concerns continued encodings; a lone 00 is the proper form of 0.
  readAs(bytes("00"), u64);
  EXPECT_EQ(0u, u64);
}

TEST(MemoryInputStream, ShortReadsThenEnd) {
  const char data[] = {1, 2, 3};
  common::MemoryInputStream in(data, sizeof(data));
  char buffer[5] = {};
  // readChunk may return less than was asked, and 0 marks the end without an error. readExact is
  // what turns a shortfall into an exception.
  EXPECT_EQ(3u, in.readChunk(buffer, 5));
  EXPECT_EQ(0u, in.readChunk(buffer, 5));
  EXPECT_TRUE(in.atEnd());

  common::MemoryInputStream fresh(data, sizeof(data));
  // The nines show how far a failed readExact got: three bytes are already stored when it throws,
  // so unlike readVarint it does not keep the old contents.
  char target[5] = {9, 9, 9, 9, 9};
  expectRuntimeError([&] { common::readExact(fresh, target, 5); }, "Failed to read from IInputStream");
  EXPECT_EQ(std::string("\x01\x02\x03\x09\x09", 5), std::string(target, 5));

  // Size 0 touches nothing, even over an exhausted stream.
  common::readExact(fresh, nullptr, 0);
  std::string out;
  common::StringOutputStream sink(out);
  common::writeExact(sink, nullptr, 0);
  EXPECT_TRUE(out.empty());
}

TEST(StdStreams, BadBitFailsTheWriteAndEndOfFileEndsTheRead) {
  std::ostringstream good;
  common::StdOutputStream goodStream(good);
  common::writeExact(goodStream, "abc", 3);
  EXPECT_EQ("abc", good.str());

  std::ostringstream bad;
  bad.setstate(std::ios::badbit);
  common::StdOutputStream badStream(bad);
  expectRuntimeError([&] { common::writeVarint(badStream, 1); }, "Failed to write to IOutputStream");

  std::istringstream source("xy");
  common::StdInputStream in(source);
  char buffer[4];
  // A standard stream sets its fail flag when it runs out during a read, yet the two bytes it did
  // deliver must still be reported.
  EXPECT_EQ(2u, in.readChunk(buffer, 4));
  EXPECT_EQ(0u, in.readChunk(buffer, 4));
  expectRuntimeError([&] { common::readExact(in, buffer, 1); }, "Failed to read from IInputStream");
}

TEST(VectorOutputStream, Appends) {
  // The leading 9 shows that writing goes after the existing contents instead of replacing them.
  std::vector<uint8_t> out{9};
  common::VectorOutputStream stream(out);
  common::writeExact(stream, uint8_t{1});
  common::writeVarint(stream, 300);
  EXPECT_EQ((std::vector<uint8_t>{9, 1, 0xac, 0x02}), out);
}

TEST(StringView, BorrowsAndCopies) {
  // The explicit length keeps the zero byte inside the text; a plain literal would end at "a".
  std::string text("a\0b", 3);
  common::StringView view(text);
  EXPECT_EQ(3u, view.getSize());
  EXPECT_EQ(text, std::string(view));
  EXPECT_TRUE(common::StringView().isEmpty());
  EXPECT_TRUE(common::StringView("") == common::StringView());
  // One text is a prefix of the other, so equality has to take the sizes into account.
  EXPECT_FALSE(common::StringView("ab") == common::StringView("abc"));
}

}  // namespace
