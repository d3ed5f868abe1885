// ed25519 arithmetic: known answers for base multiples, additions, reductions
// and small-order points; the decoding rules; the hash-to-point map; scalar
// arithmetic mod l; and agreement of the constant-time and vartime products.
#include <random>

#include "ed25519_test_support.h"

using namespace ed25519_test;
using namespace crypto;

namespace {

// Checks curve, field and scalar routines mostly by comparing encoded bytes, because one point has
// many projective forms. Known answers cover the general routes, mult and add, and other tests
// then use those routes as the reference for the base tables and the double-scalar products.
// Random inputs come from this one generator, which has a fixed seed and is shared by the tests. A
// run therefore repeats exactly, but the values a test draws depend on which tests ran before it.
std::mt19937_64 rng(12345);

// Takes the low 8 bits of one 64-bit draw per byte, so asking for n bytes advances the shared
// generator by n steps.
Bytes randomBytes(size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// Reduces 64 random bytes mod l, which leaves far less bias than reducing 32 would.
// scalar_reduce64 works in place and leaves its result in the first 32 bytes, so the resize drops
// only leftovers.
Bytes randomScalar() {
  Bytes s = randomBytes(64);
  scalar_reduce64(s.data());
  s.resize(32);
  return s;
}

// Goes through the fixed-base routine and returns the encoding as hex, so results from different
// routines can be compared as strings whatever their Z coordinates are.
std::string baseMultiple(const Bytes& s) {
  PointExtended p;
  scalar_mult_base(p, s.data());
  return encode(p);
}

// Goes through the variable-base routine. The point must be a valid encoding, since it is decoded
// first, and the scalar must be 32 bytes; it need not be below l.
std::string mult(const Bytes& s, const std::string& point) {
  PointProjective r;
  scalar_mult(r, s.data(), decode(point));
  return encode(r);
}

TEST(Ed25519, BaseMultiplesMatchKnownAnswersOnEveryPath) {
  const auto cases = loadVectors("ed25519_scalarmult_base.txt");
  ASSERT_GE(cases.size(), 20u);
  // The second vector has scalar 1, so its answer doubles as the encoded base point for the
  // variable-base paths below. Reordering the vector file would break this.
  const std::string B = cases[1][1];  // [1]B
  const Bytes zero(32, 0);
  for (const auto& c : cases) {
    const Bytes s = fromHex(c[0]);
    EXPECT_EQ(baseMultiple(s), c[1]) << c[0];
    EXPECT_EQ(mult(s, B), c[1]) << c[0];
    PointProjective r;
    // The double products compute a*A + b*B. Setting a to zero and A to the identity leaves only
    // b*B, and the later call with b zero leaves only a*A, so each half is tested by itself
    // against the same answer.
    double_scalar_mult_base_vartime(r, zero.data(), decode(IDENTITY), s.data());
    EXPECT_EQ(encode(r), c[1]) << "b*B " << c[0];
    double_scalar_mult_base_vartime(r, s.data(), decode(B), zero.data());
    EXPECT_EQ(encode(r), c[1]) << "a*B " << c[0];
    PointCached table[8];
    // Building the table from B makes the caller-supplied point Q equal to B, so b*Q has to give
    // the same known answer as b*B.
    precompute_point(table, decode(B));
    double_scalar_mult_precomp_vartime(r, zero.data(), decode(IDENTITY), s.data(), table);
    EXPECT_EQ(encode(r), c[1]) << "b*Q " << c[0];
  }
}

TEST(Ed25519, PointAdditionMatchesKnownAnswers) {
  const auto cases = loadVectors("ed25519_point_add.txt");
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    EXPECT_EQ(add(c[0], c[1]), c[2]) << c[0] << " + " << c[1];
    // The inverse operation and the mixed (precomputed) form agree.
    PointCached qc;
    // If c[0] + c[1] = c[2], then c[2] - c[1] must lead back to c[0]. This tests subtraction
    // without needing vectors of its own.
    point_to_cached(qc, decode(c[1]));
    PointCompleted diff;
    point_sub_cached(diff, decode(c[2]), qc);
    EXPECT_EQ(encodeCompleted(diff), c[0]);
    PointExtended q = decode(c[1]);
    FieldElement one, t;
    field_one(one);
    PointPrecomp qp;
    // The precomputed form holds y + x, y - x and 2*d*x*y, with no Z. Using q.X and q.Y directly
    // is right only while Z is 1, as for a freshly decoded point; any other point would first have
    // to be divided by Z.
    field_add(qp.yplusx, q.Y, q.X);
    field_sub(qp.yminusx, q.Y, q.X);
    field_mul(t, q.X, q.Y);
    field_mul(qp.xy2d, t, ed25519_constants::D2);
    PointCompleted sum;
    point_add_precomp(sum, decode(c[0]), qp);
    EXPECT_EQ(encodeCompleted(sum), c[2]);
    point_sub_precomp(diff, decode(c[2]), qp);
    EXPECT_EQ(encodeCompleted(diff), c[0]);
  }
}

TEST(Ed25519, DoublingAndMul8AgreeWithAddition) {
  const std::string P = baseMultiple(randomScalar());
  PointCompleted d;
  point_double_extended(d, decode(P));
  EXPECT_EQ(encodeCompleted(d), add(P, P));
  PointExtended e = decode(P);
  PointCompleted p8;
  // point_mul8 takes the three-coordinate form, so the extended point is passed on without its
  // fourth coordinate.
  point_mul8(p8, PointProjective{e.X, e.Y, e.Z});
  // Three additions build the reference: P + P = 2P, 2P + 2P = 4P, and 4P + 4P = 8P.
  const std::string P2 = add(P, P), P4 = add(P2, P2);
  EXPECT_EQ(encodeCompleted(p8), add(P4, P4));
}

TEST(Ed25519, ScalarReductionMatchesKnownAnswers) {
  const auto cases = loadVectors("ed25519_sc_reduce.txt");
  ASSERT_GE(cases.size(), 15u);
  for (const auto& c : cases) {
    Bytes s = fromHex(c[0]);
    // The 64-byte input is overwritten, and only the first 32 bytes are the reduced scalar, hence
    // the explicit length in the comparison.
    scalar_reduce64(s.data());
    EXPECT_EQ(toHex(s.data(), 32), c[1]) << c[0];
  }
}

TEST(Ed25519, SmallOrderPointsHaveTheirOrder) {
  const auto cases = loadVectors("ed25519_small_order.txt");
  ASSERT_EQ(cases.size(), 8u);
  for (const auto& c : cases) {
    Bytes order(32, 0);
    // Scalars are little-endian, so a small order fits in the first byte and the other 31 stay
    // zero.
    order[0] = static_cast<uint8_t>(std::stoi(c[1]));
    EXPECT_EQ(mult(order, c[0]), IDENTITY) << c[0];
    // Orders here divide 8. Reaching the identity at the order but not at half of it therefore
    // proves the order exact: for 8, 8T is the identity and 4T is not. Order 1 is left out because
    // half of it would be the scalar 0, which always gives the identity.
    if (order[0] > 1) {
      order[0] /= 2;
      EXPECT_NE(mult(order, c[0]), IDENTITY) << c[0];
    }
    // l is 5 mod 8, so l*T = 5T: T itself up to order 4, never the identity
    // but for the identity.
    const std::string lT = mult(fromHex(L_HEX), c[0]);
    // This also shows that scalar_mult does not reduce its scalar mod l first, since l would then
    // become 0 and every point would give the identity.
    EXPECT_EQ(lT == IDENTITY, c[0] == IDENTITY) << c[0];
    // With order 4, 5T = T because 5 mod 4 is 1, and likewise for orders 1 and 2. With order 8, 5T
    // is a different point, so the check does not apply.
    if (std::stoi(c[1]) <= 4) {
      EXPECT_EQ(lT, c[0]) << c[0];
    }
  }
}

TEST(Ed25519, DecodingRejectsNonCanonicalAndOffCurveEncodings) {
  PointExtended p;
  Bytes s = fromHex(IDENTITY);
  EXPECT_EQ(point_from_bytes_vartime(p, s.data()), 0);
  // The identity has x = 0, which has no negative, so setting the sign bit would give the same
  // point a second encoding. The decoder must refuse it.
  s[31] |= 0x80;  // negative zero
  EXPECT_EQ(point_from_bytes_vartime(p, s.data()), -1);

  // Every 255-bit value from p to 2^255 - 1, with either sign bit.
  for (int low = 0xed; low <= 0xff; ++low) {
    // p is 2^255 - 19, with low byte 0xed and its other bytes all ones up to bit 254. The 19 low
    // bytes 0xed to 0xff with two signs make 38 encodings, none of them a reduced y.
    for (uint8_t sign : {0x00, 0x80}) {
      Bytes y(32, 0xff);
      y[0] = static_cast<uint8_t>(low);
      y[31] = static_cast<uint8_t>(0x7f | sign);
      EXPECT_EQ(point_from_bytes_vartime(p, y.data()), -1) << toHex(y.data(), 32);
    }
  }
  // y = 2: (y^2 - 1)/(d*y^2 + 1) is not a square.
  Bytes two(32, 0);
  two[0] = 2;
  EXPECT_EQ(point_from_bytes_vartime(p, two.data()), -1);

  // Decoding is exact: encode(decode(s)) == s, and the sign bit picks x or -x.
  for (int i = 0; i < 20; ++i) {
    const std::string P = baseMultiple(randomScalar());
    EXPECT_EQ(encode(decode(P)), P);
    // Negating a point changes only the sign of x, so flipping the top bit of the last byte
    // encodes -P and the sum must be the identity.
    Bytes neg = fromHex(P);
    neg[31] ^= 0x80;
    EXPECT_EQ(add(P, toHex(neg.data(), 32)), IDENTITY);
  }
}

TEST(Ed25519, HashToPointMatchesIndependentMap) {
  // input, the point, 8 times the point; two inputs for each of the four
  // branches of the map. The encoding alone cannot tell x from sqrt(-1)*x, so
  // the multiple checks that the point really is on the curve.
  const char* cases[][3] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", "0100000000000000000000000000000000000000000000000000000000000000"},  // w
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "80c90f3f23af8763b058cf5029e42f6a78a3e48dc0eeb38f31b3a6419e64fdbf", "119d000ace03ca6a6bf6100a8d72f5779e96cd67deeca9267c480077a0a45e8a"},  // c3
      {"691b6b6734017961fe2438335bd774993dfdc52d807ff23aee31993f004e1c22", "581194a2f9eb20a2b47177c1a1b18f0b4c5f213ec66e28cf2854025ea5f84bfc", "928946f6f92dea628120d96056ed0db93bd798cf371c234a0bee7efa027a5039"},  // c4
      {"f85387c2de012a16af6e4b40f1c6a1ba84b71062b255e387ddd92eafce3153b3", "b5a4e698a2a23e73d2561d3c9599921b99a8ab70dfc8c5562fd35e2c131e47ed", "95fdd8615c42e7eef0b82ce2e18d45929e66b8cd01acf69e695b97a853fb935e"},  // c4
      {"43bafb9c2cdaa196b325793777c0e8ca456de9e68d15cfc98e23bd5f3aeb83d2", "5454b144454e9c1a9cdb37dfb07593b57f26beea9944e438d76fe3d1643cd834", "63c532d7c7710f400690a7a3451098e2b7bdf565fdde068448eb0c6f08ab0657"},  // -w
      {"414c5b63bbc08adc05b9afaecd5a6c364f98fb26ddc423765cfa1aa9c801d32d", "1a12b7d2c4c7f922adcd79154d8b668fad5f12ddfa8152869a8a246a51876ce0", "d44fd289b46a158884e1f98a5d8f9d2e11c7feddce5bed952c9fad1ccf25c7b1"},  // c3
      {"387397d985572191cb09bc563f3a3d15195b65f2285778b753f15987f89c68ad", "3fc0d0addc6c76e281ff901b072fdc6317b39952c48bd88da244f88d182be743", "6ff782aeb75479357842ee707ffc994b9f3f8d74abe5076bf5b6b4d9aad2e607"},  // -w
      {"53e643c6d0347a1670f112788132fe5090481267f934eb0acd58f74436f0d58e", "c8cf1f61ea0e25415aa05e816407bbe5f324b18b5468f5a381b7fe3e393cf2e9", "f7ee03a649930921cd944ef42b6d35fe847505061428d6d0d4b5d541c0163704"},  // c3
      {"efc0865b0c4d0f21273240373a27d2f34d34b7ebc7b413b7f3f82a2943b45cbf", "193a317817f5bd3accb465eaf7f139226eec72f625c9d1d846a4e39567537f19", "9e9a6df9539c305cbef92613fbd64e1ceaa5a5936efc72a84ccdd49bae9caa9c"},  // w
      {"c872ebb12488e479694215ec75114a0e9e6d84214fe111bdfe7a2adde5ace6b7", "95e1dc49dc9da47a7304aaeeafc9350583848146849d4a77e63ce2f9835eab2d", "9a0cef19f86f9c291a2c9ea19369f269a2f0c22dada44e3ea002548bd43ecdcc"},  // w
  };
  for (const auto& c : cases) {
    PointProjective r;
    hash_to_point(r, fromHex(c[0]).data());
    EXPECT_EQ(encode(r), c[1]) << c[0];
    PointCompleted r8;
    // Multiplying by 8 removes any small-order part, so c[2] lies in the subgroup of order l.
    point_mul8(r8, r);
    EXPECT_EQ(encodeCompleted(r8), c[2]) << c[0];
  }
  // u and p - u give the same point; bit 255 is worth 19.
  Bytes u = randomBytes(32);
  // Clearing the top two bits keeps u below 2^254. It is then already less than p, and there is
  // room to set bit 255 or add 19 without disturbing anything else.
  u[31] &= 0x3f;
  FieldElement fu, fneg;
  field_from_bytes(fu, u.data());
  field_neg(fneg, fu);
  uint8_t negBytes[32];
  // field_to_bytes writes the reduced value, so negBytes holds p - u itself, a different input
  // string for the same map.
  field_to_bytes(negBytes, fneg);
  PointProjective a, b;
  hash_to_point(a, u.data());
  hash_to_point(b, negBytes);
  EXPECT_EQ(encode(a), encode(b));
  Bytes high = u, plus19 = u;
  // Bit 255 adds 2^255, which is p + 19, so mod p this input equals u + 19. The test therefore
  // requires the map to use the top bit rather than mask it off.
  high[31] |= 0x80;
  plus19[0] = static_cast<uint8_t>(plus19[0] + 19);  // no carry when the low byte is small
  // A low byte of 236 gives 255, but 237 would wrap to 0 and lose the carry, making plus19 smaller
  // than u. Such draws skip the comparison.
  if (u[0] < 256 - 19) {
    hash_to_point(a, high.data());
    hash_to_point(b, plus19.data());
    EXPECT_EQ(encode(a), encode(b));
  }
}

