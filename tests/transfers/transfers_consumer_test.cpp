// The consumer of one view key on hand-made blocks: which outputs it finds
// and records, the sync start and block filtering, repeated keys, pool
// transactions confirmed in place, and batches that fail (a daemon error, a
// global index beyond 32 bits, a transaction a container refuses, a worker
// failing while the queue is full, a stop while the daemon hangs): each
// leaves the containers as they were before the batch.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "consumer_fixtures.h"
#include "fake_node.h"
#include "ledger_fixtures.h"
#include "node_client/daemon_answers.h"
#include "node_client/node_errors.h"
#include "sync_observer.h"
#include "transfers/transfers_consumer.h"
#include "transfers_observer.h"

namespace {

using namespace transfers_test;
using cn::TransfersConsumer;

const cn::Currency& currency() { return qova_test::testCurrency(true); }

struct ConsumerTest : ::testing::Test {
  ConsumerTest()
      : alice(keysOf(qova_test::TestAccount::fromSeed(11))),
        consumer(currency(), node, logger, alice.m_view_secret_key) {
    // A second address of the same view key: another spend key.
    qova_test::TestAccount other = qova_test::TestAccount::fromSeed(12);
    bob = alice;
    bob.m_spend_secret_key = other.spendSecretKey;
    bob.m_account_address.m_spend_public_key = other.address.m_spend_public_key;
    aliceSub = &consumer.addSubscription(subscriptionOf(alice));
    bobSub = &consumer.addSubscription(subscriptionOf(bob));
    aliceSub->addObserver(&aliceEvents);
  }

  cn::TransfersContainer& container(cn::ITransfersSubscription* s) {
    return static_cast<cn::TransfersContainer&>(s->getContainer());
  }

  // Registers the global indexes the fake node gives for each transaction.
  void index(const std::vector<cn::SyncBlock>& blocks, uint32_t first = 100) {
    uint32_t next = first;
    for (const auto& block : blocks) {
      for (const auto& tx : block.transactions) {
        std::vector<uint32_t> indexes;
        for (size_t i = 0; i < tx->getOutputCount(); ++i) indexes.push_back(next++);
        node.setOutputIndexes(tx->getTransactionHash(), indexes);
      }
    }
  }

  bool feed(const std::vector<cn::SyncBlock>& blocks, uint32_t start) {
    return consumer.processNewBlocks(blocks.data(), start, static_cast<uint32_t>(blocks.size()));
  }

