/*
 * Converts bytes to block Base58 and back, treating each 8-byte block as a big-endian number of
 * its own. Encoding writes digits from the right into text already filled with the zero digit;
 * decoding refuses lengths, characters and values that encoding could not have produced. Both
 * directions take block sizes from the two tables, which must stay inverse to each other.
 */
#include "common/base58.h"

namespace common {

namespace {

constexpr char kAlphabet[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
constexpr size_t kFullBlockSize = 8;
constexpr size_t kFullEncodedBlockSize = 11;
// Indexed by byte count, giving the fewest characters that can hold it: one byte needs two, as 58
// < 256 <= 58 * 58.
constexpr size_t kEncodedBlockSizes[] = {0, 2, 3, 5, 6, 7, 9, 10, 11};
// Indexed by character count; -1 marks lengths that no byte count encodes to.
constexpr int kDecodedBlockSizes[] = {0, -1, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8};

// Digit value per character from '1' to 'z', 255 outside the alphabet.
struct ReverseAlphabet {
  uint8_t digit[74];
  constexpr ReverseAlphabet() : digit() {
    for (auto& d : digit) d = 255;
    for (uint8_t i = 0; i < 58; ++i) digit[kAlphabet[i] - '1'] = i;
  }
};
constexpr ReverseAlphabet kReverse;

// `out` must already hold '1' characters, because leading zero digits are not written. The byte 97
// is 1 * 58 + 39 and becomes "2g".
void encodeBlock(const uint8_t* block, size_t size, char* out) {
  uint64_t value = readUintBigEndian(block, size);
  size_t position = kEncodedBlockSizes[size];
  while (value > 0) {
    out[--position] = kAlphabet[value % 58];
    value /= 58;
  }
}

bool decodeBlock(const char* block, size_t size, uint8_t* out) {
  int decodedSize = kDecodedBlockSizes[size];
  if (decodedSize <= 0) return false;
  uint64_t value = 0;
  uint64_t multiplier = 1;
  for (size_t i = size; i-- > 0;) {
    int c = static_cast<unsigned char>(block[i]);
    if (c < '1' || c > 'z') return false;
    uint8_t digit = kReverse.digit[c - '1'];
    if (digit == 255) return false;
    uint64_t product;
    // Eleven digits can express more than 64 bits, so both the product and the sum are checked.
    if (__builtin_mul_overflow(multiplier, digit, &product) || __builtin_add_overflow(value, product, &value)) {
      return false;
    }
    multiplier *= 58;  // wraps only after the leftmost digit, unused then
  }
  // Two characters reach 3363 but stand for one byte, so values from 256 up are refused. Eight
  // bytes skip the test, as a shift by 64 is undefined.
  if (decodedSize < 8 && value >= (uint64_t(1) << (8 * decodedSize))) return false;
  for (int i = decodedSize - 1; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return true;
}

}  // namespace

uint64_t readUintBigEndian(const uint8_t* bytes, size_t n) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = value << 8 | bytes[i];
  return value;
}

size_t base58EncodedLength(size_t bytes) {
  // Ten bytes take 11 + 3 = 14 characters.
  return bytes / kFullBlockSize * kFullEncodedBlockSize + kEncodedBlockSizes[bytes % kFullBlockSize];
}

std::string base58Encode(const std::string& data) {
  size_t fullBlocks = data.size() / kFullBlockSize;
  size_t lastSize = data.size() % kFullBlockSize;
  std::string text(base58EncodedLength(data.size()), kAlphabet[0]);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  for (size_t i = 0; i < fullBlocks; ++i) {
    encodeBlock(bytes + i * kFullBlockSize, kFullBlockSize, &text[i * kFullEncodedBlockSize]);
  }
  if (lastSize > 0) {
    encodeBlock(bytes + fullBlocks * kFullBlockSize, lastSize, &text[fullBlocks * kFullEncodedBlockSize]);
  }
  return text;
}

bool base58Decode(const std::string& text, std::string& data) {
  size_t fullBlocks = text.size() / kFullEncodedBlockSize;
  size_t lastSize = text.size() % kFullEncodedBlockSize;
  int lastDecodedSize = kDecodedBlockSizes[lastSize];
  // Refuses a tail of 1, 4 or 8 characters before `data` is touched; 12 characters, for example,
  // can't be valid.
  if (lastDecodedSize < 0) return false;
  data.assign(fullBlocks * kFullBlockSize + static_cast<size_t>(lastDecodedSize), '\0');
  uint8_t* out = reinterpret_cast<uint8_t*>(&data[0]);
  for (size_t i = 0; i < fullBlocks; ++i) {
    if (!decodeBlock(text.data() + i * kFullEncodedBlockSize, kFullEncodedBlockSize, out + i * kFullBlockSize)) {
      return false;
    }
  }
  if (lastSize > 0) {
    return decodeBlock(text.data() + fullBlocks * kFullEncodedBlockSize, lastSize, out + fullBlocks * kFullBlockSize);
  }
  return true;
}

}  // namespace common
