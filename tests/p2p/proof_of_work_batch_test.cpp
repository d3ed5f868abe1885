// Hashing a batch of blocks ahead on several threads: the hashes are the
// chain's own, in block order, and a batch dropped half-way stops cleanly.
#include <gtest/gtest.h>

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

  for (size_t threads : {size_t(1), size_t(4)}) {
    ProofOfWorkBatch batch(dispatcher, pointers, threads);
    crypto::SlowHashContext context;
    for (size_t i = 0; i < blocks.size(); ++i) {
      crypto::Hash got;
      crypto::Hash expected;
      ASSERT_TRUE(batch.wait(i, got));
      ASSERT_TRUE(getBlockPowHash(context, blocks[i], expected));
      EXPECT_EQ(expected, got) << i << " of " << threads;
    }
  }
  // Dropped after the first hash: the workers stop between two hashes.
  ProofOfWorkBatch early(dispatcher, pointers, 2);
  crypto::Hash first;
  EXPECT_TRUE(early.wait(0, first));
}
