// Signatures, ring signatures and transaction proofs: what the signers make
// the verifiers accept, any one-byte change is refused, non-canonical scalars
// and undecodable points give false, and the key-image subgroup check.
#include "ed25519_test_support.h"

using namespace ed25519_test;
using namespace crypto;

namespace {

// Maps a one-byte seed to a repeatable prefix hash. The tests pass different seeds, so each works
// on its own prefix and a failure can be reproduced for that input.
Hash someHash(uint8_t seed) {
  Hash h;
  fast_hash(&seed, 1, h);
  return h;
}

// Takes the value by copy, so the caller's object stays intact and one good signature can serve a
// whole loop of changes. XOR with 1 toggles only the lowest bit of the chosen byte, which
// guarantees a different value; byte must lie inside value.data.
template <typename T>
T flipped(T value, size_t byte) {
  value.data[byte] ^= 0x01;
  return value;
}

TEST(Signatures, PlainSignatureRoundTripAndEveryByteMatters) {
  const cn::KeyPair pair = newPair();
  const Hash prefix = someHash(1);
  Signature sig;
  generate_signature(prefix, pair.publicKey, pair.secretKey, sig);
  ASSERT_TRUE(verify_signature(prefix, pair.publicKey, sig));
  // A changed key may fail to decode or may decode to some other point; the verifier has to answer
  // false in both cases, so the loop does not tell them apart.
  for (size_t i = 0; i < 32; ++i) {
    EXPECT_FALSE(verify_signature(flipped(prefix, i), pair.publicKey, sig)) << "prefix byte " << i;
    EXPECT_FALSE(verify_signature(prefix, flipped(pair.publicKey, i), sig)) << "key byte " << i;
  }
  // Bytes 0 to 31 hold c and bytes 32 to 63 hold r, so this walks through both scalars.
  for (size_t i = 0; i < 64; ++i) EXPECT_FALSE(verify_signature(prefix, pair.publicKey, flipped(sig, i))) << i;
  EXPECT_FALSE(verify_signature(prefix, newPair().publicKey, sig));
}

TEST(Signatures, NonCanonicalScalarsAndBadKeysAreRefused) {
  const cn::KeyPair pair = newPair();
  const Hash prefix = someHash(2);
  Signature sig;
  generate_signature(prefix, pair.publicKey, pair.secretKey, sig);
  // c + l and r + l are the same residues, so only the range check refuses them.
  const Bytes l = fromHex(L_HEX);
  for (size_t half : {size_t(0), size_t(32)}) {
    Signature shifted = sig;
    unsigned carry = 0;
    // Adds l to one 32-byte half as a little-endian number, byte by byte with a carry. For example
    // 0xf0 + 0x20 + 0 = 0x110 stores 0x10 and carries 1. The carry out of the last byte can be
    // dropped because it is zero: a reduced scalar and l are both below 2^253, so their sum stays
    // below 2^254.
    for (size_t i = 0; i < 32; ++i) {
      unsigned v = shifted.data[half + i] + l[i] + carry;
      shifted.data[half + i] = static_cast<uint8_t>(v);
      carry = v >> 8;
    }
    EXPECT_FALSE(verify_signature(prefix, pair.publicKey, shifted)) << half;
  }
  // The signature is still the good one here, so the refusal has to come from the key, whose
  // encoding has y equal to the field prime.
  EXPECT_FALSE(verify_signature(prefix, fromHexAs<PublicKey>(Y_EQUALS_P), sig));
}

// One signed ring with everything a verifier needs. The entries of pointers refer to elements of
// keys, so keys must not be resized once pointers is filled. Copying a Ring copies the addresses
// as they are, and they then still refer to the keys of the source object; moving it keeps them
// valid because the vector's storage moves along.
struct Ring {
  std::vector<cn::KeyPair> pairs;
  std::vector<PublicKey> keys;
  std::vector<const PublicKey*> pointers;
  KeyImage image;
  std::vector<Signature> sigs;
};

// Builds n fresh members and signs as member real, which must be below n because it indexes keys
// and pairs directly.
Ring signedRing(size_t n, size_t real, const Hash& prefix) {
  Ring ring;
  for (size_t i = 0; i < n; ++i) ring.pairs.push_back(newPair());
  for (const auto& p : ring.pairs) ring.keys.push_back(p.publicKey);
  // Runs only after keys is complete: a later push_back could reallocate keys and leave these
  // addresses dangling.
  for (const auto& k : ring.keys) ring.pointers.push_back(&k);
  generate_key_image(ring.keys[real], ring.pairs[real].secretKey, ring.image);
  ring.sigs.resize(n);
  // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void. After a
  // failure here the ring is still returned, and the caller's own check fails as well.
  EXPECT_TRUE(generate_ring_signature(prefix, ring.image, ring.pointers.data(), n, ring.pairs[real].secretKey, real,
                                      ring.sigs.data()));
  return ring;
}

// Pointers are rebuilt here, so a modified copy of a ring verifies its own keys.
bool verify(const Hash& prefix, const Ring& ring) {
  std::vector<const PublicKey*> pointers;
  for (const auto& k : ring.keys) pointers.push_back(&k);
  return verify_ring_signature(prefix, ring.image, pointers.data(), pointers.size(), ring.sigs.data());
}

TEST(Signatures, RingSignaturesVerifyWithTheRealMemberAnywhere) {
  const Hash prefix = someHash(3);
  for (size_t n : {size_t(1), size_t(4), size_t(11)}) {
    // Every position signs once for each size, 1 + 4 + 11 = 16 rings, so an index mistake at the
    // first or last member or in a ring of one shows up.
    for (size_t real = 0; real < n; ++real) {
      Ring ring = signedRing(n, real, prefix);
      EXPECT_TRUE(verify(prefix, ring)) << "n=" << n << " real=" << real;
    }
  }
}

TEST(Signatures, AnyChangeToARingSignatureIsRefused) {
  const Hash prefix = someHash(4);
  const Ring ring = signedRing(4, 2, prefix);
  ASSERT_TRUE(verify(prefix, ring));
  EXPECT_FALSE(verify(flipped(prefix, 7), ring));
  for (size_t i = 0; i < 32; i += 5) {
    Ring r = ring;
    r.image = flipped(ring.image, i);
    EXPECT_FALSE(verify(prefix, r)) << "image byte " << i;
  }
  for (size_t m = 0; m < 4; ++m) {
    Ring r = ring;
    r.keys[m] = flipped(ring.keys[m], 9);
    EXPECT_FALSE(verify(prefix, r)) << "member " << m;
    // These are the first and last bytes of each scalar half: 0 and 31 for the first, 32 and 63
    // for the second.
    for (size_t byte : {size_t(0), size_t(31), size_t(32), size_t(63)}) {
      Ring s = ring;
      s.sigs[m] = flipped(ring.sigs[m], byte);
      EXPECT_FALSE(verify(prefix, s)) << "signature " << m << " byte " << byte;
    }
  }
  // The members are hashed in the order given.
  Ring swapped = ring;
  // Keys and signatures are swapped together, so each signature still sits beside its own key and
  // the image is unchanged. Only the order differs, which makes order the sole reason for the
  // refusal.
  std::swap(swapped.keys[0], swapped.keys[1]);
  std::swap(swapped.sigs[0], swapped.sigs[1]);
  EXPECT_FALSE(verify(prefix, swapped));
}

TEST(Signatures, RingWithBadPointsOrNoMembersIsRefused) {
  const Hash prefix = someHash(5);
  const Ring ring = signedRing(3, 1, prefix);
  Ring badMember = ring;
  // Member 2 is a decoy, as the real signer is member 1; a point that does not decode must be
  // refused wherever it stands in the ring.
  badMember.keys[2] = fromHexAs<PublicKey>(Y_EQUALS_P);
  EXPECT_FALSE(verify(prefix, badMember));
  Ring badImage = ring;
  badImage.image = fromHexAs<KeyImage>(Y_EQUALS_P);
  EXPECT_FALSE(verify(prefix, badImage));
  // With a count of zero there is nothing to read, so null arrays are passed and the answer must
  // still be false.
  EXPECT_FALSE(verify_ring_signature(prefix, ring.image, nullptr, 0, nullptr));
}

// Rings above the verifier's stack buffer take another path for the hash buffer.
TEST(Signatures, RingsLargerThanTheStackBufferVerify) {
  const Hash prefix = someHash(9);
  for (size_t n : {size_t(16), size_t(17), size_t(33)}) {
    for (size_t real : {size_t(0), n - 1}) {
      Ring ring = signedRing(n, real, prefix);
      EXPECT_TRUE(verify(prefix, ring)) << "n=" << n << " real=" << real;
      // Byte 40 lies in the second scalar of the last member, the entry furthest into the buffer,
      // so this shows that the end of a large ring still counts towards the result.
      ring.sigs[n - 1] = flipped(ring.sigs[n - 1], 40);
      EXPECT_FALSE(verify(prefix, ring)) << "n=" << n << " real=" << real;
    }
  }
}

// A count whose 32 + 64n buffer size wraps around must not shrink the buffer:
// the arrays here hold only two entries, so any look past them is a fault.
TEST(Signatures, RingCountWhoseBufferSizeWrapsIsRefused) {
  const Hash prefix = someHash(10);
  const Ring ring = signedRing(2, 0, prefix);
  // In 64 bits, 64 * (2^58 + 1) = 2^64 + 64 becomes 64, and adding 32 gives 96 bytes: room for one
  // member while the count claims 2^58 + 1.
  const uint64_t wrapping = (uint64_t(1) << 58) + 1;  // 64 * count wraps to 64
  EXPECT_FALSE(verify_ring_signature(prefix, ring.image, ring.pointers.data(), wrapping, ring.sigs.data()));
  EXPECT_FALSE(verify_ring_signature(prefix, ring.image, ring.pointers.data(), UINT64_MAX, ring.sigs.data()));
}

// Encodings that must not decode, wherever a verifier meets them.
TEST(Signatures, EveryVerifierRefusesEveryNonCanonicalEncoding) {
  // The first three have y at or above p = 2^255 - 19; for example 2^255 - 1 is p + 18 and would
  // otherwise reduce to y = 18. The next two set the sign bit although x is zero, and the last is
  // in range but has no matching x.
  const std::vector<std::pair<const char*, std::string>> bad = {
      {"y = p", Y_EQUALS_P},
      {"y = 2^255 - 1", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = p + 1 (the identity plus p)", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"negative zero x over y = 1", "0100000000000000000000000000000000000000000000000000000000000080"},
      {"negative zero x over y = -1", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"},
      {"y = 2, not on the curve", "0200000000000000000000000000000000000000000000000000000000000000"},
  };
  const Hash prefix = someHash(11);
  const cn::KeyPair pair = newPair();
  Signature sig;
  generate_signature(prefix, pair.publicKey, pair.secretKey, sig);
  const Ring ring = signedRing(3, 1, prefix);
  const cn::KeyPair recipient = newPair();
  const cn::KeyPair tx = newPair();
  const PublicKey D = scalar_mult_public_key(recipient.publicKey, tx.secretKey);
  Signature proof;
  generate_transaction_proof(prefix, tx.publicKey, recipient.publicKey, D, tx.secretKey, proof);
  // Proves that the untouched inputs pass, so each refusal in the loop below is due to the one
  // point that was replaced.
  ASSERT_TRUE(verify_transaction_proof(prefix, tx.publicKey, recipient.publicKey, D, proof));

  for (const auto& [name, hex] : bad) {
    const PublicKey key = fromHexAs<PublicKey>(hex);
    EXPECT_FALSE(is_valid_public_key(key)) << name;
    EXPECT_FALSE(verify_signature(prefix, key, sig)) << name;
    Ring member = ring;
    member.keys[0] = key;
    EXPECT_FALSE(verify(prefix, member)) << name;
    Ring image = ring;
    image.image = fromHexAs<KeyImage>(hex);
    EXPECT_FALSE(verify(prefix, image)) << name;
    // A multiplication by the group order that gives the identity is how a key image passes the
    // subgroup check. A failed decode must therefore not come out as the identity, nor may p + 1
    // be read as y = 1, which is the identity itself.
    EXPECT_NE(toHex(scalar_mult_public_key(image.image, GROUP_ORDER)), IDENTITY) << name;
    EXPECT_FALSE(verify_transaction_proof(prefix, key, recipient.publicKey, D, proof)) << name;
    EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, key, D, proof)) << name;
    EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, recipient.publicKey, key, proof)) << name;
  }
}

