// The slow hash's memory-hard middle on the processor's AES instructions.
// The loop is bound by the latency of two dependent scratchpad reads per
// round, so everything between them stays in registers: a in two general
// registers (it feeds the multiply and the address), b and c in vector ones.
#include <immintrin.h>

#include <cstring>

#include "crypto/aes_instructions.h"
#include "crypto/slow_hash_paths.h"

namespace crypto {
namespace slow_hash {
namespace {

constexpr size_t TEXT_OFFSET = 64;
constexpr size_t TEXT_BLOCKS = 8;

QOVA_AES_INLINE uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

QOVA_AES_INLINE void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

QOVA_AES_INLINE void encrypt10(__m128i (&x)[TEXT_BLOCKS], const __m128i (&k)[10]) {
  for (int r = 0; r < 10; ++r) {
    for (size_t i = 0; i < TEXT_BLOCKS; ++i) x[i] = _mm_aesenc_si128(x[i], k[r]);
  }
}

QOVA_AES_TARGET void fill_scratchpad(const uint8_t* state, uint8_t* scratchpad) {
  __m128i k[10];
  aes::expand_key_256_rounds<10>(state, k);
  __m128i x[TEXT_BLOCKS];
  for (size_t i = 0; i < TEXT_BLOCKS; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + TEXT_OFFSET + 16 * i));
  for (size_t offset = 0; offset < SCRATCHPAD_SIZE; offset += 16 * TEXT_BLOCKS) {
    encrypt10(x, k);
    for (size_t i = 0; i < TEXT_BLOCKS; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(scratchpad + offset + 16 * i), x[i]);
  }
}

QOVA_AES_TARGET void fold_scratchpad(uint8_t* state, const uint8_t* scratchpad) {
  __m128i k[10];
  aes::expand_key_256_rounds<10>(state + 32, k);
  __m128i x[TEXT_BLOCKS];
  for (size_t i = 0; i < TEXT_BLOCKS; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + TEXT_OFFSET + 16 * i));
  for (size_t offset = 0; offset < SCRATCHPAD_SIZE; offset += 16 * TEXT_BLOCKS) {
    for (size_t i = 0; i < TEXT_BLOCKS; ++i) {
      x[i] = _mm_xor_si128(x[i], _mm_load_si128(reinterpret_cast<const __m128i*>(scratchpad + offset + 16 * i)));
    }
    encrypt10(x, k);
  }
  for (size_t i = 0; i < TEXT_BLOCKS; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(state + TEXT_OFFSET + 16 * i), x[i]);
}

// The float mixing step: returns the block to encrypt and advances f.
QOVA_AES_INLINE __m128i float_mix(__m128i x, __m128& f) {
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0x807FFFFF));
  const __m128i exponent_of_two = _mm_set1_epi32(0x40000000);
  const __m128 scale = _mm_set1_ps(536870880.0f);
  const __m128 t = _mm_add_ps(_mm_cvtepi32_ps(x), f);
  const __m128 cube = _mm_mul_ps(_mm_mul_ps(t, t), t);
  const __m128 next_f =
      _mm_add_ps(f, _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_castps_si128(cube), keep), exponent_of_two)));
  const __m128 old_f_in_range = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(_mm_castps_si128(f), keep), exponent_of_two));
  const __m128i m = _mm_cvttps_epi32(_mm_mul_ps(old_f_in_range, scale));
  f = next_f;
  return _mm_xor_si128(x, m);
}

// The variant-1 tweak of block byte 11, which is byte 3 of the high word.
QOVA_AES_INLINE uint64_t tweak_high_word(uint64_t high) {
  const unsigned t = static_cast<unsigned>(high >> 24) & 0xff;
  const unsigned index = (((t >> 3) & 6) | (t & 1)) << 1;
  return high ^ (static_cast<uint64_t>((0x7531 >> index) & 3) << 28);
}

template <Variant V>
QOVA_AES_TARGET void main_loop(const uint8_t* state, uint8_t* scratchpad, uint64_t tweak, size_t rounds) {
  uint64_t a_low = load64(state) ^ load64(state + 32);
  uint64_t a_high = load64(state + 8) ^ load64(state + 40);
  __m128i b = _mm_set_epi64x(static_cast<long long>(load64(state + 24) ^ load64(state + 56)),
                             static_cast<long long>(load64(state + 16) ^ load64(state + 48)));
  __m128 f = _mm_setzero_ps();
  for (size_t round = 0; round < rounds; ++round) {
    uint8_t* pj = scratchpad + (a_low & ADDRESS_MASK);
    __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(pj));
    if constexpr (V == Variant::FloatHalf) x = float_mix(x, f);
    const __m128i c = _mm_aesenc_si128(x, _mm_set_epi64x(static_cast<long long>(a_high), static_cast<long long>(a_low)));
    const __m128i stored = _mm_xor_si128(c, b);
    if constexpr (V == Variant::TweakedHalf) {
      // Byte 11 is in the high word; changing it there avoids a byte store
      // right after a vector store to the same block.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(pj), stored);
      store64(pj + 8, tweak_high_word(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(stored, stored)))));
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(pj), stored);
    }

    const uint64_t c_low = static_cast<uint64_t>(_mm_cvtsi128_si64(c));
    uint8_t* pk = scratchpad + (c_low & ADDRESS_MASK);
    const uint64_t d_low = load64(pk), d_high = load64(pk + 8);
    const unsigned __int128 product = static_cast<unsigned __int128>(c_low) * d_low;
    a_low += static_cast<uint64_t>(product >> 64);
    a_high += static_cast<uint64_t>(product);
    // Keeps a in general registers: merged into one vector add, it would make
    // a trip through the stack on the critical path.
    __asm__("" : "+r"(a_low), "+r"(a_high));
    store64(pk, a_low);
    store64(pk + 8, V == Variant::TweakedHalf ? a_high ^ tweak : a_high);
    a_low ^= d_low;
    a_high ^= d_high;
    b = c;
  }
}

}  // namespace

void core_instructions(uint8_t* state, uint8_t* scratchpad, Variant variant, uint64_t tweak, size_t rounds) {
  fill_scratchpad(state, scratchpad);
  switch (variant) {
    case Variant::Full: main_loop<Variant::Full>(state, scratchpad, tweak, rounds); break;
    case Variant::TweakedHalf: main_loop<Variant::TweakedHalf>(state, scratchpad, tweak, rounds); break;
    case Variant::FloatHalf: main_loop<Variant::FloatHalf>(state, scratchpad, tweak, rounds); break;
  }
  fold_scratchpad(state, scratchpad);
}

}  // namespace slow_hash
}  // namespace crypto
