// The core over longer chains: block templates (median timestamp, reserved
// extra bytes, the coinbase padding loop), the wallet's block queries with
// their caps, and a 1000-block chain fed block by block with the pool
// confirming into it, before and after a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "blockchain/chain_limits.h"
#include "core_fixtures.h"

namespace {

using namespace core_test;

// Feeds blocks from a stored or freshly mined test chain into a NodeCore and compares the core's
// answers with values worked out from that chain. The clock is given at construction, and a
// checkpoint, where a test uses one, is set before init(); feeding comes after. feed(kit, from,
// to) stops short of its last argument, so feeding from 1 to blockCount() brings the node level
// with the kit, genesis being there already. The templates, the query limits and the pool are then
// checked through the node's public calls.
constexpr const char* CHAIN40 = "testnet_chain40.bin";

// The coinbase may split its reward over several outputs, so only their sum can be compared with
// the reward.
uint64_t minerOutputSum(const cn::Block& block) {
  uint64_t sum = 0;
  for (const auto& output : block.miner_tx.vout) sum += output.amount;
  return sum;
}

TEST(CoreTemplates, TimestampIsTheClockOrTheMedianOfTheLastThirtyBlocks) {
  const auto& kit = fixture(CHAIN40);
  const cn::AccountPublicAddress& address = kit.account().address;
  {
    // The clock stands five seconds after genesis, and the template must take it as it is,
    // whatever the fed blocks' timestamps are.
    NodeCore young(kit.block(0).block.timestamp + 5);
    ASSERT_TRUE(young.init());
    // Blocks 1 to 19 join genesis, which makes 20 blocks and puts the template at height 20, under
    // the 30 the median needs.
    young.feed(kit, 1, 20);
    cn::Block block;
    uint64_t difficulty = 0;
    uint32_t height = 0;
    ASSERT_TRUE(young.node->get_block_template(block, address, difficulty, height, {}));
    EXPECT_EQ(height, 20u);
    EXPECT_EQ(block.timestamp, young.clock.time);  // below 30 blocks no median applies
    EXPECT_TRUE(block.tx_hashes.empty());
    EXPECT_EQ(block.major_version, kit.majorVersionForHeight(20));
  }
  NodeCore node(kit.tip().block.timestamp + 600);
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, kit.blockCount());
  std::vector<uint64_t> last;
  // Collects the timestamps of the newest 30 blocks, tip included, the same window the template
  // has to use.
  for (uint32_t h = kit.blockCount() - 30; h < kit.blockCount(); ++h) last.push_back(kit.block(h).block.timestamp);
  const uint64_t median = cn::medianOf(last);

  cn::Block block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
  ASSERT_TRUE(node.node->get_block_template(block, address, difficulty, height, {}));
  EXPECT_EQ(block.timestamp, node.clock.time);
  // The first template was made with the clock 600 seconds past the tip and took the clock. Moving
  // the clock below the median shows the other branch: the median acts as a lower bound.
  node.clock.time = median - 1000;  // a clock behind the chain
  ASSERT_TRUE(node.node->get_block_template(block, address, difficulty, height, {}));
  EXPECT_EQ(block.timestamp, median);
  // The difficulty comes from the chain, so setting the clock back must not change it.
  EXPECT_EQ(difficulty, kit.nextDifficulty());
}

