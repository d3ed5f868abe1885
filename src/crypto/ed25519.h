// The ed25519 group: points of -x^2 + y^2 = 1 + d*x^2*y^2 over GF(2^255 - 19),
// the base point B of prime order l, and scalars modulo l.
//
// Everything is pure computation on caller-owned values and safe on any
// number of threads. Outputs come first and may alias inputs of the same
// type. Operations named *_vartime take time that depends on their inputs and
// are for public values only; everything else that takes a scalar runs in
// constant time.
//
// Coordinates stay loosely reduced (see ed25519_field.h): the projective,
// extended, cached and precomputed points produced here may be passed back in
// any combination; a PointCompleted is only an input to the conversions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/ed25519_field.h"

namespace crypto {

struct PointProjective {  // (X/Z, Y/Z)
  FieldElement X, Y, Z;
};
struct PointExtended {  // (X/Z, Y/Z), X*Y = T*Z
  FieldElement X, Y, Z, T;
};
struct PointCompleted {  // (X/Z, Y/T): the result of additions and doublings
  FieldElement X, Y, Z, T;
};
struct PointPrecomp {  // affine (y + x, y - x, 2*d*x*y)
  FieldElement yplusx, yminusx, xy2d;
};
struct PointCached {  // (Y + X, Y - X, Z, 2*d*T)
  FieldElement YplusX, YminusX, Z, T2d;
};

namespace ed25519_constants {
extern const FieldElement D;
extern const FieldElement D2;
extern const FieldElement SQRT_M1;
extern const FieldElement MINUS_A;
extern const FieldElement MINUS_A_SQUARED;
extern const FieldElement C1;  // sqrt(-2A(A+2))
extern const FieldElement C2;  // sqrt(2A(A+2))
extern const FieldElement C3;  // sqrt(-sqrt(-1)A(A+2))
extern const FieldElement C4;  // sqrt(sqrt(-1)A(A+2))
}  // namespace ed25519_constants

// BASE_TABLE[i][j] = (j + 1) * 256^i * B; BASE_ODD_MULTIPLES[i] = (2i + 1) * B.
extern const PointPrecomp BASE_TABLE[32][8];
extern const PointPrecomp BASE_ODD_MULTIPLES[64];

// --- Points -------------------------------------------------------------

void point_identity(PointProjective& p);
void point_identity(PointExtended& p);

// Decodes a point: 0 on success, -1 when y >= p, when no x exists for y, or
// for x = 0 with the sign bit set. The decoded point is the encoded one (no
// negation); it is not checked to lie in the prime-order subgroup.
int point_from_bytes_vartime(PointExtended& p, const uint8_t s[32]);

void point_to_bytes(uint8_t s[32], const PointProjective& p);
void point_to_bytes(uint8_t s[32], const PointExtended& p);

void point_add_cached(PointCompleted& r, const PointExtended& p, const PointCached& q);
void point_sub_cached(PointCompleted& r, const PointExtended& p, const PointCached& q);
void point_add_precomp(PointCompleted& r, const PointExtended& p, const PointPrecomp& q);
void point_sub_precomp(PointCompleted& r, const PointExtended& p, const PointPrecomp& q);
void point_double(PointCompleted& r, const PointProjective& p);
void point_double_extended(PointCompleted& r, const PointExtended& p);
void point_completed_to_projective(PointProjective& r, const PointCompleted& p);
void point_completed_to_extended(PointExtended& r, const PointCompleted& p);
void point_to_cached(PointCached& r, const PointExtended& p);
void point_mul8(PointCompleted& r, const PointProjective& p);

// a*P for any 256-bit a, read unreduced (P may lie outside the subgroup).
void scalar_mult(PointProjective& r, const uint8_t a[32], const PointExtended& p);
// a*B for any 256-bit a.
void scalar_mult_base(PointExtended& r, const uint8_t a[32]);
// b*256^i*B for a digit b in -8..8 (the identity for 0).
void select_base_multiple(PointPrecomp& t, int i, int8_t b);

// P, 3P, 5P, ..., 15P.
void precompute_point(PointCached table[8], const PointExtended& p);
// a*P + b*B and a*P + b*Q (Q given by its precompute_point table), for
// a, b below 2^255.
void double_scalar_mult_base_vartime(PointProjective& r, const uint8_t a[32], const PointExtended& p,
                                     const uint8_t b[32]);
void double_scalar_mult_precomp_vartime(PointProjective& r, const uint8_t a[32], const PointExtended& p,
                                        const uint8_t b[32], const PointCached q_table[8]);

// The map from 32 bytes (all 256 bits, reduced mod p) onto the curve; the
// result need not lie in the prime-order subgroup. Variable time.
void hash_to_point(PointProjective& r, const uint8_t s[32]);

// Signed sliding-window digits of a (zero or odd, |digit| <= 2^(width-1) - 1)
// with sum r[i]*2^i = a for a below 2^255. width 5 gives digits in -15..15.
void signed_window_recode(int8_t r[256], const uint8_t a[32], int width = 5);

// --- Scalars (32 bytes, little-endian) ----------------------------------

void scalar_reduce64(uint8_t s[64]);  // s mod l into s[0..31]
void scalar_reduce32(uint8_t s[32]);  // in place
void scalar_add(uint8_t s[32], const uint8_t a[32], const uint8_t b[32]);  // (a + b) mod l
void scalar_sub(uint8_t s[32], const uint8_t a[32], const uint8_t b[32]);  // (a - b) mod l
void scalar_mul_sub(uint8_t s[32], const uint8_t a[32], const uint8_t b[32],
                    const uint8_t c[32]);  // (c - a*b) mod l
int scalar_check(const uint8_t s[32]);       // 0 when s < l, non-zero otherwise
int scalar_is_nonzero(const uint8_t s[32]);  // 1 when any byte is non-zero
void scalar_zero(uint8_t s[32]);

}  // namespace crypto
