// The memory pool's own rules on a fake chain and clock: admission outcomes,
// the priority order, expiry and the recently-deleted list, block-template
// fill, the difference a wallet asks for, the text dump; and the give-back of
// a popped block's transactions under a real chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "core_fixtures.h"

namespace {

using namespace core_test;

// Runs a memory pool through its public calls and checks the flags, log lines and contents that
// come out. Most tests build a Pool, whose clock, validator and logger are fakes that the test
// changes between calls, so that time, chain answers and size limits move only when the test says
// so. Records enter through add, expire when the clock is moved and an expiry step is called, and
// leave through takeTransaction. The template and difference tests first admit records and then
// change the validator, because a record can be held without being ready. The last test wires the
// pool to a real blockchain and follows one transaction out of a popped block and back into it.
const cn::Currency& currency() { return qova_test::testCurrency(true); }

// The logger, clock and validator are declared before the pool because its constructor is handed
// all three. Members are built in declaration order and destroyed in reverse, so the three outlive
// the pool.
struct Pool {
  CapturingLogger logger;
  FakeClock clock;
  FakeValidator validator;
  cn::TransactionPool pool{currency(), validator, clock, logger};

  // Calls the overload that takes the id and blob size, so a test can claim a size the transaction
  // does not have; 0 means its real serialized size. The call's own bool goes out through
  // returned, because it can be true when nothing was added, as for a recently deleted
  // transaction.
  cn::TxVerificationResult add(const cn::Transaction& tx, bool keptByBlock = false, bool* returned = nullptr,
                               size_t blobSize = 0) {
    cn::TxVerificationResult result;
    const bool ok = pool.addTransaction(tx, cn::getObjectHash(tx), blobSize != 0 ? blobSize : cn::serializedSize(tx),
                                        result, keptByBlock, 10);
    if (returned != nullptr) *returned = ok;
    return result;
  }
  bool holds(const cn::Transaction& tx) { return pool.contains(cn::getObjectHash(tx)); }
};

// Twelve inputs swept into their two denominations: a fusion transaction.
cn::Transaction fusionTransaction() {
  // The 12 inputs of 1000000 make 12000000, which is exactly 2000000 + 10000000, so the fee is 0.
  // Key images 500 to 511 stay clear of the low numbers used by the other transactions.
  std::vector<std::pair<uint64_t, uint32_t>> inputs;
  for (uint32_t i = 0; i < 12; ++i) inputs.push_back({1000000, 500 + i});
  return makeTransaction(inputs, {2000000, 10000000});
}

TEST(TransactionPool, AdmissionOutcomes) {
  constexpr uint64_t NOW = 1700000000;
  // The furthest TTL the network may ask for. The sum is pinned to 50400 seconds because a later
  // test writes the first refused value as a plain NOW + 50401.
  const uint64_t longest = currency().poolLiveTime() + currency().futureTimeLimit();
  ASSERT_EQ(longest, 50400u);

  struct Case {
    const char* name;
    cn::Transaction tx;
    bool keptByBlock;
    Flags flags;
    const char* message;
    // Changes the fake validator before the transaction is offered; null where its default answers
    // will do.
    std::function<void(FakeValidator&)> setUp;
  };
  cn::Transaction twoTtls = makeTransaction({{1000, 1}}, {1000}, NOW);  // the first one counts
  // This second TTL would be in range by itself, so the "already expired" refusal can only come
  // from the first one, which equals the clock.
  appendTtl(twoTtls.extra, NOW + 100);
  cn::Transaction version1Multisignature = makeMultisignatureSpend(1000, 1, 900);
  // Changed before the case table copies the transaction. The same kind of input is admitted
  // elsewhere in its normal version, so the refusal comes from the version.
  version1Multisignature.version = 1;
  // The rows marked kept by block repeat what the network is refused: an expired TTL together with
  // a fee of 1, inputs that fail the check, and a blob over the size limit. All three are
  // admitted, but the one with failing inputs is not relayed.
  const std::vector<Case> cases = {
      {"paying", makeTransaction({{1000, 1}}, {900}), false, {true, true, true, false, false, false}, nullptr,
       nullptr},
      {"free, not relayed", makeTransaction({{1000, 1}}, {1000}), false, {true, true, false, false, false, false},
       nullptr, nullptr},
      {"free fusion, relayed", fusionTransaction(), false, {true, true, true, false, false, false}, nullptr, nullptr},
      {"spends more than it has", makeTransaction({{1000, 1}}, {1001}), false,
       {false, false, false, true, false, false}, "transaction use more money then it has", nullptr},
      {"unsupported input", version1Multisignature, false, {false, false, false, true, false, false}, nullptr,
       nullptr},
      {"TTL equal to now", makeTransaction({{1000, 1}}, {1000}, NOW), false, {false, false, false, true, false, true},
       "Transaction TTL has already expired", nullptr},
      {"TTL at the far edge", makeTransaction({{1000, 1}}, {1000}, NOW + longest), false,
       {true, true, true, false, false, false}, nullptr, nullptr},
      {"TTL one second past the edge", makeTransaction({{1000, 1}}, {1000}, NOW + longest + 1), false,
       {false, false, false, true, false, true}, "Transaction TTL is out of range", nullptr},
      {"two TTLs, the first expired", twoTtls, false, {false, false, false, true, false, true},
       "Transaction TTL has already expired", nullptr},
      {"TTL with a fee", makeTransaction({{1000, 1}}, {999}, NOW + 100), false,
       {false, false, false, true, false, false}, "Transaction with TTL has non-zero fee", nullptr},
      {"expired TTL kept by block", makeTransaction({{1000, 1}}, {999}, NOW - 1), true,
       {true, true, true, false, false, false}, nullptr, nullptr},
      {"wrong inputs", makeTransaction({{1000, 1}}, {900}), false, {false, false, false, true, false, false},
       "tx used wrong inputs, rejected",
       [](FakeValidator& v) { v.invalid.insert(cn::getObjectHash(makeTransaction({{1000, 1}}, {900}))); }},
      {"inputs the chain does not know yet", makeTransaction({{1000, 1}}, {900}), false,
       {false, false, false, true, false, true}, "tx used wrong inputs, rejected",
       [](FakeValidator& v) { v.unknownInputs.insert(cn::getObjectHash(makeTransaction({{1000, 1}}, {900}))); }},
      {"wrong inputs kept by block", makeTransaction({{1000, 1}}, {900}), true,
       {true, true, false, false, true, false}, nullptr,
       [](FakeValidator& v) { v.invalid.insert(cn::getObjectHash(makeTransaction({{1000, 1}}, {900}))); }},
      {"too big", makeTransaction({{1000, 1}}, {900}), false, {false, false, false, true, false, true},
       "tx too big, rejected", [](FakeValidator& v) { v.sizeLimit = 10; }},
      {"too big kept by block", makeTransaction({{1000, 1}}, {900}), true, {true, true, true, false, false, false},
       nullptr, [](FakeValidator& v) { v.sizeLimit = 10; }},
  };
  for (const Case& c : cases) {
    // A new pool for each case, since nearly all of them spend key image 1 and would otherwise
    // refuse one another.
    Pool p;
    p.clock.time = NOW;
    if (c.setUp) c.setUp(p.validator);
    bool returned = false;
    const cn::TxVerificationResult result = p.add(c.tx, c.keptByBlock, &returned);
    expectFlags(c.flags, returned, result, c.name);
    EXPECT_EQ(p.holds(c.tx), c.flags.added) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(p.logger.has(c.message)) << c.name;
    }
    // A record admitted in spite of failing inputs has no highest used block. For the others the
    // height is 7, the block the fake validator reports.
    if (c.flags.impossible) {
      EXPECT_TRUE(p.pool.getTransactionDetails().at(0).maxUsedBlock.empty()) << c.name;
    } else if (c.flags.added) {
      EXPECT_EQ(p.pool.getTransactionDetails().at(0).maxUsedBlock.height, 7u) << c.name;
    }
  }
}

