// The blockchain synchroniser against a fake node serving bare block ids and
// consumers that record what they are fed: its states and their errors,
// chain passes with detaches and progress, pool passes with one and two
// requests, transaction tasks, failures reported through syncCompleted
// (exceptions included), and stopping while the daemon hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "currency/format_utils.h"
#include "fake_node.h"
#include "null_node.h"
#include "node_client/node_errors.h"
#include "protocol/rpc_messages.h"
#include "sync_observer.h"
#include "transactions/transaction_api.h"
#include "transfers/blockchain_synchronizer.h"

namespace {

using namespace transfers_test;
using cn::BlockchainSynchronizer;
using Call = FakeNode::Call;

crypto::Hash idAt(uint32_t height, uint8_t branch = 0) {
  crypto::Hash hash{};
  hash.data[0] = static_cast<uint8_t>(height);
  hash.data[1] = static_cast<uint8_t>(height >> 8);
  hash.data[30] = 0x5a;
  hash.data[31] = height == 0 ? 0 : branch;
  return hash;
}

std::vector<crypto::Hash> chainOf(uint32_t count, uint8_t branch = 0, uint32_t branchFrom = 0) {
  std::vector<crypto::Hash> ids;
  for (uint32_t h = 0; h < count; ++h) ids.push_back(idAt(h, h >= branchFrom ? branch : 0));
  return ids;
}

crypto::Hash transactionId(uint8_t n) {
  crypto::Hash hash{};
  hash.data[0] = n;
  hash.data[31] = 0x77;
  return hash;
}

// A consumer that records what it is fed, as text, and answers as told.
class ScriptedConsumer : public cn::IObservableImpl<cn::IBlockchainConsumerObserver, cn::IBlockchainConsumer> {
 public:
  cn::SynchronizationStart getSyncStart() override { return start; }
  const std::unordered_set<crypto::Hash>& getKnownPoolTxIds() const override { return knownPool; }

  void detachFromHeight(uint32_t height) override { record("detach " + std::to_string(height)); }

  bool processNewBlocks(const cn::SyncBlock* blocks, uint32_t startHeight, uint32_t count) override {
    if (throwOnBlocks) throw std::runtime_error("consumer failed");
    record("blocks " + std::to_string(startHeight) + "+" + std::to_string(count));
    for (uint32_t i = 0; i < count; ++i) {
      std::lock_guard<std::mutex> lock(mutex);
      received.push_back(blocks[i].blockHash);
    }
    return acceptBlocks;
  }

  std::error_code processPoolUpdate(const std::vector<std::unique_ptr<cn::ITransactionReader>>& added,
                                    const std::vector<crypto::Hash>& deleted) override {
    if (throwOnPool) throw std::runtime_error("pool failed");
    std::string text = "pool +" + std::to_string(added.size()) + " -" + std::to_string(deleted.size());
    record(text);
    for (const auto& reader : added) knownPool.insert(reader->getTransactionHash());
    for (const auto& id : deleted) knownPool.erase(id);
    return poolResult;
  }

  std::error_code addUnconfirmedTransaction(const cn::ITransactionReader& transaction) override {
    record("add");
    if (!addResult) {
      std::lock_guard<std::mutex> lock(mutex);
      held.insert(transaction.getTransactionHash());
    }
    return addResult;
  }

  void removeUnconfirmedTransaction(const crypto::Hash& hash) override {
    record("remove");
    std::lock_guard<std::mutex> lock(mutex);
    held.erase(hash);
  }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  bool holds(const crypto::Hash& hash) const {
    std::lock_guard<std::mutex> lock(mutex);
    return held.count(hash) != 0;
  }

  cn::SynchronizationStart start;
  std::unordered_set<crypto::Hash> knownPool;
  bool acceptBlocks = true;
  bool throwOnBlocks = false;
  bool throwOnPool = false;
  std::error_code poolResult;
  std::error_code addResult;
  std::vector<crypto::Hash> received;

 private:
  void record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
  }

  mutable std::mutex mutex;
  std::vector<std::string> log;
  std::unordered_set<crypto::Hash> held;
};

class BlockchainSynchronizerTest : public ::testing::Test {
 protected:
  BlockchainSynchronizerTest() : sync(node, idAt(0)) { sync.addObserver(&observer); }

