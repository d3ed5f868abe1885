// Key pairs, derivations and one-time keys: sender and receiver agree, the
// secret and public derivations match, recovery inverts derivation, and
// keys that do not decode give false with the output untouched.
#include "ed25519_test_support.h"

using namespace ed25519_test;
using namespace crypto;

namespace {

// x = 0 with the sign bit set over y = 1.
const std::string NEGATIVE_ZERO = "0100000000000000000000000000000000000000000000000000000000000080";

// A rejected secret fails the running test through EXPECT_TRUE but does not stop it, so the
// caller's comparison still runs, on a key that may not have been set.
PublicKey publicOf(const SecretKey& s) {
  PublicKey p;
  EXPECT_TRUE(secret_key_to_public_key(s, p));
  return p;
}

TEST(Keys, GeneratedPairsAreReducedAndConsistent) {
  const cn::KeyPair a = newPair(), b = newPair();
  EXPECT_NE(a.secretKey, b.secretKey);
  // A secret passes scalar_check only when it is below the group order. Recomputing the public key
  // from it then shows that the two halves belong together.
  for (const auto& pair : {a, b}) {
    EXPECT_EQ(scalar_check(pair.secretKey.data), 0);
    EXPECT_EQ(publicOf(pair.secretKey), pair.publicKey);
    EXPECT_TRUE(is_valid_public_key(pair.publicKey));
  }
}

TEST(Keys, SecretKeyBoundsAndSeeds) {
  // The output starts as a recognisable value, so a rejected secret that still wrote to it would
  // show up in the comparison below.
  PublicKey untouched = fromHexAs<PublicKey>(IDENTITY), out = untouched;
  SecretKey l = fromHexAs<SecretKey>(L_HEX), lMinus1 = l, ones;
  // The lowest byte of l is 0xed, so the decrement gives 0xec without a borrow. The result, l - 1,
  // is the largest secret that is accepted.
  lMinus1.data[0]--;
  std::memset(ones.data, 0xff, 32);
  EXPECT_FALSE(secret_key_to_public_key(l, out));
  EXPECT_FALSE(secret_key_to_public_key(ones, out));
  EXPECT_EQ(out, untouched);
  EXPECT_TRUE(secret_key_to_public_key(lMinus1, out));

  PublicKey pub;
  SecretKey sec;
  // A seed is reduced modulo l instead of being refused: l itself becomes the zero secret, whose
  // public key is the identity. The 0xab seed below is also above l and must come out reduced.
  key_pair_from_seed(pub, sec, l);
  EXPECT_EQ(toHex(sec), std::string(64, '0'));
  EXPECT_EQ(toHex(pub), IDENTITY);
  SecretKey seed;
  std::memset(seed.data, 0xab, 32);
  key_pair_from_seed(pub, sec, seed);
  EXPECT_EQ(scalar_check(sec.data), 0);
  EXPECT_EQ(publicOf(sec), pub);
}

TEST(Keys, SenderAndReceiverDeriveTheSameOneTimeKeys) {
  const cn::KeyPair tx = newPair(), view = newPair(), spend = newPair();
  KeyDerivation senderSide, receiverSide;
  ASSERT_TRUE(generate_key_derivation(view.publicKey, tx.secretKey, senderSide));
  ASSERT_TRUE(generate_key_derivation(tx.publicKey, view.secretKey, receiverSide));
  // Both sides reach the same point because tx secret times view key equals view secret times tx
  // key.
  EXPECT_EQ(senderSide, receiverSide);

  // 127 and 128 sit on either side of the step from one varint byte to two, and the all-ones index
  // needs the longest encoding, ten bytes.
  for (uint64_t index : {uint64_t(0), uint64_t(1), uint64_t(127), uint64_t(128), uint64_t(300), ~uint64_t(0)}) {
    PublicKey oneTime, base;
    ASSERT_TRUE(derive_public_key(senderSide, index, spend.publicKey, oneTime));
    SecretKey oneTimeSecret;
    derive_secret_key(receiverSide, index, spend.secretKey, oneTimeSecret);
    // The secret route adds the index hash to the spend secret and the public route adds that hash
    // times the base point to the spend key, so both must land on one key. Recovery subtracts the
    // same point again.
    EXPECT_EQ(publicOf(oneTimeSecret), oneTime) << index;
    ASSERT_TRUE(recover_base_public_key(receiverSide, index, oneTime, base));
    EXPECT_EQ(base, spend.publicKey) << index;
  }
}

TEST(Keys, OutputIndexIsHashedAsVarint) {
  const cn::KeyPair tx = newPair(), spend = newPair();
  KeyDerivation d;
  ASSERT_TRUE(generate_key_derivation(spend.publicKey, tx.secretKey, d));
  struct Case {
    uint64_t index;
    // The varint holds seven bits per byte, low bits first, with the top bit set while more
    // follow. For 300 the low seven bits are 0x2c, stored as 0xac, and 300 >> 7 leaves 0x02.
    std::vector<uint8_t> varint;
  } cases[] = {{0, {0x00}}, {127, {0x7f}}, {128, {0x80, 0x01}}, {300, {0xac, 0x02}}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buf(d.data, d.data + 32);
    buf.insert(buf.end(), c.varint.begin(), c.varint.end());
    // Rebuilds the one-time secret by hand: hash the 32 derivation bytes followed by the varint to
    // a scalar, then add the spend secret.
    SecretKey s, expected;
    hash_to_scalar(buf.data(), buf.size(), s);
    scalar_add(expected.data, spend.secretKey.data, s.data);
    SecretKey derived;
    derive_secret_key(d, c.index, spend.secretKey, derived);
    EXPECT_EQ(derived, expected) << c.index;
  }
}

TEST(Keys, DerivationWithScalarOneIsEightTimesTheKey) {
  const cn::KeyPair a = newPair();
  SecretKey one{};
  one.data[0] = 1;
  KeyDerivation d;
  ASSERT_TRUE(generate_key_derivation(a.publicKey, one, d));
  const std::string P = toHex(a.publicKey), P2 = add(P, P), P4 = add(P2, P2);
  // With scalar one only the cofactor is left, so the derivation is 8P, reached here by doubling
  // three times: P2, P4, then P4 + P4.
  EXPECT_EQ(toHex(d), add(P4, P4));
}

TEST(Keys, KeysThatDoNotDecodeGiveFalseAndLeaveOutputsUntouched) {
  const cn::KeyPair a = newPair();
  for (const std::string& bad : {NEGATIVE_ZERO, Y_EQUALS_P, std::string("0200000000000000000000000000000000000000000000000000000000000000")}) {
    const PublicKey key = fromHexAs<PublicKey>(bad);
    EXPECT_FALSE(is_valid_public_key(key)) << bad;
    // The derivation holds a valid point, so in the two calls that reuse it below only the bad key
    // can cause the failure.
    KeyDerivation d = fromHexAs<KeyDerivation>(IDENTITY), before = d;
    EXPECT_FALSE(generate_key_derivation(key, a.secretKey, d));
    EXPECT_EQ(d, before);
    PublicKey out = a.publicKey;
    EXPECT_FALSE(derive_public_key(d, 0, key, out));
    EXPECT_FALSE(recover_base_public_key(d, 0, key, out));
    EXPECT_EQ(out, a.publicKey);
    // A defined failure value: never a point, never the identity.
    const PublicKey product = scalar_mult_public_key(key, a.secretKey);
    // With the sign bit cleared, 32 bytes of 0xff give y = 2^255 - 1, which is above p, so this
    // value can never decode as a point.
    EXPECT_EQ(toHex(product), std::string(64, 'f'));
    EXPECT_FALSE(is_valid_public_key(product));
  }
}

TEST(Keys, ScalarMultPublicKeyIsThePlainProduct) {
  const cn::KeyPair a = newPair(), b = newPair();
  // b*(a*G) == a*(b*G): no cofactor, no reduction surprises.
  EXPECT_EQ(scalar_mult_public_key(a.publicKey, b.secretKey), scalar_mult_public_key(b.publicKey, a.secretKey));
  // A generated key lies in the subgroup of order l, so multiplying it by l gives the identity.
  // secret_key_to_public_key refuses that same scalar.
  EXPECT_EQ(toHex(scalar_mult_public_key(a.publicKey, GROUP_ORDER)), IDENTITY);
}

}  // namespace
