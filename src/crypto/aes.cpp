/*
 * Computes the AES lookup tables from field arithmetic and runs the AES-256 key schedule and
 * single encryption rounds from them. The key schedule reads only the S-box; round_tables loads
 * block and key as column words and hands them to round_words, which reads the four te tables.
 * Both need ROUND_TABLES to be initialised first. The processor test only reports, and nothing
 * here switches backend on it.
 */
#include "crypto/aes.h"

#include <cstring>

namespace crypto {
namespace aes {
namespace {

constexpr uint8_t rotl8(uint8_t x, unsigned n) { return static_cast<uint8_t>((x << n) | (x >> (8 - n))); }

// Computed from the field inverse and the affine map rather than typed in,
// so a mistyped entry cannot hide in a table of 256 numbers.
constexpr RoundTables make_round_tables() {
  RoundTables t{};
  for (unsigned x = 0; x < 256; ++x) {
    // x^254 is the inverse in GF(2^8) (and maps 0 to 0).
    uint8_t inverse = 1, square = static_cast<uint8_t>(x);
    // Square and multiply: 254 is binary 11111110, so x^1 is skipped and x^2, x^4 up to x^128 are
    // multiplied together.
    for (unsigned e = 254; e != 0; e >>= 1, square = gf_mul(square, square)) {
      if (e & 1) inverse = gf_mul(inverse, square);
    }
    const uint8_t s = static_cast<uint8_t>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^ rotl8(inverse, 3) ^
                                           rotl8(inverse, 4) ^ 0x63);
    t.sbox[x] = s;
    // For x = 0, s is 0x63, 2s is 0xc6 and 3s is 0xa5, giving the word 0xa56363c6.
    const uint32_t column = static_cast<uint32_t>(gf_mul(s, 2)) | static_cast<uint32_t>(s) << 8 |
                            static_cast<uint32_t>(s) << 16 | static_cast<uint32_t>(gf_mul(s, 3)) << 24;
    t.te[0][x] = column;
    t.te[1][x] = (column << 8) | (column >> 24);
    t.te[2][x] = (column << 16) | (column >> 16);
    t.te[3][x] = (column << 24) | (column >> 8);
  }
  return t;
}

uint32_t load_word(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

}  // namespace

const RoundTables ROUND_TABLES = make_round_tables();

bool has_aes_instructions() {
  static const bool supported = __builtin_cpu_supports("aes");
  return supported;
}

void expand_key_tables(const uint8_t key[KEY_SIZE], uint8_t round_keys[EXPANDED_KEY_SIZE]) {
  const uint8_t* sbox = ROUND_TABLES.sbox;
  std::memcpy(round_keys, key, KEY_SIZE);
  uint8_t rcon = 1;
  for (size_t i = 8; i < EXPANDED_KEY_SIZE / 4; ++i) {
    uint8_t temp[4];
    std::memcpy(temp, round_keys + 4 * (i - 1), 4);
    if (i % 8 == 0) {
      const uint8_t first = temp[0];
      // The word is rotated by one byte while substituted, so temp[0] must be saved before it is
      // overwritten.
      temp[0] = static_cast<uint8_t>(sbox[temp[1]] ^ rcon);
      temp[1] = sbox[temp[2]];
      temp[2] = sbox[temp[3]];
      temp[3] = sbox[first];
      rcon = xtime(rcon);
    } else if (i % 8 == 4) {
      for (uint8_t& b : temp) b = sbox[b];
    }
    for (int b = 0; b < 4; ++b) round_keys[4 * i + b] = static_cast<uint8_t>(round_keys[4 * (i - 8) + b] ^ temp[b]);
  }
}

void round_tables(const uint8_t in[BLOCK_SIZE], const uint8_t round_key[BLOCK_SIZE], uint8_t out[BLOCK_SIZE]) {
  uint32_t state[4], key[4], result[4];
  for (int c = 0; c < 4; ++c) {
    state[c] = load_word(in + 4 * c);
    key[c] = load_word(round_key + 4 * c);
  }
  // round_words still reads its input while writing, so it gets a separate result; out may
  // therefore be in.
  round_words(state, key, result);
  std::memcpy(out, result, sizeof(result));
}

}  // namespace aes
}  // namespace crypto
