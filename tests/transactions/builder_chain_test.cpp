// Transactions assembled with the builder and judged by the chain: a deposit
// with change, added in mixed order; a 2-of-2 output and its spend signed
// from both accounts; the withdrawal of a deposit whose term has passed.
// And the prefix reader answers as the builder does for what it built.
#include <gtest/gtest.h>

#include <functional>

#include "chain_judge.h"
#include "currency/format_utils.h"
#include "transactions/transaction_api.h"
#include "wallet_fixtures.h"

namespace {

using qova_test::TestAccount;
using qova_test::TestChain;
using wallet_test::ChainJudge;
using wallet_test::fixtureChain;
using wallet_test::keysOf;

// The deposit test spends two owned outputs of this amount, 10000000 in all, and the 2-of-2 test
// spends one.
constexpr uint64_t AMOUNT = 5000000;

// The finished transaction as a node would receive it.
cn::Transaction received(const cn::ITransaction& tx) {
  cn::Transaction parsed;
  crypto::Hash hash;
  crypto::Hash prefixHash;
  // These checks are EXPECT, not ASSERT, because a fatal assertion needs a function that returns
  // void. After a failed parse the caller still gets the transaction object back. The two hashes
  // are compared so that what the parser works out from the bytes agrees with what the builder
  // reports.
  EXPECT_TRUE(cn::parseTransactionBlob(tx.getTransactionData(), parsed, hash, prefixHash));
  EXPECT_EQ(tx.getTransactionHash(), hash);
  EXPECT_EQ(tx.getPrefixHash(), prefixHash);
  return parsed;
}

// Skips the nonce search, so the block is quick to make but carries no proof of work. The same
// transaction list goes to buildBlock and to append and must not differ between the two.
const qova_test::ChainBlock& appendUnsolved(TestChain& kit, const std::vector<cn::Transaction>& transactions) {
  qova_test::BlockOptions unsolved;
  unsolved.searchNonce = false;
  return kit.append(kit.buildBlock(transactions, unsolved).block, transactions);
}

// A deposit of 8 coins for the minimum term, two key inputs of ring 3 and
// change in two outputs, added as output, input, output, input, output.
std::unique_ptr<cn::ITransaction> buildDeposit(const TestChain& kit) {
  const cn::AccountKeys keys = keysOf(kit.account());
  const auto owned = wallet_test::ownedOfAmount(kit, AMOUNT, 2);
  std::vector<cn::KeyInputInfo> infos;
  // Each input keeps its own info, and the order of infos fixes the input order: infos[i],
  // ephemeral[i] and input i belong together until signing.
  for (const auto& output : owned) infos.push_back(wallet_test::keyInputInfoOf(wallet_test::sourceFor(kit, output, 3)));
  const uint64_t fee = kit.currency().minimumFee();

  auto tx = cn::createTransaction();
  // Sized before use because addInputFromAccount fills one pair per input, and signKeyInput later
  // needs that same pair to sign.
  std::vector<cn::KeyPair> ephemeral(infos.size());
  // The add calls return an index within their own kind, so the mixed order gives output 0, input
  // 0, output 1, input 1, output 2.
  EXPECT_EQ(0u, tx->addMultisignatureOutputToAddresses(8000000, {keys.m_account_address}, 1,
                                                       kit.currency().depositMinTerm()));
  EXPECT_EQ(0u, tx->addInputFromAccount(keys, infos[0], ephemeral[0]));
  EXPECT_EQ(1u, tx->addOutputToAddress(1000000, keys.m_account_address));
  EXPECT_EQ(1u, tx->addInputFromAccount(keys, infos[1], ephemeral[1]));
  // The last output takes what remains. Inputs of 10000000 less 8000000 for the deposit, 1000000
  // for the first change and the fee leave 1000000 - fee, so the difference between inputs and
  // outputs is exactly the fee.
  EXPECT_EQ(2u, tx->addOutputToAddress(2 * AMOUNT - 9000000 - fee, keys.m_account_address));
  // Set before any signature, since the builder refuses edits to the extra once signing has begun.
  tx->setPaymentId(crypto::Hash{{7}});
  // Signing comes last: the signatures cover the prefix, so all inputs, outputs and extra must be
  // in place by now.
  for (size_t i = 0; i < infos.size(); ++i) tx->signKeyInput(i, infos[i], ephemeral[i]);
  return tx;
}

// Takes one deposit through the builder's own checks, then through parsing and the chain's
// judgement, and last into a block where the account finds it among its multisignature outputs.
TEST(BuilderOnChain, ADepositWithChangeIsAcceptedAndFound) {
  const TestChain& kit = fixtureChain();
  ChainJudge judge(kit);
  auto tx = buildDeposit(kit);
  EXPECT_TRUE(tx->validateInputs());
  EXPECT_TRUE(tx->validateOutputs());
  EXPECT_TRUE(tx->validateSignatures());
  const cn::Transaction deposit = received(*tx);
  // A new transaction starts at version 1. Adding the multisignature output by address raised it
  // to 2.
  EXPECT_EQ(2u, deposit.version);
  ASSERT_TRUE(judge.accepts(deposit)) << judge.logger().text();

  // Exactly the deposit and both change outputs are the account's; another
  // account has none.
  std::vector<uint32_t> found;
  uint64_t amount = 0;
  tx->findOutputsToAccount(kit.account().address, kit.account().viewSecretKey, found, amount);
  EXPECT_EQ((std::vector<uint32_t>{0, 1, 2}), found);
  // The deposit's index is reported but its 8000000 is not counted in the sum. What is counted is
  // the change, 1000000 + (1000000 - fee), which is 2000000 - fee.
  EXPECT_EQ(2 * AMOUNT - 8000000 - kit.currency().minimumFee(), amount);
  // Emptied so that the second lookup starts with no indexes left from the first.
  found.clear();
  const TestAccount other = TestAccount::fromSeed(2);
  tx->findOutputsToAccount(other.address, other.viewSecretKey, found, amount);
  EXPECT_TRUE(found.empty());

  // The shared fixture is const and serves other tests too, so the block goes onto a fork that
  // holds all of its blocks. The judge was built from the fixture and learns of the new block
  // through push.
  TestChain extended = kit.fork(kit.blockCount());
  judge.push(appendUnsolved(extended, {deposit}));
  // Fatal on purpose: back() on the next line is the new deposit only if exactly one
  // multisignature output was added.
  ASSERT_EQ(1u, extended.ownedMultisignatures().size() - kit.ownedMultisignatures().size());
  EXPECT_EQ(kit.currency().depositMinTerm(), extended.ownedMultisignatures().back().output.term);

  // A signature that no longer matches is refused.
  cn::Transaction broken = deposit;
  broken.signatures[1][2].data[0] ^= 1;
  EXPECT_FALSE(judge.accepts(broken));
}

TEST(BuilderOnChain, ATwoOfTwoOutputIsSpentWithASignatureFromEachAccount) {
  const TestChain& fixture = fixtureChain();
  // A fork, because this test appends a block and the fixture must stay as it is for the others.
  TestChain kit = fixture.fork(fixture.blockCount());
  ChainJudge judge(kit);
  const cn::AccountKeys ours = keysOf(kit.account());
  const cn::AccountKeys theirs = keysOf(TestAccount::fromSeed(2));
  const uint64_t fee = kit.currency().minimumFee();

  // The shared output, funded by one key input.
  auto funding = cn::createTransaction();
  const auto owned = wallet_test::ownedOfAmount(kit, AMOUNT, 1);
  const cn::KeyInputInfo info = wallet_test::keyInputInfoOf(wallet_test::sourceFor(kit, owned[0], 2));
  cn::KeyPair ephemeral;
  funding->addInputFromAccount(ours, info, ephemeral);
  // The address order matters later: the output holds our key first and the other account's
  // second, and the spend has to sign in that order. Both signatures are required, and the term of
  // 0 makes this a plain shared output and not a deposit. The fee is what the output leaves of the
  // 5000000 input.
  funding->addMultisignatureOutputToAddresses(AMOUNT - fee, {ours.m_account_address, theirs.m_account_address}, 2, 0);
  funding->signKeyInput(0, info, ephemeral);
  const cn::Transaction shared = received(*funding);
  ASSERT_TRUE(judge.accepts(shared)) << judge.logger().text();
  const qova_test::ChainBlock& block = appendUnsolved(kit, {shared});
  // The judge must hold the funding block before it sees the spend, because the spend names the
  // output by its global index.
  judge.push(block);
  // Position 0 in the block is the miner transaction, so the funding transaction is at 1, and the
  // shared output is its output 0.
  const uint32_t globalIndex = block.globalIndexes.at(1).at(0);

  // Both find it, by the key derived for each.
  for (const cn::AccountKeys* keys : {&ours, &theirs}) {
    std::vector<uint32_t> found;
    uint64_t amount = 0;
    funding->findOutputsToAccount(keys->m_account_address, keys->m_view_secret_key, found, amount);
    EXPECT_EQ((std::vector<uint32_t>{0}), found);
  }

  // The spend pays the other account; signatures must come in key order.
  auto spend = [&](const std::vector<const cn::AccountKeys*>& signers) {
    // Builds a fresh transaction per call, so the variants differ in their signers while input,
    // amount and output stay alike. The input repeats the output's amount, its 2 required
    // signatures and its term of 0. A second fee is taken here, which leaves 5000000 - 2 * fee for
    // the other account.
    auto tx = cn::createTransaction();
    tx->addMultisignatureInput(cn::MultisignatureInput{AMOUNT - fee, 2, globalIndex, 0});
    tx->addOutputToAddress(AMOUNT - 2 * fee, theirs.m_account_address);
    for (const cn::AccountKeys* signer : signers) {
      // The signing key is derived from the funding transaction's public key and the output's
      // position there, 0. This is not the global index that the input carries.
      tx->signMultisignatureInputFromAccount(0, funding->getTransactionPublicKey(), 0, *signer);
    }
    return tx;
  };
  // No block takes in the good spend, so the shared output is still unspent when the reversed and
  // repeated signers are judged.
  auto good = spend({&ours, &theirs});
  EXPECT_TRUE(good->validateSignatures());
  EXPECT_TRUE(judge.accepts(received(*good))) << judge.logger().text();
  // Two signatures are present here and in the next case, as the input requires, so the
  // transactions can be serialized and it is left to the chain to match signatures against keys.
  auto reversed = spend({&theirs, &ours});
  EXPECT_FALSE(judge.accepts(received(*reversed)));
  auto twice = spend({&ours, &ours});
  EXPECT_FALSE(judge.accepts(received(*twice)));
  // With one signature of the two required, the builder's own check already fails, so this one is
  // not serialized or put to the judge.
  auto alone = spend({&ours});
  EXPECT_FALSE(alone->validateSignatures());
}

TEST(BuilderOnChain, ADepositIsWithdrawnOnceItsTermHasPassed) {
  // The fixture's deposit of block 15 (one key, the minimum term), signed
  // from the account that made it; the filler blocks go in unchecked.
  TestChain kit = fixtureChain().fork(fixtureChain().blockCount());
  const cn::AccountKeys keys = keysOf(kit.account());
  qova_test::OwnedMultisignature deposit;
  for (const auto& owned : kit.ownedMultisignatures()) {
    // If several unspent deposits exist, the last one listed is used.
    if (owned.output.term != 0 && !owned.spent) deposit = owned;
  }
  ASSERT_NE(0u, deposit.output.term);
  const cn::Transaction& source = wallet_test::transactionAt(kit, deposit.location);
  // The height from which the withdrawal is allowed: a deposit made at height 15 with a term of T
  // unlocks at 15 + T.
  const uint32_t unlockHeight = deposit.location.height + deposit.output.term;

  // Called at once, so a single withdrawal is built before any filler block and then judged twice.
  // The second verdict can differ only because the chain has grown.
  auto withdrawal = [&] {
    auto tx = cn::createTransaction();
    tx->addMultisignatureInput(
        cn::MultisignatureInput{deposit.amount, deposit.output.required_signatures, deposit.globalIndex, deposit.output.term});
    // Interest is worked out for the unlock height, not the present one, because that is where the
    // withdrawal is meant to be accepted.
    const uint64_t interest = kit.currency().interestForTerm(deposit.amount, deposit.output.term, unlockHeight);
    // The output may exceed the deposit itself, since the interest is added to what the input
    // brings in before the fee comes off.
    tx->addOutputToAddress(deposit.amount + interest - kit.currency().minimumFee(), keys.m_account_address);
    // Two different indexes are in play: the input above names the output by its global index,
    // while the key is derived from its position inside the source transaction.
    tx->signMultisignatureInputFromAccount(0, cn::findExtraPublicKey(source.extra), deposit.location.outputIndex, keys);
    return received(*tx);
  }();

  qova_test::BlockOptions filler;
  filler.searchNonce = false;
  filler.fillerMinerTransaction = true;
  // Stops one block short. With 40 blocks and an unlock height of 100 it mines 59, which makes 99.
  // The subtraction is unsigned, so the chain must not already be longer than unlockHeight - 1.
  kit.mineBlocks(unlockHeight - 1 - kit.blockCount(), filler);
  ChainJudge judge(kit);
  EXPECT_FALSE(judge.accepts(withdrawal));
  // The log text is checked as well, so that a refusal for some other reason, such as a bad
  // signature or amount, does not pass for the lock.
  EXPECT_TRUE(judge.logger().has("spends locked deposit output")) << judge.logger().text();

  // One more block brings the count to the unlock height itself, and the same withdrawal is now
  // accepted. The judge was built before this block and has to be given it.
  kit.mineBlocks(1, filler);
  judge.push(kit.tip());
  EXPECT_TRUE(judge.accepts(withdrawal)) << judge.logger().text();
}

TEST(PrefixReader, AnswersAsTheBuilderForTheSameTransaction) {
  auto tx = buildDeposit(fixtureChain());
  const cn::Transaction built = received(*tx);
  // The first reader is made from the whole transaction. The second gets the prefix and is handed
  // the hash, because a prefix lacks the signatures that the full transaction hash covers.
  const auto fromTransaction = cn::createTransactionPrefixFromTransaction(built);
  const auto fromPrefix = cn::createTransactionPrefix(built, tx->getTransactionHash());
  const TestAccount& account = fixtureChain().account();

  // Each slot read the same way through the builder and both readers.
  using Read = std::function<std::string(const cn::ITransactionReader&)>;
  const auto hex = [](const auto& value) { return common::podToHex(value); };
  // Each slot turns one answer into text, so a single loop can compare them all and a failure
  // prints both values. The generic lambdas are stored as functions on the common reader
  // interface, so they call the builder and the readers through the same methods.
  const std::vector<std::pair<const char*, Read>> slots = {
      {"transaction hash", [&](const auto& r) { return hex(r.getTransactionHash()); }},
      {"prefix hash", [&](const auto& r) { return hex(r.getPrefixHash()); }},
      {"inputs hash", [&](const auto& r) { return hex(r.getInputsHash()); }},
      {"public key", [&](const auto& r) { return hex(r.getTransactionPublicKey()); }},
      {"unlock time", [](const auto& r) { return std::to_string(r.getUnlockTime()); }},
      {"payment id",
       [&](const auto& r) {
         // A reader that finds no payment id answers "none", so presence is compared along with
         // the value.
         crypto::Hash id;
         return r.getPaymentId(id) ? hex(id) : "none";
       }},
      {"nonce",
       [](const auto& r) {
         cn::BinaryArray nonce;
         return r.getExtraNonce(nonce) ? common::toHex(nonce) : "none";
       }},
      {"extra", [](const auto& r) { return common::toHex(r.getExtra()); }},
      {"inputs",
       [](const auto& r) {
         std::string text = std::to_string(r.getInputCount()) + " " + std::to_string(r.getInputTotalAmount());
         for (size_t i = 0; i < r.getInputCount(); ++i) {
           cn::KeyInput input;
           // Reading each input as a key input is right for this transaction alone: buildDeposit
           // adds two key inputs and nothing else.
           r.getKeyInput(i, input);
           text += " " + std::to_string(int(r.getInputType(i))) + ":" + std::to_string(r.getRequiredSignaturesCount(i)) +
                   ":" + common::podToHex(input.k_image);
         }
         // The serialized inputs follow the summary, so that fields it does not spell out, such as
         // the ring references, are compared too.
         return text + " " + common::toHex(cn::toBinaryArray(r.getInputs()));
       }},
      {"outputs",
       [](const auto& r) {
         std::string text = std::to_string(r.getOutputCount()) + " " + std::to_string(r.getOutputTotalAmount());
         for (size_t i = 0; i < r.getOutputCount(); ++i) {
           uint64_t amount = 0;
           // The type decides which getter is called. Here output 0 is the multisignature deposit
           // and outputs 1 and 2 are keys.
           if (r.getOutputType(i) == cn::OutputType::Key) {
             cn::KeyOutput output;
             r.getKeyOutput(i, output, amount);
             text += " key:" + common::podToHex(output.key);
           } else {
             cn::MultisignatureOutput output;
             r.getMultisignatureOutput(i, output, amount);
             // The first key stands for the whole list, as the deposit was made for one address.
             text += " multisignature:" + common::podToHex(output.keys.at(0)) + ":" + std::to_string(output.term);
           }
           text += ":" + std::to_string(amount);
         }
         return text;
       }},
      {"outputs to the account",
       [&](const auto& r) {
         std::vector<uint32_t> found;
         uint64_t amount = 0;
         r.findOutputsToAccount(account.address, account.viewSecretKey, found, amount);
         std::string text = std::to_string(amount);
         for (uint32_t index : found) text += " " + std::to_string(index);
         return text;
       }},
      {"checks", [](const auto& r) { return std::to_string(r.validateInputs()) + std::to_string(r.validateOutputs()); }},
      {"prefix", [](const auto& r) { return common::toHex(cn::toBinaryArray(r.getTransactionPrefix())); }},
      {"bad index",
       [](const auto& r) {
         try {
           // One past the end: with three outputs this asks for index 3. The error text becomes
           // the answer, so the messages are compared too.
           r.getOutputType(r.getOutputCount());
           return std::string("no error");
         } catch (const std::runtime_error& error) {
           return std::string(error.what());
         }
       }},
  };
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.first);
    const std::string expected = slot.second(*tx);
    EXPECT_EQ(expected, slot.second(*fromTransaction));
    EXPECT_EQ(expected, slot.second(*fromPrefix));
  }
  // Where they differ: no secret key, no signature check, only prefix bytes.
  crypto::SecretKey secret;
  EXPECT_TRUE(tx->getTransactionSecretKey(secret));
  EXPECT_FALSE(fromTransaction->getTransactionSecretKey(secret));
  EXPECT_TRUE(tx->validateSignatures());
  EXPECT_THROW(fromTransaction->validateSignatures(), std::system_error);
  EXPECT_EQ(cn::toBinaryArray(built), tx->getTransactionData());
  // The cast picks the prefix overload of toBinaryArray. Without it the signatures would be
  // written as well, and the bytes would match the builder's data and not the reader's.
  EXPECT_EQ(cn::toBinaryArray(static_cast<const cn::TransactionPrefix&>(built)), fromTransaction->getTransactionData());
}

}  // namespace