TEST(Ed25519, ScalarArithmeticMatchesBigIntegerReference) {
  // a, b, c, (a + b) mod l, (a - b) mod l, (c - a*b) mod l
  const char* cases[][6] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", "0500000000000000000000000000000000000000000000000000000000000000", "0700000000000000000000000000000000000000000000000000000000000000", "0500000000000000000000000000000000000000000000000000000000000000", "e8d3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "0700000000000000000000000000000000000000000000000000000000000000"},
      {"ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "ebd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "0000000000000000000000000000000000000000000000000000000000000000", "ebd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"},
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "4b563bbeceffc5550b0204440abeff78fdffffffffffffffffffffffffffff0f", "0000000000000000000000000000000000000000000000000000000000000000", "7a0842aa45bc99305ea104ac7804025b96410ae82d8c1331c265cf83e4be660c"},
      {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "0100000000000000000000000000000000000000000000000000000000000000", "eed3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "0100000000000000000000000000000000000000000000000000000000000000", "ecd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"0e2ca225cc8d1887974a85b1cc5e413ac9445d932a1837d4aaf212bb79699c3b", "c0b51800a9ee7991f717bafea0901d09238d474fe2d9bea8b20ccbb74c7c762a", "ad432112114e55a4d6a0c638e72d19cd6ab62fcd51080d506d9e4dcc24430db9", "40eaf7f7d629240889b571de351425c6ebd1a4e20cf2f57c5dffdd72c6e51206", "61a293c8083c8c9dc995d30f4dd4441ca6b71544483e782bf8e547032ded2501", "4bf1fd1ba31a4699c8c921e00e9df9127e51f938ea38b2d2fc84f6578eb19105"},
      {"565855a1d6324d2693094c99eca1b5a803d575ce4065ebfddd74e04ba972f824", "47c2451afd1ccb1402cdade571a3f2fc9d104c7fb59ff9e49f2f507002d714d7", "d0909dbf86ff5243a99004cfc473e65f34addc469b03e6fce6f55fa291352dd1", "baaf33494881041206a677f252a1976ca0e5c14df604e5e27da430bcab490d0c", "2b8595e215bb5e329d963957eab436a666c4294f8bc5f1183e4590dba69be30d", "24efb59b983e9d6e440979b8f0bcb8fac45b1f23e5281dcf771297cf598e540c"},
      {"72421648026a6e2d38b306b68db016d1f610c89fc95d30bdeef05f4fa93882de", "7106e1b2fb61f3625adc79e24715036b5a50f98ae953c891eb30477b84773f9a", "896bf5cf917b772c6a9954ae2c94d6dfc72a6f2c8b6bcd6c506c2960168b9c8d", "983ee1a09fe4baa6507841f4d452115c4f61c12ab3b1f84eda21a7ca2db0c108", "4dec5d219d7b316a8463ae47cbb397129cc0ce14e009682b03c018d424c14204", "4b6b0d726a29473dd1607342b428e23f175d953030ae0e8f4771cde4e232f101"},
      {"39893fa34696538f33f01818d2d38b0c10418a1381517caa6ef887a721ae8e69", "8be14846e1614310e7ec9ec980b68c98b642978962e765e40659bda15c990c10", "3f50be8de2c409905f809b72a40b29bb18462834d63103b89ad5f66ebca65023", "499fcf5e6f4216373e93f26c3cb5ff12c683219de338e28e755145497e479b09", "0d84298ce144b4c61cf3a31ff83ba40b59fef2891e6a16c6679fca05c5148209", "9557c82443d3c5edccfb503b5a9f18640aeae0456c3d7748034afd20e3b2150d"},
      {"b5f99edfe0821a39188f58dafcefed0d569d1abc7142777aa6ef593d0bb8f209", "183a7eb47cc177fc08889df941ed43a0abaccfddd669652e9297481f7e7b2908", "2c7c5ff9cdb1f49866ef5496c360d692355e29d6cf6a96abd48ad2fe54b18103", "e05f273743e17fdd4a7afe3060e35299014aea9948acdca83887a25c89331c02", "9dbf202b64c1a23c0f07bbe0ba02aa6daaf04ade9ad8114c1458111e8d3cc901", "3cb2e09cec69ddc1fcec2c5888c337bb161cf4d839065036d0e2a029c2355e0f"},
      {"d2eaf5bffda02cdbb5228f28732f51ffbb36d6301b34a50eb265ab159542890d", "517ef1603ec02019313d6d10486dd1910dbe3d101c6ab85a91b34b360c1ed001", "79dc4a209cea05922a9b6ce9b571d5a364043930728968abf14a78458a44ad06", "2369e7203c614df4e65ffc38bb9c2291c9f41341379e5d694319f74ba160590f", "816c045fbfe00bc284e521182bc27f6dae789820ffc9ecb320b25fdf8824b90b", "614f4ce53fa44bc3255efe76ae18a0df889ebdaa9b204309a92801a8c07f5505"},
  };
  for (const auto& c : cases) {
    // The first row is easy to follow by hand: a = 0, b = 5, c = 7 gives a + b = 5, a - b = l - 5
    // and c - a*b = 7. In the second all three are l - 1, that is -1, so the sum is -2 = l - 2,
    // the difference is 0 and c - a*b is -1 - 1 = l - 2. Later rows use inputs of l and above, up
    // to 2^256 - 1, so the operands need not be reduced.
    const Bytes a = fromHex(c[0]), b = fromHex(c[1]), cc = fromHex(c[2]);
    uint8_t out[32];
    scalar_add(out, a.data(), b.data());
    EXPECT_EQ(toHex(out, 32), c[3]) << "add " << c[0];
    scalar_sub(out, a.data(), b.data());
    EXPECT_EQ(toHex(out, 32), c[4]) << "sub " << c[0];
    scalar_mul_sub(out, a.data(), b.data(), cc.data());
    EXPECT_EQ(toHex(out, 32), c[5]) << "mul_sub " << c[0];
  }
}

