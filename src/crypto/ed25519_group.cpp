// Point arithmetic, encodings, scalar multiplications and the hash-to-point
// map of the ed25519 group.
#include <cstring>

#include "crypto/ed25519.h"

namespace crypto {
namespace {

namespace k = ed25519_constants;

#define QOVA_INLINE inline __attribute__((always_inline))

QOVA_INLINE void add_cached(PointCompleted& r, const PointExtended& p, const PointCached& q) {
  FieldElement a, b, c, d, t0;
  field_add(a, p.Y, p.X);
  field_sub_loose(b, p.Y, p.X);
  field_mul(a, a, q.YplusX);
  field_mul(b, b, q.YminusX);
  field_mul(c, q.T2d, p.T);
  field_mul(d, p.Z, q.Z);
  field_add(t0, d, d);
  field_sub_loose(r.X, a, b);
  field_add(r.Y, a, b);
  field_add(r.Z, t0, c);
  field_sub_loose(r.T, t0, c);
}

QOVA_INLINE void sub_cached(PointCompleted& r, const PointExtended& p, const PointCached& q) {
  FieldElement a, b, c, d, t0;
  field_add(a, p.Y, p.X);
  field_sub_loose(b, p.Y, p.X);
  field_mul(a, a, q.YminusX);
  field_mul(b, b, q.YplusX);
  field_mul(c, q.T2d, p.T);
  field_mul(d, p.Z, q.Z);
  field_add(t0, d, d);
  field_sub_loose(r.X, a, b);
  field_add(r.Y, a, b);
  field_sub_loose(r.Z, t0, c);
  field_add(r.T, t0, c);
}

QOVA_INLINE void add_precomp(PointCompleted& r, const PointExtended& p, const PointPrecomp& q) {
  FieldElement a, b, c, t0;
  field_add(a, p.Y, p.X);
  field_sub_loose(b, p.Y, p.X);
  field_mul(a, a, q.yplusx);
  field_mul(b, b, q.yminusx);
  field_mul(c, q.xy2d, p.T);
  field_add(t0, p.Z, p.Z);
  field_sub_loose(r.X, a, b);
  field_add(r.Y, a, b);
  field_add(r.Z, t0, c);
  field_sub_loose(r.T, t0, c);
}

QOVA_INLINE void sub_precomp(PointCompleted& r, const PointExtended& p, const PointPrecomp& q) {
  FieldElement a, b, c, t0;
  field_add(a, p.Y, p.X);
  field_sub_loose(b, p.Y, p.X);
  field_mul(a, a, q.yminusx);
  field_mul(b, b, q.yplusx);
  field_mul(c, q.xy2d, p.T);
  field_add(t0, p.Z, p.Z);
  field_sub_loose(r.X, a, b);
  field_add(r.Y, a, b);
  field_sub_loose(r.Z, t0, c);
  field_add(r.T, t0, c);
}

QOVA_INLINE void dbl(PointCompleted& r, const FieldElement& X, const FieldElement& Y, const FieldElement& Z) {
  FieldElement xx, yy, zz2, s, t0;
  field_square(xx, X);
  field_square(yy, Y);
  field_square_double(zz2, Z);
  field_add(s, X, Y);
  field_square(t0, s);
  field_add(r.Y, yy, xx);
  field_sub(r.Z, yy, xx);
  field_sub_loose(r.X, t0, r.Y);
  field_sub_loose(r.T, zz2, r.Z);
}

QOVA_INLINE void to_projective(PointProjective& r, const PointCompleted& p) {
  field_mul(r.X, p.X, p.T);
  field_mul(r.Y, p.Y, p.Z);
  field_mul(r.Z, p.Z, p.T);
}

QOVA_INLINE void to_extended(PointExtended& r, const PointCompleted& p) {
  FieldElement x, y, z, t;
  field_mul(x, p.X, p.T);
  field_mul(y, p.Y, p.Z);
  field_mul(z, p.Z, p.T);
  field_mul(t, p.X, p.Y);
  r.X = x;
  r.Y = y;
  r.Z = z;
  r.T = t;
}

QOVA_INLINE void to_cached(PointCached& r, const PointExtended& p) {
  field_add(r.YplusX, p.Y, p.X);
  field_sub_loose(r.YminusX, p.Y, p.X);
  r.Z = p.Z;
  field_mul(r.T2d, p.T, k::D2);
}

void cached_identity(PointCached& c) {
  field_one(c.YplusX);
  field_one(c.YminusX);
  field_one(c.Z);
  field_zero(c.T2d);
}

constexpr PointPrecomp PRECOMP_IDENTITY = {{{1, 0, 0, 0, 0}}, {{1, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}};

// 1 when b == c, for values in 0..255.
unsigned equal(unsigned b, unsigned c) { return ((b ^ c) - 1U) >> 31; }

unsigned is_negative(int8_t b) { return static_cast<uint8_t>(b) >> 7; }

unsigned abs_digit(int8_t b) {
  const unsigned v = static_cast<unsigned>(static_cast<int>(b));
  const unsigned mask = 0U - is_negative(b);
  return ((v ^ mask) - mask) & 0xff;
}

// t = table[mag - 1], or identity for mag 0, reading every entry in full:
// exactly one mask is all ones, so OR-ing the masked entries selects it.
template <typename Point, size_t N>
void select_entry(Point& t, const Point* table, const Point& identity, unsigned mag) {
  constexpr size_t LIMBS = sizeof(Point) / sizeof(uint64_t);
  static_assert(sizeof(Point) == LIMBS * sizeof(uint64_t), "points are arrays of limbs");
  uint64_t acc[LIMBS], entry[LIMBS];
  std::memcpy(entry, &identity, sizeof(entry));
  uint64_t mask = 0 - static_cast<uint64_t>(equal(mag, 0));
  for (size_t k = 0; k < LIMBS; ++k) acc[k] = entry[k] & mask;
  for (size_t j = 0; j < N; ++j) {
    std::memcpy(entry, &table[j], sizeof(entry));
    mask = 0 - static_cast<uint64_t>(equal(mag, static_cast<unsigned>(j + 1)));
    for (size_t k = 0; k < LIMBS; ++k) acc[k] |= entry[k] & mask;
  }
  std::memcpy(&t, acc, sizeof(acc));
}

// Radix-16 digits in -8..8 with a 65th digit (0 or 1), so any 256-bit value
// is represented exactly: sum e[i]*16^i = a.
void recode_radix16(int8_t e[65], const uint8_t a[32]) {
  int carry = 0;
  for (int i = 0; i < 32; ++i) {
    int lo = (a[i] & 15) + carry;
    carry = (lo + 8) >> 4;
    e[2 * i] = static_cast<int8_t>(lo - carry * 16);
    int hi = (a[i] >> 4) + carry;
    carry = (hi + 8) >> 4;
    e[2 * i + 1] = static_cast<int8_t>(hi - carry * 16);
  }
  e[64] = static_cast<int8_t>(carry);
}

// P, 3P, 5P, ..., 15P in cached form.
void odd_multiples(PointCached table[8], const PointExtended& p) {
  PointCompleted t;
  PointExtended p2, u;
  to_cached(table[0], p);
  dbl(t, p.X, p.Y, p.Z);
  to_extended(p2, t);
  for (int i = 0; i < 7; ++i) {
    add_cached(t, p2, table[i]);
    to_extended(u, t);
    to_cached(table[i + 1], u);
  }
}

// Width-w non-adjacent form of any 256-bit value: odd digits below 2^(w-1)
// in magnitude, at least w - 1 zeros after each. Positions reach past 255
// because a carry out of the top window lands there.
constexpr int NAF_SIZE = 264;

void non_adjacent_form(int8_t naf[NAF_SIZE], const uint8_t a[32], int w) {
  uint64_t x[6] = {0, 0, 0, 0, 0, 0};
  std::memcpy(x, a, 32);
  std::memset(naf, 0, NAF_SIZE);
  const uint64_t width = uint64_t(1) << w;
  const uint64_t mask = width - 1;
  uint64_t carry = 0;
  int pos = 0;
  while (pos < 256 || carry != 0) {
    const int limb = pos / 64, bit = pos % 64;
    uint64_t bits = x[limb] >> bit;
    if (bit > 64 - w) bits |= x[limb + 1] << (64 - bit);
    const uint64_t window = carry + (bits & mask);
    if ((window & 1) == 0) {
      ++pos;
      continue;
    }
    if (window < width / 2) {
      carry = 0;
      naf[pos] = static_cast<int8_t>(window);
    } else {
      carry = 1;
      naf[pos] = static_cast<int8_t>(static_cast<int>(window) - static_cast<int>(width));
    }
    pos += w;
  }
}

int top_digit(const int8_t* a, const int8_t* b) {
  int i = NAF_SIZE - 1;
  while (i >= 0 && a[i] == 0 && b[i] == 0) --i;
  return i;
}

}  // namespace

// --- Points -------------------------------------------------------------

void point_identity(PointProjective& p) {
  field_zero(p.X);
  field_one(p.Y);
  field_one(p.Z);
}

void point_identity(PointExtended& p) {
  field_zero(p.X);
  field_one(p.Y);
  field_one(p.Z);
  field_zero(p.T);
}

int point_from_bytes_vartime(PointExtended& p, const uint8_t s[32]) {
  FieldElement y, u, v, x, vxx, check;
  field_from_bytes(y, s);
  // Reject y >= p: the canonical encoding of the loaded value must give back
  // the low 255 bits as they stand.
  uint8_t canonical[32];
  field_to_bytes(canonical, y);
  canonical[31] |= s[31] & 0x80;
  if (std::memcmp(canonical, s, 32) != 0) return -1;

  FieldElement one;
  field_one(one);
  field_square(u, y);
  field_mul(v, u, k::D);
  field_sub(u, u, one);  // y^2 - 1
  field_add(v, v, one);  // d*y^2 + 1
  field_ratio_root(x, u, v);

  field_square(vxx, x);
  field_mul(vxx, vxx, v);
  field_sub(check, vxx, u);
  if (field_is_nonzero(check)) {
    field_add(check, vxx, u);
    if (field_is_nonzero(check)) return -1;
    field_mul(x, x, k::SQRT_M1);
  }
  if (field_is_negative(x) != (s[31] >> 7)) {
    if (!field_is_nonzero(x)) return -1;  // negative zero
    field_neg(x, x);
  }
  p.X = x;
  p.Y = y;
  field_one(p.Z);
  field_mul(p.T, x, y);
  return 0;
}

void point_to_bytes(uint8_t s[32], const PointProjective& p) {
  FieldElement recip, x, y;
  field_invert(recip, p.Z);
  field_mul(x, p.X, recip);
  field_mul(y, p.Y, recip);
  field_to_bytes(s, y);
  s[31] ^= static_cast<uint8_t>(field_is_negative(x) << 7);
}

void point_to_bytes(uint8_t s[32], const PointExtended& p) {
  point_to_bytes(s, PointProjective{p.X, p.Y, p.Z});
}

void point_add_cached(PointCompleted& r, const PointExtended& p, const PointCached& q) { add_cached(r, p, q); }
void point_sub_cached(PointCompleted& r, const PointExtended& p, const PointCached& q) { sub_cached(r, p, q); }
void point_add_precomp(PointCompleted& r, const PointExtended& p, const PointPrecomp& q) { add_precomp(r, p, q); }
void point_sub_precomp(PointCompleted& r, const PointExtended& p, const PointPrecomp& q) { sub_precomp(r, p, q); }
void point_double(PointCompleted& r, const PointProjective& p) { dbl(r, p.X, p.Y, p.Z); }
void point_double_extended(PointCompleted& r, const PointExtended& p) { dbl(r, p.X, p.Y, p.Z); }
void point_completed_to_projective(PointProjective& r, const PointCompleted& p) { to_projective(r, p); }
void point_completed_to_extended(PointExtended& r, const PointCompleted& p) { to_extended(r, p); }
void point_to_cached(PointCached& r, const PointExtended& p) { to_cached(r, p); }

void point_mul8(PointCompleted& r, const PointProjective& p) {
  PointProjective t;
  dbl(r, p.X, p.Y, p.Z);
  to_projective(t, r);
  dbl(r, t.X, t.Y, t.Z);
  to_projective(t, r);
  dbl(r, t.X, t.Y, t.Z);
}

// --- Constant-time scalar multiplications -------------------------------

void scalar_mult(PointProjective& r, const uint8_t a[32], const PointExtended& p) {
  int8_t e[65];
  recode_radix16(e, a);

  PointCached table[8];  // P, 2P, ..., 8P
  PointCompleted t;
  PointExtended u;
  to_cached(table[0], p);
  for (int i = 1; i < 8; ++i) {
    add_cached(t, p, table[i - 1]);
    to_extended(u, t);
    to_cached(table[i], u);
  }

  PointCached identity;
  cached_identity(identity);
  PointProjective acc;
  point_identity(acc);
  for (int i = 64; i >= 0; --i) {
    if (i == 64) {  // doubling the identity is a no-op
      u = PointExtended{acc.X, acc.Y, acc.Z, FieldElement{{0, 0, 0, 0, 0}}};
    } else {
      dbl(t, acc.X, acc.Y, acc.Z);
      to_projective(acc, t);
      dbl(t, acc.X, acc.Y, acc.Z);
      to_projective(acc, t);
      dbl(t, acc.X, acc.Y, acc.Z);
      to_projective(acc, t);
      dbl(t, acc.X, acc.Y, acc.Z);
      to_extended(u, t);
    }

    const unsigned neg = is_negative(e[i]);
    const unsigned mag = abs_digit(e[i]);
    PointCached c;
    select_entry<PointCached, 8>(c, table, identity, mag);
    field_conditional_swap(c.YplusX, c.YminusX, neg);
    FieldElement minus_t2d;
    field_neg(minus_t2d, c.T2d);
    field_conditional_move(c.T2d, minus_t2d, neg);

    add_cached(t, u, c);
    to_projective(acc, t);
  }
  r = acc;
}

void select_base_multiple(PointPrecomp& t, int i, int8_t b) {
  const unsigned neg = is_negative(b);
  const unsigned mag = abs_digit(b);
  select_entry<PointPrecomp, 8>(t, BASE_TABLE[i], PRECOMP_IDENTITY, mag);
  field_conditional_swap(t.yplusx, t.yminusx, neg);
  FieldElement minus_xy2d;
  field_neg(minus_xy2d, t.xy2d);
  field_conditional_move(t.xy2d, minus_xy2d, neg);
}

void scalar_mult_base(PointExtended& r, const uint8_t a[32]) {
  // B has order l, so reducing first changes nothing and keeps every digit,
  // the last included, in -8..8.
  uint8_t reduced[32];
  std::memcpy(reduced, a, 32);
  scalar_reduce32(reduced);
  int8_t e[65];
  recode_radix16(e, reduced);  // e[64] is 0: the value is below 2^253

  PointExtended h;
  PointCompleted t;
  PointPrecomp s;
  point_identity(h);
  for (int i = 1; i < 64; i += 2) {
    select_base_multiple(s, i / 2, e[i]);
    add_precomp(t, h, s);
    to_extended(h, t);
  }
  PointProjective q;
  dbl(t, h.X, h.Y, h.Z);
  to_projective(q, t);
  dbl(t, q.X, q.Y, q.Z);
  to_projective(q, t);
  dbl(t, q.X, q.Y, q.Z);
  to_projective(q, t);
  dbl(t, q.X, q.Y, q.Z);
  to_extended(h, t);
  for (int i = 0; i < 64; i += 2) {
    select_base_multiple(s, i / 2, e[i]);
    add_precomp(t, h, s);
    to_extended(h, t);
  }
  r = h;
}

// --- Variable-time products of public values ----------------------------

void precompute_point(PointCached table[8], const PointExtended& p) { odd_multiples(table, p); }

void signed_window_recode(int8_t r[256], const uint8_t a[32], int width) {
  const int limit = (1 << (width - 1)) - 1;
  for (int i = 0; i < 256; ++i) r[i] = static_cast<int8_t>((a[i >> 3] >> (i & 7)) & 1);
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= width + 1 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      const int shifted = r[i + b] * (1 << b);
      if (r[i] + shifted <= limit) {
        r[i] = static_cast<int8_t>(r[i] + shifted);
        r[i + b] = 0;
      } else if (r[i] - shifted >= -limit) {
        r[i] = static_cast<int8_t>(r[i] - shifted);
        for (int j = i + b; j < 256; ++j) {
          if (!r[j]) {
            r[j] = 1;
            break;
          }
          r[j] = 0;
        }
      } else {
        break;
      }
    }
  }
}

