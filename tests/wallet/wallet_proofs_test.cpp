// Transaction and reserve proofs as the daemon's checks judge them: which
// outputs a reserve proof names, that every one-byte change breaks a proof,
// and the refusals.
#include "wallet/wallet_proofs.h"

#include <gtest/gtest.h>

#include <map>

#include "common/base58.h"
#include "common/string_tools.h"
#include "currency/transaction_extra.h"
#include "logging/logger_group.h"
#include "proof_checks.h"
#include "scripted_fakes.h"
#include "test_chain.h"
#include "transactions/transaction_construction.h"
#include "wallet_test_support.h"

namespace {

using namespace wallet_test;

// Outputs of the account in transactions of their own, as a chain would hold them.
struct OwnedOutputs {
  cn::AccountKeys keys = freshKeys();
  std::vector<cn::TransferRecord> outputs;
  // Keyed by the hash each record in outputs also carries, so check can look up the transaction a
  // proof entry names.
  std::map<crypto::Hash, cn::Transaction> transactions;
  std::set<crypto::KeyImage> spent;

  // The returned reference points into outputs, and a later add may reallocate the vector; copy
  // the record to keep it longer.
  const cn::TransferRecord& add(uint64_t amount) {
    cn::TransferRecord record = ownedOutput(keys, amount, 0, 1);
    cn::Transaction tx;
    tx.version = 1;
    // A stranger's output takes position 0, so the owned one sits at position 1, matching the 1
    // passed to ownedOutput.
    tx.vout.push_back({5, cn::KeyOutput{freshPublicKey()}});
    tx.vout.push_back({amount, cn::KeyOutput{record.outputKey}});
    cn::appendExtraPublicKey(tx.extra, record.transactionPublicKey);
    // Hashed only once outputs and extra are complete, because the hash covers both; the record
    // and the map must share this final value.
    record.transactionHash = cn::getObjectHash(tx);
    transactions[record.transactionHash] = tx;
    outputs.push_back(record);
    return outputs.back();
  }
  ReserveProofCheck check(const std::string& message, const std::string& proof) const {
    return checkReserveProof(
        keys.m_account_address, message, proof,
        [this](const crypto::Hash& id) -> std::optional<cn::Transaction> {
          auto it = transactions.find(id);
          if (it == transactions.end()) return std::nullopt;
          return it->second;
        },
        [this](const crypto::KeyImage& image) { return spent.count(image) != 0; });
  }
};

TEST(WalletProofs, ReserveProofNamesTheFewestOutputsThatCoverTheReserve) {
  OwnedOutputs owned;
  for (uint64_t amount : {10, 1, 20, 5}) owned.add(amount);
  // The amounts 10, 1, 20 and 5 let each total identify the outputs named: reserve 3 gives the 20
  // alone, 6 gives 1 + 5, 12 gives 1 + 5 + 10, and 25 gives all four, 36. A zero reserve names
  // none, yet its proof still holds for its own message.
  const struct {
    uint64_t reserve;
    size_t entries;
    uint64_t total;
  } cases[] = {{3, 1, 20}, {6, 2, 6}, {12, 3, 16}, {25, 4, 36}, {0, 0, 0}};
  for (const auto& c : cases) {
    const std::string proof = cn::makeReserveProof(owned.keys, owned.outputs, c.reserve, "audit");
    const ReserveProofCheck check = owned.check("audit", proof);
    EXPECT_TRUE(check.good) << c.reserve;
    EXPECT_EQ(c.entries, check.entries) << c.reserve;
    EXPECT_EQ(c.total, check.total) << c.reserve;
    EXPECT_FALSE(owned.check("other message", proof).good) << c.reserve;
  }
}

TEST(WalletProofs, ReserveProofCountsSpentOutputsAndBreaksAtEveryByte) {
  OwnedOutputs owned;
  const auto first = owned.add(300);
  owned.add(700);
  const std::string proof = cn::makeReserveProof(owned.keys, owned.outputs, 1000, "m");
  ASSERT_TRUE(owned.check("m", proof).good);
  // Marked spent only after the proof was made, so the same proof is judged against a later chain
  // state. The spent 300 is reported separately and not taken off the total of 1000.
  owned.spent.insert(keyImageOf(owned.keys, first.transactionPublicKey, first.outputInTransaction));
  const ReserveProofCheck withSpent = owned.check("m", proof);
  EXPECT_EQ(1000u, withSpent.total);
  EXPECT_EQ(300u, withSpent.spent);

  std::string hex;
  // Skips the 14 characters of "ReserveProofV1". The payload is base58 over hex text, so it is
  // decoded twice here and encoded twice again for each forgery.
  ASSERT_TRUE(common::base58Decode(proof.substr(14), hex));
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(common::tryFromHex(hex, bytes));
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> changed = bytes;
    changed[i] ^= 0x01;
    const std::string forged = "ReserveProofV1" + common::base58Encode(common::toHex(changed.data(), changed.size()));
    const ReserveProofCheck check = owned.check("m", forged);
    // A forgery may fail outright or prove another sum; what must not happen is a good check with
    // the full 1000.
    EXPECT_FALSE(check.good && check.total == 1000) << "byte " << i;
  }
}