TEST(TransactionPool, SpentKeyImagesAndMultisignatureOutputsConflict) {
  Pool p;
  const cn::Transaction first = makeTransaction({{1000, 1}}, {900});
  // Spends key image 1 again, plus one of its own. Its fee is 1000 + 500 - 1400 = 100, so the
  // shared key image is the only ground for refusing it.
  const cn::Transaction rival = makeTransaction({{1000, 1}, {500, 2}}, {1400});
  ASSERT_TRUE(p.add(first).addedToPool);

  bool returned = true;
  expectFlags({false, false, false, true, false, true}, returned, p.add(rival, false, &returned),
              "rival from the network");
  EXPECT_TRUE(p.logger.has("used already spent inputs"));
  // Put back by a block, it may share the key image.
  EXPECT_TRUE(p.add(rival, true).addedToPool);
  EXPECT_EQ(p.pool.getTransactionsCount(), 2u);

  // A kept-by-block record does not claim its multisignature output.
  const cn::Transaction deposit = makeMultisignatureSpend(5000, 3, 4000);
  const cn::Transaction otherSpend = makeMultisignatureSpend(5000, 3, 3000);
  EXPECT_TRUE(p.add(deposit, true).addedToPool);
  EXPECT_TRUE(p.add(otherSpend).addedToPool);
  // The network's otherSpend was admitted beside the deposit and did claim the output, so a third
  // spend from the network is refused.
  const cn::Transaction thirdSpend = makeMultisignatureSpend(5000, 3, 2000);
  EXPECT_TRUE(p.add(thirdSpend).verificationFailed);

  // Taking the records out frees what they spent.
  for (const auto& tx : {first, rival, otherSpend}) {
    cn::Transaction out;
    size_t size = 0;
    uint64_t fee = 0;
    ASSERT_TRUE(p.pool.takeTransaction(cn::getObjectHash(tx), out, size, fee));
    EXPECT_EQ(out, tx);
  }
  // Both records that shared key image 1 have been taken out, so a new spend of it is admitted.
  EXPECT_TRUE(p.add(makeTransaction({{1000, 1}}, {800})).addedToPool);
  // The kept-by-block deposit is still in the pool here. Removing otherSpend is enough to free the
  // output, because the deposit never claimed it.
  EXPECT_TRUE(p.add(thirdSpend).addedToPool);
}

