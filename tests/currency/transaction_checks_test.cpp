// Stateless transaction checks and the amount helpers: supported inputs,
// output rules and their messages, overflow, uniqueness, denominations.
#include <gtest/gtest.h>

#include "crypto/crypto.h"
#include "currency/transaction_checks.h"
#include "test_fixtures.h"

namespace cn {
namespace {

using test::filled;

crypto::PublicKey validKey() {
  crypto::PublicKey key{};  // the identity point, y = 1
  // The y coordinate is stored lowest byte first, so y = 1 sets byte 0 and leaves the rest zero.
  key.data[0] = 1;
  return key;
}

crypto::PublicKey invalidKey() {
  crypto::PublicKey key = validKey();  // x = 0 with the sign bit set does not decode
  key.data[31] = 0x80;
  return key;
}

// Leaves the outputs empty, so a check over the whole prefix is decided by the inputs alone.
// Taking the vector by value lets callers pass a brace list.
TransactionPrefix withInputs(uint8_t version, std::vector<TransactionInput> inputs) {
  TransactionPrefix prefix;
  prefix.version = version;
  prefix.vin = std::move(inputs);
  return prefix;
}

// Counterpart of withInputs: the inputs stay empty and the outputs decide.
TransactionPrefix withOutputs(uint8_t version, std::vector<TransactionOutput> outputs) {
  TransactionPrefix prefix;
  prefix.version = version;
  prefix.vout = std::move(outputs);
  return prefix;
}

TEST(TransactionChecks, SupportedInputTypesDependOnVersion) {
  // An empty input list passes, as there is no unsupported input in it.
  EXPECT_TRUE(hasOnlySupportedInputTypes(withInputs(1, {})));
  EXPECT_TRUE(hasOnlySupportedInputTypes(withInputs(1, {KeyInput{}, KeyInput{}})));
  // The same pair of inputs is refused in version 1 and accepted in version 2, so the version
  // alone decides.
  EXPECT_FALSE(hasOnlySupportedInputTypes(withInputs(1, {KeyInput{}, MultisignatureInput{}})));
  EXPECT_TRUE(hasOnlySupportedInputTypes(withInputs(2, {KeyInput{}, MultisignatureInput{}})));
  // A base input is refused in both versions: it belongs to miner transactions, which this check
  // does not accept.
  EXPECT_FALSE(hasOnlySupportedInputTypes(withInputs(1, {BaseInput{}})));
  EXPECT_FALSE(hasOnlySupportedInputTypes(withInputs(2, {BaseInput{}})));
}

TEST(TransactionChecks, ValidateOutputsStopsAtTheFirstFailureWithItsMessage) {
  // The amount is fixed at zero on purpose. A key output with that amount is refused, so the
  // passing cases below show that the zero-amount rule does not reach multisignature outputs.
  auto multisig = [](std::vector<crypto::PublicKey> keys, uint8_t required) {
    return TransactionOutput{0, MultisignatureOutput{std::move(keys), required, 0}};
  };
  struct Case {
    const char* name;
    TransactionPrefix prefix;
    const char* message;  // null: passes
  };
  // Messages are compared character by character, so the texts must match those of validateOutputs
  // exactly. In the case of two bad outputs, the amount of the first and the key of the second are
  // both wrong, and the message shows which was met first. Requiring 3 signatures of 2 keys fails,
  // while 0 of 0 keys passes.
  const Case cases[] = {
      {"no outputs", withOutputs(1, {}), nullptr},
      {"key output", withOutputs(1, {{5, KeyOutput{validKey()}}}), nullptr},
      {"zero amount", withOutputs(1, {{0, KeyOutput{validKey()}}}), "Zero amount ouput"},
      {"invalid key", withOutputs(1, {{5, KeyOutput{invalidKey()}}}), "Output with invalid key"},
      {"first failure wins",
       withOutputs(1, {{0, KeyOutput{validKey()}}, {5, KeyOutput{invalidKey()}}}),
       "Zero amount ouput"},
      {"multisig in version 1", withOutputs(1, {multisig({validKey()}, 1)}),
       "Transaction contains multisignature output but its version is less than 2"},
      {"multisig of zero amount", withOutputs(2, {multisig({validKey()}, 1)}), nullptr},
      {"multisig with no keys", withOutputs(2, {multisig({}, 0)}), nullptr},
      {"more required than keys", withOutputs(2, {multisig({validKey(), validKey()}, 3)}),
       "Multisignature output with invalid required signature count"},
      {"multisig invalid key", withOutputs(2, {multisig({validKey(), invalidKey()}, 1)}),
       "Multisignature output with invalid public key"},
  };
  for (const auto& c : cases) {
    // A marker value: on success it must still be there, which shows that the message is written
    // only on failure.
    std::string message = "previous";
    bool ok = validateOutputs(c.prefix, &message);
    EXPECT_EQ(ok, c.message == nullptr) << c.name;
    EXPECT_EQ(message, c.message != nullptr ? c.message : "previous") << c.name;
    // The message pointer may be left out, and the verdict must not depend on it.
    EXPECT_EQ(validateOutputs(c.prefix), ok) << c.name;
  }
}

TEST(TransactionChecks, OverflowChecksCountDepositInterest) {
  const uint64_t half = uint64_t(1) << 63;
  // On its own this fits below 2^64, about 18.45e18. The interest of about 0.54e18 is what carries
  // it over, so the pair of deposit cases differs in the term alone.
  const uint64_t deposit = 18000000000000000000ull;  // counts as 18.54e18 with a term
  struct Case {
    const char* name;
    TransactionPrefix prefix;
    bool inputsOk;
  };
  // Two halves sum to 2^64, one past the largest value, while half plus half - 1 is exactly 2^64 -
  // 1 and fits. In the coinbase case the key input already uses the whole range, so passing proves
  // that the base input adds nothing.
  const Case cases[] = {
      {"two halves", withInputs(2, {KeyInput{half, {}, {}}, KeyInput{half, {}, {}}}), false},
      {"half and half - 1", withInputs(2, {KeyInput{half, {}, {}}, KeyInput{half - 1, {}, {}}}), true},
      {"deposit with a term", withInputs(2, {MultisignatureInput{deposit, 1, 0, 22000}}), false},
      {"deposit without a term", withInputs(2, {MultisignatureInput{deposit, 1, 0, 0}}), true},
      {"coinbase counts zero", withInputs(1, {BaseInput{1}, KeyInput{UINT64_MAX, {}, {}}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inputAmountsDoNotOverflow(c.prefix), c.inputsOk) << c.name;
    // These prefixes have no outputs, so the combined check has to agree with the one for inputs.
    EXPECT_EQ(amountsDoNotOverflow(c.prefix), c.inputsOk) << c.name;
  }

  // Now the inputs are empty, so a failure of the combined check has to come from the outputs.
  TransactionPrefix outputs = withOutputs(1, {{half, KeyOutput{}}, {half, KeyOutput{}}});
  EXPECT_FALSE(outputAmountsDoNotOverflow(outputs));
  EXPECT_FALSE(amountsDoNotOverflow(outputs));
  // 2^63 + 2^63 comes out as 0 with no error, so a total means something only once the overflow
  // check has passed.
  EXPECT_EQ(totalOutputAmount(outputs), 0u);  // the sums wrap
  outputs.vout[1].amount = half - 1;
  EXPECT_TRUE(amountsDoNotOverflow(outputs));
  EXPECT_EQ(totalOutputAmount(outputs), UINT64_MAX);
}

TEST(TransactionChecks, SumsAndAmountListsSkipCoinbaseInputs) {
  // The base input is left out of the list altogether and does not appear as a zero entry; the
  // others keep their order.
  TransactionPrefix prefix = withInputs(2, {BaseInput{3}, KeyInput{10, {}, {}}, MultisignatureInput{20, 1, 0, 100}});
  uint64_t sum = 0;
  EXPECT_TRUE(sumInputAmounts(prefix, sum));
  EXPECT_EQ(sum, 30u);
  EXPECT_EQ(totalInputAmount(prefix), 30u);
  EXPECT_EQ(listInputAmounts(prefix), (std::vector<uint64_t>{10, 20}));
}

TEST(TransactionChecks, KeyImagesAndMultisignatureInputsMustBeUnique) {
  // The amount is the same for all of these, leaving the image and the ring as the only
  // differences.
  auto key = [](uint8_t image, std::vector<uint32_t> ring) {
    return KeyInput{1, std::move(ring), filled<crypto::KeyImage>(image)};
  };
  EXPECT_TRUE(checkKeyImagesUnique(withInputs(1, {key(1, {1}), key(2, {1})})));
  // The first and third inputs share an image but have different rings and are not neighbours.
  // They still count as duplicates, because the image alone identifies the spend.
  EXPECT_FALSE(checkKeyImagesUnique(withInputs(1, {key(1, {1}), key(2, {1}), key(1, {5, 6})})));

  // Amount and output index together identify the output being spent: index 7 under amounts 1 and
  // 2 names two outputs, while the same pair twice is a double spend.
  auto multisig = [](uint64_t amount, uint32_t index) { return MultisignatureInput{amount, 1, index, 0}; };
  EXPECT_TRUE(hasUniqueMultisignatureInputs(withInputs(2, {multisig(1, 7), multisig(2, 7)})));
  EXPECT_FALSE(hasUniqueMultisignatureInputs(withInputs(2, {multisig(1, 7), multisig(1, 7)})));
  // Key images are not multisignature inputs and vice versa.
  EXPECT_TRUE(hasUniqueMultisignatureInputs(withInputs(2, {key(1, {}), key(1, {})})));
}

// Unsigned key images are the sender's choice: 100,000 that share their first
// eight bytes put every one in the same bucket of a hash set keyed that way,
// which took minutes. The check must stay fast and exact for them.
TEST(TransactionChecks, KeyImagesCollidingInTheirFirstBytesAreCheckedQuickly) {
  TransactionPrefix prefix;
  prefix.version = 1;
  for (uint32_t i = 0; i < 100000; ++i) {
    KeyInput input{1, {1}, filled<crypto::KeyImage>(0x5a)};
    // Spreads i over bytes 8 to 11, lowest first, so 258 gives 02 01 00 00. The first eight bytes
    // stay 0x5a in every image while the images as a whole remain distinct.
    for (int b = 0; b < 4; ++b) input.k_image.data[8 + b] = static_cast<uint8_t>(i >> (8 * b));
    prefix.vin.push_back(input);
  }
  EXPECT_TRUE(checkKeyImagesUnique(prefix));
  // Repeats an image from the middle at the very end, so speed cannot come from comparing
  // neighbours or part of the list. Pushing a vector's own element is allowed even when it
  // reallocates.
  prefix.vin.push_back(prefix.vin[51234]);
  EXPECT_FALSE(checkKeyImagesUnique(prefix));
}

TEST(TransactionChecks, SplitIntoDenominations) {
  struct Case {
    uint64_t amount, threshold;
    std::vector<uint64_t> parts;
  };
  // Digits are taken from the lowest up, and low parts are merged while their sum fits the
  // threshold. For 1234567 with threshold 100, 7 + 60 = 67 fits but adding 500 does not, so 67
  // comes out as one part and the higher digits follow singly. With threshold 10 even 7 + 60 is
  // too much, so 7 and 60 stay apart. Zero digits give no part, and an amount of 0 gives none at
  // all.
  const Case cases[] = {
      {1234567, 10, {7, 60, 500, 4000, 30000, 200000, 1000000}},
      {1234567, 100, {67, 500, 4000, 30000, 200000, 1000000}},
      {5, 10, {5}},
      {100, 10, {100}},
      {0, 10, {}},
      {1005, 10, {5, 1000}},
      // Every digit of 2^64 - 1, zeros left out, the last at 10^19.
      {UINT64_MAX, 0,
       {5, 10, 600, 1000, 50000, 500000, 9000000, 700000000, 3000000000, 70000000000, 4000000000000,
        40000000000000, 700000000000000, 6000000000000000, 40000000000000000, 400000000000000000,
        8000000000000000000ull, 10000000000000000000ull}},
  };
  for (const auto& c : cases) {
    // The 42 already present must survive: parts are appended and the vector is not cleared.
    std::vector<uint64_t> parts{42};
    splitIntoDenominations(c.amount, c.threshold, parts);
    std::vector<uint64_t> expected{42};
    expected.insert(expected.end(), c.parts.begin(), c.parts.end());
    EXPECT_EQ(parts, expected) << c.amount << " / " << c.threshold;
  }
}

TEST(TransactionChecks, AbsoluteOutputIndexesArePrefixSums) {
  // Each offset is relative to the index before it: 5, then 5 + 3 = 8, then 8 + 10 = 18.
  EXPECT_EQ(absoluteOutputIndexes({5, 3, 10}), (std::vector<uint32_t>{5, 8, 18}));
  EXPECT_EQ(absoluteOutputIndexes({}), std::vector<uint32_t>{});
}

}  // namespace
}  // namespace cn
