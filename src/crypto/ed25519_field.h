// Arithmetic in GF(2^255 - 19) over five 51-bit limbs.
//
// Limbs are kept loosely reduced: every multiplication, squaring, subtraction
// and negation returns limbs below 2^52, so up to three such values may be
// added before the next multiplication (which accepts limbs below 2^54).
// Equality, sign and zero tests go through the canonical encoding. Every
// function here runs in constant time.
#pragma once

#include <cstdint>
#include <cstring>

namespace crypto {

struct FieldElement {
  uint64_t v[5];
};

namespace field_detail {

constexpr uint64_t MASK51 = (uint64_t(1) << 51) - 1;
using u128 = unsigned __int128;

inline uint64_t load64(const uint8_t* s) {
  uint64_t x;
  std::memcpy(&x, s, 8);
  return x;  // the tree builds for little-endian machines only
}

inline void store64(uint8_t* s, uint64_t x) { std::memcpy(s, &x, 8); }

}  // namespace field_detail

inline void field_zero(FieldElement& h) { h = FieldElement{{0, 0, 0, 0, 0}}; }
inline void field_one(FieldElement& h) { h = FieldElement{{1, 0, 0, 0, 0}}; }

inline void field_add(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// One carry pass: limbs below 2^51 plus a small excess in limb 0.
inline void field_carry(FieldElement& h) {
  using namespace field_detail;
  uint64_t c;
  c = h.v[0] >> 51; h.v[0] &= MASK51; h.v[1] += c;
  c = h.v[1] >> 51; h.v[1] &= MASK51; h.v[2] += c;
  c = h.v[2] >> 51; h.v[2] &= MASK51; h.v[3] += c;
  c = h.v[3] >> 51; h.v[3] &= MASK51; h.v[4] += c;
  c = h.v[4] >> 51; h.v[4] &= MASK51; h.v[0] += c * 19;
}

// h = f - g, for g with limbs below 2^53 (adds 4p first so nothing underflows).
inline void field_sub(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  h.v[0] = f.v[0] + 0x1fffffffffffb4ULL - g.v[0];
  h.v[1] = f.v[1] + 0x1ffffffffffffcULL - g.v[1];
  h.v[2] = f.v[2] + 0x1ffffffffffffcULL - g.v[2];
  h.v[3] = f.v[3] + 0x1ffffffffffffcULL - g.v[3];
  h.v[4] = f.v[4] + 0x1ffffffffffffcULL - g.v[4];
  field_carry(h);
}

// h = f - g without the carry pass, for f and g with limbs below 2^53; the
// result (limbs below 2^54) may only go into a multiplication or squaring.
inline void field_sub_loose(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  h.v[0] = f.v[0] + 0x1fffffffffffb4ULL - g.v[0];
  h.v[1] = f.v[1] + 0x1ffffffffffffcULL - g.v[1];
  h.v[2] = f.v[2] + 0x1ffffffffffffcULL - g.v[2];
  h.v[3] = f.v[3] + 0x1ffffffffffffcULL - g.v[3];
  h.v[4] = f.v[4] + 0x1ffffffffffffcULL - g.v[4];
}

inline void field_neg(FieldElement& h, const FieldElement& f) {
  FieldElement zero;
  field_zero(zero);
  field_sub(h, zero, f);
}

inline void field_reduce_wide(FieldElement& h, field_detail::u128 r0, field_detail::u128 r1, field_detail::u128 r2,
                              field_detail::u128 r3, field_detail::u128 r4) {
  using namespace field_detail;
  r1 += static_cast<uint64_t>(r0 >> 51);
  r2 += static_cast<uint64_t>(r1 >> 51);
  r3 += static_cast<uint64_t>(r2 >> 51);
  r4 += static_cast<uint64_t>(r3 >> 51);
  uint64_t c = static_cast<uint64_t>(r4 >> 51);
  uint64_t h0 = (static_cast<uint64_t>(r0) & MASK51) + c * 19;
  uint64_t h1 = static_cast<uint64_t>(r1) & MASK51;
  h1 += h0 >> 51;
  h.v[0] = h0 & MASK51;
  h.v[1] = h1;
  h.v[2] = static_cast<uint64_t>(r2) & MASK51;
  h.v[3] = static_cast<uint64_t>(r3) & MASK51;
  h.v[4] = static_cast<uint64_t>(r4) & MASK51;
}

inline void field_mul(FieldElement& h, const FieldElement& f, const FieldElement& g) {
  using field_detail::u128;
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const uint64_t g1_19 = g1 * 19, g2_19 = g2 * 19, g3_19 = g3 * 19, g4_19 = g4 * 19;
  u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 + (u128)f4 * g1_19;
  u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 + (u128)f4 * g2_19;
  u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 + (u128)f4 * g3_19;
  u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 + (u128)f4 * g4_19;
  u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
  field_reduce_wide(h, r0, r1, r2, r3, r4);
}

inline void field_square(FieldElement& h, const FieldElement& f) {
  using field_detail::u128;
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t f0_2 = f0 * 2, f1_2 = f1 * 2;
  const uint64_t f1_38 = f1 * 38, f2_38 = f2 * 38, f3_38 = f3 * 38;
  const uint64_t f3_19 = f3 * 19, f4_19 = f4 * 19;
  u128 r0 = (u128)f0 * f0 + (u128)f1_38 * f4 + (u128)f2_38 * f3;
  u128 r1 = (u128)f0_2 * f1 + (u128)f2_38 * f4 + (u128)f3_19 * f3;
  u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)f3_38 * f4;
  u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4_19 * f4;
  u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
  field_reduce_wide(h, r0, r1, r2, r3, r4);
}

// h = f^(2^n), n >= 1.
inline void field_square_times(FieldElement& h, const FieldElement& f, int n) {
  field_square(h, f);
  for (int i = 1; i < n; ++i) field_square(h, h);
}

inline void field_square_double(FieldElement& h, const FieldElement& f) {
  field_square(h, f);
  for (int i = 0; i < 5; ++i) h.v[i] *= 2;
}

// Multiplies by a small constant (below 2^13).
inline void field_mul_small(FieldElement& h, const FieldElement& f, uint32_t k) {
  using field_detail::u128;
  field_reduce_wide(h, (u128)f.v[0] * k, (u128)f.v[1] * k, (u128)f.v[2] * k, (u128)f.v[3] * k, (u128)f.v[4] * k);
}

// f = g when flag is 1, unchanged when 0 (flag 0 or 1 only).
inline void field_conditional_move(FieldElement& f, const FieldElement& g, unsigned flag) {
  const uint64_t mask = 0 - static_cast<uint64_t>(flag);
  for (int i = 0; i < 5; ++i) f.v[i] ^= mask & (f.v[i] ^ g.v[i]);
}

inline void field_conditional_swap(FieldElement& f, FieldElement& g, unsigned flag) {
  const uint64_t mask = 0 - static_cast<uint64_t>(flag);
  for (int i = 0; i < 5; ++i) {
    uint64_t x = mask & (f.v[i] ^ g.v[i]);
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

// The canonical encoding: fully reduced below p, little-endian, bit 255 zero.
inline void field_to_bytes(uint8_t s[32], const FieldElement& f) {
  using namespace field_detail;
  FieldElement h = f;
  field_carry(h);
  field_carry(h);
  // Now h < 2^255; subtract p once when h >= p, i.e. when h + 19 >= 2^255.
  uint64_t q = (h.v[0] + 19) >> 51;
  q = (h.v[1] + q) >> 51;
  q = (h.v[2] + q) >> 51;
  q = (h.v[3] + q) >> 51;
  q = (h.v[4] + q) >> 51;
  h.v[0] += 19 * q;
  h.v[1] += h.v[0] >> 51; h.v[0] &= MASK51;
  h.v[2] += h.v[1] >> 51; h.v[1] &= MASK51;
  h.v[3] += h.v[2] >> 51; h.v[2] &= MASK51;
  h.v[4] += h.v[3] >> 51; h.v[3] &= MASK51;
  h.v[4] &= MASK51;
  store64(s + 0, h.v[0] | (h.v[1] << 51));
  store64(s + 8, (h.v[1] >> 13) | (h.v[2] << 38));
  store64(s + 16, (h.v[2] >> 26) | (h.v[3] << 25));
  store64(s + 24, (h.v[3] >> 39) | (h.v[4] << 12));
}

// Reads the low 255 bits; bit 255 is ignored.
inline void field_from_bytes(FieldElement& h, const uint8_t s[32]) {
  using namespace field_detail;
  const uint64_t w0 = load64(s), w1 = load64(s + 8), w2 = load64(s + 16), w3 = load64(s + 24);
  h.v[0] = w0 & MASK51;
  h.v[1] = ((w0 >> 51) | (w1 << 13)) & MASK51;
  h.v[2] = ((w1 >> 38) | (w2 << 26)) & MASK51;
  h.v[3] = ((w2 >> 25) | (w3 << 39)) & MASK51;
  h.v[4] = (w3 >> 12) & MASK51;
}

inline int field_is_nonzero(const FieldElement& f) {
  uint8_t s[32];
  field_to_bytes(s, f);
  uint8_t acc = 0;
  for (int i = 0; i < 32; ++i) acc |= s[i];
  return (acc + 0xff) >> 8;
}

// Bit 0 of the canonical value.
inline int field_is_negative(const FieldElement& f) {
  uint8_t s[32];
  field_to_bytes(s, f);
  return s[0] & 1;
}

// h = f^(2^250 - 1), with f^11 on the side; shared by the two exponentiations.
inline void field_pow_2_250_minus_1(FieldElement& h, FieldElement& f11, const FieldElement& f) {
  FieldElement t0, t1, t2;
  field_square(t0, f);               // 2
  field_square_times(t1, t0, 2);     // 8
  field_mul(t1, f, t1);              // 9
  field_mul(f11, t0, t1);            // 11
  field_square(t0, f11);             // 22
  field_mul(t0, t1, t0);             // 2^5 - 1
  field_square_times(t1, t0, 5);
  field_mul(t0, t1, t0);             // 2^10 - 1
  field_square_times(t1, t0, 10);
  field_mul(t1, t1, t0);             // 2^20 - 1
  field_square_times(t2, t1, 20);
  field_mul(t1, t2, t1);             // 2^40 - 1
  field_square_times(t1, t1, 10);
  field_mul(t0, t1, t0);             // 2^50 - 1
  field_square_times(t1, t0, 50);
  field_mul(t1, t1, t0);             // 2^100 - 1
  field_square_times(t2, t1, 100);
  field_mul(t1, t2, t1);             // 2^200 - 1
  field_square_times(t1, t1, 50);
  field_mul(h, t1, t0);              // 2^250 - 1
}

// h = 1/f = f^(p - 2); 0 gives 0.
inline void field_invert(FieldElement& h, const FieldElement& f) {
  FieldElement t, f11;
  field_pow_2_250_minus_1(t, f11, f);
  field_square_times(t, t, 5);       // 2^255 - 32
  field_mul(h, t, f11);              // 2^255 - 21
}

// r = u*v^3*(u*v^7)^((p-5)/8): a square root of u/v when there is one, up to
// a factor sqrt(-1).
inline void field_ratio_root(FieldElement& r, const FieldElement& u, const FieldElement& v) {
  FieldElement v3, uv7, t, f11;
  field_square(v3, v);
  field_mul(v3, v3, v);              // v^3
  field_square(uv7, v3);
  field_mul(uv7, uv7, v);
  field_mul(uv7, uv7, u);            // u*v^7
  field_pow_2_250_minus_1(t, f11, uv7);
  field_square_times(t, t, 2);       // 2^252 - 4
  field_mul(t, t, uv7);              // 2^252 - 3
  field_mul(t, t, v3);
  field_mul(r, t, u);
}

}  // namespace crypto
