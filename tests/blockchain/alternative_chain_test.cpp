// Block intake with alternative branches, on real mined branches of the
// 40-block fixture chain: blocks kept aside, switches of 4 and 13 blocks
// (the latter deeper than the reorganisation limit), and switches that fail
// half-way. After every switch, or failed switch, the chain's derived state
// must equal that of a node that was fed the resulting chain directly.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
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
using chain_test::KEPT_ASIDE;
using chain_test::KNOWN;
using chain_test::loadFixture;
using chain_test::mainKit;
using chain_test::NOT_KEPT;
using chain_test::SWITCHED;
using Inspector = cn::BlockchainInspector;
using Node = chain_test::IntakeNode;
using qova_test::ChainBlock;
using qova_test::TestChain;

constexpr uint32_t CHECKPOINT = chain_test::INTAKE_CHECKPOINT;

// Feeds the blocks 28-39 of a branch off block 27 to a node holding blocks
// 0-37 of the fixture chain, with the fixture's 38 and 39 in between, so
// that each side block arrives within the depth a peer's may have.
void feedBelowTheTip(Node& node, const TestChain& branch) {
  node.add(branch.block(28));
  node.add(mainKit().block(38));
  node.add(branch.block(29));
  node.add(mainKit().block(39));
  for (uint32_t height = 30; height <= 39; ++height) node.add(branch.block(height));
}

// A checkpoint on the fixture chain's block at the height, set after side
// blocks were kept (as one learnt later would be).
void pinMainBlock(Node& node, uint32_t height) {
  cn::Checkpoints checkpoints(node.node.logger);
  checkpoints.addCheckpoint(CHECKPOINT, common::podToHex(mainKit().block(CHECKPOINT).id));
  checkpoints.addCheckpoint(height, common::podToHex(mainKit().block(height).id));
  node.chain().setCheckpoints(checkpoints);
}

std::vector<crypto::Hash> idsOf(const TestChain& kit, uint32_t from, uint32_t to) {
  std::vector<crypto::Hash> ids;
  for (uint32_t height = from; height <= to; ++height) ids.push_back(kit.block(height).id);
  return ids;
}

// ---------------------------------------------------------------------------

TEST(AlternativeChain, FourBlockBranchIsKeptAsideUntilHeavierThenSwitchedTo) {
  const TestChain& branch = loadFixture("testnet_branch_fork37.bin");
  Node node(40);

  for (uint32_t height = 37; height <= 39; ++height) {
    SCOPED_TRACE(height);
    expectFlags(node.add(branch.block(height)), KEPT_ASIDE);
  }
  // Block by block the branch weighs what the main chain weighs: a tie
  // keeps the main chain.
  ASSERT_EQ(branch.block(39).cumulativeDifficulty, mainKit().block(39).cumulativeDifficulty);
  EXPECT_EQ(node.chain().getTailId(), mainKit().tip().id);
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 3u);
  EXPECT_EQ(node.orphanIds(38), std::vector<crypto::Hash>{branch.block(38).id});
  EXPECT_EQ(node.observer.calls, 0);

  expectFlags(node.add(branch.block(40)), SWITCHED);
  EXPECT_EQ(node.chain().getCurrentBlockchainHeight(), 41u);
  EXPECT_EQ(node.chain().getTailId(), branch.tip().id);
  EXPECT_EQ(node.observer.calls, 1);
  // The popped blocks are side blocks now, the branch's are not.
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 3u);
  for (uint32_t height = 37; height <= 39; ++height) {
    EXPECT_EQ(node.orphanIds(height), std::vector<crypto::Hash>{mainKit().block(height).id});
  }
  EXPECT_TRUE(node.orphanIds(40).empty());

  EXPECT_TRUE(checkedState(node.chain()) == freshState(branch));

  // Both branches' blocks are known now.
  expectFlags(node.add(mainKit().block(38)), KNOWN);
  expectFlags(node.add(branch.block(38)), KNOWN);

  const std::vector<cn::BlockchainMessage> messages = node.messages();
  ASSERT_EQ(messages.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i].kind, cn::BlockchainMessage::NEW_ALTERNATIVE_BLOCK);
    EXPECT_EQ(messages[i].ids, std::vector<crypto::Hash>{branch.block(37 + i).id});
  }
  // The common ancestor, then the four blocks that joined the main chain.
  EXPECT_EQ(messages[3].kind, cn::BlockchainMessage::CHAIN_SWITCH);
  EXPECT_EQ(messages[3].ids, idsOf(branch, 36, 40));
}