// The pool's own refusals need no signature: they come before the chain's
// input check, so a sender can make them repeat only lookups.
TEST(TransactionPool, ItsOwnRefusalsComeBeforeTheInputCheck) {
  constexpr uint64_t NOW = 1700000000;
  struct Case {
    const char* name;
    cn::Transaction tx;
    // The recently deleted case is the one that returns true: the transaction is ignored, not
    // treated as invalid.
    bool returned;
    const char* message;
  };
  const cn::Transaction held = makeTransaction({{1000, 1}}, {900});
  const cn::Transaction deleted = makeTransaction({{1000, 2}}, {900});
  const std::vector<Case> cases = {
      {"too big", makeTransaction({{1000, 3}}, {900}), false, "tx too big, rejected"},
      {"a key image the pool holds", makeTransaction({{1000, 1}, {1000, 4}}, {1900}), false,
       "used already spent inputs"},
      {"a time to live passed", makeTransaction({{1000, 5}}, {1000}, NOW), false, "TTL has already expired"},
      {"a time to live too far", makeTransaction({{1000, 6}}, {1000}, NOW + 50401), false, "TTL is out of range"},
      {"a time to live with a fee", makeTransaction({{1000, 7}}, {900}, NOW + 100), false, "TTL has non-zero fee"},
      {"recently deleted", deleted, true, "Trying to add recently deleted transaction"},
  };
  Pool p;
  // Received 43201 seconds before NOW, one more than the live time, so the expiry pass at NOW
  // removes it and remembers its id. The held transaction is added after that pass with a fresh
  // receive time.
  p.clock.time = NOW - 43201;
  ASSERT_TRUE(p.add(deleted).addedToPool);
  p.clock.time = NOW;
  p.pool.removeExpiredTransactions();
  ASSERT_TRUE(p.add(held).addedToPool);
  p.validator.sizeLimit = 1000;  // every transaction here is smaller, but as the first case claims
  for (const Case& c : cases) {
    // The counter is read before each attempt and must be unchanged after it, which shows that the
    // refusal came before the validator was asked about inputs.
    const size_t checks = p.validator.inputChecks;
    // Starts as the opposite of the expected value, so a call that never wrote it would fail the
    // check.
    bool returned = !c.returned;
    // The name is a C string, and comparing it with a literal directly would compare pointers; the
    // std::string makes it a comparison of text.
    const cn::TxVerificationResult result = p.add(c.tx, false, &returned, c.name == std::string("too big") ? 1000 : 0);
    EXPECT_EQ(returned, c.returned) << c.name;
    EXPECT_FALSE(result.addedToPool) << c.name;
    // The cases share one pool and one log, so each looks for a text of its own that an earlier
    // case would not have left there.
    EXPECT_TRUE(p.logger.has(c.message)) << c.name;
    EXPECT_EQ(p.validator.inputChecks, checks) << c.name;
  }
}

