// The upgrade detector's checks of a stored chain and its vote counting, and
// the message queue's hand-over from another thread to a waiting fiber.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "chain_fixtures.h"
#include "blockchain/message_queue.h"
#include "blockchain/upgrade_detector.h"

namespace {

using chain_test::CapturingLogger;

struct Entry {
  cn::Block block;
};

std::vector<Entry> chainOfVersions(const std::vector<uint8_t>& majors) {
  std::vector<Entry> out;
  for (uint8_t major : majors) {
    Entry e;
    e.block.major_version = major;
    out.push_back(e);
  }
  return out;
}

TEST(UpgradeDetector, FixedHeightsCheckTheStoredChain) {
  CapturingLogger logger;
  const cn::Currency currency = cn::CurrencyBuilder(logger).currency();
  struct Case {
    std::vector<uint8_t> majors;
    uint8_t target;
    bool ok;
    const char* message;
  };
  // Version 2 from height 2, version 3 from height 3.
  const Case cases[] = {
      {{1, 1, 2, 3}, 2, true, nullptr},
      {{1, 1, 2, 3}, 3, true, nullptr},
      {{1, 1, 1}, 2, false, "Internal error: block at height 2 has invalid version 1, expected 2"},
      {{1, 2}, 2, false, "Internal error: block at height 1 has invalid version 2, expected 1 or less"},
      {{}, 3, true, nullptr},
  };
  for (const Case& c : cases) {
    logger.clear();
    std::vector<Entry> blocks = chainOfVersions(c.majors);
    cn::UpgradeDetector<std::vector<Entry>> detector(currency, blocks, c.target, logger);
    EXPECT_EQ(c.ok, detector.init()) << c.majors.size() << " blocks, target " << int(c.target);
    if (c.message != nullptr) {
      EXPECT_TRUE(logger.has(c.message)) << c.message;
    }
  }
}

TEST(UpgradeDetector, VotesCompleteAtNinetyPercentOfTheWindow) {
  CapturingLogger logger;
  const cn::Currency currency = cn::CurrencyBuilder(logger).currency();
  // Version 4 has no fixed height, so it goes by votes of version-3 blocks.
  std::vector<Entry> blocks = chainOfVersions(std::vector<uint8_t>(1, 3));
  cn::UpgradeDetector<std::vector<Entry>> detector(currency, blocks, 4, logger);
  ASSERT_TRUE(detector.init());
  EXPECT_EQ(cn::UNDEF_HEIGHT, detector.upgradeHeight());

  // 647 votes among 720 blocks do not complete; the 648th does.
  for (uint32_t i = 1; i < 720; ++i) {
    Entry e;
    e.block.major_version = 3;
    e.block.minor_version = i < 720 - 647 ? 0 : 1;
    blocks.push_back(e);
    detector.blockPushed();
  }
  EXPECT_EQ(647u, detector.getNumberOfVotes(719));
  EXPECT_EQ(cn::UNDEF_HEIGHT, detector.upgradeHeight());
  Entry vote;
  vote.block.major_version = 3;
  vote.block.minor_version = 1;
  blocks.push_back(vote);
  detector.blockPushed();
  EXPECT_EQ(720u, detector.votingCompleteHeight());
  EXPECT_EQ(720u + currency.upgradeWindow(), detector.upgradeHeight());

  // A detector started on the stored chain finds the same height.
  cn::UpgradeDetector<std::vector<Entry>> restarted(currency, blocks, 4, logger);
  ASSERT_TRUE(restarted.init());
  EXPECT_EQ(720u, restarted.votingCompleteHeight());

  // Popping the completing block cancels the upgrade; pushing it again redoes it.
  blocks.pop_back();
  detector.blockPopped();
  EXPECT_TRUE(logger.has("has been canceled!"));
  EXPECT_EQ(cn::UNDEF_HEIGHT, detector.upgradeHeight());
  blocks.push_back(vote);
  detector.blockPushed();
  EXPECT_EQ(720u, detector.votingCompleteHeight());
}

TEST(MessageQueue, MessagesFromAnotherThreadWakeTheWaitingFiber) {
  platform_system::Dispatcher dispatcher;
  cn::MessageQueue<cn::BlockchainMessage> queue(dispatcher);
  crypto::Hash id{};
  id.data[0] = 7;
  std::thread producer([&] {
    queue.push(cn::BlockchainMessage::newBlock(id));
    queue.push(cn::BlockchainMessage::chainSwitch({id, id}));
  });
  cn::BlockchainMessage first = queue.front();  // waits on the dispatcher
  queue.pop();
  EXPECT_EQ(cn::BlockchainMessage::NEW_BLOCK, first.kind);
  EXPECT_EQ(std::vector<crypto::Hash>{id}, first.ids);
  cn::BlockchainMessage second = queue.front();
  queue.pop();
  EXPECT_EQ(cn::BlockchainMessage::CHAIN_SWITCH, second.kind);
  EXPECT_EQ(2u, second.ids.size());
  producer.join();

  queue.stop();
  EXPECT_THROW(queue.front(), platform_system::InterruptedException);
}

}  // namespace