TEST(AlternativeChain, ThirteenBlockBranchSwitchesBeyondTheReorganisationDepth) {
  const TestChain& branch = loadFixture("testnet_branch_fork28_spend30.bin");
  const TestChain& kit = mainKit();
  Node node(38);

  // The branch arrives while the main chain still grows, each block within
  // the depth a peer's side block may have.
  expectFlags(node.add(branch.block(28)), KEPT_ASIDE);
  expectFlags(node.add(kit.block(38)), ADDED);
  expectFlags(node.add(branch.block(29)), KEPT_ASIDE);
  expectFlags(node.add(kit.block(39)), ADDED);
  for (uint32_t height = 30; height <= 39; ++height) {
    SCOPED_TRACE(height);
    expectFlags(node.add(branch.block(height)), KEPT_ASIDE);
  }
  EXPECT_EQ(node.observer.calls, 2);

  // Twelve blocks are popped; offered back as side blocks they lie deeper
  // than a peer's block could, and are kept all the same.
  expectFlags(node.add(branch.block(40)), SWITCHED);
  EXPECT_EQ(node.chain().getTailId(), branch.tip().id);
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 12u);
  EXPECT_EQ(node.observer.calls, 3);

  // The block-30 spend moved with its block into the new chain; the pool
  // got nothing back.
  const crypto::Hash spend = cn::getObjectHash(kit.block(30).transactions.at(0));
  crypto::Hash blockId;
  uint32_t height = 0;
  ASSERT_TRUE(node.chain().getBlockContainingTransaction(spend, blockId, height));
  EXPECT_EQ(blockId, branch.block(30).id);
  EXPECT_EQ(node.node.pool.size(), 0u);

  EXPECT_TRUE(checkedState(node.chain()) == freshState(branch));

  const std::vector<cn::BlockchainMessage> messages = node.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().kind, cn::BlockchainMessage::CHAIN_SWITCH);
  EXPECT_EQ(messages.back().ids, idsOf(branch, 27, 40));
  EXPECT_EQ(messages[1].kind, cn::BlockchainMessage::NEW_BLOCK);
  EXPECT_EQ(messages[1].ids, std::vector<crypto::Hash>{kit.block(38).id});
}

TEST(AlternativeChain, BranchThatDropsAMainChainTransactionIsRefusedUntouched) {
  const TestChain& branch = loadFixture("testnet_branch_fork28.bin");
  Node node(38);
  feedBelowTheTip(node, branch);
  const Inspector::State before = Inspector::snapshot(node.chain());

  // Heavier, but without the spend the main chain holds at height 30.
  expectFlags(node.add(branch.block(40)), INVALID);
  EXPECT_TRUE(node.node.logger.has("Attempting to switch to an alternate chain, but it lacks transaction "));
  EXPECT_TRUE(Inspector::snapshot(node.chain()) == before);
  EXPECT_EQ(node.chain().getTailId(), mainKit().tip().id);
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 13u);  // the branch stays aside
  EXPECT_FALSE(node.node.logger.has("Rollback success."));
}

