// Block Base58, the text form of addresses: 8-byte blocks become 11 characters,
// a last shorter block the length of its size table entry; blocks never carry
// into one another. Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

std::string base58Encode(const std::string& data);
// The length of the text base58Encode makes of that many bytes.
size_t base58EncodedLength(size_t bytes);
// False for text that is not block Base58; `data` is then unspecified.
bool base58Decode(const std::string& text, std::string& data);

// varint(tag) + data + the first 4 bytes of the fast hash of both.
std::string base58EncodeAddress(uint64_t tag, const std::string& data);
// False for any text that is not such a coding; tag and data change only on success.
bool base58DecodeAddress(const std::string& text, uint64_t& tag, std::string& data);

// n (1 to 8) bytes, most significant first.
uint64_t readUintBigEndian(const uint8_t* bytes, size_t n);

}  // namespace common