  // Runs one start-to-completion cycle and stops.
  std::error_code runOnce() {
    const size_t before = observer.completions();
    sync.start();
    const std::error_code result = observer.waitForCompletion(before + 1);
    sync.stop();
    return result;
  }

  FakeNode node;
  BlockchainSynchronizer sync;
  SyncObserver observer;
  ScriptedConsumer consumer;
};

TEST_F(BlockchainSynchronizerTest, StateRulesOfTheOperations) {
  EXPECT_THROW(
      {
        try {
          sync.start();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ("Can't start, because BlockchainSynchronizer has no consumers", e.what());
          throw;
        }
      },
      std::runtime_error);
  sync.stop();  // never started: nothing happens
  EXPECT_THROW(sync.addUnconfirmedTransaction(*cn::createTransaction()), std::runtime_error);
  EXPECT_THROW(sync.removeUnconfirmedTransaction(idAt(1)), std::runtime_error);

  sync.addConsumer(&consumer);
  EXPECT_EQ(std::vector<crypto::Hash>{idAt(0)}, sync.getConsumerKnownBlocks(consumer));
  ScriptedConsumer stranger;
  EXPECT_EQ(nullptr, sync.getConsumerState(&stranger));
  EXPECT_THROW(sync.getConsumerKnownBlocks(stranger), std::invalid_argument);

  node.setChain(chainOf(1));
  node.holdCall(Call::getPoolChangesLite, true);  // keeps the worker busy in a pool pass
  sync.start();
  ASSERT_TRUE(eventually([&] { return node.heldCount() == 1; }));
  const struct {
    std::function<void()> call;
    const char* message;
  } refused[] = {
      {[&] { sync.start(); }, "BlockchainSynchronizer already started"},
      {[&] { sync.addConsumer(&stranger); }, "Can't add consumer, because BlockchainSynchronizer isn't stopped"},
      {[&] { sync.removeConsumer(&consumer); }, "Can't remove consumer, because BlockchainSynchronizer isn't stopped"},
      {[&] { sync.getConsumerState(&consumer); }, "Can't get consumer state, because BlockchainSynchronizer isn't stopped"},
      {[&] { sync.getConsumerKnownBlocks(consumer); },
       "Can't get consumer state, because BlockchainSynchronizer isn't stopped"},
  };
  for (const auto& r : refused) {
    try {
      r.call();
      ADD_FAILURE() << "accepted: " << r.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(r.message, e.what());
    }
  }
  sync.stop();
  EXPECT_EQ(0u, node.observerCount());  // registered only while running

  // Transaction tasks are taken from start on, before the worker has run,
  // and done by the stop at the latest.
  node.holdCall(Call::getPoolChangesLite, false);
  auto transaction = cn::createTransaction();
  sync.start();
  auto added = sync.addUnconfirmedTransaction(*transaction);
  auto removed = sync.removeUnconfirmedTransaction(idAt(1));
  sync.stop();
  ASSERT_EQ(std::future_status::ready, added.wait_for(0s));
  EXPECT_EQ(std::error_code(), added.get());
  EXPECT_EQ(std::future_status::ready, removed.wait_for(0s));
  EXPECT_THROW(sync.addUnconfirmedTransaction(*transaction), std::runtime_error);

  // Added again while stopped: the first state stays.
  sync.addConsumer(&consumer);
  EXPECT_TRUE(sync.removeConsumer(&consumer));
  EXPECT_FALSE(sync.removeConsumer(&consumer));
}

TEST_F(BlockchainSynchronizerTest, AChainPassFeedsNewBlocksReportsProgressThenSyncsThePool) {
  node.setChain(chainOf(25));
  node.setMaxBlocksPerAnswer(10);
  node.setBlockCounts(24, 30);
  sync.addConsumer(&consumer);

  EXPECT_FALSE(runOnce());
  EXPECT_EQ((std::vector<std::string>{"blocks 1+9", "blocks 10+9", "blocks 19+6", "pool +0 -0"}), consumer.calls());
  // processed = answer start + entries; total = the larger block count.
  EXPECT_EQ((std::vector<std::string>{"progress 10/30", "progress 19/30", "progress 25/30", "completed"}),
            observer.events());
  EXPECT_EQ(chainOf(25), sync.getConsumerKnownBlocks(consumer));

  // Start after stop keeps what the consumer knows: nothing new to feed.
  observer.clear();
  EXPECT_FALSE(runOnce());
  EXPECT_EQ((std::vector<std::string>{"completed"}), observer.events());
  EXPECT_EQ(4u + 1, consumer.calls().size());
  // The history it asked with started at the top it knew.
  EXPECT_EQ(idAt(24), node.queriedHistories().back().front());
}