TEST(AlternativeChain, InvalidBlockInsideTheBranchRestoresTheOldChainExactly) {
  const TestChain& branch = loadFixture("testnet_branch_fork37_bad39.bin");
  Node node(40);
  const Inspector::State before = Inspector::snapshot(node.chain());
  for (uint32_t height = 37; height <= 39; ++height) {
    SCOPED_TRACE(height);
    // Block 39's overpaid miner is found only when the block is pushed.
    expectFlags(node.add(branch.block(height)), KEPT_ASIDE);
  }

  expectFlags(node.add(branch.block(40)), INVALID);
  EXPECT_TRUE(node.node.logger.has("Rollback success."));
  EXPECT_TRUE(node.node.logger.has(
      "The block was inserted as invalid while connecting new alternative chain,  block_id: <" +
      common::podToHex(branch.block(39).id) + ">"));
  EXPECT_EQ(node.chain().getTailId(), mainKit().tip().id);
  EXPECT_TRUE(checkedState(node.chain()) == before);
  EXPECT_EQ(node.observer.calls, 0);

  // The blocks before the bad one stay aside; it and its successor are gone.
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 2u);
  EXPECT_TRUE(node.chain().hasBlock(branch.block(38).id));
  EXPECT_FALSE(node.chain().hasBlock(branch.block(39).id));
  EXPECT_FALSE(node.chain().hasBlock(branch.block(40).id));
  EXPECT_TRUE(node.orphanIds(39).empty());

  // Sent again, the refused block and the one built on it are known bad:
  // no second switch, no second undo.
  expectFlags(node.add(branch.block(39)), INVALID);
  expectFlags(node.add(branch.block(40)), INVALID);
  EXPECT_EQ(node.node.logger.count("Rollback success."), 1u);
  EXPECT_EQ(node.chain().getTailId(), mainKit().tip().id);

  for (const cn::BlockchainMessage& message : node.messages()) {
    EXPECT_EQ(message.kind, cn::BlockchainMessage::NEW_ALTERNATIVE_BLOCK);
  }
}

