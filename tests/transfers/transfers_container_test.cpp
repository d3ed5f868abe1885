// The per-address ledger: unlock heights and the states and filters they
// give, visibility among transfers of one key image, confirming, spending,
// deleting and detaching, the queries, and every refusal leaving the ledger
// exactly as it was.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>

#include "ledger_fixtures.h"

namespace {

using namespace transfers_test;
using cn::TransferAvailability;
using cn::TransfersContainer;
using Filter = cn::TransferFilter;

const cn::Currency& currency() { return qova_test::testCurrency(true); }

constexpr uint64_t SPENDABLE_AGE = 10;

struct Added {
  std::unique_ptr<cn::ITransactionReader> transaction;
  crypto::Hash hash;
};

Added add(TransfersContainer& container, const cn::BlockPosition& position, const TransactionSpec& spec,
          const std::vector<cn::IncomingTransfer>& transfers, std::vector<cn::TransferRecord>* unlocked = nullptr) {
  Added added{makeTransaction(spec), {}};
  added.hash = added.transaction->getTransactionHash();
  container.addTransaction(position, *added.transaction, transfers, {}, unlocked);
  return added;
}

TransferAvailability availabilityOf(const TransfersContainer& container, const crypto::Hash& hash, uint32_t index) {
  cn::TransferRecord record;
  TransferAvailability availability = TransferAvailability::Spent;
  EXPECT_TRUE(container.getTransfer(hash, index, record, availability));
  return availability;
}

uint32_t stateBitsAt(const TransfersContainer& container) {
  uint32_t bits = 0;
  for (uint32_t state : {Filter::StateUnlocked, Filter::StateLocked, Filter::StateSoftLocked}) {
    if (container.balance(state | Filter::TypeAll) != 0) bits |= state;
  }
  return bits;
}

// One transfer in block 100, the height then stepped one block at a time: at
// which step it is reported unlocked, and its state at a few heights.
TEST(TransfersContainer, UnlockStepsAndStatesOfOneTransfer) {
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  struct Case {
    const char* what;
    cn::IncomingTransfer transfer;
    uint64_t unlockTime;
    uint32_t reportedOnStepTo;  // 0: never reported
    std::map<uint32_t, uint32_t> stateAt;
  };
  const uint32_t U = Filter::StateUnlocked, L = Filter::StateLocked, S = Filter::StateSoftLocked;
  const Case cases[] = {
      {"key output, no unlock time", keyTransfer(500, 0, 1, 7), 0, 110, {{100, S}, {109, S}, {110, U}}},
      {"unlock height below the spendable age", keyTransfer(500, 0, 1, 7), 105, 110, {{103, L}, {104, S}, {110, U}}},
      {"unlock height above it", keyTransfer(500, 0, 1, 7), 120, 119, {{110, L}, {118, L}, {119, U}}},
      {"plain multisignature", multisignatureTransfer(500, 0, 0, 7), 0, 110, {{109, S}, {110, U}}},
      {"deposit of term 20", multisignatureTransfer(500, 0, 20, 7), 0, 119, {{109, L}, {118, L}, {119, U}}},
      {"deposit of term 5", multisignatureTransfer(500, 0, 5, 7), 0, 110, {{103, L}, {104, S}, {110, U}}},
      {"unlock time passed", keyTransfer(500, 0, 1, 7), 500000001, 0, {{109, S}, {110, U}, {130, U}}},
      {"unlock time in the future", keyTransfer(500, 0, 1, 7), now + 100000, 0, {{110, L}, {130, L}}},
  };
  for (const Case& c : cases) {
    TransfersContainer container(currency(), SPENDABLE_AGE);
    TransactionSpec spec;
    spec.unlockTime = c.unlockTime;
    const Added added = add(container, at(100), spec, {c.transfer});
    uint32_t reportedAt = 0;
    for (uint32_t height = 100; height <= 130; ++height) {
      if (height > 100) {
        const auto unlocked = container.advanceHeight(height);
        if (!unlocked.empty()) {
          EXPECT_EQ(0u, reportedAt) << c.what << ": reported twice";
          EXPECT_EQ(1u, unlocked.size()) << c.what;
          reportedAt = height;
        }
      }
      auto expected = c.stateAt.find(height);
      if (expected != c.stateAt.end()) {
        EXPECT_EQ(expected->second, stateBitsAt(container)) << c.what << " at height " << height;
        EXPECT_EQ(expected->second == U ? TransferAvailability::Unlocked : TransferAvailability::Locked,
                  availabilityOf(container, added.hash, 0))
            << c.what << " at height " << height;
      }
    }
    EXPECT_EQ(c.reportedOnStepTo, reportedAt) << c.what;
  }
}

TEST(TransfersContainer, AStepFromHeightZeroReportsEarlyJobsAndOtherStepsDoNot) {
  // Spendable age 0: a transfer of block h is due at h + 1.
  TransfersContainer fromZero(currency(), 0);
  std::vector<cn::TransferRecord> unlocked;
  add(fromZero, at(0, 0), {}, {keyTransfer(10, 0, 1, 0)}, &unlocked);
  EXPECT_EQ(1u, unlocked.size());  // the step 0 -> 0

  TransfersContainer later(currency(), 0);
  later.advanceHeight(3);
  add(later, at(3), {}, {keyTransfer(10, 0, 1, 0)}, &unlocked);
  EXPECT_TRUE(unlocked.empty());
  // Its job (height 4) is not above 3 + 1, so no later step reports it.
  EXPECT_TRUE(later.advanceHeight(10).empty());
  EXPECT_EQ(10u, later.balance(0x101));
}

// A confirmed transaction that pays or spends nothing of the address leaves
// no record but still moves the height and reports what that unlocks.
TEST(TransfersContainer, AForeignTransactionMovesTheHeightOnly) {
  TransfersContainer container(currency(), SPENDABLE_AGE);
  add(container, at(5), {}, {keyTransfer(10, 0, 1, 3)});
  std::vector<cn::TransferRecord> unlocked;
  TransactionSpec foreign;
  foreign.tag = 9;
  foreign.inputs = {keyInput(10, 99)};
  const Added other = add(container, at(15), foreign, {}, &unlocked);
  EXPECT_EQ(1u, unlocked.size());
  EXPECT_EQ(15u, container.currentHeight());
  EXPECT_EQ(1u, container.transactionsCount());
  cn::TransactionRecord info;
  EXPECT_FALSE(container.getTransactionInformation(other.hash, info));
}

TEST(TransfersContainer, OnlyOneTransferOfAKeyImageIsVisible) {
  TransfersContainer container(currency(), 0);
  // The same output reached the address twice: at block 20 and block 10.
  TransactionSpec first;
  first.tag = 1;
  TransactionSpec second;
  second.tag = 2;
  add(container, at(10, 2), first, {keyTransfer(700, 0, 5, 1)});
  add(container, at(20), second, {keyTransfer(700, 0, 5, 2)});
  container.advanceHeight(30);
  EXPECT_EQ(700u, container.balance(0x101));
  std::vector<cn::TransferRecord> outputs;
  container.getOutputs(outputs, 0x101);
  ASSERT_EQ(1u, outputs.size());
  EXPECT_EQ(1u, outputs[0].globalOutputIndex);  // the earlier one

  // Spending the key image takes the earlier one; the later stays hidden.
  TransactionSpec spend;
  spend.tag = 3;
  spend.inputs = {keyInput(700, 5)};
  const Added spender = add(container, at(31), spend, {});
  EXPECT_EQ(0u, container.balance(0xFFFF));
  const auto spent = container.getSpentOutputs();
  ASSERT_EQ(1u, spent.size());
  EXPECT_EQ(1u, spent[0].globalOutputIndex);
  EXPECT_EQ(spender.hash, spent[0].spendingTransactionHash);

  // In the pool: one transfer of a key image counts, two of one do not.
  TransfersContainer pool(currency(), 0);
  TransactionSpec a;
  a.tag = 4;
  add(pool, inPool(), a, {keyTransfer(50, 0, 8)});
  EXPECT_EQ(50u, pool.balance(0x102));
  TransactionSpec b;
  b.tag = 5;
  add(pool, inPool(), b, {keyTransfer(50, 0, 8)});
  EXPECT_EQ(0u, pool.balance(0x102));
}

// A ledger of one of each: an old key output, a young one, a pool one, a
// locked and an unlocked deposit, a plain multisignature output and a spent
// key output, at height 200 with spendable age 10.
struct MixedLedger {
  TransfersContainer container{currency(), SPENDABLE_AGE};
  Added oldKey, youngKey, poolKey, lockedDeposit, openDeposit, multisignature, spentKey, spender;

