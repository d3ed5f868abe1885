// Three real node cores behind node servers on 127.0.0.1, linked in a line
// (B dials only A, C only B): a 200-block chain reaches C, a new block and a
// new transaction travel from A to C, a restarted node keeps its identity,
// and a 12-block branch that replaces the top 10 blocks of A's chain (the
// deepest a node takes from a peer) spreads to C.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_node.h"
#include "currency/format_utils.h"

using namespace cn;
using namespace p2p_test;

namespace {

constexpr uint32_t CHAIN_BLOCKS = 200;

class ThreeNodes : public ::testing::Test {
 protected:
  ThreeNodes() {
    clock.value = chainOf200Blocks().tip().block.timestamp + 60;
    for (auto* slot : {&a, &b, &c}) {
      *slot = std::make_unique<CoreNode>(dispatcher, log, qova_test::testCurrency(true), clock);
      (*slot)->node->limits.timedSyncInterval = 500ms;
    }
  }

  ~ThreeNodes() override {
    c.reset();
    b.reset();
    a.reset();
  }

  void startLine() {
    ASSERT_TRUE(a->start()) << log.all();
    b->node->config.setExclusiveNodes({loopback(a->node->port())});
    ASSERT_TRUE(b->start()) << log.all();
    c->node->config.setExclusiveNodes({loopback(b->node->port())});
    ASSERT_TRUE(c->start()) << log.all();
  }

  static crypto::Hash tailOf(CoreNode& node) {
    uint32_t height = 0;
    crypto::Hash id;
    node.core.getChainTail(height, id);
    return id;
  }

  bool allAt(const crypto::Hash& tip, std::chrono::milliseconds within) {
    return eventually(dispatcher, [&] { return tailOf(*a) == tip && tailOf(*b) == tip && tailOf(*c) == tip; },
                      within);
  }

  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  TestClock clock;
  std::unique_ptr<CoreNode> a;
  std::unique_ptr<CoreNode> b;
  std::unique_ptr<CoreNode> c;
};

}  // namespace

TEST_F(ThreeNodes, ChainBlockAndTransactionReachTheEndOfTheLine) {
  const qova_test::TestChain& kit = chainOf200Blocks();
  ASSERT_TRUE(importChain(dispatcher, a->core, kit, 1)) << log.all();
  startLine();

  ASSERT_TRUE(allAt(kit.tip().id, 60000ms)) << log.all();
  EXPECT_TRUE(eventually(dispatcher, [&] {
    return b->node->handler().isSynchronized() && c->node->handler().isSynchronized();
  }));
  EXPECT_EQ(CHAIN_BLOCKS + 1, c->core.getCurrentBlockchainHeight());

  // A block mined on A's template is relayed hop by hop.
  ASSERT_TRUE(mineOnTemplate(a->core, clock, kit.account().address)) << log.all();
  crypto::Hash mined = tailOf(*a);
  EXPECT_NE(kit.tip().id, mined);
  EXPECT_TRUE(allAt(mined, 5000ms)) << log.all();

  // So is a transaction A takes into its pool.
  qova_test::TestChain spender = kit;
  Transaction transfer = spender.makeTransfer({qova_test::TestAccount::fromSeed(9).address, 1000000});
  TxVerificationResult result;
  BinaryArray blob = toBinaryArray(transfer);
  ASSERT_TRUE(a->core.handleIncomingTransactionBlob(blob, result, false)) << log.all();
  ASSERT_TRUE(result.shouldRelay);
  NOTIFY_NEW_TRANSACTIONS::request relay;
  relay.txs = {std::string(blob.begin(), blob.end())};
  a->node->handler().relay_transactions(relay);
  crypto::Hash id = getObjectHash(transfer);
  EXPECT_TRUE(eventually(dispatcher, [&] {
    std::vector<Transaction> pool = c->core.getPoolTransactions();
    return std::any_of(pool.begin(), pool.end(), [&](const Transaction& t) { return getObjectHash(t) == id; });
  }, 5000ms)) << log.all();
}

TEST_F(ThreeNodes, RestartedNodeKeepsItsPeerIdAndLists) {
  const qova_test::TestChain& kit = chainOf200Blocks();
  ASSERT_TRUE(importChain(dispatcher, a->core, kit, 1));
  c->node->config.setAllowLocalIp(true);
  startLine();
  ASSERT_TRUE(allAt(kit.tip().id, 60000ms)) << log.all();

  uint64_t peerId = c->node->server().getPeerId();
  c->node->server().get_peerlist_store().append_with_peer_gray(PeerlistEntry{NetworkAddress{0x0300000A, 42000}, 5, 7});
  std::vector<PeerlistEntry> white, gray;
  c->node->server().get_peerlist_store().get_full_lists(gray, white);
  ASSERT_TRUE(c->node->stop());
  ASSERT_TRUE(c->node->server().deinit());

  std::string folder = c->folder;
  c->node = std::make_unique<TestNode>(dispatcher, log, c->core, folder);
  c->node->config.setAllowLocalIp(true);
  c->node->config.setExclusiveNodes({loopback(b->node->port())});
  c->node->onHandler = [&](CryptoNoteProtocolHandler& handler) { c->core.setCryptonoteProtocol(&handler); };
  ASSERT_TRUE(c->start());
  EXPECT_EQ(peerId, c->node->server().getPeerId());
  std::vector<PeerlistEntry> whiteAgain, grayAgain;
  c->node->server().get_peerlist_store().get_full_lists(grayAgain, whiteAgain);
  EXPECT_EQ(white, whiteAgain);
  EXPECT_EQ(gray, grayAgain);
  // And B knows it again under the same id.
  EXPECT_TRUE(eventually(dispatcher, [&] {
    bool found = false;
    b->node->server().for_each_connection([&](CryptoNoteConnectionContext&, uint64_t id) { found |= id == peerId; });
    return found;
  }));
}

TEST_F(ThreeNodes, TwelveBlockReorganisationSpreadsFromAToC) {
  const qova_test::TestChain& kit = chainOf200Blocks();
  for (CoreNode* node : {a.get(), b.get(), c.get()}) ASSERT_TRUE(importChain(dispatcher, node->core, kit, 1));
  startLine();
  ASSERT_TRUE(allAt(kit.tip().id, 10000ms));

  // A rival branch of 12 blocks over the top 10: a chain refuses side blocks
  // more than 10 below its top.
  const uint32_t forkHeight = kit.blockCount() - 10;
  qova_test::TestChain rival = kit.fork(forkHeight);
  qova_test::TestAccount other = qova_test::TestAccount::fromSeed(77);
  extendKit(rival, 12, false, &other.address);
  ASSERT_TRUE(importChain(dispatcher, a->core, rival, forkHeight)) << log.all();
  ASSERT_EQ(rival.tip().id, tailOf(*a));

  // A announces its new top; the others find the branch and switch.
  NOTIFY_NEW_BLOCK::request announce;
  BinaryArray blob = toBinaryArray(rival.tip().block);
  announce.b.block.assign(blob.begin(), blob.end());
  announce.current_blockchain_height = rival.blockCount();
  a->node->handler().relay_block(announce);
  EXPECT_TRUE(allAt(rival.tip().id, 30000ms)) << log.all();
  for (uint32_t height = forkHeight; height < rival.blockCount(); ++height) {
    EXPECT_EQ(rival.block(height).id, c->core.getBlockIdByHeight(height)) << height;
  }
}
