// Text helpers used across the tree: hex, byte strings, IPv4 endpoints, whole
// files, number parsing and the interval text. All functions are pure (the file
// helpers apart), keep no state and may run on any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "crypto/types.h"

namespace common {

// Lower-case hex, two digits per byte, high nibble first.
std::string toHex(const void* data, size_t size);
std::string toHex(const std::vector<uint8_t>& data);

// Throw std::runtime_error on an odd length or a non-hex character; the buffer
// form also when the buffer is smaller than text.size() / 2.
std::vector<uint8_t> fromHex(std::string_view text);
size_t fromHex(std::string_view text, void* data, size_t bufferSize);

// Never throw. The vector form appends and keeps what it decoded before a bad
// pair; the buffer form writes from the start of the buffer.
bool tryFromHex(std::string_view text, std::vector<uint8_t>& data);
bool tryFromHex(std::string_view text, void* data, size_t bufferSize, size_t& size);

// The bytes of a plain value (a hash, a key) as hex, and back; podFromHex
// needs exactly twice the value's size in digits.
template <typename T>
std::string podToHex(const T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  return toHex(&value, sizeof(value));
}

template <typename T>
bool podFromHex(std::string_view text, T& value) {
  static_assert(std::is_trivially_copyable<T>::value, "plain values only");
  size_t size = 0;
  return text.size() == sizeof(T) * 2 && tryFromHex(text, &value, sizeof(T), size);
}

std::vector<uint8_t> stringToBytes(const std::string& text);
std::string bytesToString(const std::vector<uint8_t>& data);

// The value as a varint (7-bit groups, least significant first), 1 to 10 bytes.
std::string varintToString(uint64_t value);

// The first octet is the least significant byte of the address.
std::string ipAddressToText(uint32_t ip);
// Strict "a.b.c.d:port": decimal digits only, octets 0-255, port 0-65535,
// nothing before or after.
bool parseIpAndPort(std::string_view text, uint32_t& ip, uint32_t& port);

bool loadFileToString(const std::string& path, std::string& content);
// Atomic: written to a temporary file beside it, synced and renamed over it,
// so the old file stays intact unless the new content is fully on disk. The
// mode is 0600 for secret content, else 0644, and never wider than the mode of
// the file it replaces.
bool saveStringToFile(const std::string& path, const std::string& content, bool secret = false);
// The same; on failure `reason` is the operating system's text for the step
// that failed ("No space left on device").
bool saveStringToFile(const std::string& path, const std::string& content, bool secret, std::string& reason);
// The operating system's text for an errno value.
std::string systemErrorText(int error);

// "d<days>.h<hours>.m<minutes>.s<seconds>"
std::string formatTimeInterval(uint64_t seconds);

// The text followed by blanks up to width characters; longer text unchanged.
std::string padToWidth(size_t width, std::string_view text);

// Text that came from outside (a peer, a client, a file) made safe for a log
// line: control bytes (the colour marker byte and ESC among them) and DEL are
// written as \xNN; text longer than kLogTextLimit is given as its size and its
// first kLogTextHead bytes.
constexpr size_t kLogTextLimit = 256;
constexpr size_t kLogTextHead = 64;
std::string escapeForLog(std::string_view text);

// Reads a number as a stream extraction would (leading blanks skipped, the
// number ends at the first character that does not belong to it), except that
// a sign is refused for unsigned types instead of wrapping around.
template <typename T>
T fromString(std::string_view text) {
  static const char* const kError = "fromString: unable to parse value";
  if constexpr (std::is_integral<T>::value && !std::is_same<T, bool>::value) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    if (pos < text.size() && text[pos] == '+') ++pos;
    if (pos < text.size() && text[pos] == '-' && std::is_unsigned<T>::value) throw std::runtime_error(kError);
    T value{};
    auto result = std::from_chars(text.data() + pos, text.data() + text.size(), value);
    if (result.ec != std::errc()) throw std::runtime_error(kError);
    return value;
  } else {
    std::istringstream stream{std::string(text)};
    T value{};
    stream >> value;
    if (stream.fail()) throw std::runtime_error(kError);
    return value;
  }
}

// "<" + 64 lower-case hex digits + ">", the log form of every 32-byte value.
template <typename T>
void writeHashHex(std::ostream& stream, const T& value) {
  static_assert(sizeof(value.data) == 32, "32-byte values only");
  stream << '<' << toHex(value.data, sizeof(value.data)) << '>';
}

}  // namespace common

namespace cn {
// True only for exactly 64 hex digits (either case).
bool hashFromHex(std::string_view text, crypto::Hash& hash);
}  // namespace cn

namespace crypto {
// No form for SecretKey on purpose: a secret must never be streamed into a log.
inline std::ostream& operator<<(std::ostream& stream, const Hash& v) { common::writeHashHex(stream, v); return stream; }
inline std::ostream& operator<<(std::ostream& stream, const PublicKey& v) { common::writeHashHex(stream, v); return stream; }
inline std::ostream& operator<<(std::ostream& stream, const KeyImage& v) { common::writeHashHex(stream, v); return stream; }
inline std::ostream& operator<<(std::ostream& stream, const KeyDerivation& v) { common::writeHashHex(stream, v); return stream; }
}  // namespace crypto