TEST(Ed25519, ScalarBoundsAndZeroTests) {
  Bytes l = fromHex(L_HEX), lMinus1 = l, lPlus1 = l, all = Bytes(32, 0xff);
  // The low byte of l is 0xed, so stepping it by one either way neither borrows nor carries into
  // the next byte.
  lMinus1[0]--;
  lPlus1[0]++;
  // scalar_check returns 0 only for a reduced scalar, and the boundary is strict: l - 1 passes
  // while l itself fails.
  EXPECT_EQ(scalar_check(lMinus1.data()), 0);
  EXPECT_NE(scalar_check(l.data()), 0);
  EXPECT_NE(scalar_check(lPlus1.data()), 0);
  EXPECT_NE(scalar_check(all.data()), 0);
  // The zero test looks at the 32 bytes as they stand, not at their value mod l. l counts as
  // nonzero here and becomes zero only after scalar_reduce32 below.
  EXPECT_EQ(scalar_is_nonzero(l.data()), 1);
  Bytes zero(32, 0);
  EXPECT_EQ(scalar_is_nonzero(zero.data()), 0);
  scalar_reduce32(l.data());
  EXPECT_EQ(l, zero);
  scalar_reduce32(all.data());
  EXPECT_EQ(toHex(all.data(), 32), "1c95988d7431ecd670cf7d73f45befc6feffffffffffffffffffffffffffff0f");
}

