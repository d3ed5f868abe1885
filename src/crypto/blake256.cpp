// BLAKE-256, the final-round SHA-3 candidate (14 rounds, no salt).
#include <cstring>

#include "crypto/final_hashes.h"
#include "crypto/hash.h"

namespace crypto {
namespace {

constexpr uint32_t IV[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t PI[16] = {0x243f6a88, 0x85a308d3, 0x13198a2e, 0x03707344, 0xa4093822, 0x299f31d0,
                             0x082efa98, 0xec4e6c89, 0x452821e6, 0x38d01377, 0xbe5466cf, 0x34e90c6c,
                             0xc0ac29b7, 0xc97c50dd, 0x3f84d5b5, 0xb5470917};

// Each row orders the 16 message words for one round. There are ten rows for 14 rounds, so rounds
// 10 to 13 use rows 0 to 3 again.
constexpr uint8_t SIGMA[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0}};

inline uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void store_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// counter: message bits up to and including this block; 0 for a block that
// holds padding only.
void compress(uint32_t h[8], const uint8_t block[64], uint64_t counter) {
  uint32_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = load_be32(block + 4 * i);
  for (int i = 0; i < 8; ++i) v[i] = h[i];
  for (int i = 0; i < 4; ++i) v[8 + i] = PI[i];
  // The low counter half goes into two state words and the high half into two others, so equal
  // blocks at different positions compress differently.
  const uint32_t t0 = static_cast<uint32_t>(counter), t1 = static_cast<uint32_t>(counter >> 32);
  v[12] = t0 ^ PI[4];
  v[13] = t0 ^ PI[5];
  v[14] = t1 ^ PI[6];
  v[15] = t1 ^ PI[7];
  for (int r = 0; r < 14; ++r) {
    const uint8_t* s = SIGMA[r % 10];
    auto g = [&](int a, int b, int c, int d, int i) {
      // Each message word is XORed with the constant picked by its partner's index, and the second
      // half swaps the roles: in round 0 with i = 0 this adds m[0] ^ PI[1], then m[1] ^ PI[0].
      v[a] += v[b] + (m[s[2 * i]] ^ PI[s[2 * i + 1]]);
      v[d] = rotr(v[d] ^ v[a], 16);
      v[c] += v[d];
      v[b] = rotr(v[b] ^ v[c], 12);
      v[a] += v[b] + (m[s[2 * i + 1]] ^ PI[s[2 * i]]);
      v[d] = rotr(v[d] ^ v[a], 8);
      v[c] += v[d];
      v[b] = rotr(v[b] ^ v[c], 7);
    };
    // Four calls mix the columns of the 4x4 state, the next four its diagonals, so a change in one
    // column reaches the others.
    g(0, 4, 8, 12, 0);
    g(1, 5, 9, 13, 1);
    g(2, 6, 10, 14, 2);
    g(3, 7, 11, 15, 3);
    g(0, 5, 10, 15, 4);
    g(1, 6, 11, 12, 5);
    g(2, 7, 8, 13, 6);
    g(3, 4, 9, 14, 7);
  }
  for (int i = 0; i < 8; ++i) h[i] ^= v[i] ^ v[i + 8];
}

}  // namespace

void blake256(const uint8_t* data, size_t length, uint8_t out[32]) {
  uint32_t h[8];
  std::memcpy(h, IV, sizeof(h));
  // Taken before the loop, which counts length down to the remainder.
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  uint64_t counter = 0;
  for (; length >= 64; length -= 64, data += 64) {
    counter += 512;
    compress(h, data, counter);
  }
  uint8_t block[64] = {};
  // The check keeps a null data pointer with zero length away from memcpy. The remainder is at
  // most 63, so the 0x80 marker after it still fits.
  if (length != 0) std::memcpy(block, data, length);
  block[length] = 0x80;
  // The last 8 bytes hold the bit length, so marker and message must end by byte 55. A remainder
  // of 55 still fits in one block; 56 does not.
  if (length >= 56) {
    // The padding spills into a block of its own.
    compress(h, block, bits);
    std::memset(block, 0, sizeof(block));
  }
  // OR rather than assignment, because with a remainder of 55 the 0x80 marker sits in this same
  // byte, which becomes 0x81.
  block[55] |= 0x01;
  store_be32(block + 56, static_cast<uint32_t>(bits >> 32));
  store_be32(block + 60, static_cast<uint32_t>(bits));
  // The counter is 0 when this block carries no message bits. A 120-byte message runs with
  // counters 512, 960 and 0; a 64-byte one with 512 and 0.
  compress(h, block, length == 0 || length >= 56 ? 0 : bits);
  for (int i = 0; i < 8; ++i) store_be32(out + 4 * i, h[i]);
}

void final_hash_blake(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash) { blake256(state, KECCAK_STATE_SIZE, hash.data); }

}  // namespace crypto
