// Hashing batches of blocks ahead on the hashing threads: the hashes are the
// chain's own, batches made together are all served, and a batch dropped
// half-way stops cleanly without holding up the next.
#include <gtest/gtest.h>

#include <memory>

#include "fake_core.h"
#include "p2p/proof_of_work_batch.h"
#include "platform/dispatcher.h"

using namespace cn;

TEST(ProofOfWorkBatch, HashesAreTheChainsOwnInBlockOrder) {
  platform_system::Dispatcher dispatcher;
  std::vector<Block> blocks;
  crypto::Hash prev{};
  for (uint32_t height = 1; height <= 6; ++height) {
    blocks.push_back(p2p_test::makeBlock(prev, height));
    blocks.back().major_version = static_cast<uint8_t>(1 + height % 3);  // every variant
    prev = getBlockHash(blocks.back());
  }
  std::vector<const Block*> pointers;
  for (const Block& block : blocks) pointers.push_back(&block);

  // Two batches at once, taken in turn, the second waited for first.
  ProofOfWorkBatch first(dispatcher, pointers);
  ProofOfWorkBatch second(dispatcher, pointers);
  crypto::SlowHashContext context;
  for (ProofOfWorkBatch* batch : {&second, &first}) {
    for (size_t i = 0; i < blocks.size(); ++i) {
      crypto::Hash got;
      crypto::Hash expected;
      ASSERT_TRUE(batch->wait(i, got));
      ASSERT_TRUE(getBlockPowHash(context, blocks[i], expected));
      EXPECT_EQ(expected, got) << i;
    }
  }
  // Dropped after the first hash, with more queued behind it: its hashing
  // stops between two hashes and the batch after it still gets its hashes.
  std::vector<const Block*> many;
  for (int i = 0; i < 20; ++i) many.insert(many.end(), pointers.begin(), pointers.end());
  auto early = std::make_unique<ProofOfWorkBatch>(dispatcher, many);
  ProofOfWorkBatch after(dispatcher, pointers);
  crypto::Hash hash;
  EXPECT_TRUE(early->wait(0, hash));
  early.reset();
  EXPECT_TRUE(after.wait(pointers.size() - 1, hash));
}