TEST(TransactionPool, AFailedInputRecordingTakesTheWholeRecordBackOut) {
  // A rival spending key image 2 is admitted from within this one's input
  // check (no other thread can: the pool's lock is held throughout); this
  // one records key image 1, then meets the rival's key image 2. Its
  // signatures were checked, so the refusal is not blameless.
  Pool p;
  cn::Transaction late = makeTransaction({{1000, 1}, {1000, 2}}, {1500});
  // The payment id gives the pool one more index to undo. It goes into the transaction before add,
  // because it changes the transaction's id.
  chain_test::addPaymentId(late, 4);
  const cn::Transaction rival = makeTransaction({{1000, 2}}, {900});
  // By the time this runs, the late transaction has passed the pool's own look at spent key
  // images. The clash on key image 2 therefore shows up only when its inputs are recorded.
  p.validator.duringInputCheck = [&p, &rival]() { ASSERT_TRUE(p.add(rival).addedToPool); };

  bool returned = true;
  const cn::TxVerificationResult result = p.add(late, false, &returned);
  EXPECT_FALSE(returned);
  EXPECT_TRUE(result.verificationFailed);
  EXPECT_FALSE(result.senderBlameless);
  EXPECT_FALSE(result.addedToPool);
  EXPECT_FALSE(result.shouldRelay);
  EXPECT_FALSE(p.holds(late));
  EXPECT_TRUE(p.logger.has("internal error: keptByBlock=0"));
  std::vector<crypto::Hash> ids;
  // Neither the payment id index nor the time index may keep a trace of the refused transaction.
  // The total of 1 below is the rival alone.
  EXPECT_FALSE(p.pool.getTransactionIdsByPaymentId(chain_test::paymentIdOf(4), ids));
  uint64_t total = 0;
  EXPECT_TRUE(p.pool.getTransactionIdsByTimestamp(0, UINT64_MAX, 10, ids, total));
  EXPECT_EQ(total, 1u);
  // Key image 1 was recorded before the failure and is free again.
  EXPECT_TRUE(p.add(makeTransaction({{1000, 1}}, {900})).addedToPool);

  // A transaction brought by a block that names one key image twice.
  Pool q;
  // Being kept by a block lets a transaction share a key image with another record, but not with
  // itself. The whole transaction is refused, and key image 5 must be free for the next one.
  const cn::Transaction twice = makeTransaction({{1000, 5}, {1000, 5}}, {1500});
  bool twiceReturned = true;
  EXPECT_TRUE(q.add(twice, true, &twiceReturned).verificationFailed);
  EXPECT_FALSE(twiceReturned);
  EXPECT_EQ(q.pool.getTransactionsCount(), 0u);
  EXPECT_TRUE(q.add(makeTransaction({{1000, 5}}, {900})).addedToPool);
}

TEST(TransactionPool, PriorityOrderComparesFeePerByteIn128Bits) {
  struct Case {
    uint64_t feeA, sizeA, timeA, feeB, sizeB, timeB;
    bool aFirst;
  };
  const uint64_t MAX = UINT64_MAX;
  // Rates are compared by cross-multiplying, fee of a times size of b against fee of b times size
  // of a. In the second row that is MAX against (MAX - 1) x 2. In 64 bits the right side would
  // wrap to MAX - 3 and a would wrongly go first. In the row with time 1 << 63, the signed reading
  // is negative, so it counts as older than 1.
  const std::vector<Case> cases = {
      {10, 100, 0, 9, 100, 0, true},            // more fee, same size
      {MAX, 2, 0, MAX - 1, 1, 0, false},        // MAX/2 per byte against MAX-1: products pass 64 bits
      {MAX, MAX, 0, 1, 1, 0, false},            // equal rates at the largest products: the smaller blob first
      {1, 1, 0, MAX, MAX, 0, true},
      {2, 4, 5, 1, 2, 9, false},                // equal rates: the smaller blob first
      {1, 2, 5, 1, 2, 9, true},                 // all equal but time: the older first
      {1, 2, uint64_t(1) << 63, 1, 2, 1, true},  // receive times compare as signed values
      {0, 10, 0, 1, MAX, 0, false},             // any fee beats none
  };
  cn::TransactionPriorityOrder before;
  for (const Case& c : cases) {
    cn::PoolTransactionRecord a;
    a.fee = c.feeA;
    a.blobSize = c.sizeA;
    a.receiveTime = c.timeA;
    cn::PoolTransactionRecord b;
    b.fee = c.feeB;
    b.blobSize = c.sizeB;
    b.receiveTime = c.timeB;
    EXPECT_EQ(before(a, b), c.aFirst) << c.feeA << "/" << c.sizeA << " against " << c.feeB << "/" << c.sizeB;
    // The order must be strict: when a goes before b, b must not also go before a, or a sorted
    // container using it would break.
    if (c.aFirst) {
      EXPECT_FALSE(before(b, a)) << c.feeA << "/" << c.sizeA;
    }
  }
}

