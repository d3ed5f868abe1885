// construct_tx rules that need no chain: the deterministic transaction key,
// the order of outputs, the failures with their log lines, and the shape of
// the extra.
#include <gtest/gtest.h>

#include <set>

#include "chain_judge.h"
#include "currency/format_utils.h"
#include "transactions/extra_writers.h"
#include "transactions/transaction_construction.h"
#include "transactions/transaction_keys.h"
#include "transactions/transaction_utils.h"
#include "wallet_fixtures.h"

namespace {

using qova_test::TestAccount;
using wallet_test::fixtureChain;
using wallet_test::keysOf;
using wallet_test::LineLogger;

// Two inputs of this amount make 10000000, the total that the fee check and the log lines below
// count on.
constexpr uint64_t AMOUNT = 5000000;

// Two different owned outputs, each in a ring of the given size. The sources are valid as
// returned; the refusal cases spoil them afterwards.
std::vector<cn::SpendSource> twoSources(size_t ringSize = 2) {
  const auto owned = wallet_test::ownedOfAmount(fixtureChain(), AMOUNT, 2);
  return {wallet_test::sourceFor(fixtureChain(), owned[0], ringSize),
          wallet_test::sourceFor(fixtureChain(), owned[1], ringSize)};
}

const cn::AccountKeys& sender() {
  static const cn::AccountKeys keys = keysOf(fixtureChain().account());
  return keys;
}

struct Result {
  bool ok;
  cn::Transaction tx;
  crypto::SecretKey secret;
  std::string log;
};

// Runs construct_tx with the fixture's keys and unlock time 0, and gathers all it left behind,
// also on failure, so that tests can look at a half-made result.
Result construct(const std::vector<cn::SpendSource>& sources, const std::vector<cn::PaymentDestination>& destinations,
                 const std::vector<cn::OutgoingMessage>& messages = {}, uint64_t ttl = 0,
                 const cn::BinaryArray& extra = {}) {
  Result result;
  // A marker pattern: if it is still there after the call, construct_tx refused before it wrote
  // the transaction key.
  std::fill(std::begin(result.secret.data), std::end(result.secret.data), 0xee);
  LineLogger logger;
  result.ok = cn::construct_tx(sender(), sources, destinations, messages, ttl, extra, result.tx, 0, logger, result.secret);
  result.log = logger.text();
  return result;
}

crypto::PublicKey transactionKeyOf(const cn::Transaction& tx) { return cn::findExtraPublicKey(tx.extra); }

TEST(ConstructTransaction, TheTransactionKeyFollowsFromTheInputsAndTheViewKeyAlone) {
  const auto sources = twoSources();
  const Result a = construct(sources, {{AMOUNT, TestAccount::fromSeed(2).address}});
  // Everything but the sources differs from the first call: amounts, recipients, message,
  // time-to-live and the caller's extra bytes.
  const Result b = construct(sources, {{1, TestAccount::fromSeed(3).address}, {2, sender().m_account_address}},
                             {{"note", false, {}}}, 77, cn::BinaryArray{0xde, 0xad});
  ASSERT_TRUE(a.ok) << a.log;
  ASSERT_TRUE(b.ok) << b.log;
  EXPECT_EQ(a.secret, b.secret);
  EXPECT_EQ(transactionKeyOf(a.tx), transactionKeyOf(b.tx));

  // It is the builder's deterministic key of the same inputs.
  {
    // The key is seeded by the hash of the serialized inputs together with the view secret key.
    // Any change to the inputs or to their serialization therefore changes the key, and the sender
    // can compute it again later from the transaction alone.
    cn::BinaryArray inputs;
    ASSERT_TRUE(cn::toBinaryArray(a.tx.vin, inputs));
    cn::KeyPair pair;
    ASSERT_TRUE(cn::deterministicKeyPair(cn::getBlobHash(inputs), sender().m_view_secret_key, pair));
    EXPECT_EQ(a.secret, pair.secretKey);
    EXPECT_EQ(transactionKeyOf(a.tx), pair.publicKey);
  }

  // Other inputs, another key.
  const Result c = construct({sources[0]}, {{AMOUNT, TestAccount::fromSeed(2).address}});
  ASSERT_TRUE(c.ok) << c.log;
  EXPECT_NE(a.secret, c.secret);
}

TEST(ConstructTransaction, OutputsGoByAmountWithKeysDerivedInThatOrder) {
  const TestAccount bob = TestAccount::fromSeed(2);
  // The amounts are given as 5, 1, 3 and must come out as 1, 3, 5.
  const Result r = construct(twoSources(), {{5, bob.address}, {1, bob.address}, {3, bob.address}});
  ASSERT_TRUE(r.ok) << r.log;
  ASSERT_EQ(3u, r.tx.vout.size());
  crypto::KeyDerivation derivation;
  // The sender's half of the derivation, from bob's public view key and the transaction secret
  // key, gives the same value bob gets from his view secret key.
  ASSERT_TRUE(crypto::generate_key_derivation(bob.address.m_view_public_key, r.secret, derivation));
  const uint64_t amounts[] = {1, 3, 5};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(amounts[k], r.tx.vout[k].amount);
    // The position k goes into the output key, so sorting has to come before derivation. Keys made
    // in the caller's order would give amount 5 index 0 while it stands at 2, and bob would not
    // recognize it.
    EXPECT_TRUE(cn::isOutputToAccount(bob.address.m_spend_public_key,
                                      std::get<cn::KeyOutput>(r.tx.vout[k].target).key, derivation, k));
  }
  // The fee is what the outputs leave.
  EXPECT_EQ(2 * AMOUNT - 9, cn::totalInputAmount(r.tx) - cn::totalOutputAmount(r.tx));
}

