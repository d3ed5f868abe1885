// Inline AES-instruction helpers shared by the AES backend and the slow hash.
// Include only from files whose callers check aes::has_aes_instructions().
#pragma once

#include <immintrin.h>

#include <cstdint>

#define QOVA_AES_TARGET __attribute__((target("aes,sse2")))
#define QOVA_AES_INLINE __attribute__((target("aes,sse2"), always_inline)) inline

namespace crypto {
namespace aes {

// The prefix XOR of the four words of a key half, folded with the assist word.
QOVA_AES_INLINE __m128i key_step(__m128i previous, __m128i assist) {
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  previous = _mm_xor_si128(previous, _mm_slli_si128(previous, 4));
  return _mm_xor_si128(previous, assist);
}

template <int Rcon>
QOVA_AES_INLINE void key_pair(__m128i& even, __m128i& odd, bool with_odd) {
  even = key_step(even, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(odd, Rcon), 0xff));
  if (with_odd) odd = key_step(odd, _mm_shuffle_epi32(_mm_aeskeygenassist_si128(even, 0), 0xaa));
}

// The first Count round keys of the AES-256 schedule (Count <= 15).
template <int Count>
QOVA_AES_INLINE void expand_key_256_rounds(const uint8_t key[32], __m128i* k) {
  static_assert(Count >= 2 && Count <= 15, "AES-256 has 15 round keys");
  __m128i even = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  __m128i odd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  k[0] = even;
  k[1] = odd;
#define QOVA_KEY_PAIR(n, rcon)                    \
  if (Count > 2 * (n)) {                          \
    key_pair<rcon>(even, odd, Count > 2 * (n) + 1); \
    k[2 * (n)] = even;                            \
    if (Count > 2 * (n) + 1) k[2 * (n) + 1] = odd; \
  }
  QOVA_KEY_PAIR(1, 0x01)
  QOVA_KEY_PAIR(2, 0x02)
  QOVA_KEY_PAIR(3, 0x04)
  QOVA_KEY_PAIR(4, 0x08)
  QOVA_KEY_PAIR(5, 0x10)
  QOVA_KEY_PAIR(6, 0x20)
  QOVA_KEY_PAIR(7, 0x40)
#undef QOVA_KEY_PAIR
}

}  // namespace aes
}  // namespace crypto