TEST(TransactionPool, ExpiryByLiveTimeAndTimeToLive) {
  struct Case {
    const char* name;
    bool keptByBlock;
    uint64_t age;
    uint64_t ttlFromStart;  // 0: none
    bool removed;
    const char* message;
  };
  // Live time ends strictly after its limit: 43200 seconds stays and 43201 goes, and for
  // kept-by-block records the limit is 86400. A TTL ends when it is reached, so 100 at age 100
  // goes and 101 stays. In the last row both limits have passed and the log names the TTL.
  const std::vector<Case> cases = {
      {"at its live time", false, 43200, 0, false, nullptr},
      {"a second older", false, 43201, 0, true, "removed from tx pool due to outdated, age: 43201"},
      {"kept by block at its live time", true, 86400, 0, false, nullptr},
      {"kept by block a second older", true, 86401, 0, true, "due to outdated, age: 86401"},
      {"young with a TTL reached", false, 100, 100, true, "due to expired TTL, TTL : "},
      {"TTL not yet reached", false, 100, 101, false, nullptr},
      {"old with its TTL reached", false, 43201, 40000, true, "due to expired TTL"},
  };
  for (const Case& c : cases) {
    Pool p;
    const uint64_t start = p.clock.time;
    // A network transaction with a TTL must have no fee, so it pays out the full 1000. The others
    // pay out 900 and leave a fee of 100.
    const cn::Transaction tx = makeTransaction({{1000, 1}}, {c.ttlFromStart != 0 ? 1000u : 900u},
                                               c.ttlFromStart != 0 ? start + c.ttlFromStart : 0);
    ASSERT_TRUE(p.add(tx, c.keptByBlock).addedToPool) << c.name;
    // Counts the pool's deletion calls: one when the record expires and none when it stays.
    struct Observer : cn::ITxPoolObserver {
      void txDeletedFromPool() override { ++calls; }
      int calls = 0;
    } observer;
    p.pool.addObserver(&observer);

    p.clock.time = start + c.age;
    p.pool.removeExpiredTransactions();
    EXPECT_EQ(!p.holds(tx), c.removed) << c.name;
    EXPECT_EQ(observer.calls, c.removed ? 1 : 0) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(p.logger.has(c.message)) << c.name;
    }
    // What expiry removed is refused from the network for a while, but not
    // from a block.
    bool returned = false;
    const cn::TxVerificationResult again = p.add(tx, false, &returned);
    // Rows with a TTL are left out because a passed TTL is a ground for refusal of its own. For
    // the rest, the call returns true while the transaction is neither added, relayed nor failed.
    if (c.removed && c.ttlFromStart == 0) {
      EXPECT_TRUE(returned) << c.name;
      EXPECT_FALSE(again.addedToPool || again.shouldRelay || again.verificationFailed) << c.name;
      EXPECT_TRUE(p.logger.has("Trying to add recently deleted transaction. Ignore: ")) << c.name;
    }
    // The observer is destroyed before the pool at the end of the loop body, so the pool must let
    // go of its pointer first.
    p.pool.removeObserver(&observer);
  }
}

TEST(TransactionPool, RecentlyDeletedIdsAreForgottenAfterSevenLiveTimes) {
  Pool p;
  const cn::Transaction tx = makeTransaction({{1000, 1}}, {900});
  ASSERT_TRUE(p.add(tx).addedToPool);
  p.clock.time += 43201;
  p.pool.removeExpiredTransactions();
  const uint64_t deletedAt = p.clock.time;
  ASSERT_FALSE(p.holds(tx));

  // Back from a block and expired again: the first deletion time stays.
  ASSERT_TRUE(p.add(tx, true).addedToPool);
  // The second expiry comes 86401 seconds after the first. Had it renewed the deletion time, the
  // id would still be remembered at deletedAt + 302401, and the last add of that transaction would
  // be refused.
  p.clock.time += 86401;
  p.pool.removeExpiredTransactions();
  ASSERT_FALSE(p.holds(tx));

  // Seven live times are 7 x 43200 = 302400 seconds. At exactly that age the id is still refused;
  // one second later it is forgotten.
  p.clock.time = deletedAt + 302400;
  p.pool.removeExpiredTransactions();
  EXPECT_FALSE(p.add(tx).addedToPool);
  p.clock.time = deletedAt + 302401;
  p.pool.removeExpiredTransactions();
  EXPECT_TRUE(p.add(tx).addedToPool);

  // Taken by a block is not deleted: it may come back at once.
  cn::Transaction out;
  size_t size = 0;
  uint64_t fee = 0;
  ASSERT_TRUE(p.pool.takeTransaction(cn::getObjectHash(tx), out, size, fee));
  EXPECT_EQ(fee, 100u);
  EXPECT_TRUE(p.add(tx).addedToPool);
}

TEST(TransactionPool, AClockSetBackExpiresNothing) {
  Pool p;
  const cn::Transaction tx = makeTransaction({{1000, 1}}, {900});
  ASSERT_TRUE(p.add(tx).addedToPool);
  const cn::Transaction old = makeTransaction({{1000, 2}}, {900});
  // The clock is moved back only while this record is received, so it is 43201 seconds old once
  // the clock is restored, while the first record has age 0.
  p.clock.time -= 43201;
  ASSERT_TRUE(p.add(old).addedToPool);
  p.clock.time += 43201;
  p.pool.removeExpiredTransactions();  // the old one goes and is remembered as deleted now
  ASSERT_FALSE(p.holds(old));

  // Now both the receive time of the first record and the deletion time of the old one lie 5
  // seconds ahead. An unsigned age would wrap to 2^64 - 5 and exceed every limit, expiring the
  // record and forgetting the deleted id.
  p.clock.time -= 5;  // a clock adjustment
  p.pool.removeExpiredTransactions();
  EXPECT_TRUE(p.holds(tx));
  EXPECT_FALSE(p.add(old).addedToPool);  // still remembered, not forgotten at once
}