// A long answer is converted on several threads: the consumer still gets
// every block, in order.
TEST_F(BlockchainSynchronizerTest, ALongAnswerReachesTheConsumerWholeAndInOrder) {
  node.setChain(chainOf(2000));
  node.setMaxBlocksPerAnswer(2000);
  sync.addConsumer(&consumer);
  EXPECT_FALSE(runOnce());
  std::vector<crypto::Hash> expected = chainOf(2000);
  expected.erase(expected.begin());
  EXPECT_EQ(expected, consumer.received);
  EXPECT_EQ(chainOf(2000), sync.getConsumerKnownBlocks(consumer));
}

TEST_F(BlockchainSynchronizerTest, AnAnswerThatDiffersDetachesTheConsumerThereFirst) {
  node.setChain(chainOf(12));
  sync.addConsumer(&consumer);
  ASSERT_FALSE(runOnce());

  // The chain changes from height 7 on and grows to 15.
  node.setChain(chainOf(15, 1, 7));
  ASSERT_FALSE(runOnce());
  const auto calls = consumer.calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ("detach 7", calls[2]);
  EXPECT_EQ("blocks 7+8", calls[3]);
  EXPECT_EQ(chainOf(15, 1, 7), sync.getConsumerKnownBlocks(consumer));
}

TEST_F(BlockchainSynchronizerTest, ADaemonBehindTheNetworkIsAskedAgainAfterAPause) {
  node.setChain(chainOf(5));
  sync.addConsumer(&consumer);
  ASSERT_FALSE(runOnce());
  observer.clear();

  // Nothing new, but the daemon is still catching up: a progress event and
  // another chain pass, until it has caught up.
  node.setTopHeights(4, 9);
  sync.start();
  ASSERT_TRUE(eventually([&] { return node.callCount(Call::queryBlocksLite) >= 4; }));
  node.setTopHeights(4, 4);
  observer.waitForCompletion(1);
  sync.stop();
  const auto events = observer.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ("progress 5/5", events.front());
  EXPECT_EQ("completed", events.back());
}

TEST_F(BlockchainSynchronizerTest, ARefusedBatchStopsThePassAndIsReported) {
  ScriptedConsumer second;
  node.setChain(chainOf(6));
  sync.addConsumer(&consumer);
  sync.addConsumer(&second);
  // Whichever the map puts first refuses; the other is not called.
  ScriptedConsumer& first = &consumer < &second ? consumer : second;
  ScriptedConsumer& later = &consumer < &second ? second : consumer;
  first.acceptBlocks = false;

  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), runOnce());
  EXPECT_EQ((std::vector<std::string>{"blocks 1+5"}), first.calls());
  EXPECT_TRUE(later.calls().empty());
  EXPECT_EQ(std::vector<crypto::Hash>{idAt(0)}, sync.getConsumerKnownBlocks(first));
}

TEST_F(BlockchainSynchronizerTest, DaemonErrorsOfEitherPassAreReported) {
  const std::error_code busy = cn::error::make_error_code(cn::error::NodeError::NodeBusy);
  node.setChain(chainOf(3));
  sync.addConsumer(&consumer);

  node.failCall(Call::queryBlocksLite, busy);
  EXPECT_EQ(busy, runOnce());
  node.failCall(Call::queryBlocksLite, {});
  node.failCall(Call::getPoolChangesLite, busy);
  EXPECT_EQ(busy, runOnce());
  node.failCall(Call::getPoolChangesLite, {});
  EXPECT_FALSE(runOnce());
}

// An exception out of a consumer ends the pass with an error; the worker goes
// on and the next pass works.
TEST_F(BlockchainSynchronizerTest, AnExceptionInEitherPassIsReportedAndTheWorkerLivesOn) {
  node.setChain(chainOf(4));
  sync.addConsumer(&consumer);
  consumer.throwOnBlocks = true;
  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), runOnce());

  consumer.throwOnBlocks = false;
  consumer.throwOnPool = true;
  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), runOnce());

  consumer.throwOnPool = false;
  sync.start();
  observer.waitForCompletion(3);
  node.notifyPoolChanged();  // the same worker still answers the node
  EXPECT_FALSE(observer.waitForCompletion(4));
  sync.stop();
  EXPECT_EQ(chainOf(4), sync.getConsumerKnownBlocks(consumer));
}