TEST(AlternativeChain, PoolTransactionsOfTheBranchMoveWithTheSwitchAndBackOnFailure) {
  const TestChain& branch = loadFixture("testnet_branch_fork37_tx38.bin");
  const crypto::Hash transfer = cn::getObjectHash(branch.block(38).transactions.at(0));

  {
    Node node(40);
    for (uint32_t height = 37; height <= 39; ++height) node.add(branch.block(height));
    EXPECT_TRUE(node.node.pool.holds(transfer));
    expectFlags(node.add(branch.block(40)), SWITCHED);
    EXPECT_FALSE(node.node.pool.holds(transfer));
    EXPECT_TRUE(node.chain().haveTransaction(transfer));
    EXPECT_TRUE(checkedState(node.chain()) == freshState(branch));
  }

  // A pool that throws while the switch takes the transfer: the exception
  // reaches the caller, the old chain is back as it was, and the pool still
  // holds the transfer.
  Node node(40);
  for (uint32_t height = 37; height <= 39; ++height) node.add(branch.block(height));
  const Inspector::State before = Inspector::snapshot(node.chain());
  node.node.pool.throwOnTake = transfer;
  cn::BlockVerificationContext context;
  EXPECT_THROW(node.chain().addNewBlock(branch.block(40).block, context), std::runtime_error);
  EXPECT_TRUE(node.node.logger.has("Rollback success."));
  EXPECT_TRUE(checkedState(node.chain()) == before);
  EXPECT_TRUE(node.node.pool.holds(transfer));
  EXPECT_EQ(node.observer.calls, 0);

  // Both locks were released on the way out: another thread gets them.
  std::promise<void> done;
  std::future<void> ready = done.get_future();
  std::thread([&node, &done] {
    size_t size = 0;
    node.chain().getBlockCumulativeSize(mainKit().block(39).block, size);
    done.set_value();
  }).detach();
  ASSERT_EQ(ready.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(AlternativeChain, BranchBlockRefusedAfterItsPoolTransactionWasTakenGivesItBack) {
  const TestChain& branch = loadFixture("testnet_branch_fork37_tx38.bin");
  const crypto::Hash transfer = cn::getObjectHash(branch.block(38).transactions.at(0));
  Node node(40);
  for (uint32_t height = 37; height <= 39; ++height) node.add(branch.block(height));
  const Inspector::State before = Inspector::snapshot(node.chain());

  // A checkpoint that arrives after block 39 was kept aside pins the other
  // block 39: the switch pushes 37 and 38 (taking the transfer from the
  // pool), is refused at 39, and hands the transfer back at the height the
  // pool knew before the switch.
  pinMainBlock(node, 39);
  node.node.pool.added.clear();
  expectFlags(node.add(branch.block(40)), INVALID);
  EXPECT_TRUE(node.node.logger.has("Rollback success."));
  EXPECT_TRUE(checkedState(node.chain()) == before);
  EXPECT_TRUE(node.node.pool.holds(transfer));
  EXPECT_EQ(node.node.pool.added, (std::vector<std::pair<bool, uint32_t>>{{true, 40}}));
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 2u);  // 37 and 38 stay aside
}

TEST(AlternativeChain, IntakeRefusalsChangeNothingButTheirFlags) {
  const TestChain& near = loadFixture("testnet_branch_fork37.bin");
  const TestChain& deep = loadFixture("testnet_branch_fork28.bin");
  Node node(39);

  // The next main-chain block goes straight on.
  expectFlags(node.add(mainKit().block(39)), ADDED);
  EXPECT_EQ(node.observer.calls, 1);
  const Inspector::State before = Inspector::snapshot(node.chain());

  // Its parent is not known yet: marked and not stored.
  expectFlags(node.add(near.block(38)), {true, false, false, true, false, false});
  EXPECT_FALSE(node.chain().hasBlock(near.block(38).id));

  // Twelve below the tail, outside any checkpoint: too deep for a peer.
  expectFlags(node.add(deep.block(28)), INVALID);
  EXPECT_TRUE(node.node.logger.has("can't be accepted for alternative chain, block height: 28"));

  // A side block whose proof of work misses the branch's difficulty.
  cn::Block weak = near.block(37).block;
  for (weak.nonce = 0; TestChain::meetsDifficulty(weak, near.block(37).difficulty); ++weak.nonce) {
  }
  expectFlags(node.addBlock(weak), INVALID);
  EXPECT_TRUE(node.node.logger.has(" for alternative chain, have not enough proof of work: "));

  // A side block dated beyond the future limit, refused before its proof of
  // work is looked at.
  cn::Block ahead = near.block(37).block;
  ahead.timestamp = mainKit().tip().block.timestamp + 600 + 7201;
  expectFlags(node.addBlock(ahead), INVALID);
  EXPECT_TRUE(node.node.logger.has("bigger than adjusted time + 2 hours"));

  // The same side block twice: the second time it is known.
  expectFlags(node.add(near.block(37)), KEPT_ASIDE);
  expectFlags(node.add(near.block(37)), KNOWN);
  EXPECT_TRUE(node.node.logger.has("block with id = <" + common::podToHex(near.block(37).id) + "> already exists"));

  EXPECT_TRUE(Inspector::snapshot(node.chain()) == before);
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 1u);
  EXPECT_EQ(node.observer.calls, 1);
  const std::vector<cn::BlockchainMessage> messages = node.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].kind, cn::BlockchainMessage::NEW_BLOCK);
  EXPECT_EQ(messages[1].kind, cn::BlockchainMessage::NEW_ALTERNATIVE_BLOCK);
}