TEST(TransactionPool, IdleStepRunsExpiryAtMostOncePerMinute) {
  Pool p;
  p.clock.time = 1000000;
  const cn::Transaction tx = makeTransaction({{1000, 1}}, {900});
  ASSERT_TRUE(p.add(tx).addedToPool);
  p.pool.onIdle();  // the first call runs: the last run time starts at 0
  p.clock.time += 43201;
  p.pool.onIdle();
  EXPECT_FALSE(p.holds(tx));

  const cn::Transaction next = makeTransaction({{1000, 2}}, {900});
  ASSERT_TRUE(p.add(next).addedToPool);
  const uint64_t lastRun = p.clock.time;
  p.clock.time = lastRun + 43201;
  // If this pass moved the idle step's last run to lastRun + 43201, the idle call at lastRun + 61
  // would come before that time and the third record would stay.
  p.pool.removeExpiredTransactions();  // not the idle step: its interval stays
  ASSERT_FALSE(p.holds(next));

  const cn::Transaction third = makeTransaction({{1000, 3}}, {900});
  p.clock.time = lastRun - 100000;  // the clock goes back
  ASSERT_TRUE(p.add(third).addedToPool);
  // The third record is now 43201 seconds old and due to go, but the clock reads 56799 seconds
  // before the last idle run. The step must not take that for a long interval, so the record
  // stays.
  p.clock.time = lastRun - 100000 + 43201;
  p.pool.onIdle();
  EXPECT_TRUE(p.holds(third));
  // The interval must be exceeded: 60 seconds after the last run does nothing, 61 runs the expiry.
  p.clock.time = lastRun + 60;
  p.pool.onIdle();
  EXPECT_TRUE(p.holds(third));
  p.clock.time = lastRun + 61;
  p.pool.onIdle();
  EXPECT_FALSE(p.holds(third));
}

// ---------------------------------------------------------------------------
// Template fill and the difference.

struct FillCase {
  const char* name;
  uint64_t medianSize;
  uint64_t maxCumulativeSize;
  std::vector<int> expected;  // positions in the records below, in block order
};

TEST(TransactionPool, TemplateFillTakesTheBestFeePerByteFirstWithinTheLimits) {
  // (fee, blob size): rates 2, 1, 0, 0.5, 3 per byte; record 5 has a TTL,
  // record 6 spends what record 4 spends (both came from blocks), record 7
  // is not ready (its key image is spent in the chain).
  struct Spec {
    uint64_t fee;
    size_t size;
  };
  const std::vector<Spec> specs = {{2000, 1000}, {1000, 1000}, {0, 1000}, {500, 1000}, {3000, 1000},
                                   {0, 100},     {1, 100},     {5000, 100}};
  const uint64_t NOW = 1700000000;
  std::vector<cn::Transaction> txs;
  for (size_t i = 0; i < specs.size(); ++i) {
    // Record 6 reuses key image 14, which belongs to record 4; the others get 10 plus their
    // position, so record 7 has 17.
    const uint32_t image = i == 6 ? 14 : static_cast<uint32_t>(10 + i);
    // The fee is set through the output, 100000 minus the fee wanted. Record 5 has fee 0, as its
    // TTL requires.
    txs.push_back(makeTransaction({{100000, image}}, {100000 - specs[i].fee}, i == 5 ? NOW + 100 : 0));
  }
  // With room for all, records go in by falling rate and the free one last; 5, 6 and 7 are left
  // out for the reasons above. With a median of 3000 the total reaches 3000, and record 3 would
  // make it 4000, over 3150. With a maximum of 2500, record 1 would make 3000 and is passed over,
  // yet free record 2 still fits the median, so the block ends at 3000.
  const std::vector<FillCase> cases = {
      {"room for all", 100000, 1000000, {4, 0, 1, 3, 2}},
      // 1.25 x 3000 - 600 = 3150 for paying ones; the free one needs the median.
      {"paying ones bounded by 1.25 x median - 600", 3000, 1000000, {4, 0, 1}},
      {"the free one bounded by the median", 4200, 1000000, {4, 0, 1, 3}},
      {"the block size limit bounds paying ones only", 100000, 2500, {4, 0, 2}},
      // 1.25 x 400 < 600 wraps: only the maximum size is left as a bound.
      {"a wrapped subtraction", 400, 2000, {4, 0}},
  };
  for (const FillCase& c : cases) {
    Pool p;
    p.clock.time = NOW;
    for (size_t i = 0; i < txs.size(); ++i) {
      // Records 4 and 6 enter as kept by block, since the network may not bring two spends of one
      // key image. The claimed sizes replace the real ones to give round rates.
      ASSERT_TRUE(p.add(txs[i], i == 4 || i == 6, nullptr, specs[i].size).addedToPool) << i;
    }
    // Marked as spent only after admission, so record 7 is in the pool with the best rate of all,
    // 50 per byte, and is still passed over.
    p.validator.spentInChain.insert(keyImage(17));
    cn::Block block;
    // An entry left over from before: it is not in the expected list, so the fill has to replace
    // the block's hashes and not append to them.
    block.tx_hashes = {crypto::Hash{{1}}};
    size_t totalSize = 0;
    uint64_t fee = 0;
    ASSERT_TRUE(p.pool.fillBlockTemplate(block, c.medianSize, c.maxCumulativeSize, 0, totalSize, fee));
    std::vector<crypto::Hash> expected;
    size_t expectedSize = 0;
    uint64_t expectedFee = 0;
    for (int i : c.expected) {
      expected.push_back(cn::getObjectHash(txs[i]));
      expectedSize += specs[i].size;
      expectedFee += specs[i].fee;
    }
    EXPECT_EQ(block.tx_hashes, expected) << c.name;
    EXPECT_EQ(totalSize, expectedSize) << c.name;
    EXPECT_EQ(fee, expectedFee) << c.name;
  }
}

