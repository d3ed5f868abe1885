// A subscription's events: which container change raises which event, in
// which order, and that a refused change raises none.
#include <gtest/gtest.h>

#include "ledger_fixtures.h"
#include "transfers/transfers_subscription.h"
#include "transfers_observer.h"

namespace {

using namespace transfers_test;

const cn::Currency& currency() { return qova_test::testCurrency(true); }

struct SubscriptionTest : ::testing::Test {
  SubscriptionTest() : subscription(currency(), subscriptionOf()) {
    subscription.addObserver(&recorder);
    subscription.addObserver(&recorder);  // registered once
  }

  static cn::AccountSubscription subscriptionOf() {
    cn::AccountSubscription s;
    s.transactionSpendableAge = 3;
    s.syncStart.timestamp = 5;
    return s;
  }

  std::string add(const cn::BlockPosition& position, uint8_t tag, const std::vector<cn::IncomingTransfer>& transfers,
                  std::vector<cn::TransactionInput> inputs = {}) {
    TransactionSpec spec;
    spec.tag = tag;
    spec.inputs = std::move(inputs);
    auto transaction = makeTransaction(spec);
    subscription.addTransaction(position, *transaction, transfers, {});
    return TransfersRecorder::short_(transaction->getTransactionHash());
  }

  cn::TransfersSubscription subscription;
  TransfersRecorder recorder;
};

TEST_F(SubscriptionTest, AddingAndSteppingRaiseUpdatesBeforeUnlocks) {
  // Spendable age 3: a transfer of block h is due at h + 4.
  const std::string first = add(at(10), 1, {keyTransfer(5, 0, 1, 1)});
  // Touches the address and unlocks the first: updated, then unlocked.
  const std::string second = add(at(13), 2, {keyTransfer(6, 0, 2, 2)});
  // Touches nothing but unlocks the second: unlocked only.
  add(at(16), 3, {});
  // A step that unlocks nothing raises nothing.
  subscription.advanceHeight(30);
  EXPECT_EQ((std::vector<std::string>{"updated " + first, "updated " + second, "unlocked 1", "unlocked 1"}),
            recorder.events());
  EXPECT_EQ(5u, subscription.getSyncStart().timestamp);
}

TEST_F(SubscriptionTest, ConfirmingDeletingAndDetaching) {
  add(at(9), 1, {keyTransfer(5, 0, 1, 1)});
  add(at(10), 2, {keyTransfer(6, 0, 2, 2)});
  const std::string middle = add(at(11), 3, {keyTransfer(7, 0, 3, 3)});
  const std::string late = add(at(12), 4, {keyTransfer(8, 0, 4, 4)});
  subscription.advanceHeight(20);
  const std::string spender = add(inPool(), 5, {}, {keyInput(7, 3)});
  recorder.clear();

  // A hash the container does not hold is still reported updated.
  crypto::Hash unknown{};
  unknown.data[0] = 0xEE;
  subscription.markTransactionConfirmed(at(21), unknown, {});
  subscription.deleteUnconfirmedTransaction(unknown);  // not held: no event
  EXPECT_EQ((std::vector<std::string>{"updated " + TransfersRecorder::short_(unknown)}), recorder.events());
  recorder.clear();

  // Three deleted (the pool spender of a detached output first, then from
  // the top), then one event for the two outputs below that lock again.
  subscription.onBlockchainDetach(11);
  EXPECT_EQ((std::vector<std::string>{"deleted " + spender, "deleted " + late, "deleted " + middle, "locked 2"}),
            recorder.events());
}

TEST_F(SubscriptionTest, ErrorsDetachFirstUnlessTheyComeFromThePool) {
  const std::string block = add(at(10), 1, {keyTransfer(5, 0, 1, 1)});
  subscription.advanceHeight(20);
  recorder.clear();
  const std::error_code error = std::make_error_code(std::errc::invalid_argument);
  subscription.onError(error, cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT);
  EXPECT_EQ((std::vector<std::string>{"error 4294967295 " + error.message()}), recorder.events());
  recorder.clear();
  subscription.onError(error, 10);
  EXPECT_EQ((std::vector<std::string>{"deleted " + block, "error 10 " + error.message()}), recorder.events());
  EXPECT_EQ(9u, subscription.container().currentHeight());
}

TEST_F(SubscriptionTest, ARefusedTransactionRaisesNothing) {
  add(at(10), 1, {keyTransfer(5, 0, 1, 1)});
  recorder.clear();
  EXPECT_THROW(add(at(5), 2, {keyTransfer(6, 0, 2, 2)}), std::invalid_argument);
  EXPECT_THROW(add(at(11), 1, {}), std::invalid_argument);
  EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