namespace {

// One shared chain of doublings: digits of a index the cached odd multiples
// of P, digits of b those of the second point (cached or precomputed).
template <typename AddB>
void double_scalar_chain(PointProjective& r, const int8_t* aw, const PointCached a_table[8], const int8_t* bw,
                         AddB add_b) {
  point_identity(r);
  PointCompleted t;
  PointExtended u;
  for (int i = top_digit(aw, bw); i >= 0; --i) {
    dbl(t, r.X, r.Y, r.Z);
    if (aw[i] > 0) {
      to_extended(u, t);
      add_cached(t, u, a_table[aw[i] / 2]);
    } else if (aw[i] < 0) {
      to_extended(u, t);
      sub_cached(t, u, a_table[(-aw[i]) / 2]);
    }
    if (bw[i] != 0) {
      to_extended(u, t);
      add_b(t, u, bw[i]);
    }
    to_projective(r, t);
  }
}

}  // namespace

void double_scalar_mult_base_vartime(PointProjective& r, const uint8_t a[32], const PointExtended& p,
                                     const uint8_t b[32]) {
  int8_t aw[NAF_SIZE], bw[NAF_SIZE];
  non_adjacent_form(aw, a, 5);
  non_adjacent_form(bw, b, 8);  // the base point has a 64-entry table
  PointCached a_table[8];
  odd_multiples(a_table, p);
  double_scalar_chain(r, aw, a_table, bw, [](PointCompleted& t, const PointExtended& u, int digit) {
    if (digit > 0)
      add_precomp(t, u, BASE_ODD_MULTIPLES[digit / 2]);
    else
      sub_precomp(t, u, BASE_ODD_MULTIPLES[-digit / 2]);
  });
}