TEST_F(BlockchainSynchronizerTest, AnAnswerStartingPastTheKnownBlocksIsRefused) {
  // A daemon that claims its first block is at height 5 of a chain the
  // consumer knows only the genesis block of.
  class LyingNode : public FakeNode {
   public:
    void queryBlocksLite(std::vector<crypto::Hash>&& known, uint64_t timestamp,
                         std::vector<cn::WalletBlockShortEntry>& blocks, uint32_t& startHeight,
                         const Callback& callback) override {
      FakeNode::queryBlocksLite(std::move(known), timestamp, blocks, startHeight, [&](std::error_code error) {
        startHeight = 5;
        callback(error);
      });
    }
  } lying;
  lying.setChain(chainOf(3));
  BlockchainSynchronizer lied(lying, idAt(0));
  SyncObserver events;
  lied.addObserver(&events);
  lied.addConsumer(&consumer);
  lied.start();
  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), events.waitForCompletion(1));
  lied.stop();
  EXPECT_TRUE(consumer.calls().empty());
}

TEST_F(BlockchainSynchronizerTest, StopReturnsWhileTheDaemonHangsAndReportsTheInterruption) {
  node.setChain(chainOf(3));
  sync.addConsumer(&consumer);
  node.holdCall(Call::queryBlocksLite, true);
  sync.start();
  ASSERT_TRUE(eventually([&] { return node.heldCount() == 1; }));
  const auto before = std::chrono::steady_clock::now();
  sync.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_EQ(std::make_error_code(std::errc::interrupted), observer.waitForCompletion(1));
  node.releaseHeld();  // the late answer lands in memory the pass gave up
  EXPECT_TRUE(consumer.calls().empty());

  node.holdCall(Call::queryBlocksLite, false);
  EXPECT_FALSE(runOnce());
  EXPECT_EQ(chainOf(3), sync.getConsumerKnownBlocks(consumer));
}

// An engine's save thread and its destructor may stop the synchroniser at
// the same time: both calls return once the worker has ended, and a start
// after them works. A hang ends the program with a failure.
TEST_F(BlockchainSynchronizerTest, StopFromTwoThreadsAtOnceEndsBoth) {
  node.setChain(chainOf(3));
  sync.addConsumer(&consumer);
  node.holdCall(Call::queryBlocksLite, true);
  std::promise<void> finished;
  std::future<void> done = finished.get_future();
  std::thread probe([&] {
    for (int round = 0; round < 50; ++round) {
      sync.start();
      std::thread other([&] { sync.stop(); });
      sync.stop();
      other.join();
    }
    finished.set_value();
  });
  if (done.wait_for(60s) != std::future_status::ready) {
    std::fprintf(stderr, "StopFromTwoThreadsAtOnceEndsBoth: a stop did not return within 60 s\n");
    std::fflush(stderr);
    std::_Exit(1);
  }
  probe.join();
  EXPECT_EQ(0u, node.observerCount());
  node.holdCall(Call::queryBlocksLite, false);
  node.releaseHeld();
  EXPECT_FALSE(runOnce());
  EXPECT_EQ(chainOf(3), sync.getConsumerKnownBlocks(consumer));
}

TEST_F(BlockchainSynchronizerTest, PoolPassesAskOnceWhenConsumersAgreeAndTwiceOtherwise) {
  cn::Transaction a;
  a.extra = {1, 2, 3};
  cn::Transaction b = a;
  b.extra = {4};
  const crypto::Hash idA = cn::getObjectHash(a);
  const crypto::Hash gone = transactionId(9);

  node.setChain(chainOf(2));
  node.setPool({a, b});
  ScriptedConsumer second;
  consumer.knownPool = {idA, gone};
  second.knownPool = {gone};
  sync.addConsumer(&consumer);
  sync.addConsumer(&second);
  ASSERT_FALSE(runOnce());

  // First asked with the union, then with the intersection; each consumer
  // got the second answer's additions (a and b) and the first's deletions.
  const auto queries = node.queriedPoolIds();
  ASSERT_EQ(2u, queries.size());
  EXPECT_EQ(2u, queries[0].size());
  EXPECT_EQ(std::vector<crypto::Hash>{gone}, queries[1]);
  EXPECT_EQ("pool +2 -1", consumer.calls().back());
  EXPECT_EQ("pool +2 -1", second.calls().back());

  // Now both know the same: one request.
  ASSERT_FALSE(runOnce());
  EXPECT_EQ(3u, node.queriedPoolIds().size());
}