  MixedLedger() {
    TransactionSpec spec;
    auto next = [&spec]() -> TransactionSpec& {
      ++spec.tag;
      return spec;
    };
    oldKey = add(container, at(100), next(), {keyTransfer(1, 0, 1, 10)});
    openDeposit = add(container, at(120), next(), {multisignatureTransfer(20, 0, 50, 11)});
    spentKey = add(container, at(130), next(), {keyTransfer(300, 0, 3, 12)});
    multisignature = add(container, at(140), next(), {multisignatureTransfer(4000, 0, 0, 13)});
    lockedDeposit = add(container, at(150), next(), {multisignatureTransfer(50000, 0, 1000, 14)});
    TransactionSpec spend = next();
    spend.inputs = {keyInput(300, 3)};
    spender = add(container, at(160), spend, {});
    youngKey = add(container, at(195), next(), {keyTransfer(600000, 0, 6, 15)});
    container.advanceHeight(200);
    poolKey = add(container, inPool(), next(), {keyTransfer(7000000, 0, 7)});
  }
};

TEST(TransfersContainer, BalancesOfEveryFilterTheEngineUses) {
  MixedLedger ledger;
  const struct {
    uint32_t filter;
    uint64_t balance;
  } cases[] = {
      {0x101, 1},               // unlocked key outputs
      {0x106, 7600000},         // young and pool key outputs
      {0x102, 7000000},         // locked alone: the pool one
      {0x104, 600000},          // soft-locked alone
      {0x401, 20},              // the deposit whose term has passed
      {0x406, 50000},           // the one whose term has not
      {0x4FF, 50020},           // deposits in every state
      {0x201, 4000},            // the plain multisignature output
      {0xFF01, 4021},           // everything unlocked
      {0xFFFF, 7654021},        // everything unspent
      {0x100, 0},               // a type without a state selects nothing
      {0x0FF, 0},               // a state without a type neither
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.balance, ledger.container.balance(c.filter)) << std::hex << c.filter;
    std::vector<cn::TransferRecord> outputs;
    ledger.container.getOutputs(outputs, c.filter);
    uint64_t sum = 0;
    for (const auto& output : outputs) sum += output.amount;
    EXPECT_EQ(c.balance, sum) << std::hex << c.filter;
  }

