// The parts of AES the slow hash is built from: the AES-256 key schedule and
// one full round (SubBytes, ShiftRows, MixColumns, AddRoundKey, exactly what
// the AESENC instruction does). Two backends with identical results: lookup
// tables, usable everywhere, and the processor's AES instructions, which may
// only be called when has_aes_instructions() is true. Blocks and keys are in
// the standard byte order (byte k of a block is row k mod 4, column k div 4).
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {
namespace aes {

constexpr size_t BLOCK_SIZE = 16;
constexpr size_t KEY_SIZE = 32;
constexpr size_t EXPANDED_KEY_SIZE = 240;  // round keys 0..14 of AES-256

// Whether this processor has the AES instructions (CPUID leaf 1, ECX bit 25).
// The one place where the backend is chosen at run time.
bool has_aes_instructions();

void expand_key_tables(const uint8_t key[KEY_SIZE], uint8_t round_keys[EXPANDED_KEY_SIZE]);
void round_tables(const uint8_t in[BLOCK_SIZE], const uint8_t round_key[BLOCK_SIZE], uint8_t out[BLOCK_SIZE]);

void expand_key_instructions(const uint8_t key[KEY_SIZE], uint8_t round_keys[EXPANDED_KEY_SIZE]);
void round_instructions(const uint8_t in[BLOCK_SIZE], const uint8_t round_key[BLOCK_SIZE], uint8_t out[BLOCK_SIZE]);

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, the field of
// AES and of Groestl's MixBytes; used to build their tables.
constexpr uint8_t xtime(uint8_t x) { return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1b : 0)); }

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  for (; b != 0; b >>= 1, a = xtime(a)) {
    if (b & 1) product ^= a;
  }
  return product;
}

// The S-box and the four combined round tables. te[0][x] holds the column
// (2s, s, s, 3s) for s = S(x), as a little-endian word; te[n] is te[0]
// rotated left by 8n bits.
struct RoundTables {
  uint8_t sbox[256];
  uint32_t te[4][256];
};
extern const RoundTables ROUND_TABLES;

// One round on a block held as four little-endian column words.
inline void round_words(const uint32_t in[4], const uint32_t key[4], uint32_t out[4]) {
  const auto& te = ROUND_TABLES.te;
  for (int c = 0; c < 4; ++c) {
    out[c] = te[0][in[c] & 0xff] ^ te[1][(in[(c + 1) & 3] >> 8) & 0xff] ^
             te[2][(in[(c + 2) & 3] >> 16) & 0xff] ^ te[3][in[(c + 3) & 3] >> 24] ^ key[c];
  }
}

}  // namespace aes
}  // namespace crypto
