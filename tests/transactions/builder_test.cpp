// The transaction builder on its own: its state after creation, the extra it
// rewrites, versions, the editing and signing states, hashes, and refusals
// that leave the transaction as it was.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "currency/format_utils.h"
#include "transactions/transaction_api.h"
#include "transactions/transaction_construction.h"
#include "transactions/transaction_keys.h"
#include "wallet_fixtures.h"

namespace {

using qova_test::TestAccount;
using wallet_test::fixtureChain;
using wallet_test::keysOf;

// Compared in full by expectThrows, so a change of wording in the builder fails the tests that use
// it.
const char* const SIGNATURES_MESSAGE = "Cannot perform requested operation, since it will invalidate transaction signatures";

// Passes if the call throws the given type with exactly this text. The type is a parameter because
// std::invalid_argument is a logic_error and would not be caught as the default runtime_error. An
// exception of an unrelated type leaves this function and fails the test as uncaught.
template <typename Exception = std::runtime_error>
void expectThrows(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << text;
  } catch (const Exception& error) {
    EXPECT_EQ(text, error.what());
  }
}

// Everything a caller can see of a transaction, for "unchanged" checks.
struct Snapshot {
  cn::TransactionPrefix prefix;
  bool signaturesValid;
  // Must stay declared before hasSecret. Members are initialized in declaration order, and the
  // initializer of hasSecret writes into secret; were the order turned round, the {} would wipe
  // the key just read.
  crypto::SecretKey secret{};
  bool hasSecret;

  explicit Snapshot(const cn::ITransaction& tx)
      : prefix(tx.getTransactionPrefix()), signaturesValid(tx.validateSignatures()),
        hasSecret(tx.getTransactionSecretKey(secret)) {}
  // The key is compared as well as its presence, so a refused call that swapped in another key
  // would show.
  bool operator==(const Snapshot& o) const {
    return prefix == o.prefix && signaturesValid == o.signaturesValid && secret == o.secret && hasSecret == o.hasSecret;
  }
};

// All 32 bytes are 0xff, an encoding that does not decode to a curve point. The refusal tests put
// it in place of one key at a time.
crypto::PublicKey notAPoint() {
  crypto::PublicKey key;
  std::fill(std::begin(key.data), std::end(key.data), 0xff);
  return key;
}

TEST(TransactionBuilder, ANewTransaction) {
  auto tx = cn::createTransaction();
  EXPECT_EQ(1u, tx->getTransactionPrefix().version);
  EXPECT_EQ(0u, tx->getUnlockTime());
  EXPECT_EQ(0u, tx->getInputCount());
  EXPECT_EQ(0u, tx->getOutputCount());
  const cn::BinaryArray extra = tx->getExtra();
  // One tag byte and the 32 bytes of the public key: creation already writes the key field.
  ASSERT_EQ(33u, extra.size());
  EXPECT_EQ(cn::TX_EXTRA_TAG_PUBKEY, extra[0]);
  EXPECT_TRUE(std::equal(extra.begin() + 1, extra.end(), tx->getTransactionPublicKey().data));
  crypto::SecretKey secret;
  ASSERT_TRUE(tx->getTransactionSecretKey(secret));
  crypto::PublicKey publicKey;
  ASSERT_TRUE(crypto::secret_key_to_public_key(secret, publicKey));
  EXPECT_EQ(tx->getTransactionPublicKey(), publicKey);
  crypto::Hash paymentId;
  EXPECT_FALSE(tx->getPaymentId(paymentId));
  // With no inputs there is nothing to sign, so the check holds.
  EXPECT_TRUE(tx->validateSignatures());
  // No inputs: the transaction is its prefix.
  EXPECT_EQ(tx->getPrefixHash(), tx->getTransactionHash());
  // Each creation draws its own key pair.
  EXPECT_NE(cn::createTransaction()->getTransactionPublicKey(), tx->getTransactionPublicKey());
}

