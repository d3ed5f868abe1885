// The AES-instruction backend. Every function here carries the target
// attribute instead of the whole file being built with -maes, so the library
// still runs on processors without AES; callers check has_aes_instructions().
#include <immintrin.h>

#include "crypto/aes.h"
#include "crypto/aes_instructions.h"

namespace crypto {
namespace aes {

QOVA_AES_TARGET void expand_key_instructions(const uint8_t key[KEY_SIZE], uint8_t round_keys[EXPANDED_KEY_SIZE]) {
  __m128i k[15];
  expand_key_256_rounds<15>(key, k);
  for (int i = 0; i < 15; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(round_keys + 16 * i), k[i]);
}

QOVA_AES_TARGET void round_instructions(const uint8_t in[BLOCK_SIZE], const uint8_t round_key[BLOCK_SIZE],
                                        uint8_t out[BLOCK_SIZE]) {
  const __m128i state = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(round_key));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenc_si128(state, key));
}

}  // namespace aes
}  // namespace crypto