TEST(Signatures, RingSignerRefusesWhatItCannotSign) {
  const Hash prefix = someHash(6);
  Ring ring = signedRing(3, 0, prefix);
  const std::vector<Signature> before = ring.sigs;
  const SecretKey& x = ring.pairs[0].secretKey;
  // The signer index must be below the count: 3 is one past the last member of a ring of three.
  // The calls after it try an empty ring, an image that does not decode and a member that does not
  // decode.
  EXPECT_FALSE(generate_ring_signature(prefix, ring.image, ring.pointers.data(), 3, x, 3, ring.sigs.data()));
  EXPECT_FALSE(generate_ring_signature(prefix, ring.image, ring.pointers.data(), 0, x, 0, ring.sigs.data()));
  const KeyImage badImage = fromHexAs<KeyImage>(Y_EQUALS_P);
  EXPECT_FALSE(generate_ring_signature(prefix, badImage, ring.pointers.data(), 3, x, 0, ring.sigs.data()));
  ring.keys[2] = fromHexAs<PublicKey>(Y_EQUALS_P);  // ring.pointers still point at ring.keys
  EXPECT_FALSE(generate_ring_signature(prefix, ring.image, ring.pointers.data(), 3, x, 0, ring.sigs.data()));
  // None of the four refused calls may have written to the output array, so the earlier signatures
  // must still be there in full.
  EXPECT_EQ(ring.sigs, before);
}

