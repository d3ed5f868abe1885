// What a logger writes for the text of a line. Control bytes other than line
// feed, tab and a carriage return that starts a "\r\n" are written as \xNN,
// so that a raw ESC or a lone carriage return in a message cannot drive the
// terminal or overwrite a line.
#pragma once

#include <string>
#include <string_view>

#include "logging/i_logger.h"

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

// Appends the text of the line outside its colour markers and calls
// onMarker(marker) with each whole marker (both delimiters) where it stood;
// an unclosed marker hides the rest of the line.
template <typename OnMarker>
void renderLine(const std::string& line, std::string& out, OnMarker onMarker) {
  size_t markerStart = std::string::npos;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == COLOR_DELIMETER) {
      if (markerStart == std::string::npos) {
        markerStart = i;
      } else {
        onMarker(std::string_view(line).substr(markerStart, i + 1 - markerStart));
        markerStart = std::string::npos;
      }
    } else if (markerStart == std::string::npos) {
      appendLineText(out, c, i + 1 < line.size() ? line[i + 1] : '\0');
    }
  }
}

}  // namespace logging
