// Keccak-f[1600], the Keccak sponge with the original pad10*1 padding, the
// fast hash and the tree hash.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "crypto/hash.h"

namespace crypto {
namespace {

// Runs the Keccak permutation on 25 64-bit lanes and builds a sponge on it, which in turn serves
// the fast hash and the tree hash. The sponge absorbs whole blocks, pads the rest into one last
// block and copies its output from the front of the state. The 136-byte rate has its own loop that
// keeps the lanes in locals between blocks; other rates go block by block through keccak_f1600.
// Both routes choose between a plain and a BMI1 build of the same inlined code by a flag set
// during static initialization. The tree hash folds its leaves to a power of two, then halves the
// level in place until one pair is left.
constexpr int KECCAK_ROUNDS = 24;

// Indexed by round number and XORed into lane 0 at the end of that round. A run of fewer rounds
// uses the first entries.
constexpr uint64_t ROUND_CONSTANTS[KECCAK_ROUNDS] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// n must be 1..63, since n = 0 would shift by 64, which is undefined. Lane 0 has rotation 0, so
// the round macros use it without calling rotl.
inline uint64_t rotl(uint64_t x, unsigned n) { return (x << n) | (x >> (64 - n)); }

// One round from lanes a* into lanes e* and back; the lanes stay in locals so
// the compiler keeps the state in registers across the whole permutation.
#define KECCAK_ROUND_A_TO_E(rc) \
  c0 = a0 ^ a5 ^ a10 ^ a15 ^ a20; \
  c1 = a1 ^ a6 ^ a11 ^ a16 ^ a21; \
  c2 = a2 ^ a7 ^ a12 ^ a17 ^ a22; \
  c3 = a3 ^ a8 ^ a13 ^ a18 ^ a23; \
  c4 = a4 ^ a9 ^ a14 ^ a19 ^ a24; \
  d0 = c4 ^ rotl(c1, 1); \
  d1 = c0 ^ rotl(c2, 1); \
  d2 = c1 ^ rotl(c3, 1); \
  d3 = c2 ^ rotl(c4, 1); \
  d4 = c3 ^ rotl(c0, 1); \
  b0 = a0 ^ d0; \
  b1 = rotl(a6 ^ d1, 44); \
  b2 = rotl(a12 ^ d2, 43); \
  b3 = rotl(a18 ^ d3, 21); \
  b4 = rotl(a24 ^ d4, 14); \
  e0 = b0 ^ (~b1 & b2); \
  e1 = b1 ^ (~b2 & b3); \
  e2 = b2 ^ (~b3 & b4); \
  e3 = b3 ^ (~b4 & b0); \
  e4 = b4 ^ (~b0 & b1); \
  b0 = rotl(a3 ^ d3, 28); \
  b1 = rotl(a9 ^ d4, 20); \
  b2 = rotl(a10 ^ d0, 3); \
  b3 = rotl(a16 ^ d1, 45); \
  b4 = rotl(a22 ^ d2, 61); \
  e5 = b0 ^ (~b1 & b2); \
  e6 = b1 ^ (~b2 & b3); \
  e7 = b2 ^ (~b3 & b4); \
  e8 = b3 ^ (~b4 & b0); \
  e9 = b4 ^ (~b0 & b1); \
  b0 = rotl(a1 ^ d1, 1); \
  b1 = rotl(a7 ^ d2, 6); \
  b2 = rotl(a13 ^ d3, 25); \
  b3 = rotl(a19 ^ d4, 8); \
  b4 = rotl(a20 ^ d0, 18); \
  e10 = b0 ^ (~b1 & b2); \
  e11 = b1 ^ (~b2 & b3); \
  e12 = b2 ^ (~b3 & b4); \
  e13 = b3 ^ (~b4 & b0); \
  e14 = b4 ^ (~b0 & b1); \
  b0 = rotl(a4 ^ d4, 27); \
  b1 = rotl(a5 ^ d0, 36); \
  b2 = rotl(a11 ^ d1, 10); \
  b3 = rotl(a17 ^ d2, 15); \
  b4 = rotl(a23 ^ d3, 56); \
  e15 = b0 ^ (~b1 & b2); \
  e16 = b1 ^ (~b2 & b3); \
  e17 = b2 ^ (~b3 & b4); \
  e18 = b3 ^ (~b4 & b0); \
  e19 = b4 ^ (~b0 & b1); \
  b0 = rotl(a2 ^ d2, 62); \
  b1 = rotl(a8 ^ d3, 55); \
  b2 = rotl(a14 ^ d4, 39); \
  b3 = rotl(a15 ^ d0, 41); \
  b4 = rotl(a21 ^ d1, 2); \
  e20 = b0 ^ (~b1 & b2); \
  e21 = b1 ^ (~b2 & b3); \
  e22 = b2 ^ (~b3 & b4); \
  e23 = b3 ^ (~b4 & b0); \
  e24 = b4 ^ (~b0 & b1); \
  e0 ^= (rc);

// The same round with the a and e lanes exchanged, so a pair of rounds ends where it began without
// copying 25 lanes. Any change to a rotation or lane index must be made in both macros, or odd and
// even rounds will differ.
#define KECCAK_ROUND_E_TO_A(rc) \
  c0 = e0 ^ e5 ^ e10 ^ e15 ^ e20; \
  c1 = e1 ^ e6 ^ e11 ^ e16 ^ e21; \
  c2 = e2 ^ e7 ^ e12 ^ e17 ^ e22; \
  c3 = e3 ^ e8 ^ e13 ^ e18 ^ e23; \
  c4 = e4 ^ e9 ^ e14 ^ e19 ^ e24; \
  d0 = c4 ^ rotl(c1, 1); \
  d1 = c0 ^ rotl(c2, 1); \
  d2 = c1 ^ rotl(c3, 1); \
  d3 = c2 ^ rotl(c4, 1); \
  d4 = c3 ^ rotl(c0, 1); \
  b0 = e0 ^ d0; \
  b1 = rotl(e6 ^ d1, 44); \
  b2 = rotl(e12 ^ d2, 43); \
  b3 = rotl(e18 ^ d3, 21); \
  b4 = rotl(e24 ^ d4, 14); \
  a0 = b0 ^ (~b1 & b2); \
  a1 = b1 ^ (~b2 & b3); \
  a2 = b2 ^ (~b3 & b4); \
  a3 = b3 ^ (~b4 & b0); \
  a4 = b4 ^ (~b0 & b1); \
  b0 = rotl(e3 ^ d3, 28); \
  b1 = rotl(e9 ^ d4, 20); \
  b2 = rotl(e10 ^ d0, 3); \
  b3 = rotl(e16 ^ d1, 45); \
  b4 = rotl(e22 ^ d2, 61); \
  a5 = b0 ^ (~b1 & b2); \
  a6 = b1 ^ (~b2 & b3); \
  a7 = b2 ^ (~b3 & b4); \
  a8 = b3 ^ (~b4 & b0); \
  a9 = b4 ^ (~b0 & b1); \
  b0 = rotl(e1 ^ d1, 1); \
  b1 = rotl(e7 ^ d2, 6); \
  b2 = rotl(e13 ^ d3, 25); \
  b3 = rotl(e19 ^ d4, 8); \
  b4 = rotl(e20 ^ d0, 18); \
  a10 = b0 ^ (~b1 & b2); \
  a11 = b1 ^ (~b2 & b3); \
  a12 = b2 ^ (~b3 & b4); \
  a13 = b3 ^ (~b4 & b0); \
  a14 = b4 ^ (~b0 & b1); \
  b0 = rotl(e4 ^ d4, 27); \
  b1 = rotl(e5 ^ d0, 36); \
  b2 = rotl(e11 ^ d1, 10); \
  b3 = rotl(e17 ^ d2, 15); \
  b4 = rotl(e23 ^ d3, 56); \
  a15 = b0 ^ (~b1 & b2); \
  a16 = b1 ^ (~b2 & b3); \
  a17 = b2 ^ (~b3 & b4); \
  a18 = b3 ^ (~b4 & b0); \
  a19 = b4 ^ (~b0 & b1); \
  b0 = rotl(e2 ^ d2, 62); \
  b1 = rotl(e8 ^ d3, 55); \
  b2 = rotl(e14 ^ d4, 39); \
  b3 = rotl(e15 ^ d0, 41); \
  b4 = rotl(e21 ^ d1, 2); \
  a20 = b0 ^ (~b1 & b2); \
  a21 = b1 ^ (~b2 & b3); \
  a22 = b2 ^ (~b3 & b4); \
  a23 = b3 ^ (~b4 & b0); \
  a24 = b4 ^ (~b0 & b1); \
  a0 ^= (rc);

// The state is only ever used as little-endian bytes; this build is for
// little-endian targets, where lanes and bytes share one layout.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian target required");

// rate must be a multiple of 8, as a trailing partial lane would be skipped. The lanes from rate /
// 8 on stay untouched: they are the sponge's capacity.
void absorb_block(uint64_t state[25], const uint8_t* block, size_t rate) {
  for (size_t i = 0; i < rate / 8; ++i) {
    uint64_t lane;
    std::memcpy(&lane, block + 8 * i, 8);
    state[i] ^= lane;
  }
}

// A multiple of 4 makes the rate 200 - 2 * mdlen a multiple of 8, hence whole lanes. The bounds
// keep the rate between 144 bytes (mdlen 28), the size of the sponge's padding buffer, and 8 bytes
// (mdlen 96), a single lane.
bool valid_output_length(int mdlen) {
  return mdlen == static_cast<int>(KECCAK_STATE_SIZE) || (mdlen >= 28 && mdlen <= 96 && mdlen % 4 == 0);
}

// Both inputs are copied before hashing, so out may be left or right itself. merkle_root relies on
// this when it overwrites scratch[0] with the hash of scratch[0] and scratch[1].
void hash_pair(const Hash& left, const Hash& right, Hash& out) {
  uint8_t pair[64];
  std::memcpy(pair, left.data, 32);
  std::memcpy(pair + 32, right.data, 32);
  fast_hash(pair, sizeof(pair), out);
}

// Forced inline so that each wrapper below compiles its own copy for its own instruction set.
// rounds must not exceed 24, the length of the constant table; keccak_f1600 clamps it first.
__attribute__((always_inline)) inline void permute(uint64_t state[25], int rounds) {
  uint64_t a0 = state[0], a1 = state[1], a2 = state[2], a3 = state[3], a4 = state[4];
  uint64_t a5 = state[5], a6 = state[6], a7 = state[7], a8 = state[8], a9 = state[9];
  uint64_t a10 = state[10], a11 = state[11], a12 = state[12], a13 = state[13], a14 = state[14];
  uint64_t a15 = state[15], a16 = state[16], a17 = state[17], a18 = state[18], a19 = state[19];
  uint64_t a20 = state[20], a21 = state[21], a22 = state[22], a23 = state[23], a24 = state[24];
  uint64_t e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17, e18,
      e19, e20, e21, e22, e23, e24;
  uint64_t b0, b1, b2, b3, b4, c0, c1, c2, c3, c4, d0, d1, d2, d3, d4;
  int round = 0;
  // Two rounds per pass, leaving the state in the a lanes. With rounds = 5 this runs rounds 0..3
  // and leaves round 4 to the branch below.
  for (; round + 1 < rounds; round += 2) {
    KECCAK_ROUND_A_TO_E(ROUND_CONSTANTS[round]);
    KECCAK_ROUND_E_TO_A(ROUND_CONSTANTS[round + 1]);
  }
  // An odd count ends in the e lanes, which must be copied back because the state is written from
  // the a lanes.
  if (round < rounds) {
    KECCAK_ROUND_A_TO_E(ROUND_CONSTANTS[round]);
    a0 = e0; a1 = e1; a2 = e2; a3 = e3; a4 = e4; a5 = e5; a6 = e6; a7 = e7; a8 = e8; a9 = e9;
    a10 = e10; a11 = e11; a12 = e12; a13 = e13; a14 = e14; a15 = e15; a16 = e16; a17 = e17;
    a18 = e18; a19 = e19; a20 = e20; a21 = e21; a22 = e22; a23 = e23; a24 = e24;
  }
  state[0] = a0; state[1] = a1; state[2] = a2; state[3] = a3; state[4] = a4;
  state[5] = a5; state[6] = a6; state[7] = a7; state[8] = a8; state[9] = a9;
  state[10] = a10; state[11] = a11; state[12] = a12; state[13] = a13; state[14] = a14;
  state[15] = a15; state[16] = a16; state[17] = a17; state[18] = a18; state[19] = a19;
  state[20] = a20; state[21] = a21; state[22] = a22; state[23] = a23; state[24] = a24;
}

// Goes through memcpy because message bytes may sit at any alignment.
inline uint64_t load_lane(const uint8_t* p) {
  uint64_t lane;
  std::memcpy(&lane, p, 8);
  return lane;
}

// Absorbs count blocks at the rate of Keccak-256 (136 bytes, 17 lanes) with
// the state held in registers from the first block to the last.
__attribute__((always_inline)) inline void absorb_136(uint64_t state[25], const uint8_t* in, size_t count) {
  uint64_t a0 = state[0], a1 = state[1], a2 = state[2], a3 = state[3], a4 = state[4];
  uint64_t a5 = state[5], a6 = state[6], a7 = state[7], a8 = state[8], a9 = state[9];
  uint64_t a10 = state[10], a11 = state[11], a12 = state[12], a13 = state[13], a14 = state[14];
  uint64_t a15 = state[15], a16 = state[16], a17 = state[17], a18 = state[18], a19 = state[19];
  uint64_t a20 = state[20], a21 = state[21], a22 = state[22], a23 = state[23], a24 = state[24];
  uint64_t e0, e1, e2, e3, e4, e5, e6, e7, e8, e9, e10, e11, e12, e13, e14, e15, e16, e17, e18,
      e19, e20, e21, e22, e23, e24;
  uint64_t b0, b1, b2, b3, b4, c0, c1, c2, c3, c4, d0, d1, d2, d3, d4;
  for (; count != 0; --count, in += 136) {
    // XORs 17 lanes, 136 bytes; a17..a24 are the capacity and take no message bytes.
    a0 ^= load_lane(in); a1 ^= load_lane(in + 8); a2 ^= load_lane(in + 16); a3 ^= load_lane(in + 24);
    a4 ^= load_lane(in + 32); a5 ^= load_lane(in + 40); a6 ^= load_lane(in + 48); a7 ^= load_lane(in + 56);
    a8 ^= load_lane(in + 64); a9 ^= load_lane(in + 72); a10 ^= load_lane(in + 80); a11 ^= load_lane(in + 88);
    a12 ^= load_lane(in + 96); a13 ^= load_lane(in + 104); a14 ^= load_lane(in + 112);
    a15 ^= load_lane(in + 120); a16 ^= load_lane(in + 128);
    // Needs an even KECCAK_ROUNDS: each pass brings the state back to the a lanes, where the next
    // block is XORed in.
    for (int round = 0; round < KECCAK_ROUNDS; round += 2) {
      KECCAK_ROUND_A_TO_E(ROUND_CONSTANTS[round]);
      KECCAK_ROUND_E_TO_A(ROUND_CONSTANTS[round + 1]);
    }
  }
  state[0] = a0; state[1] = a1; state[2] = a2; state[3] = a3; state[4] = a4;
  state[5] = a5; state[6] = a6; state[7] = a7; state[8] = a8; state[9] = a9;
  state[10] = a10; state[11] = a11; state[12] = a12; state[13] = a13; state[14] = a14;
  state[15] = a15; state[16] = a16; state[17] = a17; state[18] = a18; state[19] = a19;
  state[20] = a20; state[21] = a21; state[22] = a22; state[23] = a23; state[24] = a24;
}
#undef KECCAK_ROUND_A_TO_E
#undef KECCAK_ROUND_E_TO_A

void permute_plain(uint64_t state[25], int rounds) { permute(state, rounds); }
void absorb_136_plain(uint64_t state[25], const uint8_t* in, size_t count) { absorb_136(state, in, count); }

// With BMI1 the chi step's and-not is one instruction; about a sixth faster.
__attribute__((target("bmi"))) void permute_bmi(uint64_t state[25], int rounds) { permute(state, rounds); }
// Call this and permute_bmi only when HAS_BMI is true; a processor without BMI1 may not execute
// their instructions correctly.
__attribute__((target("bmi"))) void absorb_136_bmi(uint64_t state[25], const uint8_t* in, size_t count) {
  absorb_136(state, in, count);
}

bool detect_bmi() {
  // The detection runs from a static initializer, so the processor data is initialized explicitly
  // before it is queried.
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi");
}

// Set before main; a hash run by an earlier static initializer sees false and
// takes the plain form, which gives the same result.
const bool HAS_BMI = detect_bmi();

// The sponge over a size_t length; keccak() narrows its contract to int.
void sponge(const uint8_t* in, size_t inlen, uint8_t* md, size_t mdlen) {
  // An mdlen of 200 would make the formula negative, so the full-state output takes the rate of a
  // 32-byte digest: 200 - 2 * 32 = 136.
  const size_t rate = mdlen == KECCAK_STATE_SIZE ? 136 : KECCAK_STATE_SIZE - 2 * mdlen;
  uint64_t state[25] = {};
  const auto absorb = [&](const uint8_t* blocks, size_t count) {
    if (rate == 136) {
      HAS_BMI ? absorb_136_bmi(state, blocks, count) : absorb_136_plain(state, blocks, count);
      return;
    }
    for (; count != 0; --count, blocks += rate) {
      absorb_block(state, blocks, rate);
      keccak_f1600(state, KECCAK_ROUNDS);
    }
  };
  // The remainder is below the rate, so the last block has room for at least one padding byte. An
  // input that is an exact multiple of the rate, or empty, gets a block of padding alone.
  absorb(in, inlen / rate);
  in += inlen / rate * rate;
  inlen %= rate;

  uint8_t last[144];
  // Skipped for an empty remainder, so a null pointer with length 0 never reaches memcpy.
  if (inlen != 0) std::memcpy(last, in, inlen);
  last[inlen] = 0x01;
  std::memset(last + inlen + 1, 0, rate - inlen - 1);
  // OR rather than assignment, because both padding marks can fall in one byte. At rate 136 with
  // 135 bytes left, last[135] is already 0x01 and becomes 0x81; the memset before it then has
  // length 0.
  last[rate - 1] |= 0x80;
  absorb(last, 1);
  // One copy is enough, as no accepted mdlen exceeds the 200-byte state.
  std::memcpy(md, state, mdlen);
}


}  // namespace

void keccak_f1600(uint64_t state[25], int rounds) {
  if (rounds < 1) return;
  if (rounds > KECCAK_ROUNDS) rounds = KECCAK_ROUNDS;
  if (HAS_BMI) {
    permute_bmi(state, rounds);
  } else {
    permute_plain(state, rounds);
  }
}

void hash_permutation(uint8_t state[KECCAK_STATE_SIZE]) {
  // The aligned local copy lets the permutation work on 64-bit lanes whatever the alignment of the
  // byte state.
  uint64_t lanes[25];
  std::memcpy(lanes, state, sizeof(lanes));
  keccak_f1600(lanes, KECCAK_ROUNDS);
  std::memcpy(state, lanes, sizeof(lanes));
}

int keccak(const uint8_t* in, int inlen, uint8_t* md, int mdlen) {
  // Must come before the cast to size_t, which would turn a negative length into a huge one.
  if (inlen < 0) throw std::invalid_argument("keccak: negative input length");
  if (!valid_output_length(mdlen)) throw std::invalid_argument("keccak: unsupported output length");
  sponge(in, static_cast<size_t>(inlen), md, static_cast<size_t>(mdlen));
  return 0;
}

void keccak1600(const uint8_t* in, int inlen, uint8_t* md) { keccak(in, inlen, md, KECCAK_STATE_SIZE); }

void fast_hash(const void* data, size_t length, Hash& hash) {
  // Through a local state, so the output may overlap the input.
  uint8_t state[KECCAK_STATE_SIZE];
  // Asking for 200 bytes selects rate 136, so the first 32 bytes are the same as with mdlen 32.
  sponge(static_cast<const uint8_t*>(data), length, state, KECCAK_STATE_SIZE);
  std::memcpy(hash.data, state, sizeof(hash.data));
}

void merkle_root(const Hash* hashes, uint64_t count, Hash& root) {
  if (count == 0) throw std::invalid_argument("merkle_root: no hashes");
  if (count == 1) {
    root = hashes[0];
    return;
  }
  if (count == 2) {
    hash_pair(hashes[0], hashes[1], root);
    return;
  }
  // Finds the largest power of two strictly below count: the shifts fill every bit under the top
  // one, and the mask then keeps the top bit alone. For count = 5, 4 becomes 7 and then 4; for
  // count = 8, 7 stays 7 and becomes 4.
  uint64_t cnt = count - 1;
  for (unsigned shift = 1; shift < 64; shift <<= 1) cnt |= cnt >> shift;
  cnt &= ~(cnt >> 1);

  // The stack buffer serves up to 128 hashes, since count = 128 gives cnt = 64; from 129 on cnt is
  // at least 128 and the vector is used.
  Hash small[64];
  std::vector<Hash> large;
  Hash* scratch = small;
  if (cnt > 64) {
    large.resize(cnt);
    scratch = large.data();
  }
  // Leading hashes go up unchanged and the rest are paired, so that exactly cnt nodes result. With
  // count = 5 and cnt = 4, three are copied and hashes 3 and 4 are combined into scratch[3]. When
  // count is a power of two, nothing is copied.
  const uint64_t copied = 2 * cnt - count;
  std::memcpy(scratch, hashes, copied * sizeof(Hash));
  for (uint64_t j = copied, i = copied; j < cnt; ++j, i += 2) hash_pair(hashes[i], hashes[i + 1], scratch[j]);
  while (cnt > 2) {
    cnt >>= 1;
    // Halving in place works in ascending order: node j is written after its inputs 2j and 2j + 1
    // are read, and later pairs lie above it.
    for (uint64_t j = 0; j < cnt; ++j) hash_pair(scratch[2 * j], scratch[2 * j + 1], scratch[j]);
  }
  hash_pair(scratch[0], scratch[1], root);
}

}  // namespace crypto