  const struct {
    const Added* transaction;
    TransferAvailability availability;
  } states[] = {
      {&ledger.oldKey, TransferAvailability::Unlocked},
      {&ledger.youngKey, TransferAvailability::Locked},
      {&ledger.poolKey, TransferAvailability::Unconfirmed},
      {&ledger.openDeposit, TransferAvailability::Unlocked},
      {&ledger.lockedDeposit, TransferAvailability::Locked},
      {&ledger.spentKey, TransferAvailability::Spent},
  };
  for (const auto& s : states) {
    EXPECT_EQ(s.availability, availabilityOf(ledger.container, s.transaction->hash, 0));
  }
  cn::TransferRecord record;
  TransferAvailability availability;
  EXPECT_FALSE(ledger.container.getTransfer(ledger.oldKey.hash, 1, record, availability));
  // A spent output answers with its own record.
  ASSERT_TRUE(ledger.container.getTransfer(ledger.spentKey.hash, 0, record, availability));
  EXPECT_EQ(300u, record.amount);
  EXPECT_EQ(12u, record.globalOutputIndex);
}

TEST(TransfersContainer, PerTransactionQueries) {
  MixedLedger ledger;
  cn::TransactionRecord info;
  uint64_t in = 1;
  uint64_t out = 1;
  ASSERT_TRUE(ledger.container.getTransactionInformation(ledger.spender.hash, info, &in, &out));
  EXPECT_EQ(300u, in);
  EXPECT_EQ(0u, out);
  EXPECT_EQ(160u, info.blockHeight);
  EXPECT_EQ(1000u, info.totalAmountOut);
  ASSERT_TRUE(ledger.container.getTransactionInformation(ledger.poolKey.hash, info, &in, &out));
  EXPECT_EQ(7000000u, out);
  EXPECT_EQ(cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, info.blockHeight);
  EXPECT_EQ(0u, info.timestamp);
  EXPECT_EQ(SIZE_MAX, info.spareIndex);
  // Without amount pointers only the record is copied.
  ASSERT_TRUE(ledger.container.getTransactionInformation(ledger.spentKey.hash, info));
  EXPECT_EQ(130u, info.blockHeight);

  // The spent output is an output of its transaction only with the spent bit.
  EXPECT_TRUE(ledger.container.getTransactionOutputs(ledger.spentKey.hash, 0xFF07).empty());
  EXPECT_EQ(1u, ledger.container.getTransactionOutputs(ledger.spentKey.hash, 0xFF08).size());
  EXPECT_EQ(1u, ledger.container.getTransactionOutputs(ledger.poolKey.hash, 0x102).size());
  EXPECT_EQ(1u, ledger.container.getTransactionInputs(ledger.spender.hash, 0x100).size());
  EXPECT_TRUE(ledger.container.getTransactionInputs(ledger.spender.hash, 0x400).empty());
  // Deposit outputs in every state, as the engine asks for them.
  EXPECT_EQ(1u, ledger.container.getTransactionOutputs(ledger.lockedDeposit.hash, 0x4FF).size());

  std::vector<crypto::Hash> unconfirmed{crypto::Hash{}};
  ledger.container.getUnconfirmedTransactions(unconfirmed);
  EXPECT_EQ(std::vector<crypto::Hash>{ledger.poolKey.hash}, unconfirmed);
  EXPECT_EQ(7u, ledger.container.transfersCount());
  EXPECT_EQ(8u, ledger.container.transactionsCount());
}