TEST(TransactionBuilder, TheExtraIsRewrittenFromItsFields) {
  auto tx = cn::createTransaction();
  const cn::BinaryArray keyField = tx->getExtra();
  crypto::Hash id{};
  // Marking the first and the last byte makes a shifted, shortened or reversed id visible.
  id.data[0] = 0x11;
  id.data[31] = 0x99;

  // Raw bytes are not fields: a nonce appended so is not seen, and goes at
  // the next rewrite.
  tx->appendExtra({cn::TX_EXTRA_NONCE, 1, 0x42});
  cn::BinaryArray nonce;
  EXPECT_FALSE(tx->getExtraNonce(nonce));
  // The 33 bytes of the key field plus the three raw ones, which were added at the end.
  EXPECT_EQ(36u, tx->getExtra().size());

  tx->setPaymentId(id);
  crypto::Hash read;
  ASSERT_TRUE(tx->getPaymentId(read));
  EXPECT_EQ(id, read);
  // The key field stays first, and the three raw bytes are gone. The payment id travels as a
  // nonce: tag, length 33, a 0 marker and the 32 bytes of the id, 35 bytes in all.
  cn::BinaryArray expected = keyField;
  expected.push_back(cn::TX_EXTRA_NONCE);
  expected.push_back(33);
  expected.push_back(0);
  expected.insert(expected.end(), id.data, id.data + 32);
  EXPECT_EQ(expected, tx->getExtra());

  tx->setExtraNonce({7});
  // A second nonce replaces the first. It also displaces the payment id set above, since that id
  // lives in the same nonce field.
  tx->setExtraNonce({8, 9});
  ASSERT_TRUE(tx->getExtraNonce(nonce));
  EXPECT_EQ((cn::BinaryArray{8, 9}), nonce);
  EXPECT_FALSE(tx->getPaymentId(read));
  std::vector<cn::TransactionExtraField> fields;
  ASSERT_TRUE(cn::readExtraFields(tx->getExtra(), fields));
  // The key and one nonce: repeated setting does not pile up fields.
  EXPECT_EQ(2u, fields.size());

  // A nonce the extra cannot hold is refused before anything changes.
  const Snapshot before(*tx);
  // 256 is one more than a length byte can express.
  expectThrows<std::invalid_argument>([&] { tx->setExtraNonce(cn::BinaryArray(256, 1)); }, "Extra nonce is too long");
  EXPECT_TRUE(before == Snapshot(*tx));
}

TEST(TransactionBuilder, VersionsAndOutputIndexes) {
  const TestAccount bob = TestAccount::fromSeed(2);
  {
    auto tx = cn::createTransaction();
    tx->addMultisignatureOutput(5, cn::MultisignatureOutput{{bob.address.m_spend_public_key}, 1, 0});
    // The raw call leaves the version alone, while the call by address on the same transaction
    // raises it. Code that adds raw multisignature outputs can't count on the version following.
    EXPECT_EQ(1u, tx->getTransactionPrefix().version);
    tx->addMultisignatureOutputToAddresses(5, {bob.address}, 1, 0);
    EXPECT_EQ(2u, tx->getTransactionPrefix().version);
  }
  {
    auto tx = cn::createTransaction();
    // Unlike the raw output, a raw multisignature input does raise the version.
    tx->addMultisignatureInput(cn::MultisignatureInput{5, 1, 0, 0});
    EXPECT_EQ(2u, tx->getTransactionPrefix().version);
  }
  auto tx = cn::createTransaction();
  tx->addKeyOutput(1, cn::KeyOutput{bob.address.m_spend_public_key});
  tx->addKeyOutput(2, cn::KeyOutput{bob.address.m_spend_public_key});
  // Two raw outputs go in first so that the index is 2. A builder that always derived with 0 would
  // not be noticed on the first output.
  EXPECT_EQ(2u, tx->addOutputToAddress(3, bob.address));
  crypto::SecretKey secret;
  ASSERT_TRUE(tx->getTransactionSecretKey(secret));
  crypto::KeyDerivation derivation;
  // The same derivation by hand: the recipient's view key with the transaction secret key, then
  // the recipient's spend key at output index 2.
  ASSERT_TRUE(crypto::generate_key_derivation(bob.address.m_view_public_key, secret, derivation));
  crypto::PublicKey expected;
  ASSERT_TRUE(crypto::derive_public_key(derivation, 2, bob.address.m_spend_public_key, expected));
  cn::KeyOutput output;
  uint64_t amount = 0;
  tx->getKeyOutput(2, output, amount);
  EXPECT_EQ(expected, output.key);
  EXPECT_EQ(3u, amount);
  EXPECT_EQ(6u, tx->getOutputTotalAmount());
}

