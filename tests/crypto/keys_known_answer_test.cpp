// Keys and signatures pinned to an independent big-integer implementation
// of the same formulas: derivation, one-time keys, key image, and a plain
// signature, a ring signature and a transaction proof made outside this code,
// which the verifiers must accept.
#include "ed25519_test_support.h"

using namespace ed25519_test;
using namespace crypto;

namespace {

// All three proofs below were made over this hash, so changing it would invalidate each of them.
const Hash PREFIX = fromHexAs<Hash>("64b5dd3723fef5a885607f9060131e625904a51651036c6001fe902d94a0bbcf");

// The steps form a chain: the derivation feeds the one-time key, and that key feeds the key image.
// When several checks fail, the first mismatch is the one to look at.
TEST(KeysKnownAnswers, DerivationOneTimeKeyAndKeyImage) {
  const PublicKey view = fromHexAs<PublicKey>("870722820c04f2c2243a5615a301db988fad3574644e7929ee44ae36a913bc95");
  const SecretKey txSecret = fromHexAs<SecretKey>("448582b7976cc27d6bee81508dad0811aefb461ceec5d0a28786e78039fcf708");
  const PublicKey spend = fromHexAs<PublicKey>("3050edafea94ff70c1e1322ff634afc04f0867cb133b27ebabd2099040c4b30e");
  // 300 encodes as the two varint bytes ac 02, so the pinned one-time key also depends on the
  // multi-byte index encoding.
  const uint64_t index = 300;

  KeyDerivation d;
  ASSERT_TRUE(generate_key_derivation(view, txSecret, d));
  // This value includes the cofactor: it is eight times the product of the transaction secret and
  // the view key, not the plain product.
  EXPECT_EQ(toHex(d), "2f79597147635d2509aab7231cdd6dd499be45b696538b64167bfd17d7758610");
  PublicKey oneTime;
  ASSERT_TRUE(derive_public_key(d, index, spend, oneTime));
  EXPECT_EQ(toHex(oneTime), "1b8968bf3e2f96bf83d439589a86b469b4ac9c77f2592db76032425064219288");
  // The one-time secret is given as a constant because the test holds only the public spend key,
  // and derive_secret_key would need the spend secret.
  const SecretKey oneTimeSecret = fromHexAs<SecretKey>("9f8a92cf05513723a2babbe0249194b8362018a4ff5d590c814c6c44067a3423");
  KeyImage image;
  generate_key_image(oneTime, oneTimeSecret, image);
  EXPECT_EQ(toHex(image), "36b1451979b68f35a865e28c79d2cbc7a4e52d7bc99aae9401a1aa1bad7ebc2d");
}

// Nothing is signed here, only verified, so an error shared by the signing and verifying code
// cannot cancel itself out as it could in a round trip.
TEST(KeysKnownAnswers, ForeignSignaturesVerify) {
  const PublicKey spend = fromHexAs<PublicKey>("3050edafea94ff70c1e1322ff634afc04f0867cb133b27ebabd2099040c4b30e");
  const Signature sig = fromHexAs<Signature>("d7c1c5cfeacf99c9edf46a3e296c49c776ee16de9f9a4c1f60cb37ffa57598078ec957cfac857fe74553070f2f71fa2503e798622eb15f34c1b9f465661a0b0a");
  EXPECT_TRUE(verify_signature(PREFIX, spend, sig));

  // The middle member is the one-time key from the test above, and the image further down is that
  // key's image. That ties the ring signature to the pinned derivation, with the other two keys as
  // the remaining members.
  const PublicKey ring[3] = {fromHexAs<PublicKey>("7c87db4a4cb1bcd15ef6236f316170109758049ddf2d5867a009eef20743c147"),
                             fromHexAs<PublicKey>("1b8968bf3e2f96bf83d439589a86b469b4ac9c77f2592db76032425064219288"),
                             fromHexAs<PublicKey>("2de6102af5806669ce44f45f02ae2bd3ef941704c16050d39e4da8634217fcca")};
  // The verifier takes an array of pointers to keys, so ring has to stay alive until the call
  // returns.
  const PublicKey* members[3] = {&ring[0], &ring[1], &ring[2]};
  // There is one signature per ring member, in the same order as the keys. Reordering either array
  // alone would pair signatures with the wrong keys.
  const Signature ringSigs[3] = {fromHexAs<Signature>("160dd3b26791b51eff15a9cd53816de723e26ba484235b7f8556b962b973fe035bee59a7921fb8a971f16c7f2f1211d137a2ee670a041c6c432e2466b8373c0e"),
                                 fromHexAs<Signature>("df16e9cab85d1d57da7753f81919a7dde3c9ef465107668e9f89a4555ec4720b23c0ed5e1bd0ebe1de1ce02e615bcc5c900d3228a6137634a73525e94734d105"),
                                 fromHexAs<Signature>("a088f64732582b7d9bf3b25b3125378489009fa3d681637a269888288c5d6a04aa651c5332ceac14458fc8eb114a8b4863c74a4406c41f4d418d286dedcd0205")};
  const KeyImage image = fromHexAs<KeyImage>("36b1451979b68f35a865e28c79d2cbc7a4e52d7bc99aae9401a1aa1bad7ebc2d");
  EXPECT_TRUE(verify_ring_signature(PREFIX, image, members, 3, ringSigs));

  const PublicKey R = fromHexAs<PublicKey>("da582b0c77d1499333e235aaf993810176895bf92ecd7bb0a392686703e1c339");
  // This is the same value as the view key in the derivation test.
  const PublicKey A = fromHexAs<PublicKey>("870722820c04f2c2243a5615a301db988fad3574644e7929ee44ae36a913bc95");
  const PublicKey D = fromHexAs<PublicKey>("16731d374393823ddfc6edeccf6cc6a307b70eff567c2350fa53483f90ac5c6a");
  const Signature proof = fromHexAs<Signature>("9063d98fa66c520ec1bef6d5333384dcc8de6725492acd96441e1e80a602ca0d1df8b55781afac557269207de8f2abb79aa21be608544be29d816ef8a6d24d04");
  // The three keys share one type, so the compiler would not notice a swap; their order must match
  // the order the proof was made with.
  EXPECT_TRUE(verify_transaction_proof(PREFIX, R, A, D, proof));
}

}  // namespace