TEST(TransfersContainer, APoolTransactionIsConfirmedInPlace) {
  TransfersContainer container(currency(), SPENDABLE_AGE);
  add(container, at(1), {}, {keyTransfer(90, 0, 1, 4)});
  TransactionSpec pending;
  pending.tag = 2;
  pending.outputs = 3;
  pending.inputs = {keyInput(90, 1)};
  const Added pool = add(container, inPool(), pending, {keyTransfer(30, 2, 2), multisignatureTransfer(40, 1, 0)});
  EXPECT_FALSE(container.markTransactionConfirmed(at(5), crypto::Hash{}, {1, 2, 3}));

  ASSERT_TRUE(container.markTransactionConfirmed(at(5, 3), pool.hash, {7, 8, 9}));
  cn::TransferRecord record;
  TransferAvailability availability;
  ASSERT_TRUE(container.getTransfer(pool.hash, 2, record, availability));
  EXPECT_EQ(9u, record.globalOutputIndex);
  EXPECT_EQ(TransferAvailability::Locked, availability);
  const auto spent = container.getSpentOutputs();
  ASSERT_EQ(1u, spent.size());
  EXPECT_EQ(5u, spent[0].height);  // the spend moved with it
  EXPECT_EQ(1u, container.currentHeight());  // confirming is no height step
  // Now it unlocks like any confirmed output, and is not confirmed twice.
  EXPECT_EQ(2u, container.advanceHeight(15).size());
  EXPECT_FALSE(container.markTransactionConfirmed(at(6), pool.hash, {7, 8, 9}));
}

