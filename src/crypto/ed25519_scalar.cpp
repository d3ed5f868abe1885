// Scalars modulo l over 64-bit limbs. Reduction is Barrett's with two
// conditional subtractions done by masks, so every operation runs in constant
// time (the signing scalars are secret).
#include <cstring>

#include "crypto/ed25519.h"

namespace crypto {
namespace {

using u128 = unsigned __int128;

// Works on scalars as little-endian 64-bit limbs and writes arithmetic results back as 32 bytes
// below l. Sums, products and 64-byte inputs become an eight-limb number for reduce512, which
// estimates the quotient with MU and then corrects the remainder; 32-byte values are zero-extended
// onto the same path. Subtraction needs operands already below l, so its callers reduce both sides
// first. Inputs are loaded before the result is stored, so an output may share a buffer with an
// input.
constexpr uint64_t L[5] = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL, 0};
// floor(2^512 / l)
constexpr uint64_t MU[5] = {0xed9ce5a30a2c131bULL, 0x2106215d086329a7ULL, 0xffffffffffffffebULL,
                            0xffffffffffffffffULL, 0x000000000000000fULL};

void load_limbs(uint64_t* out, const uint8_t* s, int count) {
  for (int i = 0; i < count; ++i) std::memcpy(&out[i], s + 8 * i, 8);
}

void store_limbs(uint8_t* s, const uint64_t* in, int count) {
  for (int i = 0; i < count; ++i) std::memcpy(s + 8 * i, &in[i], 8);
}

// r = r - l when r >= l, over five limbs.
void conditional_subtract_l(uint64_t r[5]) {
  uint64_t t[5];
  uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    // A negative difference wraps in 128 bits and sets the low bit of the upper half. At limb 2,
    // where L is 0, r[2] = 0 with borrow 1 gives 2^128 - 1: t[2] is all ones and the borrow
    // continues.
    u128 d = (u128)r[i] - L[i] - borrow;
    t[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  const uint64_t keep = 0 - borrow;  // all ones when r < l
  for (int i = 0; i < 5; ++i) r[i] = (r[i] & keep) | (t[i] & ~keep);
}

// out = x mod l for a 512-bit x.
void reduce512(uint64_t out[4], const uint64_t x[8]) {
  // q3 = floor(floor(x / 2^192) * MU / 2^320) is within 2 below floor(x / l).
  const uint64_t* q1 = x + 3;
  uint64_t q2[10] = {0};
  for (int i = 0; i < 5; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 5; ++j) {
      u128 t = (u128)q1[i] * MU[j] + q2[i + j] + carry;
      q2[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    q2[i + 5] = carry;
  }
  const uint64_t* q3 = q2 + 5;
  // r2 = q3 * l mod 2^320
  uint64_t r2[5] = {0};
  for (int i = 0; i < 5; ++i) {
    uint64_t carry = 0;
    // Products with i + j >= 5 are multiples of 2^320 and are dropped. The true remainder is below
    // 3l, so five limbs recover it exactly.
    for (int j = 0; i + j < 5; ++j) {
      u128 t = (u128)q3[i] * L[j] + r2[i + j] + carry;
      r2[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
  }
  uint64_t r[5];
  uint64_t borrow = 0;
  for (int i = 0; i < 5; ++i) {
    u128 d = (u128)x[i] - r2[i] - borrow;
    r[i] = static_cast<uint64_t>(d);
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  conditional_subtract_l(r);
  // The quotient may be 2 too small, leaving up to two extra l; a subtraction that isn't needed
  // leaves r unchanged.
  conditional_subtract_l(r);
  std::memcpy(out, r, 32);
}

void reduce256(uint64_t out[4], const uint8_t s[32]) {
  uint64_t x[8] = {0};
  load_limbs(x, s, 4);
  reduce512(out, x);
}

// (a - b) mod l for a, b below l.
void sub_reduced(uint64_t out[4], const uint64_t a[4], const uint64_t b[4]) {
  uint64_t borrow = 0;
  uint64_t d[4];
  for (int i = 0; i < 4; ++i) {
    u128 t = (u128)a[i] - b[i] - borrow;
    d[i] = static_cast<uint64_t>(t);
    borrow = static_cast<uint64_t>(t >> 64) & 1;
  }
  // When a < b, d has wrapped by 2^256; adding l wraps it back, and the final carry is dropped.
  // For a = 0, b = 1 the result is l - 1.
  const uint64_t mask = 0 - borrow;
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 t = (u128)d[i] + (L[i] & mask) + carry;
    out[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
}

}  // namespace

void scalar_reduce64(uint8_t s[64]) {
  uint64_t x[8], r[4];
  load_limbs(x, s, 8);
  reduce512(r, x);
  // Bytes 32..63 of s keep their old contents.
  store_limbs(s, r, 4);
}

void scalar_reduce32(uint8_t s[32]) {
  uint64_t r[4];
  reduce256(r, s);
  store_limbs(s, r, 4);
}

void scalar_add(uint8_t s[32], const uint8_t a[32], const uint8_t b[32]) {
  uint64_t x[8] = {0}, av[4], bv[4], r[4];
  load_limbs(av, a, 4);
  load_limbs(bv, b, 4);
  uint64_t carry = 0;
  for (int i = 0; i < 4; ++i) {
    u128 t = (u128)av[i] + bv[i] + carry;
    x[i] = static_cast<uint64_t>(t);
    carry = static_cast<uint64_t>(t >> 64);
  }
  // The sum can need 257 bits, so the last carry becomes a fifth limb.
  x[4] = carry;
  reduce512(r, x);
  store_limbs(s, r, 4);
}

void scalar_sub(uint8_t s[32], const uint8_t a[32], const uint8_t b[32]) {
  uint64_t ra[4], rb[4], r[4];
  reduce256(ra, a);
  reduce256(rb, b);
  sub_reduced(r, ra, rb);
  store_limbs(s, r, 4);
}

void scalar_mul_sub(uint8_t s[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]) {
  uint64_t av[4], bv[4], prod[8] = {0}, ab[4], rc[4], r[4];
  load_limbs(av, a, 4);
  load_limbs(bv, b, 4);
  for (int i = 0; i < 4; ++i) {
    uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      // The largest value is (2^64 - 1)^2 + 2(2^64 - 1) = 2^128 - 1, so t can't overflow.
      u128 t = (u128)av[i] * bv[j] + prod[i + j] + carry;
      prod[i + j] = static_cast<uint64_t>(t);
      carry = static_cast<uint64_t>(t >> 64);
    }
    prod[i + 4] = carry;
  }
  reduce512(ab, prod);
  reduce256(rc, c);
  // The result is c - a * b mod l.
  sub_reduced(r, rc, ab);
  store_limbs(s, r, 4);
}

int scalar_check(const uint8_t s[32]) {
  uint64_t v[4];
  load_limbs(v, s, 4);
  uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    u128 d = (u128)v[i] - L[i] - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
  }
  return static_cast<int>(borrow ^ 1);  // no borrow: s >= l
}

int scalar_is_nonzero(const uint8_t s[32]) {
  uint8_t acc = 0;
  for (int i = 0; i < 32; ++i) acc |= s[i];
  // Zero gives 0xff >> 8 = 0; 1..255 gives 1, without a branch.
  return (acc + 0xff) >> 8;
}

void scalar_zero(uint8_t s[32]) { std::memset(s, 0, 32); }

}  // namespace crypto