TEST(WalletProofs, ReserveProofRefusesOutputsThatAreNotTheAccounts) {
  OwnedOutputs owned;
  cn::TransferRecord stranger = owned.add(100);
  // Only the output key is swapped. The transaction key still belongs to the account, so the key
  // derived from it no longer matches the stored one.
  stranger.outputKey = freshPublicKey();
  try {
    cn::makeReserveProof(owned.keys, {stranger}, 100, "");
    FAIL() << "a foreign output was proven";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Derived public key doesn't agree with the stored one", e.what());
  }
}

TEST(WalletProofs, TransactionProofShowsWhatTheTransactionPaidAndBreaksAtEveryCharacter) {
  const cn::AccountKeys sender = freshKeys();
  const cn::AccountKeys recipient = freshKeys();
  const cn::TransferRecord input = ownedOutput(sender, 5000, 0);
  cn::SpendSource source;
  source.amount = 5000;
  source.ring = {{0, input.outputKey}};
  source.realTransactionPublicKey = input.transactionPublicKey;
  source.realOutputInTransaction = input.outputInTransaction;
  cn::Transaction tx;
  crypto::SecretKey txKey;
  logging::LoggerGroup silent;
  // The destinations add up to 4900 of the 5000 spent, leaving 100 as the fee. The call also hands
  // back txKey, without which no proof of this transaction can be made.
  ASSERT_TRUE(cn::construct_tx(
      sender, {source},
      {{1000, recipient.m_account_address}, {3000, recipient.m_account_address}, {900, sender.m_account_address}}, {},
      0, {}, tx, 0, silent, txKey));
  const crypto::Hash txid = cn::getObjectHash(tx);

  std::string proof;
  ASSERT_TRUE(cn::makeTransactionProof(txid, recipient.m_account_address, txKey, proof));
  // 7 characters of prefix, 44 for the 32-byte D and 88 for the 64-byte signature, since this
  // base58 turns every 8 bytes into 11 characters.
  EXPECT_EQ(139u, proof.size());
  const TransactionProofCheck check = checkTransactionProof(tx, txid, recipient.m_account_address, proof);
  EXPECT_TRUE(check.valid);
  EXPECT_EQ(4000u, check.received);
  // The sender did receive 900 here, but a proof holds only for the address it was made for.
  EXPECT_FALSE(checkTransactionProof(tx, txid, sender.m_account_address, proof).valid);

  std::string again;
  ASSERT_TRUE(cn::makeTransactionProof(txid, recipient.m_account_address, txKey, again));
  EXPECT_EQ(proof.substr(0, 51), again.substr(0, 51));  // the same D
  EXPECT_NE(proof, again);                              // a fresh signature

  const std::string alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  for (size_t i = 7; i < proof.size(); ++i) {
    std::string changed = proof;
    // Takes the next character of the alphabet, wrapping from z to 1, so the change is real but
    // stays within base58.
    changed[i] = alphabet[(alphabet.find(proof[i]) + 1) % alphabet.size()];
    EXPECT_FALSE(checkTransactionProof(tx, txid, recipient.m_account_address, changed).valid) << "character " << i;
  }

  cn::AccountPublicAddress broken = recipient.m_account_address;
  // Tries first bytes 0, 1, 2 and so on until the key is no longer a curve point; about half of
  // all values are not, so this ends quickly.
  for (uint8_t n = 0; crypto::is_valid_public_key(broken.m_view_public_key); ++n) broken.m_view_public_key.data[0] = n;
  std::string untouched = "unchanged";
  EXPECT_FALSE(cn::makeTransactionProof(txid, broken, txKey, untouched));
  EXPECT_EQ("unchanged", untouched);
}

}  // namespace