// A wallet that knows more pool transactions than a daemon takes in one
// query (after a pool flood) lists at most the cap, a share at a time, and
// still follows the pool: a new pool transaction arrives, and every known one
// that left the pool is learned in time. A daemon that refuses a query for
// its size (as one refuses a body over its limit) is asked a smaller one the
// next pass; a failure that says nothing of the size leaves the share.
TEST_F(BlockchainSynchronizerTest, PoolQueriesListAtMostTheCapAndARefusedOneIsNotAskedAgain) {
  cn::Transaction a;
  a.extra = {1};
  cn::Transaction b;
  b.extra = {2};
  node.setChain(chainOf(2));
  node.setPool({a, b});
  // b is still in the pool; the others have left it.
  consumer.knownPool = {cn::getObjectHash(b)};
  for (uint32_t i = 0; consumer.knownPool.size() <= cn::RPC_MAX_KNOWN_POOL_TRANSACTIONS; ++i) {
    crypto::Hash gone{};
    std::memcpy(gone.data, &i, sizeof(i));
    gone.data[31] = 0x66;
    consumer.knownPool.insert(gone);
  }
  const size_t known = consumer.knownPool.size();
  sync.addConsumer(&consumer);
  auto listed = [&] {
    std::vector<size_t> sizes;
    for (const auto& query : node.queriedPoolIds()) sizes.push_back(query.size());
    return sizes;
  };

  const std::error_code unreachable = cn::error::NodeError::ConnectError;
  node.failCall(Call::getPoolChangesLite, unreachable);
  EXPECT_EQ(unreachable, runOnce());
  node.failCall(Call::getPoolChangesLite, {});
  // As a daemon refuses them whose body limit held 62,500 ids.
  node.refusePoolQueriesOver(62500);
  EXPECT_EQ(cn::error::make_error_code(cn::error::NodeError::RequestTooLarge), runOnce());
  EXPECT_EQ(known, consumer.knownPool.size());
  // Half as many: a comes as added, the listed ones that left are deleted.
  EXPECT_FALSE(runOnce());
  const std::vector<crypto::Hash> share = node.queriedPoolIds().back();
  const size_t gone = share.size() - std::count(share.begin(), share.end(), cn::getObjectHash(b));
  EXPECT_EQ(1u, consumer.knownPool.count(cn::getObjectHash(a)));
  EXPECT_EQ(known + 1 - gone, consumer.knownPool.size());
  // The rest, now that they fit: every one that left is known to have left.
  EXPECT_FALSE(runOnce());
  EXPECT_EQ((std::unordered_set<crypto::Hash>{cn::getObjectHash(a), cn::getObjectHash(b)}), consumer.knownPool);
  EXPECT_EQ((std::vector<size_t>{cn::RPC_MAX_KNOWN_POOL_TRANSACTIONS, cn::RPC_MAX_KNOWN_POOL_TRANSACTIONS,
                                 cn::RPC_MAX_KNOWN_POOL_TRANSACTIONS / 2, known + 1 - gone}),
            listed());
}

TEST_F(BlockchainSynchronizerTest, APoolAnswerForAnotherTailLeadsToAChainPass) {
  // The first pool answer says the daemon's top is another block (the chain
  // moved on between the passes).
  class MovingNode : public FakeNode {
   public:
    void getPoolChangesLite(const std::vector<crypto::Hash>& known, crypto::Hash tail, bool& actual,
                            std::vector<std::unique_ptr<cn::ITransactionReader>>& added,
                            std::vector<crypto::Hash>& deleted, const Callback& callback) override {
      FakeNode::getPoolChangesLite(known, tail, actual, added, deleted, [&, callback](std::error_code error) {
        if (staleAnswers > 0) {
          --staleAnswers;
          actual = false;
        }
        callback(error);
      });
    }
    int staleAnswers = 1;
  } moving;
  moving.setChain(chainOf(2));
  BlockchainSynchronizer synchronizer(moving, idAt(0));
  SyncObserver events;
  synchronizer.addObserver(&events);
  synchronizer.addConsumer(&consumer);
  synchronizer.start();
  EXPECT_FALSE(events.waitForCompletion(1));
  synchronizer.stop();

  // Chain (block 1), chain (nothing new), pool (stale: no completion),
  // chain again, pool.
  EXPECT_EQ(3u, moving.callCount(Call::queryBlocksLite));
  EXPECT_EQ(2u, moving.callCount(Call::getPoolChangesLite));
  EXPECT_EQ((std::vector<std::string>{"progress 2/2", "completed"}), events.events());
}

