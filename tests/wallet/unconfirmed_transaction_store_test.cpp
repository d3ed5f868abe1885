// The unconfirmed transaction store: expiry at the live time, the outputs a
// send reserves, its stored form, and finding a reloaded send's outputs again
// from its key images.
#include "wallet/unconfirmed_transaction_store.h"

#include <gtest/gtest.h>

#include "currency/format_utils.h"
#include "wallet_test_support.h"

namespace {

using namespace wallet_test;
using cn::UnconfirmedTransactionStore;

// Takes the store through adding, expiring, erasing and reloading, and checks its sums and the
// outputs it holds as used after each step. Every store gets a live time of 43200 seconds, and a
// TestClock stands in for the time where a test has to move or fix it. Sends enter through add()
// with an id, an amount and their outputs, while withdrawals and created deposits have calls of
// their own. A reload goes through binaryOf and readBinary, after which used outputs are known
// again only once resolveUsedOutputs has been given candidates and the account's keys.
TEST(UnconfirmedTransactionStore, SendExpiresExactlyAtTheLiveTimeAndReleasesItsOutputs) {
  TestClock clock;
  UnconfirmedTransactionStore store(43200, clock.function());
  const auto key = freshPublicKey();
  const auto output = keyOutput(key, 0, 700);
  store.add(spendOf({crypto::KeyImage{{1}}}), 7, 1000, {output});
  EXPECT_TRUE(store.isUsed(output));

  *clock.seconds += 43199;
  // One second short of the live time: the send must still hold its output.
  EXPECT_TRUE(store.deleteOutdated().empty());
  EXPECT_TRUE(store.isUsed(output));

  *clock.seconds += 1;
  // 43199 + 1 reaches 43200 exactly, so the limit itself already counts as expired. The 7 returned
  // is the id given to add(), not a count.
  EXPECT_EQ(std::vector<uint64_t>{7}, store.deleteOutdated());
  EXPECT_FALSE(store.isUsed(output));
  EXPECT_EQ(0u, store.sentAmount());
  EXPECT_EQ(0u, store.outsAmount());
}

// Both adds use the same transaction and id, so the second must update the entry and not open
// another.
TEST(UnconfirmedTransactionStore, RegisteringASendAgainKeepsOneEntryWithAllItsOutputs) {
  UnconfirmedTransactionStore store(43200);
  EXPECT_EQ(0u, store.sentAmount() + store.outsAmount() + store.withdrawalAmount() + store.withdrawalNetAmount());

  const auto key = freshPublicKey();
  const auto first = keyOutput(key, 0, 300);
  const auto second = keyOutput(key, 1, 500);
  const auto tx = spendOf({crypto::KeyImage{{9}}});
  store.add(tx, 1, 250, {first});
  store.add(tx, 1, 450, {second});
  EXPECT_EQ(1u, store.sendCount());
  EXPECT_TRUE(store.isUsed(first));
  EXPECT_TRUE(store.isUsed(second));
  // The sums are those of the second add, 500 and 450, not the totals 800 and 700 of both,
  // although both outputs remain used.
  EXPECT_EQ(500u, store.outsAmount());
  EXPECT_EQ(450u, store.sentAmount());

  // The output identity is the transaction key with the index, not the hash.
  auto sameOutputOtherHash = first;
  sameOutputOtherHash.transactionHash = hashOf(77);
  EXPECT_TRUE(store.isUsed(sameOutputOtherHash));
}

// What the container already holds is in its own locked outputs.
TEST(UnconfirmedTransactionStore, PendingAmountLeavesOutTheTransactionsHeldElsewhere) {
  UnconfirmedTransactionStore store(43200);
  const auto tx = spendOf({crypto::KeyImage{{9}}});
  store.add(tx, 1, 450, {keyOutput(freshPublicKey(), 0, 500)});
  store.addSpentDeposits(hashOf(1), {4, 2010000, 1000});
  const crypto::Hash send = cn::getObjectHash(tx);
  // The send leaves 500 - 450 = 50 to come back and the withdrawal brings 2010000 - 1000 =
  // 2009000, together 2009050.
  EXPECT_EQ(2009050u, store.pendingAmount({}));
  EXPECT_EQ(2009000u, store.pendingAmount({send}));
  // Leaving out hashOf(1) drops the withdrawal; hashOf(2) is not in the store and changes nothing.
  EXPECT_EQ(50u, store.pendingAmount({hashOf(1), hashOf(2)}));
  EXPECT_EQ(0u, store.pendingAmount({send, hashOf(1)}));
}

TEST(UnconfirmedTransactionStore, WithdrawalsDepositsAndErase) {
  UnconfirmedTransactionStore store(43200);
  store.addSpentDeposits(hashOf(1), {4, 2010000, 1000});
  store.addSpentDeposits(hashOf(1), {5, 1, 1});  // the first entry stays
  store.addCreatedDeposit(3, 100);
  store.addCreatedDeposit(3, 200);
  EXPECT_EQ(2010000u, store.withdrawalAmount());
  // The net amount is 2010000 less the 1000 beside it. The ignored second entry would have shown
  // up in both sums.
  EXPECT_EQ(2009000u, store.withdrawalNetAmount());

  uint64_t id = 0;
  ASSERT_TRUE(store.findTransactionId(hashOf(1), id));
  EXPECT_EQ(4u, id);
  store.erase(hashOf(2));  // unknown: nothing happens
  EXPECT_EQ(2010000u, store.withdrawalAmount());
  store.erase(hashOf(1));
  EXPECT_FALSE(store.findTransactionId(hashOf(1), id));
  EXPECT_EQ(0u, store.withdrawalAmount());
}

TEST(UnconfirmedTransactionStore, StoredFormKeepsSendsAndReloadedOutputsAreFoundFromKeyImages) {
  const cn::AccountKeys keys = freshKeys();
  const auto transactionKey = freshPublicKey();
  const auto spent = keyOutput(transactionKey, 2, 900);
  const auto other = keyOutput(transactionKey, 3, 900);
  // The key image is computed for index 2 of the transaction key, the same place as spent, so this
  // transaction really spends that output and not other.
  const auto tx = spendOf({keyImageOf(keys, transactionKey, 2)}, 900);

  TestClock clock;
  UnconfirmedTransactionStore store(43200, clock.function());
  store.add(tx, 5, 1900, {spent});
  store.addCreatedDeposit(8, 1010);
  store.addSpentDeposits(hashOf(4), {6, 3000, 1000});
  const std::string bytes = binaryOf(store);

  UnconfirmedTransactionStore loaded(43200, clock.function());
  readBinary(loaded, bytes);
  // Compared before any output is resolved: writing the loaded store again must give the same
  // bytes.
  EXPECT_EQ(bytes, binaryOf(loaded));
  uint64_t id = 0;
  ASSERT_TRUE(loaded.findTransactionId(cn::getObjectHash(tx), id));
  EXPECT_EQ(5u, id);
  EXPECT_EQ(1900u, loaded.sentAmount());
  EXPECT_EQ(900u, loaded.outsAmount());
  // 3000 - 1000 from the one withdrawal.
  EXPECT_EQ(2000u, loaded.withdrawalNetAmount());

  // Nothing is known to be used until the wallet's outputs are offered.
  EXPECT_FALSE(loaded.isUsed(spent));
  // other comes first and shares the transaction key and the amount 900, so only the key image for
  // its index can tell the two apart.
  loaded.resolveUsedOutputs({other, spent}, keys);
  EXPECT_TRUE(loaded.isUsed(spent));
  EXPECT_FALSE(loaded.isUsed(other));

  // And they are released with the send.
  loaded.erase(cn::getObjectHash(tx));
  EXPECT_FALSE(loaded.isUsed(spent));
}

TEST(UnconfirmedTransactionStore, ReadingKeepsTheFirstOfTwoEntriesWithOneKey) {
  UnconfirmedTransactionStore store(43200);
  store.addCreatedDeposit(1, 111);
  std::string bytes = binaryOf(store);
  // One created deposit {1: 111} written twice, the second with 222.
  ASSERT_EQ(std::string("\x00\x01\x01\x6f\x00", 5), bytes);
  // The length is given because the bytes contain zeros: without it the string would end at the
  // first one, here at the very start, and be empty.
  const std::string twice("\x00\x02\x01\x6f\x01\xde\x01\x00", 8);
  UnconfirmedTransactionStore loaded(43200);
  readBinary(loaded, twice);
  const std::string rewritten = binaryOf(loaded);
  // Equal to the form with 111 alone, so the second entry was read past and dropped.
  EXPECT_EQ(bytes, rewritten);
}

}  // namespace
