// The synchronisation interfaces on their own: observer registration and
// notification through IObservableImpl, and where an account's scan starts.
#include <gtest/gtest.h>

#include <vector>

#include "transfers/i_blockchain_consumer.h"
#include "transfers/i_blockchain_synchronizer.h"
#include "transfers/i_transfers_synchronizer.h"

namespace {

class Recorder : public cn::IBlockchainSynchronizerObserver {
 public:
  void syncProgressUpdated(uint32_t processed, uint32_t total) override { progress.push_back({processed, total}); }
  std::vector<std::pair<uint32_t, uint32_t>> progress;
};

// The smallest observable: it raises syncProgressUpdated on request.
class Subject : public cn::IObservable<cn::IBlockchainSynchronizerObserver> {};
class Notifier : public cn::IObservableImpl<cn::IBlockchainSynchronizerObserver, Subject> {
 public:
  void raise(uint32_t processed) {
    m_observerManager.notify(&cn::IBlockchainSynchronizerObserver::syncProgressUpdated, processed, 10u);
  }
};

TEST(ObservableImpl, AnObserverAddedTwiceIsCalledOnceAndRemovedByOneRemove) {
  Notifier notifier;
  Recorder first;
  Recorder second;
  notifier.addObserver(&first);
  notifier.addObserver(&second);
  notifier.addObserver(&first);
  notifier.raise(1);
  notifier.removeObserver(&first);
  notifier.raise(2);
  notifier.removeObserver(&first);  // not there any more: nothing happens

  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}}), first.progress);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}, {2, 10}}), second.progress);
}

// An observer that unregisters another during a notification: the other
// still receives the notification under way, and none after it.
TEST(ObservableImpl, AnObserverRemovedDuringANotificationGetsThatOneOnly) {
  Notifier notifier;
  Recorder removed;
  struct Remover : cn::IBlockchainSynchronizerObserver {
    Notifier* notifier = nullptr;
    Recorder* victim = nullptr;
    void syncProgressUpdated(uint32_t, uint32_t) override { notifier->removeObserver(victim); }
  } remover;
  remover.notifier = &notifier;
  remover.victim = &removed;
  notifier.addObserver(&remover);
  notifier.addObserver(&removed);

  notifier.raise(1);
  notifier.raise(2);
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}}), removed.progress);
}

TEST(AccountSyncStart, StartsADayBeforeCreationAndNeverWraps) {
  struct Case {
    uint64_t creation;
    uint64_t start;
  };
  const Case cases[] = {
      {0, 0},                          // no creation time: the whole chain
      {1, 0},                          // earlier than the margin: saturates, does not wrap
      {86399, 0},
      {86400, 0},                      // what a wallet restored from keys uses
      {86401, 1},
      {1700000000, 1700000000 - 86400},
      {UINT64_MAX, UINT64_MAX - 86400},
  };
  for (const Case& c : cases) {
    const cn::SynchronizationStart start = cn::accountSyncStart(c.creation);
    EXPECT_EQ(c.start, start.timestamp) << "creation " << c.creation;
    EXPECT_EQ(0u, start.height);
  }
}

TEST(SyncBlock, WithoutABodyHasNoTransactions) {
  const cn::SyncBlock block;
  EXPECT_FALSE(block.block.has_value());
  EXPECT_TRUE(block.transactions.empty());
}

}  // namespace