// Scalars that agree mod l but differ mod 8 give different multiples of T, so an implementation
// that reduced the scalar or dropped its high bits would fail. The rows include 2^256 - 1, 2^255,
// l, which leaves 5T, and 8l, which gives the identity.
TEST(Ed25519, VariableBaseProductCoversEveryScalarWidth) {
  // Q = k*B + T with T of order 8, so l*Q = 5T and the top bits matter.
  const std::string Q = "8c99f7fad3513e2f15780eecc6cd447698733df8d3fefba15a2172e3374e6f6c";
  const char* cases[][2] = {
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff", "ffcefd2620efbfd1429b3621669e02f447fde3737852fd4376bc0e752282e34a"},
      {"0000000000000000000000000000000000000000000000000000000000000080", "ed4e69dc353ae4b0617454f996bf53980b8053fd65c469cc3b5b2f707b12236c"},
      {"ec9b53b9e6b6010025b8723dc2fbf385495340358e9eb1628200000000000080", "3a77f2160c5f003751a41390043abea4996526ff5d4d99504c35c0b730ded035"},
      {"edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
      {"689faee7d21893c0b2e6bc17f5cef7a600000000000000000000000000000080", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"6715ca832b08647350a17fee57b48cc51071ed5d212d6bd027b6d9dbc3717acb", "20e0d8f07e0b2f2f289931ccce0d4367e983fbdb5687130e74f1fad074ccc4b4"},
  };
  for (const auto& c : cases) EXPECT_EQ(mult(fromHex(c[0]), Q), c[1]) << c[0];
  // The base product accepts full-width scalars too (B has order l).
  EXPECT_EQ(baseMultiple(Bytes(32, 0xff)), baseMultiple(fromHex("1c95988d7431ecd670cf7d73f45befc6feffffffffffffffffffffffffffff0f")));
}

TEST(Ed25519, ConstantTimeAndVartimeProductsAgree) {
  const std::string B = baseMultiple(fromHex("0100000000000000000000000000000000000000000000000000000000000000"));
  for (int i = 0; i < 8; ++i) {
    const Bytes a = randomScalar(), b = randomScalar(), k = randomScalar();
    const std::string P = baseMultiple(k);
    // The expected value is put together from two separate products and one addition, so it shares
    // no double-scalar code with the results it is compared to.
    const std::string expected = add(mult(a, P), baseMultiple(b));
    PointProjective r;
    double_scalar_mult_base_vartime(r, a.data(), decode(P), b.data());
    EXPECT_EQ(encode(r), expected);
    PointCached table[8];
    // With B as the caller's table, both double products compute the same a*P + b*B and can share
    // one expected value.
    precompute_point(table, decode(B));
    double_scalar_mult_precomp_vartime(r, a.data(), decode(P), b.data(), table);
    EXPECT_EQ(encode(r), expected);
  }
}

TEST(Ed25519, SlidingWindowDigitsRepresentTheScalar) {
  for (int width : {5, 8}) {
    // Digits are odd and at most 2^(width-1) - 1 in size: 15 for width 5 and 127 for width 8,
    // where the latter is also the largest multiple in BASE_ODD_MULTIPLES.
    const int limit = (1 << (width - 1)) - 1;
    for (int i = 0; i < 50; ++i) {
      Bytes a = randomBytes(32);
      // Keeping the scalar below 2^255 leaves the top digit position free for a carry out of bit
      // 254; r has just 256 positions.
      a[31] &= 0x7f;
      // The last byte stays random, so bits 0 to 247 are all ones and a carry can travel the whole
      // way up.
      if (i == 0) std::fill(a.begin(), a.end() - 1, 0xff);  // long carry chains
      int8_t r[256];
      signed_window_recode(r, a.data(), width);
      // Rebuild the value from the digits, most significant first, in bytes.
      std::vector<int> acc(33, 0);
      // Each step doubles the accumulator and adds the digit. For example, a 1 at bit 5 and a -1
      // at bit 0 double up to 32 and end at 32 - 1 = 31.
      for (int bit = 255; bit >= 0; --bit) {
        ASSERT_TRUE(r[bit] == 0 || (r[bit] % 2 != 0 && r[bit] >= -limit && r[bit] <= limit)) << int(r[bit]);
        int carry = 0;
        for (int j = 0; j < 33; ++j) {  // acc = 2*acc
          int v = acc[j] * 2 + carry;
          carry = v >> 8;
          acc[j] = v & 0xff;
        }
        int add = r[bit];  // acc += digit, with signed borrow/carry
        for (int j = 0; j < 33 && add != 0; ++j) {
          int v = acc[j] + add;
          // The carry has to round down so that v = 256*carry + byte still holds when v is
          // negative. With acc[j] = 4 and a digit of -15, v is -11: the carry is -(266 >> 8) = -1
          // and the byte is 245, and 245 - 256 = -11. Rounding toward zero would lose the borrow.
          add = v >= 0 ? v >> 8 : -((255 - v) >> 8);
          acc[j] = v & 0xff;
        }
      }
      for (int j = 0; j < 32; ++j) ASSERT_EQ(acc[j], a[j]) << "width " << width << " byte " << j;
      ASSERT_EQ(acc[32], 0);
    }
  }
}

TEST(Ed25519, FieldInversionAndConditionalMove) {
  const Bytes x = randomBytes(32);
  FieldElement f, inv, prod, one;
  field_from_bytes(f, x.data());
  field_invert(inv, f);
  field_mul(prod, f, inv);
  field_one(one);
  FieldElement diff;
  // Elements are compared by subtracting and testing for zero, which compares values mod p rather
  // than their internal representation.
  field_sub(diff, prod, one);
  EXPECT_EQ(field_is_nonzero(diff), 0);
  FieldElement zero, z;
  field_zero(zero);
  // Zero has no inverse, yet the routine must return zero here instead of failing, so callers get
  // no error signal from it.
  field_invert(z, zero);
  EXPECT_EQ(field_is_nonzero(z), 0);
  FieldElement g = f;
  // Flag 0 must leave g as it was and flag 1 must replace it with one. The order matters, because
  // the second call overwrites the value the first check relies on.
  field_conditional_move(g, one, 0);
  field_sub(diff, g, f);
  EXPECT_EQ(field_is_nonzero(diff), 0);
  field_conditional_move(g, one, 1);
  field_sub(diff, g, one);
  EXPECT_EQ(field_is_nonzero(diff), 0);
}

}  // namespace