TEST(AlternativeChain, SideBlocksAreCappedAndDroppedFarBelowTheTail) {
  const TestChain& near = loadFixture("testnet_branch_fork37.bin");
  Node node(39);
  node.chain().setAlternativeBlockLimits(2, 1 << 20, 100);
  expectFlags(node.add(near.block(37)), KEPT_ASIDE);
  expectFlags(node.add(near.block(38)), KEPT_ASIDE);
  // Full: refused without being called invalid (it would have made the
  // branch the heavier one).
  expectFlags(node.add(near.block(39)), NOT_KEPT);
  EXPECT_TRUE(node.node.logger.has("alternative blocks are held already"));
  EXPECT_FALSE(node.chain().hasBlock(near.block(39).id));
  EXPECT_EQ(node.chain().getTailId(), mainKit().block(38).id);

  // A new tail drops block 37, now more than two below it.
  node.chain().setAlternativeBlockLimits(10, 1 << 20, 2);
  expectFlags(node.add(mainKit().block(39)), ADDED);
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 1u);
  EXPECT_FALSE(node.chain().hasBlock(near.block(37).id));
  EXPECT_TRUE(node.orphanIds(37).empty());
  // What is left of the branch no longer reaches the main chain.
  expectFlags(node.add(near.block(39)), NOT_KEPT);
  EXPECT_TRUE(node.node.logger.has("alternative chain have wrong connection to main chain"));
}

// The undo of a refused switch fails in turn: the clock jumps back just as
// the switch is refused, so the old blocks, now ahead of it, cannot be
// pushed again; or reading it throws (as a failing store read or a failed
// allocation would). Either way the confirmed spend of the old block 30 is
// not lost, and the refused block and the rest of its branch leave the side
// blocks.
TEST(AlternativeChain, FailedUndoLosesNoConfirmedTransaction) {
  const TestChain& branch = loadFixture("testnet_branch_fork28_spend30.bin");
  const crypto::Hash spend = cn::getObjectHash(mainKit().block(30).transactions.at(0));
  for (const bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "the clock throws" : "the clock jumps back");
    Node node(38);
    feedBelowTheTip(node, branch);
    pinMainBlock(node, 35);  // refuses the branch's block 35
    chain_test::CapturingLogger& logger = node.node.logger;
    node.chain().setTimeSource([&logger, throws]() -> uint64_t {
      if (!logger.has("Failed to switch to alternative blockchain")) return mainKit().tip().block.timestamp + 600;
      if (throws) throw std::runtime_error("store read failed");
      return mainKit().block(0).block.timestamp - 7200;
    });

    if (throws) {
      EXPECT_THROW(node.addBlock(branch.block(40).block), std::runtime_error);
    } else {
      expectFlags(node.add(branch.block(40)), INVALID);
    }
    EXPECT_TRUE(logger.has("PANIC!!!"));
    EXPECT_EQ(node.chain().getCurrentBlockchainHeight(), 28u);  // the chain ends at the split
    EXPECT_FALSE(node.chain().haveTransaction(spend));
    EXPECT_TRUE(node.node.pool.holds(spend));
    EXPECT_TRUE(node.chain().hasBlock(branch.block(34).id));
    EXPECT_FALSE(node.chain().hasBlock(branch.block(35).id));
    EXPECT_FALSE(node.chain().hasBlock(branch.block(36).id));
  }
}

// A switch refused only because a ring member's time lock has not passed on
// this node's clock: the branch is not remembered as invalid, and once the
// lock has passed the node takes it.
TEST(AlternativeChain, RefusalByTheClockIsNotRememberedAgainstTheBranch) {
  const TestChain& branch = loadFixture("testnet_branch_fork37_timelock.bin");
  Node node(40);
  for (uint32_t height = 37; height <= 41; ++height) node.add(branch.block(height));
  ASSERT_TRUE(node.node.logger.has("Failed to switch to alternative blockchain"));
  ASSERT_EQ(node.chain().getTailId(), mainKit().tip().id);

  node.chain().setTimeSource([] { return mainKit().tip().block.timestamp + 600 + 7200; });
  for (uint32_t height = 38; height <= 41; ++height) node.add(branch.block(height));
  EXPECT_EQ(node.chain().getTailId(), branch.tip().id);
  EXPECT_TRUE(checkedState(node.chain()) == freshState(branch));
}

