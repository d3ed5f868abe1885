/*
 * Encrypts or decrypts by XORing data with a ChaCha keystream made in 64-byte blocks. chacha
 * builds a 16-word state from constants, key, block counter and IV, has keystream_block scramble a
 * copy of it for each block, and then advances the counter. Turning a password into a key is a
 * separate step through the slow hash, whose result the caller passes to chacha.
 */
#include "crypto/chacha.h"

#include <cstring>

#include "crypto/hash.h"

namespace crypto {
namespace {

inline uint32_t load32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void store32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
  x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
  x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
}

// The rounds work on a copy because the untouched state is added back at the end, without which
// the rounds could be run backwards to the key.
void keystream_block(uint8_t out[64], const uint32_t state[16], size_t doubleRounds) {
  uint32_t x[16];
  std::memcpy(x, state, sizeof(x));
  for (size_t i = 0; i < doubleRounds; ++i) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) store32(out + 4 * i, x[i] + state[i]);
}

}  // namespace

void chacha(size_t doubleRounds, const void* data, size_t length, const ChachaKey& key, const ChachaIv& iv,
            void* out) {
  uint32_t state[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) state[4 + i] = load32(key.data + 4 * i);
  // The counter restarts at 0 on each call, so the same key and IV repeat the same keystream and
  // must not cover two different messages.
  state[12] = 0;
  state[13] = 0;
  state[14] = load32(iv.data);
  state[15] = load32(iv.data + 4);

  const auto* in = static_cast<const uint8_t*>(data);
  auto* dst = static_cast<uint8_t*>(out);
  uint8_t block[64];
  while (length > 0) {
    keystream_block(block, state, doubleRounds);
    // 100 bytes take 64 from the first block and 36 from the second; the unused keystream is
    // dropped.
    const size_t n = length < 64 ? length : 64;
    for (size_t i = 0; i < n; ++i) dst[i] = in[i] ^ block[i];
    in += n;
    dst += n;
    length -= n;
    // Words 12 and 13 form one 64-bit counter, so a wrap of the low word carries into the high
    // one.
    if (++state[12] == 0) ++state[13];
  }
}

ChachaKey generateChachaKey(const void* password, size_t length) {
  SlowHashContext context;
  Hash hash;
  cryptonight_full(context, password, length, hash);
  ChachaKey key;
  static_assert(sizeof(key.data) == sizeof(hash.data), "the key is the whole hash");
  std::memcpy(key.data, hash.data, sizeof(key.data));
  return key;
}

}  // namespace crypto