namespace {

std::string precompEncoding(const PointPrecomp& p) {
  // (y + x, y - x) back to (x, y): 2x = (y+x) - (y-x), 2y = (y+x) + (y-x).
  FieldElement x2, y2, half, x, y;
  field_sub(x2, p.yplusx, p.yminusx);
  field_add(y2, p.yplusx, p.yminusx);
  field_one(half);
  // Adding one to itself gives 2, and inverting that gives 1/2 mod p. Both calls write over their
  // own input.
  field_add(half, half, half);
  field_invert(half, half);
  field_mul(x, x2, half);
  field_mul(y, y2, half);
  FieldElement one;
  field_one(one);
  // x and y are already affine after the halving, so Z is 1.
  return encode(PointProjective{x, y, one});
}

TEST(Ed25519, BaseTablesHoldTheirMultiples) {
  // Every entry, against the variable-base product, which uses no table.
  const std::string B = "5866666666666666666666666666666666666666666666666666666666666666";
  Bytes k(32, 0);
  for (int j = 0; j < 64; ++j) {
    std::fill(k.begin(), k.end(), 0);
    // Entry j holds (2j + 1)*B, so the 64 entries run from 1*B to 127*B.
    k[0] = static_cast<uint8_t>(2 * j + 1);
    ASSERT_EQ(precompEncoding(BASE_ODD_MULTIPLES[j]), mult(k, B)) << j;
  }
  for (int i = 0; i < 32; ++i) {
    for (int j = 0; j < 8; ++j) {
      std::fill(k.begin(), k.end(), 0);
      // Row i covers byte i of a scalar. For i = 2 and j = 3, byte 2 becomes 4, which is 4 * 65536
      // = 262144 times B. The refill just before clears the byte set by the previous entry.
      k[i] = static_cast<uint8_t>(j + 1);  // (j + 1) * 256^i
      ASSERT_EQ(precompEncoding(BASE_TABLE[i][j]), mult(k, B)) << i << "," << j;
    }
  }
}

}  // namespace