TEST(TransfersContainer, DetachRemovesTheDetachedBlocksAndThePoolTransactionsSpendingThem) {
  struct Built {
    TransfersContainer container{currency(), 0};
    Added early, late, payingPool, spendingLatePool, spendingEarlyPool;
    Built() {
      TransactionSpec spec;
      spec.tag = 1;
      early = add(container, at(10), spec, {keyTransfer(100, 0, 1, 1)});
      spec.tag = 2;
      late = add(container, at(20), spec, {keyTransfer(200, 0, 2, 2)});
      container.advanceHeight(25);
      spec.tag = 3;
      payingPool = add(container, inPool(), spec, {keyTransfer(300, 0, 3)});
      TransactionSpec spendLate;
      spendLate.tag = 4;
      spendLate.inputs = {keyInput(200, 2)};
      spendingLatePool = add(container, inPool(), spendLate, {});
      TransactionSpec spendEarly;
      spendEarly.tag = 5;
      spendEarly.inputs = {keyInput(100, 1)};
      spendingEarlyPool = add(container, inPool(), spendEarly, {});
    }
  };

  Built atTwenty;
  std::vector<crypto::Hash> deleted;
  std::vector<cn::TransferRecord> locked;
  atTwenty.container.detach(20, deleted, locked);
  // The pool spender of the detached output first, then the block itself.
  EXPECT_EQ((std::vector<crypto::Hash>{atTwenty.spendingLatePool.hash, atTwenty.late.hash}), deleted);
  EXPECT_EQ(19u, atTwenty.container.currentHeight());
  EXPECT_EQ(300u, atTwenty.container.balance(0x102));  // the paying pool transaction stays
  EXPECT_EQ(3u, atTwenty.container.transactionsCount());  // and so does the early spend
  EXPECT_TRUE(locked.empty());  // the early output had unlocked long before

  Built atZero;
  deleted.clear();
  atZero.container.detach(0, deleted, locked);
  EXPECT_EQ(0u, atZero.container.currentHeight());
  EXPECT_EQ(4u, deleted.size());
  EXPECT_EQ(1u, atZero.container.transactionsCount());
  EXPECT_EQ(300u, atZero.container.balance(0xFFFF));
  // Gone outputs are deleted, not locked again.
  EXPECT_TRUE(locked.empty());
}

TEST(TransfersContainer, DeletingAPoolTransactionReturnsWhatItSpent) {
  TransfersContainer container(currency(), 5);
  add(container, at(3), {}, {keyTransfer(100, 0, 1, 1)});
  container.advanceHeight(10);
  TransactionSpec spend;
  spend.tag = 4;
  spend.inputs = {keyInput(100, 1)};
  const Added pool = add(container, inPool(), spend, {keyTransfer(60, 0, 9)});
  EXPECT_EQ(60u, container.balance(0xFFFF));

  EXPECT_TRUE(container.deleteUnconfirmedTransaction(pool.hash));
  EXPECT_FALSE(container.deleteUnconfirmedTransaction(pool.hash));
  EXPECT_EQ(100u, container.balance(0x101));
  EXPECT_EQ(1u, container.transfersCount());
  // The returned output has its unlock job (height 9) again: a step back
  // below it locks it.
  std::vector<crypto::Hash> deleted;
  std::vector<cn::TransferRecord> locked;
  container.detach(5, deleted, locked);
  EXPECT_EQ(1u, locked.size());
  EXPECT_EQ(100u, container.balance(0x104));
}