void double_scalar_mult_precomp_vartime(PointProjective& r, const uint8_t a[32], const PointExtended& p,
                                        const uint8_t b[32], const PointCached q_table[8]) {
  int8_t aw[NAF_SIZE], bw[NAF_SIZE];
  non_adjacent_form(aw, a, 5);
  non_adjacent_form(bw, b, 5);
  PointCached a_table[8];
  odd_multiples(a_table, p);
  double_scalar_chain(r, aw, a_table, bw, [q_table](PointCompleted& t, const PointExtended& u, int digit) {
    if (digit > 0)
      add_cached(t, u, q_table[digit / 2]);
    else
      sub_cached(t, u, q_table[-digit / 2]);
  });
}

// --- Hash to point ------------------------------------------------------

void hash_to_point(PointProjective& r, const uint8_t s[32]) {
  FieldElement u, v, w, x, y, rr, t, z, X, one;
  // All 256 bits count: bit 255 is worth 2^255 = 19 mod p.
  field_from_bytes(u, s);
  u.v[0] += 19 * static_cast<uint64_t>(s[31] >> 7);
  field_one(one);

  field_square_double(v, u);  // 2u^2
  field_add(w, v, one);       // 2u^2 + 1
  field_square(x, w);
  field_mul(y, k::MINUS_A_SQUARED, v);
  field_add(x, x, y);  // w^2 - 2A^2u^2
  field_ratio_root(rr, w, x);
  field_square(t, rr);
  field_mul(t, t, x);

  int sign;
  field_sub(y, w, t);
  if (!field_is_nonzero(y)) {
    field_mul(X, rr, k::C2);
    field_mul(X, X, u);
    field_mul(z, k::MINUS_A, v);
    sign = 0;
  } else {
    field_add(y, w, t);
    if (!field_is_nonzero(y)) {
      field_mul(X, rr, k::C1);
      field_mul(X, X, u);
      field_mul(z, k::MINUS_A, v);
      sign = 0;
    } else {
      field_mul(t, t, k::SQRT_M1);
      field_sub(y, w, t);
      field_mul(X, rr, field_is_nonzero(y) ? k::C3 : k::C4);
      z = k::MINUS_A;
      sign = 1;
    }
  }
  if (field_is_negative(X) != sign) field_neg(X, X);
  FieldElement zpw, zmw;
  field_add(zpw, z, w);
  field_sub(zmw, z, w);
  field_mul(r.X, X, zpw);
  r.Y = zmw;
  r.Z = zpw;
}

}  // namespace crypto