// Above the full-reward zone the reward shrinks with the size, and the
// coinbase is part of the size: every reserved extra size must come out with
// a coinbase that pays exactly the reward for the block's final size.
TEST(CoreTemplates, TheCoinbasePaysTheRewardForTheSizeItEndsWithAtEveryReserveSize) {
  const auto& kit = fixture(CHAIN40);
  const cn::Currency& currency = qova_test::testCurrency(true);
  NodeCore node(kit.tip().block.timestamp + 600);
  node.setCheckpoint(kit, kit.blockCount() - 1);  // input checks skipped: synthetic spends pass
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, 30);

  size_t poolSize = 0;
  uint64_t fees = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    // Input minus output is the fee: 1000000 - (990000 - i) = 10000 + i, so the three transactions
    // pay 10000, 10001 and 10002, together 30003.
    cn::Transaction big = makeTransaction({{1000000, 7000 + i}}, {990000 - i});
    // The extras of 35000, 36000 and 37000 bytes alone bring 108000 bytes into the pool, enough to
    // push the block into the range where its size costs reward.
    big.extra.assign(35000 + 1000 * i, 0);
    cn::TxVerificationResult result;
    ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(big), result, false)) << allLines(node.logger);
    ASSERT_TRUE(result.addedToPool);
    poolSize += cn::serializedSize(big);
    fees += 10000 + i;
  }
  // Without this the reward would not depend on the coinbase size, and the loop below would prove
  // nothing.
  ASSERT_GT(poolSize, currency.fullRewardZone());

  // The expression comes out as the full-reward zone itself, so a block above that size has its
  // reward cut.
  const uint64_t medianSize = 2 * currency.fullRewardZone() / 2;
  uint64_t generated = 0;
  // Block 29 is the parent of the template at height 30, so the coins generated up to it are the
  // base for the new reward.
  ASSERT_TRUE(node.node->getAlreadyGeneratedCoins(kit.block(29).id, generated));
  size_t padded = 0;
  // The range crosses the point where a length prefix grows from one byte to two: a reserve of 92
  // gives 33 + 2 + 92 = 127 bytes of extra, and 93 gives 128. Such a step changes the coinbase
  // size, and with it the reward the coinbase has to pay.
  for (size_t reserve = 0; reserve <= 200; ++reserve) {
    SCOPED_TRACE(reserve);
    cn::Block block;
    uint64_t difficulty = 0;
    uint32_t height = 0;
    const cn::BinaryArray reserved(reserve, 0);
    ASSERT_TRUE(node.node->get_block_template(block, kit.account().address, difficulty, height, reserved));
    ASSERT_EQ(block.tx_hashes.size(), 3u);
    // The final size is the three pool transactions plus the finished coinbase, padding included.
    // Computing the reward from it again checks that the template's own estimate settled on the
    // right size.
    const size_t cumulativeSize = poolSize + cn::serializedSize(block.miner_tx);
    uint64_t reward = 0;
    int64_t emission = 0;
    ASSERT_TRUE(node.node->getBlockReward(medianSize, cumulativeSize, generated, fees, height, reward, emission));
    ASSERT_EQ(minerOutputSum(block), reward);
    // Public key field (33 bytes) and the nonce field carrying the reserve;
    // what comes after them is padding.
    const size_t unpadded = 33 + (reserve == 0 ? 0 : 2 + reserve);
    ASSERT_GE(block.miner_tx.extra.size(), unpadded);
    // Counts the sizes that needed padding, so that the test fails if the padding path was not
    // reached at all.
    if (block.miner_tx.extra.size() > unpadded) ++padded;
  }
  EXPECT_GT(padded, 0u);
  // Once the padding lengthened the extra's own length prefix and one byte
  // had to come out again.
  EXPECT_TRUE(node.logger.has("Setting extra for block: "));

  // The chain agrees: a template goes in as it is.
  cn::Block block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
  ASSERT_TRUE(node.node->get_block_template(block, kit.account().address, difficulty, height, cn::BinaryArray(90, 0)));
  cn::BlockVerificationContext result;
  node.node->handleIncomingBlock(block, result, true, true);
  EXPECT_TRUE(result.addedToMainChain) << allLines(node.logger);
  // The three transactions moved from the pool into the block, and the protocol object below must
  // have been handed that block once, with all three attached.
  EXPECT_EQ(node.node->getPoolTransactionsCount(), 0u);
  EXPECT_EQ(node.protocol.blocks.size(), 1u);
  EXPECT_EQ(node.protocol.blocks[0].b.txs.size(), 3u);
}

// ---------------------------------------------------------------------------

// A long chain of cheap blocks (no proof of work, one fixed miner key), in
// the checkpoint zone of a node that takes it.
const qova_test::TestChain& fillerChain(uint32_t blocks) {
  // Kept between calls because mining thousands of blocks is slow. A request for more blocks than
  // it holds replaces the chain, so a reference from an earlier call must not be used after a
  // larger request.
  static std::unique_ptr<qova_test::TestChain> kit;
  if (!kit || kit->blockCount() < blocks) {
    kit = std::make_unique<qova_test::TestChain>(qova_test::testCurrency(true));
    qova_test::BlockOptions filler;
    filler.searchNonce = false;
    filler.fillerMinerTransaction = true;
    // Genesis already counts as one block: for 10200 blocks, 10199 are mined.
    kit->mineBlocks(blocks - 1, filler);
  }
  return *kit;
}