  FakeNode node;
  wallet_test::LineLogger logger;
  cn::AccountKeys alice;
  cn::AccountKeys bob;
  TransfersConsumer consumer;
  cn::ITransfersSubscription* aliceSub;
  cn::ITransfersSubscription* bobSub;
  TransfersRecorder aliceEvents;
};

TEST_F(ConsumerTest, FindsTheOutputsOfEachAddressAndRecordsSpends) {
  TransactionMaker pays;
  const crypto::PublicKey shared = pays.outputKey(alice.m_account_address, 3);
  pays.pay(alice.m_account_address, 500)
      .pay(cn::AccountPublicAddress{}, 7)  // nobody's
      .pay(bob.m_account_address, 300)
      // A 1-of-2 deposit with alice's key, tested with its own output index.
      .multisignature({TransactionMaker().outputKey(alice.m_account_address, 0), shared}, 2000, 40)
      .pay(alice.m_account_address, 600);
  const auto paying = pays.reader();

  std::vector<cn::SyncBlock> blocks{syncBlock(1000, {paying})};
  index(blocks);
  ASSERT_TRUE(feed(blocks, 1));

  std::vector<cn::TransferRecord> outputs;
  aliceSub->getContainer().getOutputs(outputs, 0xFFFF);
  EXPECT_EQ((std::vector<uint32_t>{0, 3, 4}), [&] {
    std::vector<uint32_t> indexes;
    for (const auto& o : outputs) indexes.push_back(o.outputInTransaction);
    std::sort(indexes.begin(), indexes.end());
    return indexes;
  }());
  EXPECT_EQ(3100u, aliceSub->getContainer().balance(0xFFFF));
  EXPECT_EQ(300u, bobSub->getContainer().balance(0xFFFF));
  cn::TransferRecord deposit;
  cn::TransferAvailability availability;
  ASSERT_TRUE(aliceSub->getContainer().getTransfer(paying->getTransactionHash(), 3, deposit, availability));
  EXPECT_EQ(40u, deposit.term);
  EXPECT_EQ(103u, deposit.globalOutputIndex);  // the base transaction has none

  // A transaction paying neither still reaches both: its input spends
  // alice's first output.
  const auto spending = TransactionMaker().spend(keyImageOf(alice, *paying, 0), 500).pay(cn::AccountPublicAddress{}, 1).reader();
  std::vector<cn::SyncBlock> next{syncBlock(1120, {spending}, 1)};
  index(next, 200);
  ASSERT_TRUE(feed(next, 2));
  EXPECT_EQ(2600u, aliceSub->getContainer().balance(0xFFFF));
  ASSERT_EQ(1u, aliceSub->getContainer().getSpentOutputs().size());
  EXPECT_EQ(spending->getTransactionHash(), aliceSub->getContainer().getSpentOutputs()[0].spendingTransactionHash);
  EXPECT_EQ(2u, container(aliceSub).currentHeight());
}

TEST_F(ConsumerTest, SubscriptionsOfOneViewKey) {
  EXPECT_EQ(aliceSub, &consumer.addSubscription(subscriptionOf(alice, 5000, 99)));  // unchanged
  EXPECT_EQ(0u, consumer.getSyncStart().timestamp);
  cn::AccountKeys stranger = keysOf(qova_test::TestAccount::fromSeed(13));
  try {
    consumer.addSubscription(subscriptionOf(stranger));
    ADD_FAILURE() << "another view key was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("TransfersConsumer: view secret key mismatch", e.what());
  }
  std::vector<cn::AccountPublicAddress> addresses;
  consumer.getSubscriptions(addresses);
  EXPECT_EQ(2u, addresses.size());

  EXPECT_FALSE(consumer.removeSubscription(bob.m_account_address));
  EXPECT_EQ(nullptr, consumer.getSubscription(bob.m_account_address));
  EXPECT_TRUE(consumer.removeSubscription(alice.m_account_address));
  EXPECT_EQ(UINT64_MAX, consumer.getSyncStart().timestamp);
}

TEST_F(ConsumerTest, BlocksWithoutBodyOrBeforeTheSyncStartAreSkippedButCounted) {
  consumer.removeSubscription(bob.m_account_address);
  consumer.removeSubscription(alice.m_account_address);
  aliceSub = &consumer.addSubscription(subscriptionOf(alice, 5000));
  aliceSub->addObserver(&aliceEvents);
  struct Hashes : cn::IBlockchainConsumerObserver {
    void blocksAdded(cn::IBlockchainConsumer*, const std::vector<crypto::Hash>& hashes) override { added = hashes; }
    std::vector<crypto::Hash> added;
  } hashes;
  consumer.addObserver(&hashes);

  const auto early = TransactionMaker().pay(alice.m_account_address, 1).reader();
  cn::SyncBlock bare;
  bare.blockHash.data[0] = 0xB;
  std::vector<cn::SyncBlock> blocks{syncBlock(4999, {early}), bare};
  index(blocks);
  ASSERT_TRUE(feed(blocks, 7));
  EXPECT_EQ(0u, aliceSub->getContainer().transactionsCount());
  EXPECT_EQ((std::vector<crypto::Hash>{blocks[0].blockHash, bare.blockHash}), hashes.added);
  EXPECT_EQ(8u, container(aliceSub).currentHeight());

  // The same block after the start is scanned.
  std::vector<cn::SyncBlock> later{syncBlock(5000, {early})};
  ASSERT_TRUE(feed(later, 9));
  EXPECT_EQ(1u, aliceSub->getContainer().balance(0xFFFF));
}

TEST_F(ConsumerTest, TransactionIndexesCountTransactionsWithoutAKey) {
  auto keyless =
      std::shared_ptr<cn::ITransactionReader>(cn::createTransactionPrefix(cn::TransactionPrefix{}, crypto::Hash{{1}}));
  const auto paying = TransactionMaker().pay(alice.m_account_address, 42).reader();
  std::vector<cn::SyncBlock> blocks{syncBlock(1000, {keyless, paying})};
  index(blocks);
  ASSERT_TRUE(feed(blocks, 1));
  const auto stored = storedTransfers(container(aliceSub));
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ(1u, stored[0].blockHeight);
  EXPECT_EQ(2u, stored[0].transactionIndex);  // base, keyless, then this one
}

TEST_F(ConsumerTest, AKeySeenInAnotherTransactionIsRefusedAndLogged) {
  TransactionMaker first;
  first.pay(alice.m_account_address, 10);
  const auto original = first.reader();
  const crypto::PublicKey reused = first.outputKey(alice.m_account_address, 0);
  TransfersConsumer::markOutputKeySeen(original->getTransactionHash(), reused);

  // Another transaction of the same sender key, paying alice at index 0 the
  // very same one-time key, then more.
  TransactionMaker copyMaker(first);
  copyMaker.pay(alice.m_account_address, 20).pay(alice.m_account_address, 30);
  TransactionMaker before;
  before.pay(alice.m_account_address, 5);
  const auto copy = copyMaker.reader();
  std::vector<cn::SyncBlock> blocks{syncBlock(1000, {before.reader(), copy})};
  index(blocks);
  ASSERT_TRUE(feed(blocks, 1));
  // The copy's output 0 repeats a key seen elsewhere: it and the rest of
  // that transaction's outputs are not recorded; the other transaction is.
  EXPECT_EQ(5u, aliceSub->getContainer().balance(0xFFFF));
  EXPECT_TRUE(logger.has("Failed to process transaction: duplicate transaction output key is found, transaction hash " +
                         common::podToHex(copy->getTransactionHash())));
}

TEST_F(ConsumerTest, AMultisignatureOutputRepeatingAKeyIsSkippedAlone) {
  TransactionMaker maker;
  const crypto::PublicKey mine = maker.outputKey(alice.m_account_address, 0);
  maker.multisignature({mine, mine}, 2000, 0)
      .pay(alice.m_account_address, 70)
      .multisignature({maker.outputKey(alice.m_account_address, 2)}, 3000, 30);
  std::vector<cn::SyncBlock> blocks{syncBlock(1000, {maker.reader()})};
  index(blocks);
  ASSERT_TRUE(feed(blocks, 1));
  // The repeating output only is left out; what follows it is found.
  EXPECT_EQ(3070u, aliceSub->getContainer().balance(0xFFFF));
  EXPECT_EQ(2u, aliceSub->getContainer().transfersCount());
}

TEST_F(ConsumerTest, APoolTransactionThatIsMinedIsConfirmedInPlace) {
  const auto paying = TransactionMaker().pay(alice.m_account_address, 77).reader();
  std::vector<std::unique_ptr<cn::ITransactionReader>> added;
  added.push_back(cn::createTransactionPrefixFromTransaction(TransactionMaker().pay(bob.m_account_address, 1).transaction()));
  added.push_back(cn::createTransactionPrefix(paying->getTransactionPrefix(), paying->getTransactionHash()));
  EXPECT_FALSE(consumer.processPoolUpdate(added, {}));
  EXPECT_EQ(2u, consumer.getKnownPoolTxIds().size());
  EXPECT_EQ(77u, aliceSub->getContainer().balance(0x102));

  std::vector<cn::SyncBlock> blocks{syncBlock(1000, {paying})};
  index(blocks);
  aliceEvents.clear();
  ASSERT_TRUE(feed(blocks, 1));
  EXPECT_EQ(1u, aliceSub->getContainer().transactionsCount());
  std::vector<crypto::Hash> unconfirmed;
  aliceSub->getContainer().getUnconfirmedTransactions(unconfirmed);
  EXPECT_TRUE(unconfirmed.empty());
  EXPECT_EQ((std::vector<std::string>{"updated " + TransfersRecorder::short_(paying->getTransactionHash())}),
            aliceEvents.events());

  // Dropped from the pool: bob's goes, alice's (now in a block) stays.
  consumer.processPoolUpdate({}, {added[0]->getTransactionHash(), paying->getTransactionHash()});
  EXPECT_TRUE(consumer.getKnownPoolTxIds().empty());
  EXPECT_EQ(0u, bobSub->getContainer().transactionsCount());
  EXPECT_EQ(77u, aliceSub->getContainer().balance(0xFFFF));
}

// The wallet's own unconfirmed transactions, and those a loaded container
// holds unconfirmed, count among the known pool transactions like those the
// pool gave: the next pool query lists them, so the daemon can name those
// that left the pool.
TEST_F(ConsumerTest, OwnAndLoadedUnconfirmedTransactionsCountAmongTheKnownPoolOnes) {
  const auto paying = TransactionMaker().pay(alice.m_account_address, 77).reader();
  const auto foreign = TransactionMaker().pay(qova_test::TestAccount::fromSeed(13).address, 5).reader();
  EXPECT_FALSE(consumer.addUnconfirmedTransaction(*paying));
  EXPECT_FALSE(consumer.addUnconfirmedTransaction(*foreign));
  EXPECT_EQ(std::unordered_set<crypto::Hash>{paying->getTransactionHash()}, consumer.getKnownPoolTxIds());
  EXPECT_EQ(77u, aliceSub->getContainer().balance(0x102));

  std::stringstream stored;
  aliceSub->getContainer().save(stored);
  TransfersConsumer reopened(currency(), node, logger, alice.m_view_secret_key);
  cn::ITransfersSubscription& again = reopened.addSubscription(subscriptionOf(alice));
  again.getContainer().load(stored);
  EXPECT_TRUE(reopened.getKnownPoolTxIds().empty());
  reopened.knowUnconfirmedTransactionsOfContainers();
  EXPECT_EQ(std::unordered_set<crypto::Hash>{paying->getTransactionHash()}, reopened.getKnownPoolTxIds());
  EXPECT_FALSE(reopened.processPoolUpdate({}, {paying->getTransactionHash()}));
  EXPECT_EQ(0u, again.getContainer().balance(0xFFFF));
  EXPECT_TRUE(reopened.getKnownPoolTxIds().empty());
}

// What a failed batch leaves: every subscription detached from its start,
// the containers as before it, and an error event.
struct FailedBatch : ConsumerTest {
  void SetUp() override {
    first = TransactionMaker().pay(alice.m_account_address, 1000).pay(bob.m_account_address, 2000).reader();
    good = {syncBlock(1000, {first})};
    index(good, 10);
    ASSERT_TRUE(feed(good, 1));
    before = snapshot(container(aliceSub)) + snapshot(container(bobSub));
    paying = TransactionMaker().pay(alice.m_account_address, 5).reader();
    spending = TransactionMaker().spend(keyImageOf(alice, *first, 0), 1000).pay(bob.m_account_address, 6).reader();
    batch = {syncBlock(1120, {paying}, 1), syncBlock(1240, {spending}, 2)};
    index(batch, 50);
    aliceEvents.clear();
  }