namespace {

TEST(Ed25519, VartimeProductsHandleWideScalars) {
  // Scalars up to 2^255 - 1 (the products' range), checked against the
  // constant-time product, which takes any 256-bit value.
  const std::string B = "5866666666666666666666666666666666666666666666666666666666666666";
  const Bytes zero(32, 0);
  for (int i = 0; i < 12; ++i) {
    Bytes a = randomBytes(32), b = randomBytes(32);
    // Setting bit 254 in a makes each round reach the top of the range, while clearing bit 255 in
    // both scalars keeps them within it. b may be smaller.
    a[31] |= 0x40;  // at least 2^254
    a[31] &= 0x7f;
    b[31] &= 0x7f;
    // The comma makes both actions depend on the if, so the first round uses exactly a = 2^255 -
    // 1, the largest scalar in range.
    if (i == 0) std::fill(a.begin(), a.end(), 0xff), a[31] = 0x7f;
    const std::string P = baseMultiple(randomScalar());
    PointProjective r;
    double_scalar_mult_base_vartime(r, a.data(), decode(P), b.data());
    // mult(b, B) is used instead of baseMultiple(b), so the expected value does not depend on the
    // base tables.
    EXPECT_EQ(encode(r), add(mult(a, P), mult(b, B)));
    PointCached table[8];
    precompute_point(table, decode(B));
    double_scalar_mult_precomp_vartime(r, a.data(), decode(P), b.data(), table);
    EXPECT_EQ(encode(r), add(mult(a, P), mult(b, B)));
  }
}

}  // namespace