TEST(TransactionBuilder, SigningStateRefusesEveryEdit) {
  const cn::AccountKeys keys = keysOf(fixtureChain().account());
  auto tx = cn::createTransaction();
  // The inputs need one and two signatures, so the steps below can tell a per-input count from a
  // simple total.
  tx->addMultisignatureInput(cn::MultisignatureInput{5, 1, 0, 0});
  tx->addMultisignatureInput(cn::MultisignatureInput{6, 2, 1, 0});
  EXPECT_FALSE(tx->validateSignatures());
  // Unsigned inputs cannot be serialized: the hash is zero and stays so.
  EXPECT_EQ(crypto::Hash{}, tx->getTransactionHash());
  EXPECT_TRUE(tx->getTransactionData().empty());

  cn::KeyPair pair;
  crypto::generate_key_pair(pair.publicKey, pair.secretKey);
  tx->signMultisignatureInput(0, pair);
  // The lists now hold 1 and 0 signatures. The next two calls bring them to 1 and 1, then to 1 and
  // 2, which is the first state that satisfies both inputs.
  EXPECT_FALSE(tx->validateSignatures());  // the second input has none of its 2
  tx->signMultisignatureInput(1, pair);
  EXPECT_FALSE(tx->validateSignatures());
  // The same pair signs the second input twice and is counted twice: the builder's check looks at
  // the number of signatures, not at whose they are.
  tx->signMultisignatureInput(1, pair);
  EXPECT_TRUE(tx->validateSignatures());
  // The zero hash read earlier was not kept: signing makes the transaction serializable and the
  // hash is worked out again.
  EXPECT_NE(crypto::Hash{}, tx->getTransactionHash());
  cn::Transaction read;
  ASSERT_TRUE(cn::fromBinaryArray(read, tx->getTransactionData()));
  EXPECT_EQ((std::vector<size_t>{1, 2}), (std::vector<size_t>{read.signatures[0].size(), read.signatures[1].size()}));
  // The signature is over the prefix hash, which is why no field of the prefix may change after
  // this point.
  EXPECT_TRUE(crypto::verify_signature(tx->getPrefixHash(), pair.publicKey, read.signatures[0][0]));

  const Snapshot before(*tx);
  const cn::AccountPublicAddress bob = TestAccount::fromSeed(2).address;
  // Many of these arguments are empty and would fail for other reasons. The shared message
  // therefore also shows that the signing state is checked before the arguments.
  const std::vector<std::function<void()>> edits = {
      [&] { tx->setUnlockTime(1); },
      [&] { tx->setPaymentId(crypto::Hash{}); },
      [&] { tx->setExtraNonce({1}); },
      [&] { tx->appendExtra({1}); },
      [&] { tx->addInputFromAccount(keys, cn::KeyInputInfo{}, pair); },
      [&] { tx->addMultisignatureInput(cn::MultisignatureInput{}); },
      [&] { tx->addKeyInput(cn::KeyInput{}); },
      [&] { tx->addMultisignatureOutput(1, cn::MultisignatureOutput{}); },
      [&] { tx->addKeyOutput(1, cn::KeyOutput{}); },
      [&] { tx->addMultisignatureOutputToAddresses(1, {bob}, 1, 0); },
      [&] { tx->addOutputToAddress(1, bob); },
      [&] { tx->deriveTransactionKeys(keys.m_view_secret_key); },
  };
  for (size_t i = 0; i < edits.size(); ++i) {
    SCOPED_TRACE(i);
    expectThrows(edits[i], SIGNATURES_MESSAGE);
    EXPECT_TRUE(before == Snapshot(*tx));
  }
  // The key may still be named, and more signatures added.
  crypto::SecretKey secret;
  ASSERT_TRUE(tx->getTransactionSecretKey(secret));
  // Naming the key that is already in use changes no byte of the prefix, so it does not disturb
  // the signatures.
  tx->setTransactionSecretKey(secret);
  tx->signMultisignatureInput(0, pair);
}

TEST(TransactionBuilder, SignatureListsAndHashes) {
  // The first signing call gives every input a list, even when it refuses
  // the index.
  auto tx = cn::createTransaction();
  tx->addMultisignatureInput(cn::MultisignatureInput{5, 1, 0, 0});
  tx->addMultisignatureInput(cn::MultisignatureInput{6, 1, 1, 0});
  cn::KeyPair pair;
  crypto::generate_key_pair(pair.publicKey, pair.secretKey);
  // The valid indexes are 0 and 1. The refused call still leaves the signature lists behind, so
  // the edit on the next line fails although nothing has been signed.
  expectThrows([&] { tx->signMultisignatureInput(2, pair); }, "Invalid input index");
  expectThrows([&] { tx->setUnlockTime(1); }, SIGNATURES_MESSAGE);
  tx->signMultisignatureInput(0, pair);
  // Input 0 has its signature, but input 1 has an empty list.
  EXPECT_FALSE(tx->validateSignatures());

  // Every change drops the cached hash.
  auto open = cn::createTransaction();
  // Reading the hash here fills the cache. Without this read, a cache that was not dropped would
  // go unnoticed.
  const crypto::Hash first = open->getTransactionHash();
  open->appendExtra({0});
  const crypto::Hash second = open->getTransactionHash();
  EXPECT_NE(first, second);
  EXPECT_EQ(open->getPrefixHash(), second);
  open->setUnlockTime(9);
  EXPECT_NE(second, open->getTransactionHash());
}

