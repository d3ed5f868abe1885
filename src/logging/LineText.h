// What a logger writes for one text byte of a line (outside colour markers).
// Control bytes other than line feed, tab and a carriage return that starts a
// "\r\n" are written as \xNN, so that a raw ESC or a lone carriage return in
// a message cannot drive the terminal or overwrite a line.
#pragma once

#include <string>

namespace logging {

inline void appendLineText(std::string& out, char c, char next) {
  unsigned char byte = static_cast<unsigned char>(c);
  if ((byte >= 0x20 && byte != 0x7F) || c == '\n' || c == '\t' || (c == '\r' && next == '\n')) {
    out.push_back(c);
    return;
  }
  static const char kHex[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(kHex[byte >> 4]);
  out.push_back(kHex[byte & 15]);
}

}  // namespace logging
