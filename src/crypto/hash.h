// The system's hashes: the Keccak sponge (Keccak-256 with the original Keccak
// padding, not SHA3-256), the fast hash that gives every 32-byte identifier,
// the transaction tree hash, and the CryptoNight slow hash of the proof of work.
//
// Everything here is pure and re-entrant except the slow hash, which works in
// a caller-owned SlowHashContext (one hash at a time per context). Nothing
// allocates on the heap except the context itself and the tree hash's scratch
// for very large trees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/types.h"

namespace crypto {

// Size of the Keccak-f[1600] state in bytes.
constexpr size_t KECCAK_STATE_SIZE = 200;

// The Keccak sponge: absorbs inlen bytes and writes the first mdlen bytes of
// the state after the final permutation; returns 0. mdlen is 200 (the whole
// state) or a multiple of 4 from 28 to 96 (rate 200 - 2 * mdlen). Throws
// std::invalid_argument on a negative inlen or any other mdlen.
int keccak(const uint8_t* in, int inlen, uint8_t* md, int mdlen);

// keccak() with mdlen 200: the whole final state.
void keccak1600(const uint8_t* in, int inlen, uint8_t* md);

// Applies rounds 0..rounds-1 of Keccak-f[1600] in place; rounds < 1 does
// nothing, rounds > 24 is clamped to 24. Lane i is bytes 8i..8i+7 of the
// state, little-endian.
void keccak_f1600(uint64_t state[25], int rounds);

// Keccak-f[1600] (24 rounds) over a 200-byte state viewed as bytes; the
// state needs no alignment.
void hash_permutation(uint8_t state[KECCAK_STATE_SIZE]);

// Keccak-256 of the data. Any length is accepted.
void fast_hash(const void* data, size_t length, Hash& hash);

inline Hash fast_hash(const void* data, size_t length) {
  Hash hash;
  fast_hash(data, length, hash);
  return hash;
}

// The tree hash of count contiguous hashes (count >= 1; count 0 throws
// std::invalid_argument). A single hash is its own root.
void merkle_root(const Hash* hashes, uint64_t count, Hash& root);

// Reusable work memory of the slow hash: a 2 MiB scratchpad and a 4096-byte
// state area, both 4096-aligned, allocated once at construction (std::bad_alloc
// when that fails; no object exists then). One hash at a time per context;
// threads that hash concurrently need one context each.
class SlowHashContext {
 public:
  static constexpr size_t SCRATCHPAD_SIZE = 2 * 1024 * 1024;
  static constexpr size_t STATE_AREA_SIZE = 4096;

  SlowHashContext();
  ~SlowHashContext();
  SlowHashContext(const SlowHashContext&) = delete;
  SlowHashContext& operator=(const SlowHashContext&) = delete;

  uint8_t* scratchpad() { return m_scratchpad; }
  uint8_t* state() { return m_state; }

 private:
  uint8_t* m_scratchpad;
  uint8_t* m_state;
};

// CryptoNight of the first (length mod 256) bytes of the data: the initial
// Keccak sees only the low 8 bits of the length, by protocol. Password-derived
// wallet keys rely on this, so it must not be "fixed".
//
// cryptonight_full: 524288 rounds (block major version 1).
// cryptonight_tweaked_half: 262144 rounds with the variant-1 tweak (major
//   version 2). The tweak reads input bytes 35..42 of the whole input, so an
//   input shorter than CRYPTONIGHT_TWEAKED_MIN_LENGTH bytes has no hash: the
//   output is then 32 zero bytes, which the caller must treat as a refusal.
// cryptonight_float_half: 262144 rounds with a single-precision float mixing
//   step (major version 3 and above).
//
// Each call uses the processor's AES instructions when it has them and
// table AES otherwise; both give the same hash.
constexpr size_t CRYPTONIGHT_TWEAKED_MIN_LENGTH = 43;

void cryptonight_full(SlowHashContext& context, const void* data, size_t length, Hash& hash);
void cryptonight_tweaked_half(SlowHashContext& context, const void* data, size_t length, Hash& hash);
void cryptonight_float_half(SlowHashContext& context, const void* data, size_t length, Hash& hash);

// The four final hashes of the slow hash, each over a 200-byte Keccak state;
// state byte 0 AND 3 picks one of them (0 BLAKE-256, 1 Groestl-256,
// 2 JH-256, 3 Skein-512-256).
void final_hash_blake(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash);
void final_hash_groestl(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash);
void final_hash_jh(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash);
void final_hash_skein(const uint8_t state[KECCAK_STATE_SIZE], Hash& hash);

}  // namespace crypto
