// Base64 with the standard alphabet and '=' padding (RFC 4648). Pure functions.
#pragma once

#include <string>

namespace common {

std::string base64Encode(const std::string& data);
// Never fails: decoding stops at the first '=' or at the first character
// outside the alphabet, and a single trailing character gives nothing.
std::string base64Decode(const std::string& text);

}  // namespace common
