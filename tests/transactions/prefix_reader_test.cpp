// The prefix reader: what it answers for the real transactions of a mined
// chain, for a hash it is handed, and for an extra that breaks off.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "transactions/transaction_api.h"
#include "transactions/transaction_utils.h"
#include "wallet_fixtures.h"

namespace {

using wallet_test::chainTransactions;
using wallet_test::fixtureChain;

// The outputs the kit owns in a transaction: key outputs and the first key of
// multisignature outputs are derived for its account in the usual way.
std::vector<uint32_t> kitOutputsIn(const wallet_test::ChainTransaction& t) {
  // Both lists are matched by block height and position in the block, so a transaction that pays
  // the kit nothing gives an empty result.
  std::vector<uint32_t> owned;
  for (const auto& output : fixtureChain().ownedOutputs()) {
    if (output.location.height == t.height && output.location.transactionIndex == t.index) {
      owned.push_back(output.location.outputIndex);
    }
  }
  for (const auto& output : fixtureChain().ownedMultisignatures()) {
    if (output.location.height == t.height && output.location.transactionIndex == t.index) {
      owned.push_back(output.location.outputIndex);
    }
  }
  // Key outputs were collected before multisignature ones, so 0 and 2 followed by 1 become 0, 1,
  // 2; the caller compares this element by element with the reader's list, which comes in output
  // order.
  std::sort(owned.begin(), owned.end());
  return owned;
}

TEST(PrefixReader, AnswersForEveryTransactionOfTheMinedChain) {
  const auto account = fixtureChain().account();
  // Both sets fill up over the whole chain and are compared after the loop, so a fixture that lost
  // a kind of input or output fails the test instead of quietly leaving that kind unchecked.
  std::set<cn::InputType> inputKinds;
  std::set<cn::OutputType> outputKinds;
  for (const auto& t : chainTransactions(fixtureChain())) {
    SCOPED_TRACE(::testing::Message() << "height " << t.height << " transaction " << t.index);
    const cn::Transaction& tx = t.transaction;
    auto reader = cn::createTransactionPrefixFromTransaction(tx);

    EXPECT_EQ(cn::getObjectHash(tx), reader->getTransactionHash());
    EXPECT_EQ(cn::getTransactionPrefixHash(tx), reader->getPrefixHash());
    // The cast selects the prefix part of the transaction, so the expected bytes hold no
    // signatures.
    EXPECT_EQ(cn::toBinaryArray(static_cast<const cn::TransactionPrefix&>(tx)), reader->getTransactionData());
    EXPECT_TRUE(reader->getTransactionPrefix() == tx);
    EXPECT_EQ(cn::findExtraPublicKey(tx.extra), reader->getTransactionPublicKey());
    EXPECT_EQ(tx.extra, reader->getExtra());
    EXPECT_EQ(tx.unlock_time, reader->getUnlockTime());

    ASSERT_EQ(tx.vin.size(), reader->getInputCount());
    uint64_t inputTotal = 0;
    for (size_t i = 0; i < tx.vin.size(); ++i) {
      inputKinds.insert(reader->getInputType(i));
      EXPECT_EQ(cn::getSignatureCount(tx.vin[i]), reader->getRequiredSignaturesCount(i));
      inputTotal += cn::inputAmount(tx.vin[i]);
    }
    EXPECT_EQ(inputTotal, reader->getInputTotalAmount());
    ASSERT_EQ(tx.vout.size(), reader->getOutputCount());
    for (size_t i = 0; i < tx.vout.size(); ++i) outputKinds.insert(reader->getOutputType(i));
    EXPECT_TRUE(reader->validateInputs() || t.index == 0);  // a coinbase input is not a wallet input
    EXPECT_TRUE(reader->validateOutputs());

    std::vector<uint32_t> found;
    uint64_t amount = 0;
    // The search reports success even when it finds nothing, so it must return true for
    // transactions that do not pay the kit as well.
    EXPECT_TRUE(reader->findOutputsToAccount(account.address, account.viewSecretKey, found, amount));
    EXPECT_EQ(kitOutputsIn(t), found);
    // The reported amount covers key outputs only, although the list also names multisignature
    // outputs, so the expected sum leaves those out.
    uint64_t keyAmount = 0;
    for (uint32_t index : found) {
      if (reader->getOutputType(index) == cn::OutputType::Key) keyAmount += tx.vout[index].amount;
    }
    EXPECT_EQ(keyAmount, amount);

    // With signatures the two hashes differ.
    if (!tx.signatures.empty() && !tx.signatures[0].empty()) {
      EXPECT_NE(reader->getTransactionHash(), reader->getPrefixHash());
    }
    // A known byte pattern is in place before the call, which shows that the refusal writes
    // nothing into the result.
    crypto::SecretKey untouched;
    std::fill(std::begin(untouched.data), std::end(untouched.data), 0x5a);
    crypto::SecretKey key = untouched;
    EXPECT_FALSE(reader->getTransactionSecretKey(key));
    EXPECT_EQ(untouched, key);
  }
  // The chain holds every kind the reader tells apart.
  EXPECT_EQ((std::set<cn::InputType>{cn::InputType::Key, cn::InputType::Multisignature, cn::InputType::Coinbase}),
            inputKinds);
  EXPECT_EQ((std::set<cn::OutputType>{cn::OutputType::Key, cn::OutputType::Multisignature}), outputKinds);
}

TEST(PrefixReader, KeepsTheHashItIsGivenAndCannotCheckSignatures) {
  const cn::Transaction& tx = fixtureChain().block(14).transactions.at(0);
  // An arbitrary value, not computed from the transaction: getting it back shows that the reader
  // returns the hash it was handed, while the prefix hash is still worked out from the contents.
  crypto::Hash made{};
  made.data[0] = 0x42;
  auto reader = cn::createTransactionPrefix(tx, made);
  EXPECT_EQ(made, reader->getTransactionHash());
  EXPECT_EQ(cn::getTransactionPrefixHash(tx), reader->getPrefixHash());
  try {
    reader->validateSignatures();
    FAIL() << "validateSignatures did not throw";
  } catch (const std::system_error& error) {
    EXPECT_EQ(std::errc::function_not_supported, error.code());
    // The text is searched for rather than compared whole, since what() of a std::system_error may
    // add the message of its code.
    EXPECT_NE(std::string::npos,
              std::string(error.what()).find("Validating signatures is not supported for transaction prefix"));
  }
}

TEST(PrefixReader, MalformedExtraExposesTheFieldsReadBeforeTheFault) {
  cn::TransactionPrefix prefix;
  prefix.version = 1;
  crypto::PublicKey key{};
  key.data[3] = 7;
  cn::appendExtraPublicKey(prefix.extra, key);
  // A nonce that claims 40 bytes and has 3.
  for (uint8_t byte : {cn::TX_EXTRA_NONCE, uint8_t(40), uint8_t(0), uint8_t(1), uint8_t(2)}) prefix.extra.push_back(byte);

  // The extra is now 38 bytes: 33 for the key field and 5 for the nonce field. Building the reader
  // must not fail on the broken nonce, and the key ahead of it must stay readable.
  auto reader = cn::createTransactionPrefix(prefix, crypto::Hash{});
  EXPECT_EQ(key, reader->getTransactionPublicKey());
  cn::BinaryArray nonce;
  EXPECT_FALSE(reader->getExtraNonce(nonce));
  crypto::Hash paymentId;
  EXPECT_FALSE(reader->getPaymentId(paymentId));
  EXPECT_EQ(prefix.extra, reader->getExtra());

  // A well-formed payment id after the key is found.
  cn::TransactionPrefix withId = prefix;
  // Keeps the tag byte and the 32 key bytes and drops the broken nonce; otherwise the field
  // appended below would come after the fault.
  withId.extra.resize(33);
  crypto::Hash id{};
  id.data[31] = 9;
  // Round brackets make one element holding the tag; with the 32 bytes of the id the nonce is 33
  // bytes long.
  cn::BinaryArray idNonce(1, cn::TX_EXTRA_NONCE_PAYMENT_ID);
  idNonce.insert(idNonce.end(), id.data, id.data + 32);
  cn::appendExtraNonce(withId.extra, idNonce);
  auto withIdReader = cn::createTransactionPrefix(withId, crypto::Hash{});
  ASSERT_TRUE(withIdReader->getPaymentId(paymentId));
  EXPECT_EQ(id, paymentId);
}

}  // namespace