TEST(ConstructTransaction, EqualAmountsComeInEitherOrder) {
  // A payment and change of the same amount: a fixed order would tell which
  // one is the change.
  const TestAccount bob = TestAccount::fromSeed(2);
  const auto sources = twoSources(1);
  // Holds true once bob's output was seen first and false once it was seen second, so a size of
  // two means both orders occurred.
  std::set<bool> bobFirst;
  // Stops as soon as both orders are seen. If they are equally likely, 64 equal results in a row
  // have a chance of 2 to the power of -63, so a failure here means a fixed order.
  for (int attempt = 0; attempt < 64 && bobFirst.size() < 2; ++attempt) {
    const Result r = construct(sources, {{1000000, bob.address}, {1000000, sender().m_account_address}});
    ASSERT_TRUE(r.ok) << r.log;
    std::vector<uint32_t> found;
    uint64_t amount = 0;
    cn::findOutputsToAccount(r.tx, bob.address, bob.viewSecretKey, found, amount);
    // Bob must own exactly one of the two outputs, or found[0] would not tell the order.
    ASSERT_EQ(1u, found.size());
    bobFirst.insert(found[0] == 0);
  }
  EXPECT_EQ(2u, bobFirst.size());
}

TEST(ConstructTransaction, RelativeOffsetsOfTheRing) {
  // The first offset is the lowest index itself and each later one the distance to its
  // predecessor: 10, 25 - 10, 40 - 25. Unsorted input gives the same result because it is sorted
  // first.
  EXPECT_EQ((std::vector<uint32_t>{10, 15, 15}), cn::relativeOutputOffsets({10, 25, 40}));
  EXPECT_EQ((std::vector<uint32_t>{10, 15, 15}), cn::relativeOutputOffsets({40, 10, 25}));
  EXPECT_EQ((std::vector<uint32_t>{7}), cn::relativeOutputOffsets({7}));
  EXPECT_TRUE(cn::relativeOutputOffsets({}).empty());

  const auto sources = twoSources(3);
  const Result r = construct(sources, {{AMOUNT, TestAccount::fromSeed(2).address}});
  ASSERT_TRUE(r.ok) << r.log;
  // Inputs keep the order of the sources, so input 0 belongs to sources[0].
  const auto& input = std::get<cn::KeyInput>(r.tx.vin[0]);
  std::vector<uint32_t> indexes;
  for (const auto& member : sources[0].ring) indexes.push_back(member.globalIndex);
  EXPECT_EQ(cn::relativeOutputOffsets(indexes), input.key_offsets);
}

