// Blocks a peer who can mine one block sends to break the chain, all solved
// on the 40-block fixture chain: spends of outputs the same block creates,
// miner transactions that lock the reward in deposits outside the limits,
// merge-mining tags, and pushes that throw half-way. Each must be refused (or
// undone), leave the chain's derived state as it was and every relayed
// transaction in the pool, and leave the node able to take the honest block.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "intake_node.h"
#include "node_chain.h"
#include "test_chain.h"

namespace {

using chain_test::ADDED;
using chain_test::checkedState;
using chain_test::expectFlags;
using chain_test::freshState;
using chain_test::INVALID;
using chain_test::loadFixture;
using chain_test::mainKit;
using chain_test::SWITCHED;
using Inspector = cn::BlockchainInspector;
using Node = chain_test::IntakeNode;
using qova_test::ChainBlock;
using qova_test::TestChain;

// Block 40 as an honest miner makes it: a transfer paying the kit a key
// output and a multisignature output.
const TestChain& honest() { return loadFixture("testnet_chain41.bin"); }

void expectInPool(Node& node, const ChainBlock& block) {
  for (const cn::Transaction& transaction : block.transactions) {
    EXPECT_TRUE(node.node.pool.holds(cn::getObjectHash(transaction)));
  }
}

// The honest block 40 is taken after a refusal, and the result is what a
// node fed the honest chain derives.
void expectHonestBlockTaken(Node& node) {
  expectFlags(node.add(honest().block(40)), ADDED);
  EXPECT_TRUE(checkedState(node.chain()) == freshState(honest()));
}

TEST(HostileBlock, SpendOfAnOutputOfTheSameBlockIsRefused) {
  struct Case {
    const char* file;
    const char* what;
  };
  const Case cases[] = {
      {"testnet_block40_spends_own_output.bin", "a ring member paid by the block's first transaction"},
      {"testnet_block40_spends_own_coinbase.bin", "a ring member paid by the block's miner transaction"},
      {"testnet_block40_spends_own_multisignature.bin", "a multisignature output of the block's first transaction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChainBlock& attack = loadFixture(c.file).block(40);
    Node node(40);
    const Inspector::State before = Inspector::snapshot(node.chain());

    expectFlags(node.add(attack), INVALID);
    EXPECT_TRUE(node.node.logger.has("uses an output of its own block"));
    EXPECT_TRUE(node.node.logger.has("has at least one invalid transaction"));
    EXPECT_TRUE(Inspector::snapshot(node.chain()) == before);
    expectInPool(node, attack);
    EXPECT_EQ(node.observer.calls, 0);

    expectHonestBlockTaken(node);
  }
}

// The same block inside a branch: the switch is refused at it and undone,
// its earlier block stays aside.
TEST(HostileBlock, SpendOfAnOutputOfTheSameBlockFailsASwitchCleanly) {
  const TestChain& branch = loadFixture("testnet_branch_fork37_spends_own38.bin");
  Node node(40);
  const Inspector::State before = Inspector::snapshot(node.chain());
  node.addAside(branch, 37, 39);
  expectFlags(node.add(branch.block(40)), INVALID);
  EXPECT_TRUE(node.node.logger.has("uses an output of its own block"));
  EXPECT_TRUE(node.node.logger.has("Rollback success."));
  EXPECT_TRUE(checkedState(node.chain()) == before);
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 1u);
  EXPECT_TRUE(node.chain().hasBlock(branch.block(37).id));
  EXPECT_FALSE(node.chain().hasBlock(branch.block(38).id));
  expectInPool(node, branch.block(38));
  EXPECT_EQ(node.observer.calls, 0);

  expectHonestBlockTaken(node);
}

// Deposit limits hold for the miner transaction's outputs as for any other,
// on the main chain and for a side block.
TEST(HostileBlock, MinerDepositOutsideTheLimitsIsRefused) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"testnet_block40_miner_deposit_term1.bin", "multisignature output has invalid term: 1"},
      {"testnet_block40_miner_deposit_long_term.bin", "multisignature output has invalid term: 264001"},
      {"testnet_block40_miner_deposit_small.bin", "but it has too small amount: 999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ChainBlock& attack = loadFixture(c.file).block(40);
    {
      Node node(40);
      const Inspector::State before = Inspector::snapshot(node.chain());
      expectFlags(node.add(attack), INVALID);
      EXPECT_TRUE(node.node.logger.has(c.message));
      EXPECT_TRUE(node.node.logger.has("failed to pass prevalidation"));
      EXPECT_TRUE(Inspector::snapshot(node.chain()) == before);
      expectHonestBlockTaken(node);
    }
    // A node already past height 40 sees it as a side block.
    Node node(41, honest());
    expectFlags(node.add(attack), INVALID);
    EXPECT_TRUE(node.node.logger.has(c.message));
    EXPECT_TRUE(node.node.logger.has("(as alternative) have wrong miner transaction."));
    EXPECT_FALSE(node.chain().hasBlock(attack.id));
  }
}