TEST(Signatures, KeyImagesWithASmallOrderComponentFailTheSubgroupCheck) {
  const cn::KeyPair pair = newPair();
  KeyImage image;
  generate_key_image(pair.publicKey, pair.secretKey, image);
  EXPECT_EQ(toHex(scalar_mult_public_key(image, GROUP_ORDER)), IDENTITY);
  // The identity times the group order is again the identity, so this check alone does not single
  // that point out.
  EXPECT_EQ(toHex(scalar_mult_public_key(fromHexAs<KeyImage>(IDENTITY), GROUP_ORDER)), IDENTITY);
  for (const auto& c : loadVectors("ed25519_small_order.txt")) {
    // Adding the identity would leave the image untainted, and the expectation below would then
    // fail.
    if (c[0] == IDENTITY) continue;
    // Multiplying the sum by l removes the image and leaves l * T for the small-order point T. The
    // order of T divides 8 and l is odd, with l mod 8 = 5, so the result is 5T, which is not the
    // identity.
    const KeyImage tainted = fromHexAs<KeyImage>(add(toHex(image), c[0]));
    EXPECT_NE(toHex(scalar_mult_public_key(tainted, GROUP_ORDER)), IDENTITY) << c[0];
  }
}

TEST(Signatures, TransactionProofRoundTripAndEveryByteMatters) {
  const cn::KeyPair tx = newPair(), view = newPair();
  // With R = r * G as the transaction key, this is D = r * A for the view key A. The proof shows
  // that both use the same r without revealing it.
  const PublicKey D = scalar_mult_public_key(view.publicKey, tx.secretKey);
  const Hash prefix = someHash(7);
  Signature sig;
  generate_transaction_proof(prefix, tx.publicKey, view.publicKey, D, tx.secretKey, sig);
  ASSERT_TRUE(verify_transaction_proof(prefix, tx.publicKey, view.publicKey, D, sig));
  for (size_t i = 0; i < 32; i += 3) {
    EXPECT_FALSE(verify_transaction_proof(flipped(prefix, i), tx.publicKey, view.publicKey, D, sig)) << i;
    EXPECT_FALSE(verify_transaction_proof(prefix, flipped(tx.publicKey, i), view.publicKey, D, sig)) << i;
    EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, flipped(view.publicKey, i), D, sig)) << i;
    EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, view.publicKey, flipped(D, i), sig)) << i;
  }
  // Steps of 7 visit ten bytes, from 0 to 63, five in each scalar half.
  for (size_t i = 0; i < 64; i += 7)
    EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, view.publicKey, D, flipped(sig, i))) << i;
  // A derivation made with another r does not prove anything.
  const PublicKey other = scalar_mult_public_key(view.publicKey, newPair().secretKey);
  // The signer does not compare D with r * A and produces a signature without complaint; it is the
  // verifier that has to notice the mismatch.
  generate_transaction_proof(prefix, tx.publicKey, view.publicKey, other, tx.secretKey, sig);
  EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, view.publicKey, other, sig));
}