TEST(TransactionBuilder, TransactionSecretKeyMustMatch) {
  auto tx = cn::createTransaction();
  crypto::SecretKey original;
  ASSERT_TRUE(tx->getTransactionSecretKey(original));
  crypto::PublicKey otherPublic;
  crypto::SecretKey other;
  crypto::generate_key_pair(otherPublic, other);
  crypto::SecretKey unreduced;
  // A scalar above the group order, so no public key can be computed from it. The other wrong key
  // is valid but belongs to a different public key.
  std::fill(std::begin(unreduced.data), std::end(unreduced.data), 0xff);
  for (const crypto::SecretKey& wrong : {other, unreduced}) {
    expectThrows([&] { tx->setTransactionSecretKey(wrong); }, "Secret transaction key does not match public key");
    crypto::SecretKey kept;
    ASSERT_TRUE(tx->getTransactionSecretKey(kept));
    // A refused key must not replace the one held, or outputs added later would be derived from a
    // secret that does not fit the extra.
    EXPECT_EQ(original, kept);
  }
  tx->setTransactionSecretKey(original);
}

// Builds the same inputs in two ways, with construct_tx and with the builder, and expects one
// transaction key from both. The builder's side has no outputs and carries a payment id, so the
// derived key can't depend on either.
TEST(TransactionBuilder, DerivedTransactionKeysAreThoseOfConstruction) {
  const qova_test::TestChain& kit = fixtureChain();
  const cn::AccountKeys keys = keysOf(kit.account());
  const auto owned = wallet_test::ownedOfAmount(kit, 5000000, 2);
  const std::vector<cn::SpendSource> sources = {wallet_test::sourceFor(kit, owned[0], 3),
                                                wallet_test::sourceFor(kit, owned[1], 1)};
  cn::Transaction constructed;
  crypto::SecretKey constructedKey;
  wallet_test::LineLogger logger;
  ASSERT_TRUE(cn::construct_tx(keys, sources, {{1, TestAccount::fromSeed(2).address}}, {}, 0, {}, constructed, 0,
                               logger, constructedKey));

  auto tx = cn::createTransaction();
  tx->setPaymentId(crypto::Hash{});
  for (const auto& source : sources) {
    cn::KeyPair ephemeral;
    tx->addInputFromAccount(keys, wallet_test::keyInputInfoOf(source), ephemeral);
  }
  // Derivation starts from the inputs and the view key, so equal inputs in equal order are what
  // makes the keys comparable.
  EXPECT_TRUE(tx->getInputs() == constructed.vin);
  // Called after the last input, because inputs added later would no longer match the derived key.
  tx->deriveTransactionKeys(keys.m_view_secret_key);
  crypto::SecretKey derived;
  ASSERT_TRUE(tx->getTransactionSecretKey(derived));
  EXPECT_EQ(constructedKey, derived);
  EXPECT_EQ(cn::findExtraPublicKey(constructed.extra), tx->getTransactionPublicKey());
  // The key field is replaced where it stood, before the nonce.
  const cn::BinaryArray extra = tx->getExtra();
  // The key field of 33 bytes and the payment id's nonce field of 35. A key appended instead of
  // replaced would make this longer.
  ASSERT_EQ(33u + 35u, extra.size());
  EXPECT_TRUE(std::equal(extra.begin() + 1, extra.begin() + 33, tx->getTransactionPublicKey().data));
}