TEST(CoreQueries, QueryBlocksKeepsToTenThousandEntriesAnd128FullBlocks) {
  constexpr uint32_t BLOCKS = 10200;
  const auto& kit = fillerChain(BLOCKS);
  NodeCore node(kit.tip().block.timestamp + 600, "core-query");
  node.setCheckpoint(kit, BLOCKS - 1);
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, BLOCKS);
  cn::core& core = *node.node;
  const crypto::Hash genesis = kit.block(0).id;
  // The core allows for this much clock difference when it turns a timestamp into a height. Asking
  // for at(h) + limit therefore gives an offset of h.
  const uint64_t limit = qova_test::testCurrency(true).futureTimeLimit();

  // One query and its expected answer. The reply lists short entries from start up to offset
  // first, then full entries from offset on. Known ids run from newest to oldest and end with
  // genesis.
  struct Case {
    const char* name;
    std::vector<crypto::Hash> known;
    uint64_t timestamp;
    uint32_t start, offset;
    size_t shortEntries, fullEntries;
    size_t withContent;  // of the full entries
  };
  const auto at = [&](uint32_t h) { return kit.block(h).block.timestamp; };
  // Short and full entries share the room of 10000: an offset of 9950 leaves 50 full ones, and
  // 10100 leaves none. With offset 5000, the 60 blocks from 5000 to 5059 are still older than the
  // requested timestamp, so 128 - 60 = 68 carry content. In the last case no block is new enough,
  // which puts the offset at 0 and leaves all 128 full entries without content.
  const std::vector<Case> cases = {
      {"genesis only, from the start", {genesis}, 0, 0, 0, 0, 128, 128},
      {"20000 blocks behind: ids only", {genesis}, at(10100) + limit, 0, 10100, 10000, 0, 0},
      {"short ids, then the room left", {genesis}, at(9950) + limit, 0, 9950, 9950, 50, 0},
      {"full entries older than asked carry ids only", {genesis}, at(5000) + limit, 0, 5000, 5000, 128, 128 - 60},
      {"a later start from the first known id", {crypto::Hash{{0x77}}, kit.block(9000).id, genesis}, 0, 9000, 9000,
       0, 128, 128},
      {"a timestamp past every block", {genesis}, at(BLOCKS - 1) + limit + 1, 0, 0, 0, 128, 0},
  };
  for (const Case& c : cases) {
    // Starting from 1 shows that the call really writes the zeros some cases expect.
    uint32_t start = 1, current = 1, offset = 1;
    std::vector<cn::BlockFullEntry> entries;
    ASSERT_TRUE(core.queryBlocks(c.known, c.timestamp, start, current, offset, entries)) << c.name;
    EXPECT_EQ(current, BLOCKS) << c.name;
    EXPECT_EQ(start, c.start) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
    ASSERT_EQ(entries.size(), c.shortEntries + c.fullEntries) << c.name;
    size_t withContent = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      // Short entries count up from start; the full ones begin at offset, so the short count is
      // taken off their index. With 5000 short entries and offset 5000, entry 5127 is height 5000
      // - 5000 + 5127 = 5127.
      const uint32_t height = (i < c.shortEntries ? start : offset - c.shortEntries) + static_cast<uint32_t>(i);
      ASSERT_EQ(entries[i].block_id, kit.block(height).id) << c.name << " " << i;
      if (!entries[i].block.empty()) ++withContent;
    }
    EXPECT_EQ(withContent, c.withContent) << c.name;

    std::vector<cn::BlockShortEntry> lite;
    // The lite query must cut the list at the same place, so its length and last id are compared
    // with the full answer.
    ASSERT_TRUE(core.queryBlocksLite(c.known, c.timestamp, start, current, offset, lite)) << c.name;
    ASSERT_EQ(lite.size(), entries.size()) << c.name;
    EXPECT_EQ(lite.back().blockId, entries.back().block_id) << c.name;
  }

  uint32_t start = 0, current = 0, offset = 0;
  std::vector<cn::BlockFullEntry> entries;
  EXPECT_FALSE(core.queryBlocks({}, 0, start, current, offset, entries));
  EXPECT_TRUE(node.logger.has("knownBlockIds is empty"));
  // A list is refused when its last id is not genesis, even though block 5 is known. Neither
  // refusal may leave entries behind.
  EXPECT_FALSE(core.queryBlocks({kit.block(5).id}, 0, start, current, offset, entries));
  EXPECT_TRUE(node.logger.has("knownBlockIds doesn't end with genesis block hash: <"));
  EXPECT_TRUE(entries.empty());
}

// ---------------------------------------------------------------------------