TEST(TransactionPool, DifferenceReportsReadyRecordsTheCallerLacksAndIdsItHoldsInVain) {
  Pool p;
  crypto::Hash tail{{1}};
  // The pool asks for the chain's tail through this function. It captures the variable by
  // reference, so assigning to tail later is how the test moves the chain.
  p.pool.setChainTailSource([&tail]() { return tail; });
  const cn::Transaction a = makeTransaction({{1000, 1}}, {900});
  const cn::Transaction b = makeTransaction({{1000, 2}}, {900});
  const cn::Transaction c = makeTransaction({{1000, 3}}, {900});
  for (const auto& tx : {a, b, c}) ASSERT_TRUE(p.add(tx).addedToPool);
  p.validator.invalid.insert(cn::getObjectHash(c));  // in the pool, but not ready
  const crypto::Hash never{{0x55}};

  std::vector<crypto::Hash> added;
  std::vector<crypto::Hash> deleted;
  // The caller already has a, so only b is news. The id c comes back as deleted although the pool
  // holds it, because a record that is not ready counts as missing.
  p.pool.getDifference({cn::getObjectHash(a), never, cn::getObjectHash(c)}, added, deleted);
  EXPECT_EQ(added, std::vector<crypto::Hash>{cn::getObjectHash(b)});
  EXPECT_EQ(std::set<crypto::Hash>(deleted.begin(), deleted.end()),
            (std::set<crypto::Hash>{never, cn::getObjectHash(c)}));

  // An id the caller names twice is reported once.
  p.pool.getDifference({cn::getObjectHash(a), never, cn::getObjectHash(a), never}, added, deleted);
  EXPECT_EQ(added, std::vector<crypto::Hash>{cn::getObjectHash(b)});
  EXPECT_EQ(deleted, std::vector<crypto::Hash>{never});

  p.pool.getDifference({}, added, deleted);
  EXPECT_EQ(std::set<crypto::Hash>(added.begin(), added.end()),
            (std::set<crypto::Hash>{cn::getObjectHash(a), cn::getObjectHash(b)}));
  EXPECT_TRUE(deleted.empty());

  // Readiness is asked again only when the chain has moved.
  const size_t checks = p.validator.readyChecks;
  // Key image 2 belongs to b. With the tail unchanged, b is still reported and the validator is
  // not asked; once the tail changes, b drops out and only a is left.
  p.validator.spentInChain.insert(keyImage(2));
  p.pool.getDifference({}, added, deleted);
  EXPECT_EQ(p.validator.readyChecks, checks);
  EXPECT_EQ(added.size(), 2u);
  tail = crypto::Hash{{2}};
  p.pool.getDifference({}, added, deleted);
  EXPECT_EQ(added, std::vector<crypto::Hash>{cn::getObjectHash(a)});
}

