/*
 * Wraps data in a tagged, checksummed text form and unwraps it again. Encoding puts the tag in
 * front, appends a checksum over both and converts the result to Base58. Decoding goes backwards
 * and checks the checksum before it reads the tag.
 */
#include "common/base58.h"

#include "common/string_tools.h"
#include "crypto/hash.h"

namespace common {

namespace {

constexpr size_t kChecksumSize = 4;

std::string checksum(const std::string& payload) {
  crypto::Hash hash;
  crypto::fast_hash(payload.data(), payload.size(), hash);
  return std::string(reinterpret_cast<const char*>(hash.data), kChecksumSize);
}

// A minimal varint of at most 64 bits; a tag whose high bit runs past the
// data is refused, unlike a reader that would take what it saw.
bool readTag(const std::string& payload, uint64_t& tag, size_t& size) {
  uint64_t value = 0;
  for (size_t i = 0, shift = 0; i < payload.size(); ++i, shift += 7) {
    uint8_t byte = static_cast<uint8_t>(payload[i]);
    // Takes effect at the tenth byte, where the shift is 63 and one bit is left: 2 or more would
    // overflow.
    if (shift + 7 >= 64 && byte >= (uint64_t(1) << (64 - shift))) return false;
    // A zero byte after the first adds nothing; refusing it keeps 0x80 0x00 from being a second
    // spelling of 0.
    if (byte == 0 && i != 0) return false;
    value |= uint64_t(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) {
      tag = value;
      size = i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace

std::string base58EncodeAddress(uint64_t tag, const std::string& data) {
  std::string payload = varintToString(tag) + data;
  payload += checksum(payload);
  return base58Encode(payload);
}

bool base58DecodeAddress(const std::string& text, uint64_t& tag, std::string& data) {
  std::string decoded;
  // At least one byte must remain besides the checksum, since a tag takes one or more.
  if (!base58Decode(text, decoded) || decoded.size() <= kChecksumSize) return false;
  std::string payload = decoded.substr(0, decoded.size() - kChecksumSize);
  if (decoded.compare(payload.size(), kChecksumSize, checksum(payload)) != 0) return false;
  uint64_t value;
  size_t tagSize;
  if (!readTag(payload, value, tagSize)) return false;
  tag = value;
  // Empty when the tag fills the whole payload, which is accepted.
  data = payload.substr(tagSize);
  return true;
}

}  // namespace common
