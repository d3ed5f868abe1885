// Skein-512-256 (version 1.3): Threefish-512 of 72 rounds in UBI chaining,
// plain hash with no key and no personalisation.
#include <cstring>

#include "crypto/final_hashes.h"
#include "crypto/hash.h"

namespace crypto {
namespace {

// Starts the ninth key word, which so stays nonzero even for the all-zero chain of the
// configuration block.
constexpr uint64_t KEY_SCHEDULE_PARITY = 0x1BD11BDAA9FC1A22ULL;
constexpr int ROUNDS = 72;

constexpr unsigned ROTATIONS[8][4] = {{46, 36, 19, 37}, {33, 27, 14, 42}, {17, 49, 36, 39}, {44, 9, 54, 56},
                                      {39, 30, 34, 24}, {13, 50, 10, 17}, {25, 29, 39, 43}, {8, 35, 56, 22}};
constexpr int PERMUTATION[8] = {2, 1, 4, 7, 6, 5, 0, 3};

// Types fill bits 56 to 61 of the second tweak word, just below the two flags: 63 << 56 ends at
// bit 61.
constexpr uint64_t TYPE_CONFIG = 4, TYPE_MESSAGE = 48, TYPE_OUTPUT = 63;
constexpr uint64_t FLAG_FIRST = 1ULL << 62, FLAG_FINAL = 1ULL << 63;

// n must lie in 1 to 63, as a shift by 64 is undefined; the table runs from 8 to 56.
inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are loaded as little-endian");

void threefish512(const uint64_t key[8], const uint64_t tweak[2], const uint64_t in[8], uint64_t out[8]) {
  uint64_t k[9], t[3] = {tweak[0], tweak[1], tweak[0] ^ tweak[1]};
  k[8] = KEY_SCHEDULE_PARITY;
  for (int i = 0; i < 8; ++i) {
    k[i] = key[i];
    k[8] ^= key[i];
  }
  uint64_t v[8];
  std::memcpy(v, in, sizeof(v));
  // Runs 19 times: before every fourth round and once after the last. At s = 18 the key and tweak
  // indices are back where s = 0 had them, so only the counter added to v[7] tells those two
  // subkeys apart.
  auto add_subkey = [&](int s) {
    for (int i = 0; i < 8; ++i) v[i] += k[(s + i) % 9];
    v[5] += t[s % 3];
    v[6] += t[(s + 1) % 3];
    v[7] += static_cast<uint64_t>(s);
  };
  for (int d = 0; d < ROUNDS; ++d) {
    if (d % 4 == 0) add_subkey(d / 4);
    uint64_t f[8];
    for (int j = 0; j < 4; ++j) {
      f[2 * j] = v[2 * j] + v[2 * j + 1];
      f[2 * j + 1] = rotl(v[2 * j + 1], ROTATIONS[d % 8][j]) ^ f[2 * j];
    }
    for (int i = 0; i < 8; ++i) v[i] = f[PERMUTATION[i]];
  }
  add_subkey(ROUNDS / 4);
  std::memcpy(out, v, sizeof(v));
}

// One UBI block: chain = E(chain, tweak, block) XOR block.
void ubi_block(uint64_t chain[8], const uint8_t block[64], uint64_t position, uint64_t flags) {
  uint64_t m[8], out[8];
  std::memcpy(m, block, 64);
  const uint64_t tweak[2] = {position, flags};
  threefish512(chain, tweak, m, out);
  for (int i = 0; i < 8; ++i) chain[i] = out[i] ^ m[i];
}

struct InitialValue {
  uint64_t chain[8];
};

// The configuration block: schema "SHA3", version 1, output length 256 bits.
InitialValue make_initial_value() {
  InitialValue iv{};
  uint8_t config[64] = {'S', 'H', 'A', '3', 1, 0, 0, 0};
  config[8] = 0x00;
  config[9] = 0x01;  // 256 as a little-endian 64-bit number
  // The position counts the 32 configuration bytes, not the zero padding after them.
  ubi_block(iv.chain, config, 32, FLAG_FIRST | FLAG_FINAL | TYPE_CONFIG << 56);
  return iv;
}

}  // namespace

void skein512_256(const uint8_t* data, size_t length, uint8_t out[32]) {
  static const InitialValue iv = make_initial_value();
  uint64_t chain[8];
  std::memcpy(chain, iv.chain, sizeof(chain));

  uint64_t position = 0, first = FLAG_FIRST;
  // Strictly greater, so that a full last block is left for the final flag. A 200-byte state takes
  // three blocks here, at positions 64, 128 and 192, then its last 8 bytes at position 200.
  for (; length > 64; length -= 64, data += 64, first = 0) {
    position += 64;
    ubi_block(chain, data, position, first | TYPE_MESSAGE << 56);
  }
  // Empty input still hashes one zero block, at position 0 with both flags set.
  uint8_t last[64] = {};
  if (length != 0) std::memcpy(last, data, length);
  position += length;
  ubi_block(chain, last, position, first | FLAG_FINAL | TYPE_MESSAGE << 56);

  uint8_t counter[64] = {};
  // The position is the counter's 8 bytes; one output block covers the 32 bytes wanted.
  ubi_block(chain, counter, 8, FLAG_FIRST | FLAG_FINAL | TYPE_OUTPUT << 56);
  std::memcpy(out, chain, 32);
}

void final_hash_skein(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash) {
  skein512_256(state, KECCAK_STATE_SIZE, hash.data);
}

}  // namespace crypto
