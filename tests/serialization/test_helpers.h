// Small helpers shared by the serialization tests.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>

namespace qova_test {

// "01 ab" -> the two bytes 0x01 0xab; blanks are ignored.
inline std::string bytes(const std::string& hex) {
  std::string out;
  // -1 means that no first digit is waiting. The input must hold digits in pairs.
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // Letters of either case work: 'B' gives 1 + 10 = 11. Other characters are not checked for.
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string hex(const std::string& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned bytes keep the table index within 0 to 15 for values above 0x7f.
  for (unsigned char c : data) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The message must match in full. Exceptions of other types pass through to the test framework.
template <typename F>
void expectRuntimeError(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "expected std::runtime_error \"" << text << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(text, e.what());
  }
}

}  // namespace qova_test
