// Block Base58, the checksummed address coding and RFC 4648 Base64.
#include <gtest/gtest.h>

#include "common/base58.h"
#include "common/base64.h"
#include "common/string_tools.h"
#include "crypto/hash.h"

using namespace common;

namespace {

// Builds test strings byte by byte, so that zero bytes and values above 0x7F fit anywhere; a plain
// literal would be cut at its first zero byte. The cast keeps the low eight bits, so 0xFF becomes
// the byte 0xFF even where char is signed.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

}  // namespace

TEST(Base58, Examples) {
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""},
      {std::string(1, '\0'), "11"},
      {std::string(8, '\0'), "11111111111"},
      {std::string(9, '\0'), "1111111111111"},
      {bytes({0xFF}), "5Q"},
      {std::string(8, '\xff'), "jpXCZedGfVQ"},
      {bytes({0, 1, 2, 3, 4, 5, 6, 7, 8}), "113DUyZY2dc19"},
  };
  // "5Q" stands for 255 = 4 * 58 + 23, where '5' has index 4 and 'Q' index 23. Nine zero bytes
  // give thirteen ones: eleven for the full block and two for the remaining byte.
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, base58Encode(c.data));
    // The old content must be replaced, not appended to, even when the text is empty.
    std::string decoded = "junk";
    ASSERT_TRUE(base58Decode(c.text, decoded)) << c.text;
    EXPECT_EQ(c.data, decoded) << c.text;
  }
}

TEST(Base58, EncodedLengthFollowsTheBlockTable) {
  // Characters needed for 0 to 7 leftover bytes. Two bytes need three, because 58^2 = 3364 is
  // below 65536. For n = 13, one full block and five bytes give 11 + 7 = 18.
  const size_t lengths[] = {0, 2, 3, 5, 6, 7, 9, 10, 11};
  for (size_t n = 0; n <= 24; ++n) {
    std::string data(n, '\x5a');
    std::string text = base58Encode(data);
    EXPECT_EQ(n / 8 * 11 + lengths[n % 8], text.size()) << n;
    std::string decoded;
    ASSERT_TRUE(base58Decode(text, decoded));
    EXPECT_EQ(data, decoded);
  }
  EXPECT_EQ(44u, base58Encode(std::string(32, '\x01')).size());
  EXPECT_EQ(88u, base58Encode(std::string(64, '\x01')).size());
}

TEST(Base58, RefusesBadText) {
  // Lengths 1, 4 and 8 after the full blocks match no byte count. The character cases are two
  // long, a valid length, so only the second character can cause the refusal.
  const char* refused[] = {
      "1", "1111", "11111111", "111111111111", "111111111111111", "1111111111111111111",  // lengths
      "1O", "10", "1I", "1l", "1 ", "1\x80", "1{", "1!",                                   // characters
      "5R",                                     // 256 in a one-byte block
      "jpXCZedGfVR",                            // 2^64 in a full block
      "zzzzzzzzzzz",                            // far past 2^64
      "11111111111jpXCZedGfVR",                 // a bad second block
  };
  for (const char* text : refused) {
    std::string decoded;
    EXPECT_FALSE(base58Decode(text, decoded)) << text;
  }
}

TEST(Base58Address, RoundTripAndEveryOneCharacterChangeRefused) {
  std::string data;
  for (int i = 0; i < 64; ++i) data.push_back(static_cast<char>(i * 7 + 3));
  // Four tag bytes, 64 data bytes and a four-byte checksum make 72 bytes, or nine full blocks of
  // 11 characters: 99.
  const uint64_t tag = 0x8a2b3c4;  // four varint bytes
  std::string text = base58EncodeAddress(tag, data);
  ASSERT_EQ(99u, text.size());

  uint64_t decodedTag = 0;
  std::string decodedData;
  ASSERT_TRUE(base58DecodeAddress(text, decodedTag, decodedData));
  EXPECT_EQ(tag, decodedTag);
  EXPECT_EQ(data, decodedData);

  const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  for (size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    // Moving to the next alphabet character, with 'z' wrapping to '1', keeps the length and
    // character set valid. Refusal must then come from block overflow or the checksum.
    changed[i] = alphabet[(alphabet.find(text[i]) + 1) % alphabet.size()];
    // Sentinels: a refused address must leave both outputs untouched.
    uint64_t t = 1;
    std::string d = "unchanged";
    EXPECT_FALSE(base58DecodeAddress(changed, t, d)) << "position " << i;
    EXPECT_EQ(1u, t);
    EXPECT_EQ("unchanged", d);
  }
}

TEST(Base58Address, TagEdgeCases) {
  // Appends a correct checksum to any payload, so the malformed tags below are refused for the tag
  // itself and not for a checksum mismatch.
  auto encodePayload = [](const std::string& payload) {
    crypto::Hash hash = crypto::fast_hash(payload.data(), payload.size());
    return base58Encode(payload + std::string(reinterpret_cast<const char*>(hash.data), 4));
  };
  uint64_t tag = 0;
  std::string data;

  ASSERT_TRUE(base58DecodeAddress(encodePayload(varintToString(UINT64_MAX)), tag, data));
  EXPECT_EQ(UINT64_MAX, tag);
  EXPECT_EQ("", data);

  // Each varint byte carries seven bits, and its high bit says another follows. Nine 0xFF bytes
  // fill 63 bits, so a tenth may add only one more; 0x02 would set bit 64. 0x80 0x00 spells zero
  // in two bytes where one is enough.
  const std::string refused[] = {
      bytes({0x80}),                  // the tag runs past the data
      bytes({0x96, 0x80}),            // still running at the end
      bytes({0x80, 0x00, 0x41}),      // non-minimal: a zero byte after the first
      std::string(9, '\xff') + bytes({0x02}),  // more than 64 bits
  };
  for (const std::string& payload : refused) {
    EXPECT_FALSE(base58DecodeAddress(encodePayload(payload), tag, data)) << toHex(payload.data(), payload.size());
  }
  EXPECT_FALSE(base58DecodeAddress("", tag, data));
  EXPECT_FALSE(base58DecodeAddress(base58Encode("abcd"), tag, data));  // checksum only
}

TEST(Base64, Rfc4648Vectors) {
  struct Case {
    std::string data;
    std::string text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {bytes({0xFF, 0xFE}), "//4="},
               {bytes({0x80}), "gA=="},
               {bytes({0x00, 0x00, 0x00}), "AAAA"}};
  // Bytes 0xFF 0xFE split into the six-bit values 63, 63 and 56, giving "//4" and one pad. The
  // high bytes also catch sign extension where char is signed.
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, base64Encode(c.data));
    EXPECT_EQ(c.data, base64Decode(c.text)) << c.text;
  }
}

// Decoding reports no error: it returns the bytes completed before it stopped. Padding ends the
// input too, so a second group after "Zg==" is ignored. "Zm8" shows that padding is optional: its
// 18 bits give two bytes and the last two bits are dropped.
TEST(Base64, DecodingStopsAtTheFirstForeignCharacter) {
  EXPECT_EQ("foo", base64Decode("Zm9v YmFy"));
  EXPECT_EQ("f", base64Decode("Zg==Zm9v"));
  EXPECT_EQ("foo", base64Decode("Zm9vY"));  // a single leftover character gives nothing
  EXPECT_EQ("fo", base64Decode("Zm8"));
  EXPECT_EQ("", base64Decode("\xff\xfe"));
}
