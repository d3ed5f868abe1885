// A node fed blocks through the chain's one entry for outside blocks, as the
// core feeds it: relayed transactions go to the pool first, an observer and a
// message queue are registered, and the clock stands just after the fixture
// branches' tips. Used by the tests of block intake and reorganisation.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "chain_fixtures.h"
#include "node_chain.h"
#include "platform/dispatcher.h"
#include "platform/interrupted_exception.h"
#include "test_chain.h"

namespace chain_test {

constexpr uint32_t INTAKE_CHECKPOINT = 27;  // blocks up to it skip the proof of work

inline const qova_test::TestChain& mainKit() { return loadFixture("testnet_chain40.bin"); }

class CountingObserver : public cn::IBlockchainStorageObserver {
 public:
  void blockchainUpdated() override { ++calls; }
  int calls = 0;
};

struct Outcome {
  bool result = false;
  cn::BlockVerificationContext context;
};

class IntakeNode {
 public:
  explicit IntakeNode(uint32_t blockCount, const qova_test::TestChain& kit = mainKit())
      : node(kit, blockCount, INTAKE_CHECKPOINT, "alternative"), queue(dispatcher) {
    chain().setTimeSource([] { return mainKit().tip().block.timestamp + 600; });
    chain().addObserver(&observer);
    chain().addMessageQueue(queue);
  }
  ~IntakeNode() {
    chain().removeMessageQueue(queue);
    chain().removeObserver(&observer);
  }

  cn::Blockchain& chain() { return node.chain; }

  // A peer relays a block's transactions before the block; those the chain
  // already holds are not relayed again.
  Outcome add(const qova_test::ChainBlock& block) {
    relay(block);
    return addBlock(block.block);
  }
  void relay(const qova_test::ChainBlock& block) {
    for (const cn::Transaction& transaction : block.transactions) {
      if (!chain().haveTransaction(cn::getObjectHash(transaction))) node.pool.put(transaction);
    }
  }
  // Blocks from..to of a branch that is not heavier yet: each is kept aside.
  void addAside(const qova_test::TestChain& branch, uint32_t from, uint32_t to);
  Outcome addBlock(const cn::Block& block) {
    Outcome outcome;
    outcome.result = chain().addNewBlock(block, outcome.context);
    return outcome;
  }

  // Every message sent so far; the queue takes no more afterwards.
  std::vector<cn::BlockchainMessage> messages() {
    std::vector<cn::BlockchainMessage> out;
    queue.stop();
    try {
      for (;;) {
        out.push_back(queue.front());
        queue.pop();
      }
    } catch (const platform_system::InterruptedException&) {
    }
    dispatcher.yield();
    return out;
  }

  std::vector<crypto::Hash> orphanIds(uint32_t height) {
    std::vector<crypto::Hash> ids;
    chain().getOrphanBlockIdsByHeight(height, ids);
    return ids;
  }

  NodeChain node;
  CountingObserver observer;
  platform_system::Dispatcher dispatcher;
  cn::Blockchain::BlockchainMessageQueue queue;
};

struct Flags {
  bool result, addedToMainChain, verificationFailed, markedAsOrphaned, alreadyExists, switched;
};

inline void expectFlags(const Outcome& outcome, const Flags& expected) {
  const cn::BlockVerificationContext& context = outcome.context;
  EXPECT_EQ(outcome.result, expected.result);
  EXPECT_EQ(context.addedToMainChain, expected.addedToMainChain);
  EXPECT_EQ(context.verificationFailed, expected.verificationFailed);
  EXPECT_EQ(context.markedAsOrphaned, expected.markedAsOrphaned);
  EXPECT_EQ(context.alreadyExists, expected.alreadyExists);
  EXPECT_EQ(context.switchedToAlternativeChain, expected.switched);
}

constexpr Flags KEPT_ASIDE{true, false, false, false, false, false};
constexpr Flags SWITCHED{true, true, false, false, false, true};
constexpr Flags ADDED{true, true, false, false, false, false};
constexpr Flags INVALID{false, false, true, false, false, false};
constexpr Flags KNOWN{false, false, false, false, true, false};
constexpr Flags NOT_KEPT{false, false, false, false, false, false};  // refused, but not called invalid

inline void IntakeNode::addAside(const qova_test::TestChain& branch, uint32_t from, uint32_t to) {
  for (uint32_t height = from; height <= to; ++height) {
    SCOPED_TRACE(height);
    expectFlags(add(branch.block(height)), KEPT_ASIDE);
  }
}

// What a node fed `kit` directly derives, to compare a switched node with.
inline cn::BlockchainInspector::State freshState(const qova_test::TestChain& kit) {
  NodeChain fresh(kit, kit.blockCount(), INTAKE_CHECKPOINT, "alternative-fresh");
  return cn::BlockchainInspector::snapshot(fresh.chain);
}

// The chain's state, which must also survive a rebuild from its block files.
inline cn::BlockchainInspector::State checkedState(cn::Blockchain& chain) {
  const cn::BlockchainInspector::State state = cn::BlockchainInspector::snapshot(chain);
  EXPECT_TRUE(chain.rebuildCache());
  EXPECT_TRUE(cn::BlockchainInspector::snapshot(chain) == state) << "state differs from a rebuild of the same block files";
  return state;
}

}  // namespace chain_test
