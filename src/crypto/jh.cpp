// JH-256, the final-round SHA-3 candidate (E8 of 42 rounds), bit-sliced: the
// 1024-bit state is eight 128-bit planes, planes 0, 2, 4, 6 holding the four
// bits of the even elements and 1, 3, 5, 7 those of the odd ones. The
// permutation of each round is mostly a relabeling of bit positions that
// repeats every seven rounds; only the odd planes move, by a swap whose width
// doubles each round. The round constants are derived from the square root
// of 2 as in the definition, then laid out for this relabeling.
#include <cstring>

#include "crypto/final_hashes.h"
#include "crypto/hash.h"

namespace crypto {
namespace {

constexpr int ROUNDS = 42;

// S-boxes S0 and S1 and the first round constant (the fractional part of
// sqrt(2)), used only to derive the sliced constants.
constexpr uint8_t SBOX0[16] = {9, 0, 4, 11, 13, 12, 3, 15, 1, 10, 2, 6, 7, 5, 8, 14};
constexpr char ROUND_CONSTANT_ZERO[] = "6a09e667f3bcc908b2fb1366ea957d3e3adec17512775099da2f590b0667322a";

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "planes are loaded as little-endian words");

inline void element_mds(uint8_t& a, uint8_t& b) {
  b ^= static_cast<uint8_t>(((a << 1) ^ (a >> 3) ^ ((a >> 2) & 2)) & 0xf);
  a ^= static_cast<uint8_t>(((b << 1) ^ (b >> 3) ^ ((b >> 2) & 2)) & 0xf);
}

// The round-constant update R6: S0 on each of 64 nibbles, the pair
// transform, then the permutation P6.
void next_round_constant(const uint8_t in[64], uint8_t out[64]) {
  uint8_t t[64];
  for (int i = 0; i < 64; ++i) t[i] = SBOX0[in[i]];
  for (int i = 0; i < 64; i += 2) element_mds(t[i], t[i + 1]);
  for (int i = 0; i < 64; i += 4) {
    const uint8_t swap = t[i + 2];
    t[i + 2] = t[i + 3];
    t[i + 3] = swap;
  }
  for (int i = 0; i < 32; ++i) {
    out[i] = t[2 * i];
    out[i + 32] = t[2 * i + 1];
  }
  for (int i = 32; i < 64; i += 2) {
    const uint8_t swap = out[i];
    out[i] = out[i + 1];
    out[i + 1] = swap;
  }
}

// Plane position p (pair p of a plane, 0..127) lies at this bit of the
// plane's two little-endian words: state bits run most significant first
// within each byte.
inline void set_plane_bit(uint64_t plane[2], unsigned p) {
  plane[p >> 6] |= 1ULL << (((p >> 3) & 7) * 8 + (7 - (p & 7)));
}

struct SlicedConstants {
  uint64_t even[ROUNDS][2];  // selector bits of the even elements
  uint64_t odd[ROUNDS][2];
};

SlicedConstants make_sliced_constants() {
  SlicedConstants sliced{};
  uint8_t nibbles[64];
  for (int i = 0; i < 64; ++i) {
    const char c = ROUND_CONSTANT_ZERO[i];
    nibbles[i] = static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  for (int r = 0; r < ROUNDS; ++r) {
    for (unsigned p = 0; p < 128; ++p) {
      // In round r, position p holds the pair p rotated right by r mod 7
      // bits (as a 7-bit number).
      unsigned k = p;
      for (int s = 0; s < r % 7; ++s) k = (k >> 1) | ((k & 1) << 6);
      const unsigned even_bit = 2 * k, odd_bit = 2 * k + 1;
      if ((nibbles[even_bit >> 2] >> (3 - (even_bit & 3))) & 1) set_plane_bit(sliced.even[r], p);
      if ((nibbles[odd_bit >> 2] >> (3 - (odd_bit & 3))) & 1) set_plane_bit(sliced.odd[r], p);
    }
    uint8_t next[64];
    next_round_constant(nibbles, next);
    std::memcpy(nibbles, next, sizeof(nibbles));
  }
  return sliced;
}

const SlicedConstants& sliced_constants() {
  static const SlicedConstants constants = make_sliced_constants();
  return constants;
}

// S0 or S1 on each 4-bit element whose bits are m0 (most significant) to m3,
// chosen per element by the bit in c.
inline void sbox(uint64_t& m0, uint64_t& m1, uint64_t& m2, uint64_t& m3, uint64_t c) {
  m3 = ~m3;
  m0 ^= ~m2 & c;
  const uint64_t t = c ^ (m0 & m1);
  m0 ^= m2 & m3;
  m3 ^= ~m1 & m2;
  m1 ^= m0 & m2;
  m2 ^= m0 & ~m3;
  m0 ^= m1 | m3;
  m3 ^= m1 & m2;
  m1 ^= t & m0;
  m2 ^= t;
}

// The pair transform L on (even element a0..a3, odd element b0..b3).
inline void mds(uint64_t& a0, uint64_t& a1, uint64_t& a2, uint64_t& a3, uint64_t& b0, uint64_t& b1, uint64_t& b2,
                uint64_t& b3) {
  b0 ^= a1;
  b1 ^= a2;
  b2 ^= a0 ^ a3;
  b3 ^= a0;
  a0 ^= b1;
  a1 ^= b2;
  a2 ^= b0 ^ b3;
  a3 ^= b0;
}

template <unsigned Width>
inline uint64_t swap_bits(uint64_t x) {
  constexpr uint64_t masks[6] = {0x5555555555555555ULL, 0x3333333333333333ULL, 0x0f0f0f0f0f0f0f0fULL,
                                 0x00ff00ff00ff00ffULL, 0x0000ffff0000ffffULL, 0x00000000ffffffffULL};
  constexpr int level = Width == 1 ? 0 : Width == 2 ? 1 : Width == 4 ? 2 : Width == 8 ? 3 : Width == 16 ? 4 : 5;
  return ((x & masks[level]) << Width) | ((x >> Width) & masks[level]);
}

// x[plane][word]
template <int Step>
inline void round(uint64_t x[8][2], const SlicedConstants& rc, int r) {
  for (int w = 0; w < 2; ++w) {
    sbox(x[0][w], x[2][w], x[4][w], x[6][w], rc.even[r][w]);
    sbox(x[1][w], x[3][w], x[5][w], x[7][w], rc.odd[r][w]);
    mds(x[0][w], x[2][w], x[4][w], x[6][w], x[1][w], x[3][w], x[5][w], x[7][w]);
  }
  for (int plane = 1; plane < 8; plane += 2) {
    if constexpr (Step < 6) {
      x[plane][0] = swap_bits<(1u << Step)>(x[plane][0]);
      x[plane][1] = swap_bits<(1u << Step)>(x[plane][1]);
    } else {
      const uint64_t t = x[plane][0];
      x[plane][0] = x[plane][1];
      x[plane][1] = t;
    }
  }
}

void e8(uint64_t x[8][2]) {
  const SlicedConstants& rc = sliced_constants();
  for (int r = 0; r < ROUNDS; r += 7) {
    round<0>(x, rc, r);
    round<1>(x, rc, r + 1);
    round<2>(x, rc, r + 2);
    round<3>(x, rc, r + 3);
    round<4>(x, rc, r + 4);
    round<5>(x, rc, r + 5);
    round<6>(x, rc, r + 6);
  }
}

void f8(uint64_t x[8][2], const uint8_t block[64]) {
  uint64_t m[8];
  std::memcpy(m, block, 64);
  uint64_t* words = &x[0][0];
  for (int i = 0; i < 8; ++i) words[i] ^= m[i];
  e8(x);
  for (int i = 0; i < 8; ++i) words[8 + i] ^= m[i];
}

struct InitialValue {
  uint64_t x[8][2];
};

InitialValue make_initial_value() {
  InitialValue iv{};
  uint8_t h[128] = {0x01};  // hash length 256 as a 16-bit big-endian number
  std::memcpy(iv.x, h, sizeof(h));
  const uint8_t zero[64] = {};
  f8(iv.x, zero);
  return iv;
}

}  // namespace

void jh256(const uint8_t* data, size_t length, uint8_t out[32]) {
  static const InitialValue iv = make_initial_value();
  uint64_t x[8][2];
  std::memcpy(x, iv.x, sizeof(x));
  const uint64_t bits = static_cast<uint64_t>(length) * 8;
  for (; length >= 64; length -= 64, data += 64) f8(x, data);

  // At least 384 zero bits of padding: a partial block always takes a second
  // block for the length.
  uint8_t tail[128] = {};
  if (length != 0) std::memcpy(tail, data, length);
  tail[length] = 0x80;
  const size_t tail_size = length == 0 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  f8(x, tail);
  if (tail_size == 128) f8(x, tail + 64);
  std::memcpy(out, reinterpret_cast<const uint8_t*>(x) + 96, 32);
}

void final_hash_jh(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash) { jh256(state, KECCAK_STATE_SIZE, hash.data); }

}  // namespace crypto