TEST(Signatures, TransactionProofRefusesPointsThatDoNotDecode) {
  const cn::KeyPair tx = newPair(), view = newPair();
  const PublicKey D = scalar_mult_public_key(view.publicKey, tx.secretKey);
  const PublicKey bad = fromHexAs<PublicKey>(Y_EQUALS_P);
  const Hash prefix = someHash(8);
  Signature sig;
  generate_transaction_proof(prefix, tx.publicKey, view.publicKey, D, tx.secretKey, sig);
  EXPECT_FALSE(verify_transaction_proof(prefix, bad, view.publicKey, D, sig));
  EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, bad, D, sig));
  EXPECT_FALSE(verify_transaction_proof(prefix, tx.publicKey, view.publicKey, bad, sig));

  // Points are checked in the order R, A, D and the first bad one picks the message. The first row
  // has all three bad and must still name the transaction key.
  struct Case {
    PublicKey R, A, D;
    const char* message;
  } cases[] = {
      {bad, bad, bad, "tx pubkey is invalid"},
      {tx.publicKey, bad, bad, "recipient view pubkey is invalid"},
      {tx.publicKey, view.publicKey, bad, "key derivation is invalid"},
  };
  for (const auto& c : cases) {
    // Starts as a copy of a valid signature, so the comparison after the throw shows whether the
    // signer wrote anything before it gave up.
    Signature untouched = sig;
    try {
      generate_transaction_proof(prefix, c.R, c.A, c.D, tx.secretKey, untouched);
      // Without this line a signer that returned normally would let the case pass unnoticed.
      ADD_FAILURE() << "no exception for " << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(untouched, sig);
  }
}

}  // namespace
