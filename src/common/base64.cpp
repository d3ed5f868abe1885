/*
 * Translates between bytes and Base64 text by packing three bytes into a 24-bit group and
 * splitting it into four 6-bit digits, or the reverse. Whole groups go through the main loops, and
 * a shorter tail is handled after them.
 */
#include "common/base64.h"

#include <cstdint>

namespace common {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct ReverseAlphabet {
  uint8_t value[256];
  constexpr ReverseAlphabet() : value() {
    // 0xFF can't clash with a digit, as those end at 63.
    for (auto& v : value) v = 0xFF;
    for (uint8_t i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = i;
  }
};
constexpr ReverseAlphabet kReverse;

}  // namespace

std::string base64Encode(const std::string& data) {
  std::string text;
  text.reserve(4 * ((data.size() + 2) / 3));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    text.push_back(kAlphabet[group >> 18]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(kAlphabet[(group >> 6) & 63]);
    text.push_back(kAlphabet[group & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits and their digits become '=': "M" gives "TQ==".
    uint32_t group = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
    text.push_back(kAlphabet[group >> 18]);
    text.push_back(kAlphabet[(group >> 12) & 63]);
    text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

std::string base64Decode(const std::string& text) {
  std::string data;
  data.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (char c : text) {
    // The cast keeps characters above 127 from becoming negative indexes.
    uint8_t value = kReverse.value[static_cast<uint8_t>(c)];
    if (value == 0xFF) break;  // '=' included
    group = group << 6 | value;
    if (++count == 4) {
      data.push_back(static_cast<char>(group >> 16));
      data.push_back(static_cast<char>(group >> 8));
      data.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  if (count == 2) {
    // Two digits carry 12 bits, of which the low 4 are padding and are dropped unchecked: "TQ" is
    // 1232, and 1232 >> 4 is 77, 'M'.
    data.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    // Three digits carry 18 bits: two bytes and 2 dropped bits. The casts keep just the low 8 bits
    // of each shift.
    data.push_back(static_cast<char>(group >> 10));
    data.push_back(static_cast<char>(group >> 2));
  }
  return data;
}

}  // namespace common
