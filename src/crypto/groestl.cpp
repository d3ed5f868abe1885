// Groestl-256, the final (tweaked) SHA-3 candidate: 512-bit permutations P
// and Q of 10 rounds, table-driven (S-box and MixBytes folded into one table
// per row).
#include <cstring>

#include "crypto/aes.h"
#include "crypto/final_hashes.h"
#include "crypto/hash.h"

namespace crypto {
namespace {

// The state is eight 64-bit columns; byte r of a column (row r) is bits 8r..8r+7.
constexpr int ROUNDS = 10;

struct MixTables {
  uint64_t t[8][256];
};

// t[i][x]: the column that MixBytes makes of S(x) standing in row i.
MixTables make_mix_tables() {
  constexpr uint8_t circulant[8] = {2, 2, 3, 4, 5, 3, 5, 7};
  MixTables tables{};
  for (int x = 0; x < 256; ++x) {
    const uint8_t s = aes::ROUND_TABLES.sbox[x];
    for (int i = 0; i < 8; ++i) {
      uint64_t column = 0;
      for (int r = 0; r < 8; ++r) column |= static_cast<uint64_t>(aes::gf_mul(s, circulant[(i - r + 8) % 8])) << (8 * r);
      tables.t[i][x] = column;
    }
  }
  return tables;
}

const MixTables& mix_tables() {
  static const MixTables tables = make_mix_tables();
  return tables;
}

inline uint8_t byte_of(uint64_t column, int row) { return static_cast<uint8_t>(column >> (8 * row)); }

// Row i of P moves left by i columns; Q shifts by 1, 3, 5, 7, 0, 2, 4, 6.
template <bool IsQ>
void permute(uint64_t a[8]) {
  constexpr int shift_p[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  constexpr int shift_q[8] = {1, 3, 5, 7, 0, 2, 4, 6};
  const MixTables& mix = mix_tables();
  for (int round = 0; round < ROUNDS; ++round) {
    for (int j = 0; j < 8; ++j) {
      if (IsQ) {
        a[j] ^= ~(static_cast<uint64_t>(static_cast<uint8_t>((j << 4) ^ round)) << 56);
      } else {
        a[j] ^= static_cast<uint64_t>((j << 4) ^ round);
      }
    }
    uint64_t b[8];
    for (int j = 0; j < 8; ++j) {
      uint64_t column = 0;
      for (int i = 0; i < 8; ++i) {
        const int source = (j + (IsQ ? shift_q[i] : shift_p[i])) & 7;
        column ^= mix.t[i][byte_of(a[source], i)];
      }
      b[j] = column;
    }
    std::memcpy(a, b, sizeof(b));
  }
}

void load_columns(const uint8_t* bytes, uint64_t columns[8]) { std::memcpy(columns, bytes, 64); }

void compress(uint64_t h[8], const uint8_t block[64]) {
  uint64_t m[8], p[8];
  load_columns(block, m);
  for (int j = 0; j < 8; ++j) p[j] = h[j] ^ m[j];
  permute<false>(p);
  permute<true>(m);
  for (int j = 0; j < 8; ++j) h[j] ^= p[j] ^ m[j];
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "columns are loaded as little-endian words");

}  // namespace

void groestl256(const uint8_t* data, size_t length, uint8_t out[32]) {
  uint8_t iv[64] = {};
  iv[62] = 0x01;  // output length 256, big-endian in the last bytes
  uint64_t h[8];
  load_columns(iv, h);
  uint64_t blocks = 0;
  for (; length >= 64; length -= 64, data += 64, ++blocks) compress(h, data);

  uint8_t tail[128] = {};
  if (length != 0) std::memcpy(tail, data, length);
  tail[length] = 0x80;
  const size_t tail_size = length < 56 ? 64 : 128;
  blocks += tail_size / 64;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<uint8_t>(blocks >> (8 * i));
  compress(h, tail);
  if (tail_size == 128) compress(h, tail + 64);

  uint64_t x[8];
  std::memcpy(x, h, sizeof(x));
  permute<false>(x);
  for (int j = 0; j < 8; ++j) x[j] ^= h[j];
  std::memcpy(out, reinterpret_cast<const uint8_t*>(x) + 32, 32);
}

void final_hash_groestl(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash) {
  groestl256(state, KECCAK_STATE_SIZE, hash.data);
}

}  // namespace crypto
