// The checked accessors, the kinds of inputs and outputs, and the search for
// the outputs that pay an account over hand-made outputs.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "crypto/crypto.h"
#include "currency/transaction_extra.h"
#include "transactions/transaction_utils.h"

namespace {

// A std::runtime_error, derived types included, is accepted if its text is exactly the expected
// one; other exceptions leave the helper and fail the test that called it.
void expectThrowsText(const std::function<void()>& call, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << text;
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(text, error.what());
  }
}

TEST(TransactionUtils, CheckedAccessorsRefuseBadIndexesAndKinds) {
  cn::TransactionPrefix prefix;
  prefix.vin = {cn::BaseInput{5}, cn::KeyInput{10, {1, 2, 3}, {}}, cn::MultisignatureInput{20, 2, 0, 0}};
  prefix.vout = {{7, cn::KeyOutput{}}, {8, cn::MultisignatureOutput{{}, 1, 0}}};

  expectThrowsText([&] { cn::checkedInput(prefix, 3); }, "Transaction input index out of range");
  // Index 3 of three inputs reports the range even with a kind given: the index has to be checked
  // first, as there is no input whose kind could be compared.
  expectThrowsText([&] { cn::checkedInput(prefix, 3, cn::InputType::Key); }, "Transaction input index out of range");
  expectThrowsText([&] { cn::checkedInput(prefix, 0, cn::InputType::Key); }, "Unexpected transaction input type");
  expectThrowsText([&] { cn::checkedOutput(prefix, 2); }, "Transaction output index out of range");
  expectThrowsText([&] { cn::checkedOutput(prefix, 1, cn::OutputType::Key); },
                   "Unexpected transaction output target type");
  // Comparing addresses shows that the accessors hand back the element inside the prefix, not a
  // copy.
  EXPECT_EQ(&prefix.vin[1], &cn::checkedInput(prefix, 1, cn::InputType::Key));
  EXPECT_EQ(&prefix.vout[1], &cn::checkedOutput(prefix, 1, cn::OutputType::Multisignature));

  struct Kind {
    cn::InputType type;
    uint64_t amount;
    size_t signatures;
  };
  // Rows follow the order of prefix.vin. The 5 of the coinbase input is not an amount, so 0 is
  // expected; the key input needs one signature for each of its three ring members, and the
  // multisignature input the 2 it states.
  const Kind kinds[] = {{cn::InputType::Coinbase, 0, 0}, {cn::InputType::Key, 10, 3}, {cn::InputType::Multisignature, 20, 2}};
  for (size_t i = 0; i < prefix.vin.size(); ++i) {
    EXPECT_EQ(kinds[i].type, cn::inputTypeOf(prefix.vin[i]));
    EXPECT_EQ(kinds[i].amount, cn::inputAmount(prefix.vin[i]));
    EXPECT_EQ(kinds[i].signatures, cn::requiredSignatureCount(prefix.vin[i]));
  }
  EXPECT_EQ(cn::OutputType::Key, cn::outputTypeOf(prefix.vout[0].target));
  EXPECT_EQ(cn::OutputType::Multisignature, cn::outputTypeOf(prefix.vout[1].target));
}

struct Keys {
  cn::AccountPublicAddress address;
  crypto::SecretKey viewSecret;
};

// The spend secret key is dropped on return, because recognising outputs takes just the address
// and the view secret key.
Keys makeKeys() {
  Keys keys;
  crypto::SecretKey spendSecret;
  crypto::generate_key_pair(keys.address.m_spend_public_key, spendSecret);
  crypto::generate_key_pair(keys.address.m_view_public_key, keys.viewSecret);
  return keys;
}

// Derives the key as a sender does, from the recipient's public view key and the transaction
// secret key; the transaction public key and the view secret key lead to the same derivation. The
// index goes into the key, so it must equal the output's position for the output to be found.
crypto::PublicKey oneTimeKey(const cn::KeyPair& transactionKey, const Keys& to, size_t index) {
  crypto::KeyDerivation derivation;
  EXPECT_TRUE(crypto::generate_key_derivation(to.address.m_view_public_key, transactionKey.secretKey, derivation));
  crypto::PublicKey key;
  EXPECT_TRUE(crypto::derive_public_key(derivation, index, to.address.m_spend_public_key, key));
  return key;
}

TEST(TransactionUtils, FindsExactlyTheOutputsThatPayTheAccount) {
  const Keys us = makeKeys();
  const Keys them = makeKeys();
  cn::KeyPair transactionKey;
  crypto::generate_key_pair(transactionKey.publicKey, transactionKey.secretKey);

  cn::TransactionPrefix prefix;
  prefix.version = 2;
  cn::appendExtraPublicKey(prefix.extra, transactionKey.publicKey);
  // 0: theirs; 1: a 2-of-2 output with our key second; 2 and 3: ours, each
  // derived with its output index as every sender does; 4: ours, but derived
  // with the wrong index.
  prefix.vout.push_back({100, cn::KeyOutput{oneTimeKey(transactionKey, them, 0)}});
  // Both keys use index 1, the position of the output and not of the key within it.
  prefix.vout.push_back(
      {5000, cn::MultisignatureOutput{{oneTimeKey(transactionKey, them, 1), oneTimeKey(transactionKey, us, 1)}, 2, 0}});
  prefix.vout.push_back({30, cn::KeyOutput{oneTimeKey(transactionKey, us, 2)}});
  prefix.vout.push_back({7, cn::KeyOutput{oneTimeKey(transactionKey, us, 3)}});
  prefix.vout.push_back({1, cn::KeyOutput{oneTimeKey(transactionKey, us, 5)}});

  // The entry 99 must survive the search, while the amount must be replaced: 30 + 7 = 37, without
  // the 12345 or the 5000 of output 1.
  std::vector<uint32_t> found{99};
  uint64_t amount = 12345;
  EXPECT_TRUE(cn::findOutputsToAccount(prefix, us.address, us.viewSecret, found, amount));
  EXPECT_EQ((std::vector<uint32_t>{99, 1, 2, 3}), found);  // appended, not cleared
  EXPECT_EQ(37u, amount);                                   // multisignature amounts are not added

  found.clear();
  EXPECT_TRUE(cn::findOutputsToAccount(prefix, them.address, them.viewSecret, found, amount));
  EXPECT_EQ((std::vector<uint32_t>{0, 1}), found);
  EXPECT_EQ(100u, amount);

  // The right keys with the other account's view key find nothing.
  found.clear();
  // Outputs 2 and 3 have the matching spend key but another derivation, and output 0 has the
  // matching derivation but another spend key, so neither half is enough.
  EXPECT_TRUE(cn::findOutputsToAccount(prefix, us.address, them.viewSecret, found, amount));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(0u, amount);

  // No public key, or one that is not a point: no outputs, no failure.
  for (const cn::BinaryArray& extra : {cn::BinaryArray{}, cn::BinaryArray(33, 0xff)}) {
    cn::TransactionPrefix keyless = prefix;
    keyless.extra = extra;
    // Gives the 33 bytes the form of a key field whose 32 key bytes are all 0xff, so it is the key
    // that is bad and not the layout.
    if (!extra.empty()) keyless.extra[0] = cn::TX_EXTRA_TAG_PUBKEY;
    found.clear();
    // Starts above zero so that the 0 expected below can come only from the search.
    amount = 1;
    EXPECT_TRUE(cn::findOutputsToAccount(keyless, us.address, us.viewSecret, found, amount));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(0u, amount);
  }
}

}  // namespace