TEST(ConstructTransaction, RefusalsAndTheirLogLines) {
  const TestAccount bob = TestAccount::fromSeed(2);
  // 32 bytes of 0xff do not decode to a curve point, so any arithmetic with such a key has to
  // fail. The view key and the spend key are spoiled separately because they fail at different
  // steps.
  cn::AccountPublicAddress notAPoint = bob.address;
  std::fill(std::begin(notAPoint.m_view_public_key.data), std::end(notAPoint.m_view_public_key.data), 0xff);
  cn::AccountPublicAddress badSpendKey = bob.address;
  std::fill(std::begin(badSpendKey.m_spend_public_key.data), std::end(badSpendKey.m_spend_public_key.data), 0xff);

  // Each case spoils one thing in a valid pair of sources and destinations, so the refusal can
  // only come from that change.
  struct Case {
    const char* what;
    std::function<void(std::vector<cn::SpendSource>&, std::vector<cn::PaymentDestination>&)> change;
    const char* log;            // a fragment of the log line, or "" for none
    bool keyWritten;            // the transaction key was made before the refusal
  };
  // The cases follow the order of the work. Faults in the sources are found before the transaction
  // key exists; faults in amounts, addresses and totals come after it; a bad decoy shows only at
  // signing. The flag in each case records on which side of the key it falls.
  const Case cases[] = {
      {"real member past the ring",
       [](auto& sources, auto&) { sources[1].realMember = sources[1].ring.size(); },
       "real_output index (2)bigger than output_keys.size()=2", false},
      {"ring out of order", [](auto& sources, auto&) { std::swap(sources[0].ring[0], sources[0].ring[1]); },
       "ring members are not in ascending order of global index", false},
      {"real output of another transaction",
       [](auto& sources, auto&) { sources[0].realOutputInTransaction ^= 1; },
       "derived public key mismatch with output public key! derived_key:", false},
      {"real key that is not the ring member's", [](auto& sources, auto&) { sources[0].ring[sources[0].realMember].key.data[0] ^= 1; },
       "real output_public_key:", false},
      {"transaction key that is not a point",
       [](auto& sources, auto&) { std::fill(std::begin(sources[0].realTransactionPublicKey.data), std::end(sources[0].realTransactionPublicKey.data), 0xff); },
       "", false},
      {"zero amount", [](auto&, auto& destinations) { destinations[1].amount = 0; }, "Destination with wrong amount: 0",
       true},
      {"view key not a point",
       [&](auto&, auto& destinations) { destinations[0].address = notAPoint; },
       "at creation outs: failed to generate_key_derivation(<ffffffff", true},
      {"spend key not a point", [&](auto&, auto& destinations) { destinations[0].address = badSpendKey; },
       "at creation outs: failed to derive_public_key(", true},
      {"one unit more than the inputs", [](auto&, auto& destinations) { destinations[1].amount += 1; },
       "Transaction inputs money (10000000) less than outputs money (10000001)", true},
      {"a decoy key that is not a point",
       [](auto& sources, auto&) {
         // In a ring of two, 1 - realMember is the other member. Its key is not checked against
         // anything earlier, so the fault surfaces only when input 1 is signed.
         auto& decoy = sources[1].ring[1 - sources[1].realMember].key;
         std::fill(std::begin(decoy.data), std::end(decoy.data), 0xff);
       },
       "Failed to sign input 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, since the change edits them in place. The destinations take
    // exactly the 10000000 the inputs bring, which is why one unit more is already too much.
    auto sources = twoSources(2);
    std::vector<cn::PaymentDestination> destinations = {{AMOUNT, bob.address}, {AMOUNT, bob.address}};
    c.change(sources, destinations);
    const Result r = construct(sources, destinations);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(std::string::npos, r.log.find(c.log)) << r.log;
    // Searching for an empty fragment succeeds in any log, so a case that expects no line needs
    // this exact comparison.
    if (*c.log == 0) {
      EXPECT_EQ("", r.log);
    }
    // The same pattern construct() fills in before the call.
    crypto::SecretKey untouched;
    std::fill(std::begin(untouched.data), std::end(untouched.data), 0xee);
    EXPECT_EQ(c.keyWritten, r.secret != untouched);
    // The public key must appear in the extra in exactly the cases where the secret key was
    // written; without it the lookup gives a zeroed key.
    EXPECT_EQ(c.keyWritten, transactionKeyOf(r.tx) != crypto::PublicKey{});
  }

  // A view-only wallet finds its outputs but cannot spend them: the key it
  // would sign with does not fit the output.
  {
    // construct_tx is called directly here because construct() signs with the sender's full keys.
    // The view key stays valid, so only the spend key can cause the refusal.
    cn::AccountKeys viewOnly = sender();
    viewOnly.m_spend_secret_key = crypto::SecretKey{};
    cn::Transaction tx;
    crypto::SecretKey secret;
    LineLogger logger;
    EXPECT_FALSE(cn::construct_tx(viewOnly, twoSources(), {{AMOUNT, bob.address}}, {}, 0, {}, tx, 0, logger, secret));
    EXPECT_TRUE(logger.has("derived public key mismatch with output public key!")) << logger.text();
  }

  // Equal totals are a transaction without a fee.
  const Result exact = construct(twoSources(), {{AMOUNT, bob.address}, {AMOUNT, bob.address}});
  EXPECT_TRUE(exact.ok) << exact.log;
}

TEST(ConstructTransaction, ExtraHoldsTheCallersBytesTheKeyMessagesAndTtl) {
  const TestAccount bob = TestAccount::fromSeed(2);
  const cn::BinaryArray callers{0x02, 0x01, 0x07};  // a one-byte nonce
  struct Case {
    uint64_t ttl;
    size_t messages;
  };
  // Each of the two optional parts is tried absent and present, alone and together.
  for (const Case& c : {Case{0, 0}, Case{0, 2}, Case{1000, 0}, Case{1000, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.ttl << " " << c.messages);
    std::vector<cn::OutgoingMessage> messages;
    // Message 0 is encrypted and message 1 is plain; both must give the same field kind.
    for (size_t i = 0; i < c.messages; ++i) messages.push_back({"m" + std::to_string(i), i == 0, bob.address});
    const Result r = construct(twoSources(), {{AMOUNT, bob.address}}, messages, c.ttl, callers);
    ASSERT_TRUE(r.ok) << r.log;
    // The caller's bytes stay unchanged at the very front, and the fields construct_tx adds follow
    // them.
    EXPECT_TRUE(std::equal(callers.begin(), callers.end(), r.tx.extra.begin()));
    std::vector<cn::TransactionExtraField> fields;
    ASSERT_TRUE(cn::readExtraFields(r.tx.extra, fields));
    std::vector<size_t> kinds;
    for (const auto& field : fields) kinds.push_back(field.index());
    // Nonce and key are there in each case, then one 4 per message, then 5 for the time-to-live.
    // With 1000 and two messages this gives 2, 1, 4, 4, 5; with a time-to-live of 0 no such field
    // is written.
    std::vector<size_t> expected{2, 1};
    expected.insert(expected.end(), c.messages, 4);
    if (c.ttl != 0) expected.push_back(5);
    EXPECT_EQ(expected, kinds);
  }
  // The unencrypted message is readable by anyone, the encrypted one by bob.
  const Result r = construct(twoSources(), {{AMOUNT, bob.address}},
                             {{"secret", true, bob.address}, {"open", false, TestAccount::fromSeed(9).address}});
  ASSERT_TRUE(r.ok);
  // The plain message is found although it names another recipient, so its address does not
  // restrict who reads it. A lookup without a key skips the encrypted one, and the lookup with
  // bob's key skips the plain one.
  EXPECT_EQ((std::vector<std::string>{"open"}), cn::getMessagesFromExtra(r.tx.extra, transactionKeyOf(r.tx), nullptr));
  EXPECT_EQ((std::vector<std::string>{"secret"}),
            cn::getMessagesFromExtra(r.tx.extra, transactionKeyOf(r.tx), &bob.spendSecretKey));
}

TEST(ConstructTransaction, NoSourcesAndNoDestinations) {
  Result r;
  LineLogger logger;
  r.tx.vin.push_back(cn::BaseInput{});  // anything there before is dropped
  r.tx.signatures.resize(1);
  // With nothing to spend and nothing to pay, 0 is not less than 0, so the call succeeds. The 55
  // is the unlock time.
  r.ok = cn::construct_tx(sender(), {}, {}, {}, 0, {}, r.tx, 55, logger, r.secret);
  ASSERT_TRUE(r.ok) << logger.text();
  EXPECT_TRUE(r.tx.vin.empty());
  EXPECT_TRUE(r.tx.vout.empty());
  EXPECT_TRUE(r.tx.signatures.empty());
  EXPECT_EQ(55u, r.tx.unlock_time);
  // One tag byte and the 32-byte transaction key; empty messages and a zero time-to-live add
  // nothing.
  EXPECT_EQ(33u, r.tx.extra.size());
  cn::KeyPair pair;
  // An empty input list serializes to its count alone, the single byte 0, so the key follows from
  // the hash of that byte.
  ASSERT_TRUE(cn::deterministicKeyPair(cn::getBlobHash(cn::BinaryArray{0}), sender().m_view_secret_key, pair));
  EXPECT_EQ(pair.secretKey, r.secret);
}

}  // namespace