TEST(TransactionPool, TextDumpListsRecordsByPriority) {
  // The dump prints times in the local zone, so the zone is fixed before the expected strings are
  // compared.
  setenv("TZ", "UTC", 1);
  tzset();
  Pool p;
  EXPECT_EQ(p.pool.print(false), "");
  p.clock.time = 1700000000;
  const cn::Transaction paying = makeTransaction({{1000, 1}}, {900});
  const cn::Transaction withTtl = makeTransaction({{1000, 2}}, {1000}, 1700003600);
  // No date can be printed for this TTL, so the dump falls back to the bare number of seconds. It
  // is far beyond the network's TTL range, which is why the record is added as kept by block.
  const cn::Transaction neverEnding = makeTransaction({{1000, 3}}, {1000}, UINT64_MAX);
  ASSERT_TRUE(p.add(paying).addedToPool);
  ASSERT_TRUE(p.add(withTtl).addedToPool);
  ASSERT_TRUE(p.add(neverEnding, true).addedToPool);

  const std::string payingId = common::podToHex(cn::getObjectHash(paying));
  const std::string ttlId = common::podToHex(cn::getObjectHash(withTtl));
  const std::string shortText = p.pool.print(true);
  // The paying record comes first because it is the only one with a fee. The expected text runs on
  // into the next "id: <", which shows that a record without a TTL has no TTL line.
  const std::string expectedStart = "id: <" + payingId + ">\nblobSize: " + std::to_string(cn::serializedSize(paying)) +
                                    "\nfee: " + currency().amountToString(100) +
                                    "\nkeptByBlock: F\nmax_used_block_height: 7\nmax_used_block_id: <" +
                                    common::podToHex(crypto::Hash{{7}}) +
                                    ">\nlast_failed_height: 0\nlast_failed_id: <" + common::podToHex(crypto::Hash{}) +
                                    ">\nreceived: Tue Nov 14 22:13:20 2023\n\nid: <";
  EXPECT_EQ(shortText.substr(0, expectedStart.size()), expectedStart);
  EXPECT_NE(shortText.find("id: <" + ttlId + ">"), std::string::npos);
  EXPECT_NE(shortText.find("TTL: Tue Nov 14 23:13:20 2023\n\n"), std::string::npos);
  EXPECT_NE(shortText.find("keptByBlock: T"), std::string::npos);
  EXPECT_NE(shortText.find("TTL: 18446744073709551615 (seconds)\n"), std::string::npos);

  const std::string longText = p.pool.print(false);
  EXPECT_GT(longText.size(), shortText.size());
  // The long form puts the transaction's body, opening with a brace, straight after the id.
  EXPECT_NE(longText.find("id: <" + payingId + ">\n{"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Under a real chain: a popped block's transactions come back kept by block.

TEST(TransactionPool, APoppedBlockGivesItsTransactionsBack) {
  const qova_test::TestChain& kit = fixture("testnet_chain40.bin");
  struct Node {
    CapturingLogger logger;
    FakeClock clock{0};
    // The pool and the chain each need the other. The pool is built first, with a reference to a
    // chain that is not constructed yet, so its constructor may keep the reference but must not
    // call through it.
    cn::TransactionPool pool;
    cn::Blockchain chain;
    boost::filesystem::path folder = chain_test::freshFolder("pool-pop");
    Node() : pool(currency(), chain, clock, logger), chain(currency(), pool, logger, false) {}
    ~Node() {
      // The chain is shut down before its folder is deleted, and both happen before the members
      // are destroyed.
      chain.deinit();
      boost::filesystem::remove_all(folder);
    }
  } node;
  // Ten minutes past the last block of the fixture, so no block's time lies ahead of the clock.
  // The next line puts the chain on the same clock as the pool.
  node.clock.time = kit.tip().block.timestamp + 600;
  node.chain.setTimeSource([&node]() { return node.clock.time; });
  ASSERT_TRUE(node.chain.init(node.folder.string(), true));
  for (uint32_t height = 1; height <= 30; ++height) {
    cn::BlockVerificationContext context;
    ASSERT_TRUE(node.chain.pushBlock(kit.block(height).block, kit.block(height).transactions, kit.block(height).id,
                                     context));
  }
  const cn::Transaction& spend = kit.block(30).transactions.at(0);
  node.chain.popBlock(kit.block(30).id);

  const auto details = node.pool.getTransactionDetails();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].tx, spend);
  EXPECT_TRUE(details[0].keptByBlock);
  EXPECT_FALSE(details[0].maxUsedBlock.empty());  // its inputs still check out on the shorter chain
  // The live time counts from the pop, not from when the transaction was first seen.
  EXPECT_EQ(details[0].receiveTime, node.clock.time);

  // It is back for a day, not for the network's twelve hours.
  node.clock.time += 43201;
  node.pool.removeExpiredTransactions();
  EXPECT_EQ(node.pool.getTransactionsCount(), 1u);

  // The block comes again and takes it.
  cn::BlockVerificationContext context;
  // Unlike pushBlock above, this call is given the block without its transactions, so they have to
  // come from the pool, which is empty afterwards.
  EXPECT_TRUE(node.chain.addNewBlock(kit.block(30).block, context));
  EXPECT_TRUE(context.addedToMainChain);
  EXPECT_EQ(node.pool.getTransactionsCount(), 0u);
}

}  // namespace