  void expectUntouched(const std::error_code& error) {
    EXPECT_EQ(before, snapshot(container(aliceSub)) + snapshot(container(bobSub)));
    const auto events = aliceEvents.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("error 2 " + error.message(), events.back());

    // A retry over a daemon that answers well gives what a clean run gives.
    index(batch, 50);
    node.failCall(FakeNode::Call::getOutputIndexes, {});
    ASSERT_TRUE(feed(batch, 2));
    EXPECT_EQ(5u, aliceSub->getContainer().balance(0xFFFF));
    EXPECT_EQ(2006u, bobSub->getContainer().balance(0xFFFF));
  }

  std::shared_ptr<cn::ITransactionReader> first, paying, spending;
  std::vector<cn::SyncBlock> good, batch;
  std::string before;
};

TEST_F(FailedBatch, ADaemonErrorForAnIndexDetachesEverySubscription) {
  const std::error_code busy = cn::error::make_error_code(cn::error::NodeError::NodeBusy);
  node.failCall(FakeNode::Call::getOutputIndexes, busy);
  EXPECT_FALSE(feed(batch, 2));
  expectUntouched(busy);
}

// The daemon's indexes are 64-bit: one above 32 bits is refused where the
// node takes the answer, never cut to 32 bits, and the batch fails.
TEST_F(FailedBatch, AGlobalIndexBeyond32BitsIsRefused) {
  std::vector<uint32_t> narrowed;
  const std::error_code refused = cn::convertOutputIndexes({5, 1ull << 32}, 2, narrowed);
  ASSERT_EQ(cn::error::make_error_code(cn::error::NodeError::ValueOutOfRange), refused);
  EXPECT_TRUE(narrowed.empty());
  node.failCall(FakeNode::Call::getOutputIndexes, refused);
  EXPECT_FALSE(feed(batch, 2));
  expectUntouched(refused);
}

TEST_F(FailedBatch, FewerIndexesThanOutputsAreRefused) {
  node.setOutputIndexes(paying->getTransactionHash(), {});
  EXPECT_FALSE(feed(batch, 2));
  expectUntouched(cn::error::make_error_code(cn::error::NodeError::WrongOutputIndexCount));
}

// The second block spends alice's output, and a hostile daemon has already
// made it spent by a transaction in the same batch: the container refuses
// the second spend, and what the batch had added goes again.
TEST_F(FailedBatch, ATransactionAContainerRefusesUndoesTheWholeBatch) {
  const auto doubleSpend = TransactionMaker().spend(keyImageOf(alice, *first, 0), 1000).reader();
  std::vector<cn::SyncBlock> hostile{syncBlock(1120, {paying, spending}, 1), syncBlock(1240, {doubleSpend}, 2)};
  index(hostile, 50);
  EXPECT_FALSE(feed(hostile, 2));
  EXPECT_TRUE(logger.has("Failed to record blocks from height 2: Spending already spent transfer"));
  expectUntouched(std::make_error_code(std::errc::invalid_argument));
}

// One worker, a queue of two, and the first item failing while the producer
// waits on the full queue: the batch still ends and reports.
TEST_F(FailedBatch, AWorkerFailingWhileTheQueueIsFullDoesNotHangTheBatch) {
  consumer.setWorkerCount(1);
  std::vector<std::shared_ptr<cn::ITransactionReader>> many;
  for (int i = 0; i < 20; ++i) many.push_back(TransactionMaker().pay(alice.m_account_address, 1).reader());
  std::vector<cn::SyncBlock> big{syncBlock(1120, many, 1)};
  // No indexes known for them: the first request fails.
  node.onOutputIndexes([] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); });
  EXPECT_FALSE(feed(big, 2));
  EXPECT_EQ(before, snapshot(container(aliceSub)) + snapshot(container(bobSub)));
}

TEST_F(FailedBatch, AnInterruptedBatchReturnsWhileTheDaemonHangsAndKeepsNothing) {
  node.holdCall(FakeNode::Call::getOutputIndexes, true);
  std::thread stopper([&] {
    eventually([&] { return node.heldCount() > 0; });
    consumer.setInterrupted(true);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(feed(batch, 2));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  node.releaseHeld();  // late answers land in memory nobody reads
  EXPECT_EQ(before, snapshot(container(aliceSub)) + snapshot(container(bobSub)));
  EXPECT_TRUE(aliceEvents.events().empty());  // nothing to undo, nothing reported

  consumer.setInterrupted(false);
  node.holdCall(FakeNode::Call::getOutputIndexes, false);
  ASSERT_TRUE(feed(batch, 2));
  EXPECT_EQ(5u, aliceSub->getContainer().balance(0xFFFF));
}

}  // namespace
