// The transactions cache: records of own sends and how they end, records of
// transactions found on the chain (fees, deposits, payment ids), and the
// stored form with its range checks.
#include "wallet/wallet_transactions_cache.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "currency/format_utils.h"
#include "logging/logger_group.h"
#include "currency/transaction_extra.h"
#include "test_chain.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

namespace {

using namespace wallet_test;
using cn::WalletTransactionsCache;
using cn::WalletTransactionState;
using cn::error::WalletError;

const cn::Currency& currency() { return qova_test::testCurrency(true); }

cn::TransactionRecord incoming(const crypto::Hash& hash, uint64_t in, uint64_t out, uint32_t height) {
  cn::TransactionRecord info;
  info.transactionHash = hash;
  info.totalAmountIn = in;
  info.totalAmountOut = out;
  info.blockHeight = height;
  // A transaction in no block has timestamp 0. A block's time is derived from its height, so an
  // update at another height also brings another time.
  info.timestamp = height == cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT ? 0 : 1700000000 + height;
  return info;
}

cn::TransactionRecord withPaymentId(cn::TransactionRecord info, const crypto::Hash& paymentId) {
  cn::BinaryArray nonce{0};  // payment id nonce tag
  // The nonce is 33 bytes long, the tag and then the 32 bytes of the id. The id goes into the
  // extra field and into paymentId alike, so that the two agree.
  nonce.insert(nonce.end(), paymentId.data, paymentId.data + 32);
  cn::appendExtraNonce(info.extra, nonce);
  info.paymentId = paymentId;
  return info;
}

// What the observers would be told, as text, in order.
struct EventLog : cn::IWalletLegacyObserver {
  void externalTransactionCreated(size_t id) override { lines.push_back("created " + std::to_string(id)); }
  void transactionUpdated(size_t id) override { lines.push_back("updated " + std::to_string(id)); }
  void depositsUpdated(const std::vector<size_t>& ids) override {
    std::string line = "deposits";
    for (size_t id : ids) line += " " + std::to_string(id);
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

// The queue is taken by value, so a test can pass in the result of a cache call directly; a named
// queue has to be moved in.
std::vector<std::string> deliver(cn::WalletEventQueue events) {
  EventLog log;
  cn::WalletObservers observers;
  observers.add(&log);
  cn::notifyEvents(events, observers);
  return log.lines;
}

TEST(WalletTransactionsCache, OutgoingRecordsAndTheirTransferRanges) {
  WalletTransactionsCache cache(43200);
  const size_t none = cache.addOutgoingTransaction(1000, 1000, "", {}, 0, {});
  cn::WalletTransactionRecord record;
  ASSERT_TRUE(cache.copyTransaction(none, record));
  EXPECT_EQ(cn::WALLET_LEGACY_INVALID_INDEX, record.firstTransferId);
  EXPECT_EQ(0u, record.transferCount);
  // Own sends are recorded as money leaving, so 1000 becomes -1000. Without transfers the first id
  // is the invalid index and not 0, which could name a transfer of another send.
  EXPECT_EQ(-1000, record.totalAmount);
  EXPECT_EQ(WalletTransactionState::Sending, record.state);
  EXPECT_EQ(cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, record.blockHeight);

  cache.addOutgoingTransaction(10, 1, "", std::vector<cn::WalletTransferRecord>(5, {"a", 1}), 0, {});
  const size_t three = cache.addOutgoingTransaction(30, 1, "x", std::vector<cn::WalletTransferRecord>(3, {"b", 2}), 0,
                                                    {{"hello", "addr"}});
  ASSERT_TRUE(cache.copyTransaction(three, record));
  // The transfers of all sends share one list. The five of the send before take ids 0 to 4, so
  // these three start at 5 and end at 7, and 8 belongs to no send.
  EXPECT_EQ(5u, record.firstTransferId);
  EXPECT_EQ(3u, record.transferCount);
  EXPECT_EQ(std::vector<std::string>{"hello"}, record.messages);
  EXPECT_EQ(three, cache.findTransactionByTransferId(7));
  EXPECT_EQ(cn::WALLET_LEGACY_INVALID_INDEX, cache.findTransactionByTransferId(8));

  // Access by reference throws for a missing id, while the copying call returns false. The ids are
  // one past the end: three transactions, eight transfers and no deposit exist.
  EXPECT_THROW(cache.transactionRecord(3), std::out_of_range);
  EXPECT_THROW(cache.transferRecord(8), std::out_of_range);
  EXPECT_THROW(cache.depositRecord(0), std::out_of_range);
  EXPECT_THROW(cache.setSendResult(3, {}), std::out_of_range);
  EXPECT_FALSE(cache.copyTransaction(3, record));
}

TEST(WalletTransactionsCache, HowASendEndsDecidesItsStateAndReleasesItsOutputs) {
  // A send that went out keeps its outputs reserved, so that no later send picks them while it is
  // unconfirmed. One that was cancelled or failed gives them back.
  const struct {
    std::error_code result;
    WalletTransactionState state;
    bool outputsStayUsed;
  } cases[] = {
      {{}, WalletTransactionState::Active, true},
      {cn::error::makeWalletErrorCode(WalletError::SendCancelled), WalletTransactionState::Cancelled, false},
      {cn::error::makeWalletErrorCode(WalletError::InternalError), WalletTransactionState::Failed, false},
      // Only the value counts: a node error 19 also reads as cancelled.
      {std::error_code(19, std::generic_category()), WalletTransactionState::Cancelled, false},
  };
  for (const auto& c : cases) {
    WalletTransactionsCache cache(43200);
    const size_t id = cache.addOutgoingTransaction(1500, 1000, "", {{"a", 500}}, 0, {});
    const auto output = keyOutput(freshPublicKey(), 0, 2000);
    const cn::Transaction tx = spendOf({crypto::KeyImage{{3}}});
    cache.setTransactionHash(id, cn::getObjectHash(tx));
    cache.updateTransaction(id, tx, 1500, {output});
    // Checked before the result is set, so that a false afterwards means a release and not a
    // reservation that was missing from the start.
    ASSERT_TRUE(cache.isOutputUsed(output));
    cache.setSendResult(id, c.result);
    EXPECT_EQ(c.state, cache.transactionRecord(id).state) << c.result.message();
    EXPECT_EQ(c.outputsStayUsed, cache.isOutputUsed(output)) << c.result.message();
  }
}

TEST(WalletTransactionsCache, TransactionsFoundOnTheChainGetTheirFee) {
  // The fee is input less output: 100 - 99 = 1. When 150 come out of 100, as interest on a deposit
  // can cause, that subtraction would wrap, and 1000 is recorded instead. No input at all marks a
  // coinbase, which has no fee.
  const struct {
    uint64_t in, out, fee;
    bool coinbase;
  } cases[] = {{100, 99, 1, false}, {100, 150, 1000, false}, {0, 5000, 0, true}};
  WalletTransactionsCache cache(43200);
  uint8_t n = 1;
  for (const auto& c : cases) {
    auto events = cache.onTransactionUpdated(incoming(hashOf(n++), c.in, c.out, 10), 42, {}, {}, currency());
    const size_t id = cache.transactionCount() - 1;
    EXPECT_EQ(std::vector<std::string>{"created " + std::to_string(id)}, deliver(std::move(events)));
    const auto& record = cache.transactionRecord(id);
    EXPECT_EQ(c.fee, record.fee);
    EXPECT_EQ(c.coinbase, record.isCoinbase);
    EXPECT_EQ(42, record.totalAmount);
    EXPECT_EQ(WalletTransactionState::Active, record.state);
  }
  // The same hash again is an update of the known record.
  EXPECT_EQ(std::vector<std::string>{"updated 0"},
            deliver(cache.onTransactionUpdated(incoming(hashOf(1), 100, 99, 11), 42, {}, {}, currency())));
  EXPECT_EQ(11u, cache.transactionRecord(0).blockHeight);
  EXPECT_EQ(3u, cache.transactionCount());
}

TEST(WalletTransactionsCache, PaymentIdsListConfirmedIncomingTransactionsOnly) {
  WalletTransactionsCache cache(43200);
  const crypto::Hash paymentId = hashOf(99);
  const auto pool =
      withPaymentId(incoming(hashOf(1), 0, 500, cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT), paymentId);
  cache.onTransactionUpdated(pool, 500, {}, {}, currency());
  EXPECT_TRUE(cache.transactionsByPaymentIds({paymentId})[0].transactions.empty());

  auto confirmed = pool;
  confirmed.blockHeight = 20;
  cache.onTransactionUpdated(confirmed, 500, {}, {}, currency());
  cache.onTransactionUpdated(confirmed, 500, {}, {}, currency());  // reported again: still listed once
  // The answer has one entry for each id asked, in the order asked, with an empty list for an
  // unknown id, so callers can match by position.
  auto found = cache.transactionsByPaymentIds({hashOf(7), paymentId});
  ASSERT_EQ(2u, found.size());
  EXPECT_TRUE(found[0].transactions.empty());
  ASSERT_EQ(1u, found[1].transactions.size());
  EXPECT_EQ(hashOf(1), found[1].transactions[0].hash);

  EXPECT_EQ(std::vector<std::string>{"updated 0"}, deliver(cache.onTransactionDeleted(hashOf(1))));
  EXPECT_TRUE(cache.transactionsByPaymentIds({paymentId})[0].transactions.empty());
  const auto& record = cache.transactionRecord(0);
  // Deletion keeps the record, and with it the ids of the others, but marks it, takes back its
  // height and time, and drops it from the payment id lookup. A hash the cache does not know gives
  // no event and no error.
  EXPECT_EQ(WalletTransactionState::Deleted, record.state);
  EXPECT_EQ(cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, record.blockHeight);
  EXPECT_EQ(0u, record.timestamp);
  EXPECT_TRUE(deliver(cache.onTransactionDeleted(hashOf(55))).empty());
}

TEST(WalletTransactionsCache, DepositsFoundOnTheChainTheirUnlocksWithdrawalsAndDeletion) {
  WalletTransactionsCache cache(43200);
  const crypto::Hash creating = hashOf(1);
  // The deposit sits at output 1 of its transaction. Hash and output position together identify
  // it, so later calls must bring the same pair to reach the record.
  const auto deposit = depositOutput(creating, 1, 1000000, 22000);
  EXPECT_EQ(
      (std::vector<std::string>{"created 0", "deposits 0"}),
      deliver(cache.onTransactionUpdated(incoming(creating, 2000000, 1999000, 100), -1000, {deposit}, {}, currency())));
  cn::WalletDepositRecord record;
  ASSERT_TRUE(cache.copyDeposit(0, record));
  EXPECT_EQ(0u, record.creatingTransactionId);
  EXPECT_EQ(cn::WALLET_LEGACY_INVALID_INDEX, record.spendingTransactionId);
  // Found at height 100 with a term of 22,000 blocks: the chain pays it at
  // 22,100 at the earliest, never at the early heights that pay ten times.
  EXPECT_EQ(currency().interestForTerm(1000000, 22000, 22100), record.interest);
  // Shows that the check above can tell the heights apart: priced at its own block, 100, the
  // deposit would get ten times as much.
  EXPECT_EQ(10 * record.interest, currency().interestForTerm(1000000, 22000, 100));
  EXPECT_TRUE(record.locked);
  EXPECT_EQ(0u, cache.transactionRecord(0).firstDepositId);
  EXPECT_EQ(1u, cache.transactionRecord(0).depositCount);

  // Only the second output created a deposit.
  EXPECT_EQ(std::vector<size_t>{0}, cache.unlockDeposits({keyOutput(freshPublicKey(), 0, 5, creating), deposit}));
  EXPECT_FALSE(cache.depositRecord(0).locked);
  EXPECT_EQ(std::vector<size_t>{0}, cache.lockDeposits({deposit}));
  EXPECT_TRUE(cache.depositRecord(0).locked);

  // A withdrawal found on the chain spends it; its deletion gives it back.
  EXPECT_EQ(
      (std::vector<std::string>{"created 1", "deposits 0"}),
      deliver(cache.onTransactionUpdated(incoming(hashOf(2), 1000000, 1010000, 40), 9000, {}, {deposit}, currency())));
  EXPECT_EQ(1u, cache.depositRecord(0).spendingTransactionId);
  EXPECT_EQ((std::vector<std::string>{"updated 1", "deposits 0"}), deliver(cache.onTransactionDeleted(hashOf(2))));
  EXPECT_EQ(cn::WALLET_LEGACY_INVALID_INDEX, cache.depositRecord(0).spendingTransactionId);

  // Deleting the creating transaction reports its deposit and keeps it.
  EXPECT_EQ((std::vector<std::string>{"updated 0", "deposits 0"}), deliver(cache.onTransactionDeleted(creating)));
  EXPECT_EQ(1u, cache.depositCount());

  // Caught by hand and not with EXPECT_THROW, because the message is checked too. Unlocking skips
  // an output it does not know, but spending one is refused, as there is no record to tie to the
  // transaction.
  try {
    cache.onTransactionUpdated(incoming(hashOf(3), 1, 1, 41), 0, {}, {depositOutput(hashOf(9), 0, 5, 22000)},
                               currency());
    FAIL() << "an unknown deposit was withdrawn";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ("processSpentDeposits error: requested deposit doesn't exist", e.what());
  }
}

TEST(WalletTransactionsCache, OwnSendSeenOnTheChainIsUpdatedNotAdded) {
  WalletTransactionsCache cache(43200);
  const size_t id = cache.addOutgoingTransaction(1000, 1000, "", {}, 0, {});
  const cn::Transaction tx = spendOf({crypto::KeyImage{{4}}});
  const crypto::Hash hash = cn::getObjectHash(tx);
  cache.setTransactionHash(id, hash);
  const auto output = keyOutput(freshPublicKey(), 0, 3000);
  cache.updateTransaction(id, tx, 1000, {output});
  const size_t depositId = cache.insertDeposit(cn::WalletDepositRecord{}, 0, hash);
  cache.addUnconfirmedDeposit(depositId, 1000);
  cache.setSendResult(id, {});

  // The hash set on the send leads the update to the existing record, hence no created event. A
  // second record would show the same payment twice.
  EXPECT_EQ(std::vector<std::string>{"updated 0"},
            deliver(cache.onTransactionUpdated(incoming(hash, 3000, 2000, 50), -1000, {}, {}, currency())));
  EXPECT_EQ(1u, cache.transactionCount());
  EXPECT_EQ(50u, cache.transactionRecord(id).blockHeight);
  // The container now knows the output as spent; the store let it go.
  EXPECT_FALSE(cache.isOutputUsed(output));
  EXPECT_EQ(0u, cache.unconfirmedSentAmount());
}

// A deposit's interest is what the chain pays where it can first be
// withdrawn: a deposit of the wallet's own is priced at the unconfirmed
// height until its block is known, and a stored record that took its
// block's height (as older files have it) is priced again.
TEST(WalletTransactionsCache, DepositsArePricedAtTheirFirstWithdrawalHeight) {
  logging::LoggerGroup silent(logging::ERROR);
  // The low minimum term allows one of 3600. First withdrawals then fall at 20 + 3600 = 3620 and
  // 30 + 3600 = 3630, past the early heights that pay ten times, while blocks 20 and 30 lie among
  // them. That makes pricing at the wrong height show.
  const cn::Currency shortTerms = cn::CurrencyBuilder(silent).testnet(true).depositMinTerm(12).currency();
  const uint64_t amount = 1000000000;
  const uint32_t term = 3600;
  WalletTransactionsCache cache(43200);

  // Own: made unconfirmed, then seen in a block at height 20.
  const size_t own = cache.addOutgoingTransaction(amount + 1000, 1000, "", {}, 0, {});
  const cn::Transaction tx = spendOf({crypto::KeyImage{{6}}});
  cache.setTransactionHash(own, cn::getObjectHash(tx));
  cn::WalletDepositRecord made;
  made.creatingTransactionId = own;
  made.term = term;
  made.amount = amount;
  // No block is known yet, so this value is provisional; the update at height 20 below has to
  // replace it.
  made.interest =
      cn::interestAtFirstWithdrawal(shortTerms, amount, term, cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT);
  cache.insertDeposit(made, 0, cn::getObjectHash(tx));
  // The links are set by hand: deposit 0 names the send as its creator, and the send names one
  // deposit starting at 0. The update below lists no new deposits, so the cache has to find this
  // one through what it already holds.
  cache.transactionRecord(own).firstDepositId = 0;
  cache.transactionRecord(own).depositCount = 1;
  cache.setSendResult(own, {});
  cache.onTransactionUpdated(incoming(cn::getObjectHash(tx), amount + 1000, amount, 20), 0, {}, {}, shortTerms);
  // Found: created at height 30 by another copy of the wallet.
  cache.onTransactionUpdated(incoming(hashOf(7), 0, amount, 30), static_cast<int64_t>(amount),
                             {depositOutput(hashOf(7), 0, amount, term)}, {}, shortTerms);
  const uint64_t paid20 = shortTerms.interestForTerm(amount, term, 20 + term);
  const uint64_t paid30 = shortTerms.interestForTerm(amount, term, 30 + term);
  EXPECT_EQ(paid20, cache.depositRecord(0).interest);
  EXPECT_EQ(paid30, cache.depositRecord(1).interest);
  EXPECT_NE(shortTerms.interestForTerm(amount, term, 30), paid30);

  // Stored with the interest of the block's height, read, priced again; a
  // deposit whose transaction is in no block keeps what it holds.
  cache.depositRecord(0).interest = shortTerms.interestForTerm(amount, term, 20);
  cache.depositRecord(1).interest = shortTerms.interestForTerm(amount, term, 30);
  cache.onTransactionDeleted(hashOf(7));
  // Read after the deletion, so the comparison is with exactly what goes into the stored form.
  const uint64_t kept = cache.depositRecord(1).interest;
  WalletTransactionsCache loaded(43200);
  readBinary(loaded, binaryOf(cache));
  // Reading is given no currency and so cannot work out interest; pricing is a step of its own
  // after it. Deposit 0 has its block, 20, and is corrected, while deposit 1 lost its block with
  // the deletion.
  loaded.repriceDeposits(shortTerms);
  EXPECT_EQ(paid20, loaded.depositRecord(0).interest);
  EXPECT_EQ(kept, loaded.depositRecord(1).interest);
}

// A cache with one of everything, for the stored form.
WalletTransactionsCache filledCache(const TestClock& clock) {
  WalletTransactionsCache cache(43200, clock.function());
  const size_t own =
      cache.addOutgoingTransaction(2500, 1000, "extra", {{"addr1", 700}, {"addr2", 800}}, 5, {{"hi", "addr1"}});
  const cn::Transaction tx = spendOf({crypto::KeyImage{{5}}});
  cache.setTransactionHash(own, cn::getObjectHash(tx));
  cache.updateTransaction(own, tx, 2500, {keyOutput(freshPublicKey(), 0, 3000)});
  cache.setSendResult(own, {});
  cache.onTransactionUpdated(withPaymentId(incoming(hashOf(1), 0, 900, 12), hashOf(42)), 900,
                             {depositOutput(hashOf(1), 0, 1000000, 22000)}, {}, currency());
  // 1010 less 10 leaves the 1000 that the net amount has to show after reading.
  cache.addUnconfirmedWithdrawal(hashOf(8), {1, 1010, 10});
  return cache;
}

TEST(WalletTransactionsCache, StoredFormRoundTripsAndRebuildsItsIndexes) {
  TestClock clock;
  WalletTransactionsCache cache = filledCache(clock);
  const std::string bytes = binaryOf(cache);

  WalletTransactionsCache loaded(43200, clock.function());
  readBinary(loaded, bytes);
  // Compared first, since unlocking the deposit below changes what would be written.
  EXPECT_EQ(bytes, binaryOf(loaded));
  // A record read back has no sending time, so the expiry further down has to go by the time kept
  // with the unconfirmed send.
  EXPECT_EQ(0u, loaded.transactionRecord(0).sentTime);
  // This lookup and the unlocking below go through indexes that reading has to rebuild from the
  // records; otherwise the records would be there but not be found.
  EXPECT_EQ(1u, loaded.transactionsByPaymentIds({hashOf(42)})[0].transactions.size());
  EXPECT_EQ(std::vector<size_t>{0}, loaded.unlockDeposits({depositOutput(hashOf(1), 0, 1000000, 22000)}));
  EXPECT_EQ(2500u, loaded.unconfirmedSentAmount());
  EXPECT_EQ(1000u, loaded.unconfirmedWithdrawalNetAmount());

  // Read again after the live time: the stored send expired meanwhile.
  *clock.seconds += 43200;
  WalletTransactionsCache later(43200, clock.function());
  readBinary(later, bytes);
  EXPECT_EQ(WalletTransactionState::Deleted, later.transactionRecord(0).state);
  EXPECT_EQ(0u, later.unconfirmedSentAmount());

  loaded.clear();
  EXPECT_EQ(0u, loaded.transactionCount() + loaded.transferCount() + loaded.depositCount());
  EXPECT_EQ(0u, loaded.unconfirmedSentAmount() + loaded.unconfirmedOutputsAmount() +
                    loaded.unconfirmedWithdrawalAmount() + loaded.unconfirmedWithdrawalNetAmount());
  EXPECT_TRUE(loaded.transactionsByPaymentIds({hashOf(42)})[0].transactions.empty());
}

// One transaction record in the stored form, fields as the test gives them,
// then empty transfers, store and deposits.
std::string storedRecord(const std::string& firstTransfer, const std::string& transferCount,
                         const std::string& blockHeight, const std::string& state) {
  // Built by hand so that out-of-range values can be tried. Numbers are varints, seven bits to a
  // byte with the lowest first; nine bytes of ff and a 01 give 2^64 - 1, the invalid index.
  std::string bytes = "\x01";  // one record
  bytes += firstTransfer + transferCount;
  bytes += std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10) + '\0';  // no deposits
  bytes += std::string(1, '\x05') + '\0';                                       // total 5, fee 0
  bytes += std::string(32, '\x11') + '\0';                                      // hash, not coinbase
  bytes += blockHeight;
  bytes += std::string(1, '\0') + '\0' + '\0';  // timestamp, unlock time, empty extra
  bytes += state + '\0';                        // state, no messages
  // The length is spelled out because a literal without it ends at the first zero byte and would
  // add nothing. One byte is for the transfers, three for the store and one for the deposits.
  bytes += std::string("\0\0\0\0\0", 5);        // transfers, the store's three tables, deposits
  return bytes;
}

TEST(WalletTransactionsCache, StoredRecordsOutsideTheirRangesAreRefused) {
  const std::string none("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);
  const std::string height("\x0a", 1);
  // The height 80 80 80 80 10 is 16 shifted by 28 bits, or 2^32, the first that does not fit. In
  // the range that wraps, 2^64 - 1 plus a count of 1 gives an end of 0, which a bare comparison
  // with the size of the list would let through.
  const struct {
    const char* what;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"a plain record", storedRecord(none, std::string(1, '\0'), height, std::string(1, '\0')), true},
      {"a height of all ones", storedRecord(none, std::string(1, '\0'), none, std::string(1, '\0')), true},
      {"a height above 32 bits",
       storedRecord(none, std::string(1, '\0'), std::string("\x80\x80\x80\x80\x10", 5), std::string(1, '\0')), false},
      {"transfers that are not there",
       storedRecord(std::string(1, '\0'), std::string(1, '\x02'), height, std::string(1, '\0')), false},
      {"a range that wraps", storedRecord(none, std::string(1, '\x01'), height, std::string(1, '\0')), false},
      {"an unknown state", storedRecord(none, std::string(1, '\0'), height, std::string(1, '\x05')), false},
  };
  for (const auto& c : cases) {
    WalletTransactionsCache cache(43200);
    if (c.accepted) {
      EXPECT_NO_THROW(readBinary(cache, c.bytes)) << c.what;
      // The 64-bit value of all ones turns into the 32-bit unconfirmed height on reading; the
      // plain record has 10. The all-ones row is recognised by its bytes as the second one, so the
      // order of the first two rows matters.
      EXPECT_EQ(c.bytes == cases[1].bytes ? cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT : 10u,
                cache.transactionRecord(0).blockHeight)
          << c.what;
    } else {
      EXPECT_ANY_THROW(readBinary(cache, c.bytes)) << c.what;
    }
  }
}

TEST(WalletTransactionsCache, OldestStoredFormLeavesEveryDepositLocked) {
  WalletTransactionsCache source(43200);
  const size_t own = source.addOutgoingTransaction(10, 1, "", {}, 0, {});
  source.setTransactionHash(own, hashOf(3));
  // The deposit goes in unlocked, so finding it locked after reading can only be the reader's
  // doing.
  source.insertDeposit(cn::WalletDepositRecord{own, cn::WALLET_LEGACY_INVALID_INDEX, 22000, 1000000, 5, 0, 0, false}, 0,
                       hashOf(3));

  // The oldest form has the store's sends alone where the current one has
  // its three tables (all empty here), and no object around them.
  const std::string current = binaryOf(source);
  // The match ends on the deposit count of one. That pins the three zeros right before it as the
  // store's tables, even though further zeros precede them.
  const size_t storeAt = current.find(std::string("\x00\x00\x00\x01", 4));
  ASSERT_NE(std::string::npos, storeAt);
  const std::string oldest = current.substr(0, storeAt) + std::string(1, '\0') + current.substr(storeAt + 3);

  WalletTransactionsCache loaded(43200);
  common::MemoryInputStream stream(oldest.data(), oldest.size());
  cn::BinaryInputStreamSerializer s(stream);
  loaded.deserializeVersion1(s);
  ASSERT_EQ(1u, loaded.depositCount());
  EXPECT_TRUE(loaded.depositRecord(0).locked);
  // The deposit is found by hash and position right after reading, so the next unlock report can
  // free it; being locked is only a starting state.
  EXPECT_EQ(std::vector<size_t>{0}, loaded.unlockDeposits({depositOutput(hashOf(3), 0, 1000000, 22000)}));
}

}  // namespace