// A block extending the tail that is refused for its content (and met its
// proof of work) is refused at once when it comes again, and so is a block
// built on it; one refused only for lack of a transaction is not held
// against it.
TEST(AlternativeChain, TailBlockRefusedForItsContentIsRemembered) {
  {
    const TestChain& withTransfer = loadFixture("testnet_branch_fork37_tx38.bin");
    Node node(38, withTransfer);
    const ChainBlock& next = withTransfer.block(38);
    expectFlags(node.addBlock(next.block), INVALID);  // transfer not relayed
    expectFlags(node.add(next), ADDED);
  }

  const TestChain& bad = loadFixture("testnet_branch_fork37_bad39.bin");
  Node node(39, bad);
  expectFlags(node.add(bad.block(39)), INVALID);
  EXPECT_TRUE(node.node.logger.has("has invalid miner transaction"));
  node.node.logger.clear();
  expectFlags(node.add(bad.block(39)), INVALID);
  expectFlags(node.add(bad.block(40)), INVALID);
  EXPECT_EQ(node.node.logger.count("a block found invalid before"), 2u);
  EXPECT_FALSE(node.node.logger.has("has invalid miner transaction"));  // not checked again
}

// A full store gives way to a block with more work than some branch tip,
// never to one with less: cheap side blocks cannot lock out a heavier branch.
TEST(AlternativeChain, FullSideStoreDropsTheLightestTipForMoreWork) {
  const TestChain& low = loadFixture("testnet_branch_fork28.bin");
  const TestChain& high = loadFixture("testnet_branch_fork37.bin");
  Node node(38);
  node.chain().setAlternativeBlockLimits(2, 1 << 20, 100);
  expectFlags(node.add(low.block(28)), KEPT_ASIDE);
  expectFlags(node.add(low.block(29)), KEPT_ASIDE);

  expectFlags(node.add(high.block(37)), KEPT_ASIDE);  // more work than low 29, the lightest tip
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 2u);
  EXPECT_FALSE(node.chain().hasBlock(low.block(29).id));
  EXPECT_TRUE(node.chain().hasBlock(low.block(28).id));

  // Back again, low 29 has less work than the only tip it could replace.
  expectFlags(node.add(low.block(29)), NOT_KEPT);
  EXPECT_TRUE(node.chain().hasBlock(high.block(37).id));
  EXPECT_FALSE(node.chain().hasBlock(low.block(29).id));
}

// Side blocks whose miner transaction carries a merge-mining tag: tolerated
// at height 1 only.
TEST(AlternativeChain, MergeMiningTagIsRefusedInSideBlocksAboveHeightOne) {
  Node node(6);
  for (uint32_t height : {1u, 2u}) {
    SCOPED_TRACE(height);
    TestChain side = mainKit().fork(height);
    qova_test::BlockOptions unsolved;
    unsolved.searchNonce = false;
    ChainBlock tagged = side.buildBlock({}, unsolved);
    cn::BinaryArray& extra = tagged.block.miner_tx.extra;
    extra.push_back(cn::TX_EXTRA_MERGE_MINING_TAG);
    extra.push_back(33);  // the tag's body: depth 0 and a 32-byte root
    extra.push_back(0);
    extra.insert(extra.end(), 32, 0x5a);
    // A side block's difficulty formula is that of the main chain's next
    // height, so near the start it asks more than the main chain did. The
    // tag is looked at before the proof of work.
    if (height == 1) {
      ASSERT_TRUE(TestChain::solve(tagged.block, mainKit().currency().computeDifficultyV3({}, {})));
    }
    node.node.logger.clear();
    if (height == 1) {
      expectFlags(node.addBlock(tagged.block), KEPT_ASIDE);
    } else {
      expectFlags(node.addBlock(tagged.block), NOT_KEPT);
      EXPECT_TRUE(node.node.logger.has("Merge mining tag was found in extra of miner transaction"));
      EXPECT_FALSE(node.chain().hasBlock(cn::getBlockHash(tagged.block)));
    }
  }
  EXPECT_EQ(node.chain().getAlternativeBlocksCount(), 1u);
}

}  // namespace