// A merge-mining tag in the miner transaction is tolerated in block 1 only.
TEST(HostileBlock, MergeMiningTagIsRefusedOnTheMainChainFromHeightTwo) {
  const TestChain& tagged = loadFixture("testnet_merge_mining_tags.bin");
  chain_test::NodeChain node(tagged, 1);
  cn::BlockVerificationContext first;
  EXPECT_TRUE(node.chain.addNewBlock(tagged.block(1).block, first));
  EXPECT_TRUE(first.addedToMainChain);
  const Inspector::State before = Inspector::snapshot(node.chain);
  node.logger.clear();
  cn::BlockVerificationContext second;
  EXPECT_FALSE(node.chain.addNewBlock(tagged.block(2).block, second));
  EXPECT_TRUE(second.verificationFailed);
  EXPECT_FALSE(second.addedToMainChain);
  EXPECT_TRUE(node.logger.has("Merge mining tag was found in extra of miner transaction"));
  EXPECT_TRUE(Inspector::snapshot(node.chain) == before);
}

// Taken on the main chain, a tagged block could not be offered back as a
// side block when a heavier branch came, and would pin the node to it.
TEST(HostileBlock, TaggedBlockCannotPinTheNodeAgainstAHeavierBranch) {
  const ChainBlock& attack = loadFixture("testnet_block40_merge_mining_tag.bin").block(40);
  const TestChain& branch = loadFixture("testnet_branch_fork37_long.bin");
  Node node(40);
  const Inspector::State before = Inspector::snapshot(node.chain());
  expectFlags(node.add(attack), INVALID);
  EXPECT_TRUE(node.node.logger.has("Merge mining tag was found in extra of miner transaction"));
  EXPECT_TRUE(Inspector::snapshot(node.chain()) == before);

  node.addAside(branch, 37, 39);
  expectFlags(node.add(branch.block(40)), SWITCHED);
  expectFlags(node.add(branch.block(41)), ADDED);
  EXPECT_EQ(node.chain().getTailId(), branch.tip().id);
  EXPECT_TRUE(checkedState(node.chain()) == freshState(branch));
}

// A push that throws half-way, after it has recorded the miner transaction
// and a transfer with a payment id, a deposit and a multisignature output:
// the pool throws taking the block's second transaction, or the clock (as a
// failing read of the block store would) throws while that transaction's
// time-locked ring member is looked at. The exception reaches the caller,
// everything the push recorded is gone, the pool holds what was relayed, and
// the same block is taken once nothing throws.
TEST(HostileBlock, PushThatThrowsHalfWayIsUndoneInFull) {
  const TestChain& busy = loadFixture("testnet_branch_fork37_timelock_busy38.bin");
  const ChainBlock& block = busy.block(38);
  ASSERT_EQ(block.transactions.size(), 2u);
  const crypto::Hash first = cn::getObjectHash(block.transactions[0]);
  const crypto::Hash second = cn::getObjectHash(block.transactions[1]);
  const uint64_t late = mainKit().tip().block.timestamp + 600 + 7200;  // the time lock has passed

  for (const bool poolThrows : {true, false}) {
    SCOPED_TRACE(poolThrows ? "the pool throws" : "the clock throws");
    Node node(38, busy);
    cn::Blockchain& chain = node.chain();
    const Inspector::State before = Inspector::snapshot(chain);
    if (poolThrows) {
      node.node.pool.throwOnTake = second;
      chain.setTimeSource([late] { return late; });
    } else {
      chain.setTimeSource([&chain, first, late]() -> uint64_t {
        if (chain.haveTransaction(first)) throw std::runtime_error("store read failed");
        return late;
      });
    }
    node.relay(block);
    EXPECT_THROW(node.addBlock(block.block), std::runtime_error);
    EXPECT_TRUE(checkedState(chain) == before);
    expectInPool(node, block);
    EXPECT_EQ(node.observer.calls, 0);

    node.node.pool.throwOnTake.reset();
    chain.setTimeSource([late] { return late; });
    expectFlags(node.addBlock(block.block), ADDED);
    EXPECT_TRUE(checkedState(chain) == freshState(busy.fork(39)));
  }

  // The same throw inside a switch to the branch: the old chain is back as
  // it was, and the branch is taken when its next block comes.
  Node node(40);
  cn::Blockchain& chain = node.chain();
  chain.setTimeSource([&chain, first, late]() -> uint64_t {
    if (chain.haveTransaction(first)) throw std::runtime_error("store read failed");
    return late;
  });
  const Inspector::State before = Inspector::snapshot(chain);
  node.addAside(busy, 37, 39);
  node.relay(busy.block(40));
  EXPECT_THROW(node.addBlock(busy.block(40).block), std::runtime_error);
  EXPECT_TRUE(node.node.logger.has("Rollback success."));
  EXPECT_TRUE(checkedState(chain) == before);
  expectInPool(node, block);
  EXPECT_EQ(node.observer.calls, 0);

  chain.setTimeSource([late] { return late; });
  expectFlags(node.add(busy.block(41)), SWITCHED);
  EXPECT_TRUE(checkedState(chain) == freshState(busy));
}

}  // namespace