// Each refusal with its text; the ledger is as it was before the call.
TEST(TransfersContainer, RefusalsChangeNothing) {
  struct Case {
    const char* message;
    std::function<void(TransfersContainer&)> call;
  };
  TransactionSpec spec;
  spec.tag = 40;
  auto tx = [](TransactionSpec s, std::vector<cn::TransactionInput> inputs) {
    s.inputs = std::move(inputs);
    return makeTransaction(s);
  };
  const Case cases[] = {
      {"Cannot add transaction from block < m_currentHeight",
       [&](TransfersContainer& c) { c.addTransaction(at(150), *tx(spec, {}), {keyTransfer(1, 0, 50, 1)}, {}); }},
      {"Transaction is already added",
       [&](TransfersContainer& c) {
         TransactionSpec again;
         again.tag = 1;  // the first transaction of the ledger
         c.addTransaction(at(300), *makeTransaction(again), {}, {});
       }},
      {"Bad transfer's globalOutputIndex",
       [&](TransfersContainer& c) {
         c.addTransaction(at(300), *tx(spec, {}), {keyTransfer(1, 0, 50, 1), keyTransfer(1, 1, 51)}, {});
       }},
      {"Bad transfer's globalOutputIndex",
       [&](TransfersContainer& c) { c.addTransaction(inPool(), *tx(spec, {}), {keyTransfer(1, 0, 50, 1)}, {}); }},
      {"Transfer already exists",
       [&](TransfersContainer& c) {
         c.addTransaction(at(300), *tx(spec, {}),
                          {keyTransfer(1, 0, 50, 1), multisignatureTransfer(4000, 1, 0, 13)}, {});
       }},
      {"Spending already spent transfer",
       [&](TransfersContainer& c) {
         c.addTransaction(at(300), *tx(spec, {keyInput(1, 1), keyInput(300, 3)}), {keyTransfer(1, 0, 50, 1)}, {});
       }},
      {"Input has invalid amount, corresponding output isn't found",
       [&](TransfersContainer& c) { c.addTransaction(at(300), *tx(spec, {keyInput(1, 1), keyInput(2, 6)}), {}, {}); }},
      {"Spending unconfirmed transfer",
       [&](TransfersContainer& c) { c.addTransaction(at(300), *tx(spec, {keyInput(1, 1), keyInput(7000000, 7)}), {}, {}); }},
      {"New height is less then current while advancing height", [](TransfersContainer& c) { c.advanceHeight(199); }},
      {"Block height equals WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT",
       [](TransfersContainer& c) {
         std::vector<crypto::Hash> pool;
         c.getUnconfirmedTransactions(pool);
         c.markTransactionConfirmed(inPool(), pool.at(0), {1});
       }},
      {"Not enough elements in globalIndices",
       [](TransfersContainer& c) {
         std::vector<crypto::Hash> pool;
         c.getUnconfirmedTransactions(pool);
         c.markTransactionConfirmed(at(300), pool.at(0), {});
       }},
  };
  for (const Case& c : cases) {
    MixedLedger ledger;
    std::vector<crypto::Hash> hashes{ledger.oldKey.hash, ledger.spentKey.hash, ledger.poolKey.hash,
                                     ledger.spender.hash};
    const std::string before = snapshot(ledger.container, hashes);
    try {
      c.call(ledger.container);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::exception& e) {
      EXPECT_STREQ(c.message, e.what());
    }
    EXPECT_EQ(before, snapshot(ledger.container, hashes)) << c.message;
  }
}

TEST(TransfersContainer, AConfirmationThatWouldDuplicateAMultisignatureOutputChangesNothing) {
  TransfersContainer container(currency(), 0);
  add(container, at(1), {}, {multisignatureTransfer(40, 0, 0, 5)});
  TransactionSpec pending;
  pending.tag = 2;
  pending.outputs = 2;
  const Added pool = add(container, inPool(), pending, {keyTransfer(30, 0, 2), multisignatureTransfer(40, 1, 0)});
  const std::string before = snapshot(container, {pool.hash});
  EXPECT_THROW(container.markTransactionConfirmed(at(5), pool.hash, {6, 5}), std::runtime_error);
  EXPECT_EQ(before, snapshot(container, {pool.hash}));
}

}  // namespace
