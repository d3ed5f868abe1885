/*
 * Trims, splits, pads and lower-cases console text one byte at a time. White space and letters are
 * matched against fixed ASCII sets, not the locale, so the bytes of a multi-byte UTF-8 character
 * pass through unchanged. Padding counts bytes too, so such a character takes up several columns
 * of the width.
 */
#include "console_wallet/console_text.h"

namespace cn {
namespace console_text {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::string trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isSpace(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !isSpace(text[end])) ++end;
    // After trailing white space at and end both equal text.size(), so no empty word is added.
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::string alignRight(const std::string& text, size_t width) {
  // The size test comes first because width - text.size() is unsigned and would wrap for a longer
  // text.
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace console_text
}  // namespace cn