// A daemon whose chain answers hold no block and whose pool answers say the
// chain moved on (the null node answers just so). The two passes used to
// switch straight back to each other, over a hundred thousand chain queries
// in 2 s; now each round after the second waits, 25 ms doubling up to the
// poll period, which allows 8 queries in 2 s. A queued task is served and a
// stop returns during such a wait.
TEST_F(BlockchainSynchronizerTest, ADaemonThatBringsNothingNewIsAskedAfterAGrowingBackOff) {
  class SpinningNode : public NullNode {
   public:
    void queryBlocksLite(std::vector<crypto::Hash>&&, uint64_t, std::vector<cn::WalletBlockShortEntry>&, uint32_t&,
                         const Callback& callback) override {
      ++chainQueries;
      callback(std::error_code());
    }
    std::atomic<size_t> chainQueries{0};
  } spinning;
  BlockchainSynchronizer synchronizer(spinning, idAt(0));
  synchronizer.addConsumer(&consumer);
  const auto started = std::chrono::steady_clock::now();
  synchronizer.start();

  // The 8th query is followed by a 1600 ms wait.
  ASSERT_TRUE(eventually([&] { return spinning.chainQueries >= 8; }));
  auto transaction = cn::createTransaction();
  auto added = synchronizer.addUnconfirmedTransaction(*transaction);
  EXPECT_EQ(std::future_status::ready, added.wait_for(1200ms));
  EXPECT_EQ(8u, spinning.chainQueries.load()) << "the task cut the back-off short";

  std::this_thread::sleep_until(started + 2s);
  const size_t inTwoSeconds = spinning.chainQueries;
  EXPECT_LE(inTwoSeconds, 12u);
  EXPECT_GE(inTwoSeconds, 8u);

  const auto stopping = std::chrono::steady_clock::now();
  synchronizer.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 500ms);
}

TEST_F(BlockchainSynchronizerTest, TransactionTasksRollBackARefusalAndRunRemovesFirst) {
  ScriptedConsumer second;
  node.setChain(chainOf(1));
  node.holdCall(Call::getPoolChangesLite, true);
  sync.addConsumer(&consumer);
  sync.addConsumer(&second);
  ScriptedConsumer& first = &consumer < &second ? consumer : second;
  ScriptedConsumer& refuser = &consumer < &second ? second : consumer;
  refuser.addResult = std::make_error_code(std::errc::invalid_argument);

  sync.start();
  ASSERT_TRUE(eventually([&] { return node.heldCount() == 1; }));
  auto transaction = cn::createTransaction();
  auto added = sync.addUnconfirmedTransaction(*transaction);
  const crypto::Hash other = transactionId(3);
  auto removed = sync.removeUnconfirmedTransaction(other);
  node.releaseHeld();
  ASSERT_EQ(std::future_status::ready, added.wait_for(10s));
  ASSERT_EQ(std::future_status::ready, removed.wait_for(10s));
  sync.stop();

  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), added.get());
  EXPECT_FALSE(first.holds(transaction->getTransactionHash()));
  // The remove ran first, then the add and its undo.
  auto calls = first.calls();
  calls.erase(std::remove_if(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("pool", 0) == 0; }),
              calls.end());
  EXPECT_EQ((std::vector<std::string>{"remove", "add", "remove"}), calls);
}

TEST_F(BlockchainSynchronizerTest, StoredStateIsTheGenesisHash) {
  std::ostringstream out;
  sync.save(out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(idAt(0).data), 32), out.str());

  std::istringstream in(out.str() + "rest");
  sync.load(in);
  EXPECT_EQ(32, in.tellg());

  for (const std::string& stored : {std::string(32, 'x'), out.str().substr(0, 31), std::string()}) {
    std::istringstream other(stored);
    try {
      sync.load(other);
      ADD_FAILURE() << "loaded " << stored.size() << " bytes";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ("Genesis block hash does not match stored state", e.what());
    }
  }
}

}  // namespace