TEST(TransactionBuilder, KeysThatAreNotPointsAreRefusedAndChangeNothing) {
  const qova_test::TestChain& kit = fixtureChain();
  const cn::AccountKeys keys = keysOf(kit.account());
  const cn::AccountPublicAddress bob = TestAccount::fromSeed(2).address;
  cn::AccountPublicAddress badView = bob;
  badView.m_view_public_key = notAPoint();
  cn::AccountPublicAddress badSpend = bob;
  badSpend.m_spend_public_key = notAPoint();
  cn::AccountKeys badAccount = keys;
  badAccount.m_account_address.m_spend_public_key = notAPoint();
  cn::KeyInputInfo info = wallet_test::keyInputInfoOf(
      wallet_test::sourceFor(kit, wallet_test::ownedOfAmount(kit, 5000000, 1)[0], 3));
  cn::KeyInputInfo badTransactionKey = info;
  badTransactionKey.realOutput.transactionPublicKey = notAPoint();

  auto tx = cn::createTransaction();
  tx->addOutputToAddress(7, bob);
  // An output and an input are already there, so a refused call that dropped or altered earlier
  // content would show in the snapshot.
  tx->addMultisignatureInput(cn::MultisignatureInput{5, 1, 0, 0});
  const Snapshot before(*tx);
  cn::KeyPair ephemeral{};
  // Kept to show that a refused addInputFromAccount writes nothing to the caller's pair.
  const cn::KeyPair untouched = ephemeral;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"output, view key", [&] { tx->addOutputToAddress(1, badView); }},
      {"output, spend key", [&] { tx->addOutputToAddress(1, badSpend); }},
      {"multisignature output, second address", [&] { tx->addMultisignatureOutputToAddresses(1, {bob, badView}, 2, 0); }},
      {"multisignature output, spend key", [&] { tx->addMultisignatureOutputToAddresses(1, {badSpend}, 1, 0); }},
      {"input, transaction key", [&] { tx->addInputFromAccount(keys, badTransactionKey, ephemeral); }},
      {"input, account key", [&] { tx->addInputFromAccount(badAccount, info, ephemeral); }},
      {"multisignature signature, source key", [&] { tx->signMultisignatureInputFromAccount(0, notAPoint(), 0, keys); }},
      {"multisignature signature, account key",
       [&] { tx->signMultisignatureInputFromAccount(0, tx->getTransactionPublicKey(), 0, badAccount); }},
  };
  // In the two-address case the first address is good, so the refusal comes after one key could be
  // derived, and no half-made output may remain. The signature cases must also leave the
  // transaction open to edits.
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    expectThrows<std::invalid_argument>(call.second, "Key derivation failed: a public key is not a valid curve point");
    EXPECT_TRUE(before == Snapshot(*tx));
    EXPECT_EQ(untouched.publicKey, ephemeral.publicKey);
  }
  // Still editing: no signature list was made.
  tx->setUnlockTime(3);

  // A count that does not fit the output's byte is refused, not wrapped.
  expectThrows<std::invalid_argument>([&] { tx->addMultisignatureOutputToAddresses(1, {bob}, 256, 0); },
                                      "Too many required signatures");
  // The one output is that of 7 added at the start. As a byte, 256 would have become 0 required
  // signatures.
  EXPECT_EQ(1u, tx->getOutputCount());

  // A ring member that is not a point cannot be signed over.
  auto keyed = cn::createTransaction();
  // This fills ephemeral with the real one-time pair, which the signing calls below need.
  ASSERT_EQ(0u, keyed->addInputFromAccount(keys, info, ephemeral));
  cn::KeyInputInfo badRing = info;
  // Picks a decoy and not the real output: position 1 if the real one is at 0, otherwise position
  // 0. The secret key is thus right, and the bad ring key alone causes the refusal.
  badRing.ring[info.realOutput.ringPosition == 0 ? 1 : 0].key = notAPoint();
  const Snapshot unsigned_(*keyed);
  EXPECT_THROW(keyed->signKeyInput(0, badRing, ephemeral), std::invalid_argument);
  EXPECT_TRUE(unsigned_ == Snapshot(*keyed));
  keyed->setUnlockTime(1);  // still editing

  // Nor with a secret key that is not the real output's.
  cn::KeyPair wrong = ephemeral;
  // One flipped bit in the secret key while the public key stays, so the pair no longer fits
  // together.
  wrong.secretKey.data[0] ^= 1;
  // Taken anew because the unlock time has changed since the previous snapshot.
  const Snapshot beforeWrongKey(*keyed);
  expectThrows<std::invalid_argument>([&] { keyed->signKeyInput(0, info, wrong); },
                                      "Cannot sign key input: the secret key does not belong to the real output");
  EXPECT_TRUE(beforeWrongKey == Snapshot(*keyed));
  // After both refusals the right pair still signs and the result validates, so the failed
  // attempts left no partial signatures in the way.
  keyed->signKeyInput(0, info, ephemeral);
  EXPECT_TRUE(keyed->validateSignatures());
}

}  // namespace