TEST(CoreChain, AThousandBlocksFedWithThePoolConfirmingIntoThem) {
  constexpr uint32_t BLOCKS = 1000;
  const cn::Currency& currency = qova_test::testCurrency(true);
  qova_test::TestChain kit(currency);
  qova_test::BlockOptions cheap;
  cheap.searchNonce = false;
  cheap.minerOutputs = 1;
  kit.mineBlocks(20, cheap);
  const qova_test::Destination payee{qova_test::TestAccount::fromSeed(5).address, 1000};
  // Indexed by block height.
  std::vector<std::vector<cn::Transaction>> loose(BLOCKS);  // sent to the pool before their block
  while (kit.blockCount() < BLOCKS) {
    std::vector<cn::Transaction> transactions;
    const uint32_t height = kit.blockCount();
    // Every fourth height gets up to two transfers, but only the first goes to the pool
    // beforehand. The second reaches the node inside the block, so both known and new transactions
    // get confirmed.
    if (height % 4 == 0) {
      for (int i = 0; i < 2 && !kit.spendableOutputs().empty(); ++i) transactions.push_back(kit.makeTransfer(payee));
      if (!transactions.empty()) loose[height].push_back(transactions[0]);
    }
    kit.mineBlock(transactions, cheap);
  }
  std::vector<cn::Transaction> unconfirmed;
  // Made after the last block, so no block in the kit contains them and they must stay in the
  // pool.
  for (int i = 0; i < 3; ++i) unconfirmed.push_back(kit.makeTransfer(payee));

  NodeCore node(kit.tip().block.timestamp + 600, "core-1000");
  node.setCheckpoint(kit, BLOCKS - 1);
  ASSERT_TRUE(node.init());
  size_t confirmed = 0;
  for (uint32_t height = 1; height < BLOCKS; ++height) {
    for (const auto& tx : loose[height]) {
      cn::TxVerificationResult result;
      ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(tx), result, false)) << height;
      ASSERT_TRUE(result.addedToPool) << height;
    }
    const auto& entry = kit.block(height);
    std::vector<const cn::IBlock*> chain;
    // The chain holds a plain pointer to this object, so it is declared outside the branch and
    // outlives the addChain() call.
    cn::BlockWithTransactions withTransactions;
    // Even heights go in through feed() and odd ones through addChain(), so the two ways in have
    // to work on the same growing chain. Transfers sit at multiples of 4, which means they arrive
    // through feed().
    if (height % 2 == 0) {
      node.feed(kit, height, height + 1);
    } else {
      withTransactions.block = entry.block;
      withTransactions.transactions = entry.transactions;
      chain.push_back(&withTransactions);
      ASSERT_EQ(node.node->addChain(chain), 1u) << height;
    }
    confirmed += entry.transactions.size();
    // A transaction sent ahead must leave the pool with its own block, not some blocks later.
    ASSERT_EQ(node.node->getPoolTransactionsCount(), 0u) << height;
  }
  // Heights 24 to 996 offer 244 places for two transfers, 488 at most. The bound makes sure that
  // enough of them were really made.
  ASSERT_GT(confirmed, 300u);
  for (const auto& tx : unconfirmed) {
    cn::TxVerificationResult result;
    ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(tx), result, false));
    ASSERT_TRUE(result.addedToPool);
  }

  // Run on both sides of the restart, so the reloaded node is held to the same tip, pool and
  // transaction index.
  const auto expectConsistent = [&](const char* when) {
    EXPECT_EQ(node.node->getCurrentBlockchainHeight(), BLOCKS) << when;
    uint32_t tipHeight = 0;
    crypto::Hash tail{};
    node.node->getChainTail(tipHeight, tail);
    EXPECT_EQ(tail, kit.tip().id) << when;
    std::set<crypto::Hash> pooled;
    for (const auto& record : node.node->getPoolTransactionDetails()) {
      pooled.insert(record.id);
      crypto::Hash blockId{};
      uint32_t height = 0;
      // A pooled transaction must not also be found in a block.
      EXPECT_FALSE(node.node->getBlockContainingTransaction(record.id, blockId, height)) << when;
    }
    std::set<crypto::Hash> expected;
    for (const auto& tx : unconfirmed) expected.insert(cn::getObjectHash(tx));
    EXPECT_EQ(pooled, expected) << when;
    // The step of 97 samples heights 1, 98, 195, 292 and so on up to 971. Of these, 292 and 680
    // are multiples of 4 and can hold transfers, so a new step has to keep reaching such heights.
    for (uint32_t height = 1; height < BLOCKS; height += 97) {
      for (const auto& tx : kit.block(height).transactions) {
        crypto::Hash blockId{};
        uint32_t at = 0;
        EXPECT_TRUE(node.node->getBlockContainingTransaction(cn::getObjectHash(tx), blockId, at)) << when;
        EXPECT_EQ(at, height) << when;
      }
    }
  };
  expectConsistent("before the restart");
  // Taken before the restart, as the pool it describes is then loaded again.
  const auto details = node.node->getPoolTransactionDetails();
  ASSERT_TRUE(node.restart());
  expectConsistent("after the restart");
  const auto reloaded = node.node->getPoolTransactionDetails();
  // Has to stop the test on a mismatch, because the loop indexes both lists with one counter.
  ASSERT_EQ(reloaded.size(), details.size());
  for (size_t i = 0; i < details.size(); ++i) {
    EXPECT_EQ(reloaded[i].id, details[i].id);
    // A different receive time would mean the reload had stamped the transaction anew instead of
    // restoring it.
    EXPECT_EQ(reloaded[i].receiveTime, details[i].receiveTime);
    EXPECT_EQ(reloaded[i].fee, details[i].fee);
  }
}

}  // namespace
