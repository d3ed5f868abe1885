// What the chain answers the core: reads by height and by id, transactions
// with and without the pool, a peer's object request, chain summaries and
// where a peer's chain continues, random ring members (distinct, old enough,
// never locked) and global output indexes.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "node_chain.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "test_chain.h"

namespace {

namespace fs = boost::filesystem;
using chain_test::CapturingLogger;
using chain_test::FakePool;
using chain_test::NO_CHECKPOINT;
using chain_test::NodeChain;
using chain_test::freshFolder;
using qova_test::TestChain;
using RandomOutputs = cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;

// The seed goes into byte 0 and 0xA5 into byte 31, with zeros between, so different seeds give
// different ids and even seed 0 would not give the all-zero NULL_HASH. The tests use these ids for
// blocks and transactions the chain must not know, and as preset values that a failed call must
// leave alone.
crypto::Hash hashOf(uint8_t seed) {
  crypto::Hash id{};
  id.data[0] = seed;
  id.data[31] = 0xA5;
  return id;
}

// The response structures carry objects as std::string. Building the string from iterators keeps
// zero bytes, where a C-string constructor would stop at the first one.
std::string blob(const cn::BinaryArray& bytes) { return std::string(bytes.begin(), bytes.end()); }

// ---------------------------------------------------------------------------
// The 40-block fixture chain: reads by height and id, transactions, object
// requests and summaries. Nothing here changes the chain, so it is built once.

class FixtureChainQueries : public ::testing::Test {
 protected:
  // The kit is borrowed from the cache in loadFixture, while the node is owned here. The
  // checkpoint sits on the last block, height 39, so the whole chain is loaded inside the
  // checkpoint zone.
  static void SetUpTestSuite() {
    s_kit = &chain_test::loadFixture("testnet_chain40.bin");
    s_node = new NodeChain(*s_kit, s_kit->blockCount(), s_kit->blockCount() - 1);
  }
  // Only the node is deleted. The kit belongs to the static cache in loadFixture, and other tests
  // of the process still use it.
  static void TearDownTestSuite() {
    delete s_node;
    s_node = nullptr;
  }
  // A failed ASSERT in NodeChain::push leaves only that push, so a block that did not load would
  // give a shorter chain without stopping the suite. This check fails each test before its body
  // runs on such a chain.
  void SetUp() override { ASSERT_EQ(chain().getCurrentBlockchainHeight(), kit().blockCount()); }

  static const TestChain& kit() { return *s_kit; }
  static cn::Blockchain& chain() { return s_node->chain; }
  static CapturingLogger& logger() { return s_node->logger; }
  // The pool is shared by the suite like the chain, and no test here takes its transactions out
  // again. A new test should not assume that it starts empty.
  static FakePool& pool() { return s_node->pool; }
  static crypto::Hash idAt(uint32_t height) { return kit().block(height).id; }
  // The position counts the block's ordinary transactions from 0 and leaves out the miner
  // transaction. This differs from globalIndexes of the kit, where position 0 is the miner
  // transaction. A position out of range throws through at().
  static crypto::Hash transactionId(uint32_t height, size_t position) {
    return cn::getObjectHash(kit().block(height).transactions.at(position));
  }

  // Not owned; it points into the cache of loadFixture.
  static const TestChain* s_kit;
  static NodeChain* s_node;
};

const TestChain* FixtureChainQueries::s_kit = nullptr;
NodeChain* FixtureChainQueries::s_node = nullptr;

// Compares each per-height read with the value the kit recorded when the block was built, so the
// expected side does not come from the chain under test.
TEST_F(FixtureChainQueries, CountsAndReadsByHeightMatchTheMinedChain) {
  uint32_t tailHeight = 0;
  EXPECT_EQ(chain().getTailId(tailHeight), kit().tip().id);
  EXPECT_EQ(tailHeight, 39u);
  EXPECT_EQ(chain().coinsInCirculation(), kit().tip().alreadyGeneratedCoins);
  EXPECT_EQ(chain().getAlternativeBlocksCount(), 0u);

  // The 1 stands for the miner transaction, which the kit keeps inside the block and not in its
  // transactions list, but which the chain counts too.
  size_t transactions = 0;
  for (const auto& block : kit().blocks()) transactions += 1 + block.transactions.size();
  EXPECT_EQ(chain().getTotalTransactions(), transactions);

  for (uint32_t height = 0; height < kit().blockCount(); ++height) {
    const auto& expected = kit().block(height);
    SCOPED_TRACE(height);
    EXPECT_EQ(chain().getBlockIdByHeight(height), expected.id);
    EXPECT_EQ(chain().getBlockTimestamp(height), expected.block.timestamp);
    EXPECT_EQ(chain().alreadyGeneratedCoinsAt(height), expected.alreadyGeneratedCoins);
    // At height 0 the block's own cumulative difficulty, elsewhere the step.
    EXPECT_EQ(chain().difficultyAtHeight(height),
              height == 0 ? expected.cumulativeDifficulty
                          : expected.cumulativeDifficulty - kit().block(height - 1).cumulativeDifficulty);
    // Two methods give the same per-block difficulty, and callers of either must see the same
    // number.
    EXPECT_EQ(chain().difficultyAtHeight(height), chain().block_difficulty(height));
  }
  EXPECT_EQ(chain().difficultyAtHeight(0), 1u);
  // 40 is the first height past the tail, as the heights run from 0 to 39.
  EXPECT_THROW(chain().getBlockTimestamp(40), std::runtime_error);
}

// Puts the same ranges to two methods that report a bad start differently: getBlocksByHeight
// returns false, while getBlockIds can only return an empty list. A start inside the chain
// succeeds even with a count of 0, and a count that is too large is cut at the tail, so 38 with
// count 10 gives heights 38 and 39.
TEST_F(FixtureChainQueries, RangesStopAtTheTail) {
  struct Case {
    uint32_t start;
    uint32_t count;
    bool found;
    uint32_t expectedCount;
  };
  // The largest 32-bit count. Added to start 5 it would wrap to 4, an end before the start, so the
  // range has to be limited without that sum; the right answer is 40 - 5 = 35 blocks.
  const uint32_t all = std::numeric_limits<uint32_t>::max();
  const Case cases[] = {
      {0, 5, true, 5},       {38, 10, true, 2}, {39, 1, true, 1}, {40, 1, false, 0},
      {5, all, true, 35},  // start + count would wrap in 32 bits
      {0, 0, true, 0},       {all, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.count));
    std::vector<cn::Block> blocks;
    EXPECT_EQ(chain().getBlocksByHeight(c.start, c.count, blocks), c.found);
    const std::vector<crypto::Hash> ids = chain().getBlockIds(c.start, c.count);
    // These stop the test before the loop indexes into a vector that is too short.
    ASSERT_EQ(blocks.size(), c.expectedCount);
    ASSERT_EQ(ids.size(), c.expectedCount);
    for (uint32_t i = 0; i < c.expectedCount; ++i) {
      EXPECT_EQ(blocks[i], kit().block(c.start + i).block);
      EXPECT_EQ(ids[i], idAt(c.start + i));
    }
  }
}

// The range ends at the given height and reaches back, yet the sizes come out in ascending height
// order: from 39 with count 5 the first is 39 - 5 + 1 = 35. A count that reaches below the genesis
// block is cut, so from 2 with count 10 gives heights 0 to 2.
TEST_F(FixtureChainQueries, BackwardBlockSizes) {
  struct Case {
    uint32_t from;
    size_t count;
    bool ok;
    uint32_t firstHeight;
    size_t expectedCount;
  };
  const Case cases[] = {
      {2, 10, true, 0, 3}, {39, 1, true, 39, 1}, {39, 5, true, 35, 5}, {39, 0, true, 0, 0},
      {39, 100, true, 0, 40}, {40, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "/" + std::to_string(c.count));
    // The log is shared by the suite and is also checked for the absence of the message, so a line
    // left by an earlier case would fail the good ones.
    logger().clear();
    std::vector<size_t> sizes;
    EXPECT_EQ(chain().get_backward_blocks_sizes(c.from, sizes, c.count), c.ok);
    ASSERT_EQ(sizes.size(), c.expectedCount);
    for (size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(sizes[i], kit().block(c.firstHeight + static_cast<uint32_t>(i)).cumulativeSize);
    }
    // The message must appear exactly when the call fails. Both numbers in the text are 40 because
    // the one failing case asks for the height just past the tail of a 40-block chain.
    EXPECT_EQ(logger().has("Internal error: get_backward_blocks_sizes called with from_height=40, blockchain "
                           "height = 40"),
              !c.ok);
  }
}

// The search takes the future time limit off the given timestamp and then looks from the start
// height for the first block at or after the result. A timestamp of block 17 plus the limit
// therefore finds 17, and one second more moves on to 18.
TEST_F(FixtureChainQueries, FirstHeightAtOrAfterTimestamp) {
  const uint64_t limit = kit().currency().blockFutureTimeLimit();
  const auto timestampAt = [](uint32_t height) { return kit().block(height).block.timestamp; };
  struct Case {
    const char* what;
    uint64_t timestamp;
    uint32_t start;
    bool found;
    uint32_t height;
  };
  // In the wrapping case limit - 1 less limit is -1, which as an unsigned 64-bit value is the
  // largest possible time, so no block is late enough. The block time itself, without the limit
  // added, lies before the genesis block after the subtraction and gives height 0.
  const Case cases[] = {
      {"exactly a block's time plus the limit", timestampAt(17) + limit, 0, true, 17},
      {"one second later", timestampAt(17) + limit + 1, 0, true, 18},
      {"before the genesis block", timestampAt(0), 0, true, 0},
      {"the start height bounds the search", timestampAt(3) + limit, 20, true, 20},
      {"after the tail", timestampAt(39) + limit + 1, 0, false, 0},
      {"below the limit wraps and finds nothing", limit - 1, 0, false, 0},
      {"a start height past the tail", timestampAt(3) + limit, 40, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A preset value that is no height of this chain, to show that a search without a result
    // leaves the output argument untouched.
    uint32_t height = 12345;
    EXPECT_EQ(chain().firstHeightAtOrAfterTimestamp(c.timestamp, c.start, height), c.found);
    EXPECT_EQ(height, c.found ? c.height : 12345u);
  }
}

// Samples the genesis block, a middle block and the tail, since the two ends are where a lookup by
// id is most likely to be off by one. The second half asks the same methods for an id the chain
// does not hold.
TEST_F(FixtureChainQueries, ReadsByIdOfMainChainAndUnknownBlocks) {
  const crypto::Hash unknown = hashOf(1);
  for (uint32_t height : {0u, 14u, 39u}) {
    SCOPED_TRACE(height);
    const auto& expected = kit().block(height);
    cn::Block block;
    size_t size = 0;
    uint64_t coins = 0;
    uint32_t foundHeight = 0;
    EXPECT_TRUE(chain().hasBlock(expected.id));
    ASSERT_TRUE(chain().getBlockByHash(expected.id, block));
    EXPECT_EQ(block, expected.block);
    ASSERT_TRUE(chain().getBlockSize(expected.id, size));
    EXPECT_EQ(size, expected.cumulativeSize);
    ASSERT_TRUE(chain().getAlreadyGeneratedCoins(expected.id, coins));
    EXPECT_EQ(coins, expected.alreadyGeneratedCoins);
    ASSERT_TRUE(chain().getBlockHeight(expected.id, foundHeight));
    EXPECT_EQ(foundHeight, height);
  }

  logger().clear();
  cn::Block block;
  // Size and coins start at 7 so that the checks below can tell an untouched argument from one set
  // to 0. Side blocks differ here: for them the calls succeed and write 0.
  size_t size = 7;
  uint64_t coins = 7;
  EXPECT_FALSE(chain().hasBlock(unknown));
  EXPECT_FALSE(chain().getBlockByHash(unknown, block));
  EXPECT_FALSE(chain().getBlockSize(unknown, size));
  EXPECT_FALSE(chain().getAlreadyGeneratedCoins(unknown, coins));
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(coins, 7u);
  const std::string bracketed = "<" + common::podToHex(unknown) + ">";
  EXPECT_TRUE(logger().has("Can't find block with hash " + bracketed + " to get block size."));
  EXPECT_TRUE(logger().has("Can't find block with hash " + bracketed + " to get already generated coins."));

  // Blocks by id keep the request order; unknown ids are listed apart.
  std::vector<cn::Block> blocks;
  std::vector<crypto::Hash> missed;
  // The call returns true although two of the four ids are unknown, so a caller has to look at the
  // missed list and not at the result. That list keeps the request order too.
  EXPECT_TRUE(chain().getBlocksByIds({idAt(30), unknown, idAt(2), hashOf(2)}, blocks, missed));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], kit().block(30).block);
  EXPECT_EQ(blocks[1], kit().block(2).block);
  EXPECT_EQ(missed, (std::vector<crypto::Hash>{unknown, hashOf(2)}));
}

// Covers ordinary transactions and a miner transaction, since both can be looked up by id.
TEST_F(FixtureChainQueries, BlockContainingTransaction) {
  struct Case {
    crypto::Hash transaction;
    bool found;
    uint32_t height;
  };
  const Case cases[] = {
      {transactionId(14, 0), true, 14},
      {cn::getObjectHash(kit().block(16).block.miner_tx), true, 16},
      {transactionId(30, 0), true, 30},
      {idAt(14), false, 0},  // a block id is no transaction id
  };
  for (const Case& c : cases) {
    // Both output arguments start with recognisable values, which must survive a lookup that finds
    // nothing.
    crypto::Hash blockId = hashOf(9);
    uint32_t height = 777;
    EXPECT_EQ(chain().getBlockContainingTransaction(c.transaction, blockId, height), c.found);
    EXPECT_EQ(blockId, c.found ? idAt(c.height) : hashOf(9));
    EXPECT_EQ(height, c.found ? c.height : 777u);
  }
}

TEST_F(FixtureChainQueries, TransactionsFromTheChainAndThePool) {
  // A transaction the pool holds and the chain does not.
  TestChain extended = kit();
  // The transfer is built on a copy, as the kit is shared and const. No block with it is ever
  // pushed to the node, so the chain cannot know it and only the pool can supply it.
  const cn::Transaction poolOnly = extended.makeTransfer({extended.account().address, 1000000});
  const crypto::Hash poolId = cn::getObjectHash(poolOnly);
  pool().put(poolOnly);

  const crypto::Hash unknown = hashOf(3);
  const cn::Transaction& inChain = kit().block(16).transactions.at(0);
  const cn::Transaction& miner = kit().block(5).block.miner_tx;
  // The pool transaction is asked for first but is expected last among the found ones, which shows
  // that the chain is read before the pool. The missed ids keep their request order.
  const std::vector<crypto::Hash> ids{poolId, cn::getObjectHash(inChain), unknown, cn::getObjectHash(miner)};

  struct Case {
    bool checkPool;
    std::vector<cn::Transaction> found;
    std::vector<crypto::Hash> missed;
  };
  const Case cases[] = {
      {false, {inChain, miner}, {poolId, unknown}},
      {true, {inChain, miner, poolOnly}, {unknown}},  // pool transactions after the chain's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.checkPool);
    std::vector<cn::Transaction> found;
    std::vector<crypto::Hash> missed;
    chain().getTransactions(ids, found, missed, c.checkPool);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(missed, c.missed);

    // The same request with lists in place of vectors, as getTransactions accepts both kinds of
    // container and must answer alike.
    std::list<cn::Transaction> foundList;
    std::list<crypto::Hash> missedList;
    chain().getTransactions(ids, foundList, missedList, c.checkPool);
    EXPECT_EQ(std::vector<cn::Transaction>(foundList.begin(), foundList.end()), c.found);
    EXPECT_EQ(std::vector<crypto::Hash>(missedList.begin(), missedList.end()), c.missed);
  }

  // The chain-only form never asks the pool.
  std::list<cn::Transaction> found;
  std::vector<crypto::Hash> missed;
  // The pool holds poolId at this point, and still the id is reported as missed.
  chain().getChainTransactions(ids, found, missed);
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(missed, (std::vector<crypto::Hash>{poolId, unknown}));
  // Answering the requests above must not have taken the transaction out of the pool.
  EXPECT_TRUE(pool().holds(poolId));
}

TEST_F(FixtureChainQueries, ObjectRequestAnswersBlobsAndMissedIdsInOrder) {
  TestChain extended = kit();
  const cn::Transaction poolOnly = extended.makeTransfer({extended.account().address, 1000000});
  pool().put(poolOnly);

  const crypto::Hash unknownBlock = hashOf(4);
  const crypto::Hash unknownTransaction = hashOf(5);
  cn::NOTIFY_REQUEST_GET_OBJECTS::request request;
  // An unknown id stands between two known ones, and the heights are not in ascending order. The
  // answer must keep the order of the request and leave no gap for the missing block.
  request.blocks = {idAt(16), unknownBlock, idAt(3)};
  request.txs = {transactionId(30, 0), unknownTransaction, cn::getObjectHash(poolOnly),
                 cn::getObjectHash(kit().block(7).block.miner_tx)};

  cn::NOTIFY_RESPONSE_GET_OBJECTS::request response;
  // The result is true although three of the seven ids cannot be served. The missed ids come back
  // in one list, blocks first and transactions after them.
  EXPECT_TRUE(chain().handleGetObjects(request, response));

  EXPECT_EQ(response.current_blockchain_height, 40u);
  ASSERT_EQ(response.blocks.size(), 2u);
  // Position 0 of the answer is block 16 and position 1 is block 3. Each block comes with its
  // ordinary transactions as separate blobs, while the miner transaction travels inside the block
  // blob.
  for (size_t i = 0; i < 2; ++i) {
    const auto& expected = kit().block(i == 0 ? 16 : 3);
    EXPECT_EQ(response.blocks[i].block, blob(cn::toBinaryArray(expected.block)));
    ASSERT_EQ(response.blocks[i].txs.size(), expected.transactions.size());
    for (size_t k = 0; k < expected.transactions.size(); ++k) {
      EXPECT_EQ(response.blocks[i].txs[k], blob(cn::toBinaryArray(expected.transactions[k])));
    }
  }
  EXPECT_EQ(response.txs, (std::vector<std::string>{blob(cn::toBinaryArray(kit().block(30).transactions[0])),
                                                    blob(cn::toBinaryArray(kit().block(7).block.miner_tx))}));
  // Pool transactions are not served to peers through this request.
  EXPECT_EQ(response.missed_ids,
            (std::vector<crypto::Hash>{unknownBlock, unknownTransaction, cn::getObjectHash(poolOnly)}));

  // An empty request still tells the height.
  cn::NOTIFY_RESPONSE_GET_OBJECTS::request empty;
  // With nothing requested, the height is the only content of the answer.
  EXPECT_TRUE(chain().handleGetObjects({}, empty));
  EXPECT_EQ(empty.current_blockchain_height, 40u);
  EXPECT_TRUE(empty.blocks.empty() && empty.txs.empty() && empty.missed_ids.empty());
}

TEST_F(FixtureChainQueries, SummariesOfTheMainChain) {
  // Turns ids into heights so that a failure shows readable numbers. An id that is not on the main
  // chain becomes -1, which no expected list contains.
  const auto heights = [](const std::vector<crypto::Hash>& ids) {
    std::vector<int> out;
    for (const crypto::Hash& id : ids) {
      uint32_t height = 0;
      out.push_back(chain().getBlockHeight(id, height) ? static_cast<int>(height) : -1);
    }
    return out;
  };
  // The distance from the block count doubles: 40 - 1 = 39, 40 - 2 = 38, then 36, 32, 24 and 40 -
  // 32 = 8. The next step of 64 would pass the start, so the genesis id closes the list.
  EXPECT_EQ(heights(chain().buildChainSummary()), (std::vector<int>{39, 38, 36, 32, 24, 8, 0}));
  struct Case {
    crypto::Hash start;
    std::vector<int> heights;
  };
  // From a given block the count up to and including it takes the place of the chain's block
  // count. For height 10 that is 11, giving 11 - 1 = 10, 9, 7 and 11 - 8 = 3, and then the genesis
  // block. An unknown start leaves the genesis id alone.
  const Case cases[] = {
      {idAt(10), {10, 9, 7, 3, 0}},
      {idAt(31), {31, 30, 28, 24, 16, 0}},  // 31 - 31 = 0 is the genesis block, listed once
      {idAt(1), {1, 0}},
      {idAt(0), {0}},
      {hashOf(6), {0}},  // neither a main-chain nor an alternative block
  };
  for (const Case& c : cases) {
    EXPECT_EQ(heights(chain().buildChainSummaryFrom(c.start)), c.heights);
  }
}

TEST_F(FixtureChainQueries, ChainContinuationFromAPeersSummary) {
  // A peer on the branch that leaves this chain after block 27 sends the
  // summary of its own 41 blocks; the newest id both hold is at height 25.
  const TestChain& branch = chain_test::loadFixture("testnet_branch_fork28.bin");
  // These two checks make sure that the fixtures part exactly after block 27, which the expected
  // start heights below rely on.
  ASSERT_EQ(branch.block(27).id, idAt(27));
  ASSERT_NE(branch.block(28).id, idAt(28));
  std::vector<crypto::Hash> branchSummary;
  const uint32_t branchTop = branch.blockCount() - 1;
  // Builds the peer's summary by hand with the same doubling steps, because the node does not hold
  // the branch. With 41 blocks the heights are 40, 39, 37, 33, 25 and 9; the first four lie past
  // the fork, so 25 is the newest one both chains share.
  for (uint32_t step = 1; step <= branchTop + 1; step *= 2) branchSummary.push_back(branch.block(branchTop + 1 - step).id);
  // The doubling reaches height 0 by itself only when the block count is a power of two. For 41
  // blocks it stops at 9, and the genesis id is added here.
  if (branchSummary.back() != branch.block(0).id) branchSummary.push_back(branch.block(0).id);

  struct Case {
    const char* what;
    std::vector<crypto::Hash> summary;
    size_t maxCount;
    uint32_t start;
    uint32_t count;
  };
  // The answer starts with the shared block itself, so that the peer can attach the rest to it:
  // from height 20 with a limit of 10 come heights 20 to 29. Near the tail it is cut, as with 36,
  // which leaves 36 to 39. For the branch peer 40 - 25 = 15 ids remain.
  const Case cases[] = {
      {"newest shared id at height 20", {hashOf(7), idAt(20), idAt(19), idAt(0)}, 10, 20, 10},
      {"the branch peer", branchSummary, 100, 25, 15},
      {"only the genesis id", {idAt(0)}, 5, 0, 5},
      {"up to the tail", {idAt(36), idAt(0)}, 1000, 36, 4},
      {"the tail itself", {idAt(39), idAt(0)}, 10, 39, 1},
      {"no count", {idAt(30), idAt(0)}, 0, 30, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint32_t total = 0;
    uint32_t start = 999;
    const std::vector<crypto::Hash> ids = chain().findChainContinuation(c.summary, c.maxCount, total, start);
    // The total is the block count of the chain, whatever the summary holds or how many ids are
    // returned.
    EXPECT_EQ(total, 40u);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(chain().findChainContinuationStart(c.summary), c.start);
    EXPECT_EQ(ids, chain().getBlockIds(c.start, c.count));
    EXPECT_EQ(ids.size(), c.count);
  }

  // A summary of foreign ids only: nothing to offer.
  uint32_t total = 0;
  uint32_t start = 999;
  // Without a shared id the start is still written: it becomes 0 instead of keeping 999, so a
  // caller must look at the empty list to tell this from a chain shared only at the genesis block.
  EXPECT_TRUE(chain().findChainContinuation({hashOf(8)}, 10, total, start).empty());
  EXPECT_EQ(total, 40u);
  EXPECT_EQ(start, 0u);
}

TEST_F(FixtureChainQueries, GlobalOutputIndexesOfTransactions) {
  for (uint32_t height : {1u, 14u, 16u, 30u}) {
    const auto& block = kit().block(height);
    // Position 0 is the miner transaction and position n is entry n - 1 of the block's list, the
    // numbering globalIndexes uses. The loop therefore runs up to and including
    // transactions.size().
    for (size_t position = 0; position <= block.transactions.size(); ++position) {
      SCOPED_TRACE(std::to_string(height) + "/" + std::to_string(position));
      const cn::Transaction& transaction = position == 0 ? block.block.miner_tx : block.transactions[position - 1];
      std::vector<uint32_t> indexes;
      ASSERT_TRUE(chain().get_tx_outputs_gindexs(cn::getObjectHash(transaction), indexes));
      EXPECT_EQ(indexes, block.globalIndexes[position]);
      EXPECT_EQ(indexes.size(), transaction.vout.size());
    }
  }

  logger().clear();
  // The preset 42 shows that a failed lookup neither clears nor fills the caller's vector.
  std::vector<uint32_t> indexes{42};
  EXPECT_FALSE(chain().get_tx_outputs_gindexs(hashOf(10), indexes));
  EXPECT_EQ(indexes, std::vector<uint32_t>{42});
  EXPECT_TRUE(logger().has("warning: get_tx_outputs_gindexs failed to find transaction with id = <" +
                           common::podToHex(hashOf(10)) + ">"));

  const cn::Transaction& spend = kit().block(14).transactions.at(0);
  const cn::Transaction& miner = kit().block(2).block.miner_tx;
  std::list<crypto::Hash> missed;
  std::list<std::pair<cn::Transaction, std::vector<uint32_t>>> found;
  // An unknown id does not make the call fail; it goes to the missed list, and the found pairs
  // keep the request order.
  EXPECT_TRUE(chain().getTransactionsWithOutputGlobalIndexes(
      {cn::getObjectHash(spend), hashOf(11), cn::getObjectHash(miner)}, missed, found));
  EXPECT_EQ(missed, std::list<crypto::Hash>{hashOf(11)});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found.front().first, spend);
  // Index 1, as the spend is the first ordinary transaction of block 14 and index 0 belongs to the
  // miner transaction.
  EXPECT_EQ(found.front().second, kit().block(14).globalIndexes[1]);
  EXPECT_EQ(found.back().first, miner);
  EXPECT_EQ(found.back().second, kit().block(2).globalIndexes[0]);
}

TEST_F(FixtureChainQueries, MultisignatureOutputsByGlobalIndex) {
  // Without such outputs in the fixture the loop below would pass without checking anything.
  ASSERT_FALSE(kit().multisignatureOutputs().empty());
  bool sawUsed = false;
  for (const auto& amount : kit().multisignatureOutputs()) {
    const auto& records = amount.second;
    for (uint32_t index = 0; index < records.size(); ++index) {
      cn::MultisignatureOutput output;
      ASSERT_TRUE(chain().getMultisignatureOutput(amount.first, index, output));
      EXPECT_EQ(output, records[index].output);  // spent ones too: the flag is not consulted
      sawUsed = sawUsed || records[index].used;
    }
    cn::MultisignatureOutput output;
    // The indexes of an amount run from 0 to size - 1, so the size itself is the first one that
    // must be refused.
    EXPECT_FALSE(chain().getMultisignatureOutput(amount.first, static_cast<uint32_t>(records.size()), output));
  }
  // Makes sure that the fixture has at least one spent output; otherwise the loop would not have
  // shown that spent outputs are returned as well.
  EXPECT_TRUE(sawUsed);
  cn::MultisignatureOutput output;
  EXPECT_FALSE(chain().getMultisignatureOutput(123456789, 0, output));
  // A key-output amount has no multisignature list.
  for (const auto& amount : kit().keyOutputs()) {
    // One amount that exists only for key outputs is enough, hence the break. The two kinds of
    // output are indexed apart even when they share an amount.
    if (kit().multisignatureOutputs().count(amount.first) == 0) {
      EXPECT_FALSE(chain().getMultisignatureOutput(amount.first, 0, output));
      break;
    }
  }
}

TEST_F(FixtureChainQueries, RingMembersOfAKeyInput) {
  // The ring-3 spend of block 14: each member as (transaction id, output position).
  const cn::Transaction& spend = kit().block(14).transactions.at(0);
  // The input is a variant, and get_if gives a null pointer when it holds another kind of input,
  // which the next check reports.
  const auto* input = std::get_if<cn::KeyInput>(&spend.vin.at(0));
  ASSERT_NE(input, nullptr);
  ASSERT_EQ(input->key_offsets.size(), 3u);
  std::list<std::pair<crypto::Hash, size_t>> members;
  ASSERT_TRUE(chain().collectOutputKeysByIndexes(*input, members));
  std::list<std::pair<crypto::Hash, size_t>> expected;
  // key_offsets stores each index after the first as the distance from the one before, so offsets
  // 4, 3, 2 mean outputs 4, 7 and 9. They have to be summed before they can be looked up in the
  // kit's records.
  for (uint32_t index : cn::absoluteOutputIndexes(input->key_offsets)) {
    const auto& location = kit().keyOutputs().at(input->amount).at(index).location;
    expected.emplace_back(location.transactionHash, location.outputIndex);
  }
  EXPECT_EQ(members, expected);

  cn::KeyInput beyond = *input;
  // Adding the full number of outputs to the last offset pushes only the last member past the end,
  // as no later offset builds on it. The first two members stay valid, so one bad member must be
  // enough to fail the call.
  beyond.key_offsets.back() += static_cast<uint32_t>(kit().keyOutputs().at(input->amount).size());
  members.clear();
  EXPECT_FALSE(chain().collectOutputKeysByIndexes(beyond, members));
}

TEST_F(FixtureChainQueries, RandomOutputsOfEveryAmountOfTheChain) {
  // Miner outputs of the last 10 blocks are too young and locked; everything
  // older is offered, each output once, across all its blocks.
  const uint32_t blockCount = kit().blockCount();
  // The unlock window serves as the minimum age: with a window of 10 and 40 blocks, an output of
  // height 30 passes, as 30 + 10 <= 40, and one of height 31 does not.
  const uint64_t window = kit().currency().minedMoneyUnlockWindow();
  RandomOutputs::request request;
  std::vector<std::set<uint64_t>> expected;
  for (const auto& amount : kit().keyOutputs()) {
    std::set<uint64_t> usable;
    for (uint64_t index = 0; index < amount.second.size(); ++index) {
      const auto& location = amount.second[index].location;
      // Both conditions must hold. The unlock time is compared as a height here, and an output
      // with a time in seconds would be far above the block count and so left out.
      if (location.height + window <= blockCount && location.unlockTime <= blockCount) usable.insert(index);
    }
    // Amount and usable set are added in the same pass, so position i means the same amount in the
    // request, in expected and in the response.
    request.amounts.push_back(amount.first);
    expected.push_back(usable);
  }
  ASSERT_GT(request.amounts.size(), 10u);

  for (const uint64_t count : {uint64_t(1000), uint64_t(3)}) {
    SCOPED_TRACE(count);
    request.outs_count = count;
    RandomOutputs::response response;
    ASSERT_TRUE(chain().getRandomOutputs(request, response));
    ASSERT_EQ(response.outs.size(), request.amounts.size());
    for (size_t i = 0; i < response.outs.size(); ++i) {
      const auto& entry = response.outs[i];
      EXPECT_EQ(entry.amount, request.amounts[i]);
      std::set<uint64_t> drawn;
      for (const auto& output : entry.outs) {
        // insert reports false in second when the index is already in the set, which is how a
        // repeated draw is caught.
        EXPECT_TRUE(drawn.insert(output.global_index).second) << "drawn twice: " << output.global_index;
        EXPECT_EQ(expected[i].count(output.global_index), 1u) << entry.amount << "/" << output.global_index;
        EXPECT_EQ(output.public_key, kit().keyOutputs().at(entry.amount).at(output.global_index).key);
      }
      // A request for more than there is gives all usable outputs and is no error, hence the
      // smaller of the two numbers.
      EXPECT_EQ(drawn.size(), std::min<size_t>(count, expected[i].size())) << entry.amount;
    }
  }
}

// The chain is built without init() and so holds no block at all, not even the genesis block.
TEST(ChainQueries, EmptyChainTail) {
  CapturingLogger logger;
  FakePool pool;
  cn::Blockchain chain(qova_test::testCurrency(true), pool, logger, false);
  uint32_t height = 0;
  EXPECT_EQ(chain.getTailId(), cn::NULL_HASH);
  EXPECT_EQ(chain.getTailId(height), cn::NULL_HASH);
  // An empty chain has no tail height; the value is what 0 - 1 gives in 32 bits. Code that adds 1
  // to it gets back to 0, but code that uses it as a height would be far out of range.
  EXPECT_EQ(height, 0xFFFFFFFFu);
  EXPECT_EQ(chain.coinsInCirculation(), 0u);
  EXPECT_TRUE(chain.buildChainSummary().empty());
  std::vector<cn::Block> blocks;
  EXPECT_FALSE(chain.getBlocksByHeight(0, 1, blocks));
  RandomOutputs::request request;
  request.amounts = {1000};
  request.outs_count = 3;
  RandomOutputs::response response;
  // An amount the chain has never seen still succeeds and gets its own entry without outputs.
  EXPECT_TRUE(chain.getRandomOutputs(request, response));
  ASSERT_EQ(response.outs.size(), 1u);
  EXPECT_TRUE(response.outs[0].outs.empty());
}

// ---------------------------------------------------------------------------
// Random outputs over a chain built for them: one amount with outputs that
// are usable, locked by height, locked by time and too young.

constexpr uint64_t RING_AMOUNT = 12345;
// Paid only in block 23, so an amount that exists but has no output old enough to be drawn.
constexpr uint64_t YOUNG_AMOUNT = 54321;
constexpr uint64_t TIME_LOCK = 2000000000;  // 2033, ahead of the test clock

class RandomOutputsTest : public ::testing::Test {
 protected:
  // count outputs of amount to the kit itself, from its largest outputs.
  static cn::Transaction payToSelf(TestChain& kit, uint64_t amount, size_t count, uint64_t unlockTime) {
    qova_test::TransferOptions options;
    // count equal destinations make count separate outputs of one amount, which take consecutive
    // global indexes in that amount's list.
    options.destinations.assign(count, {kit.account().address, amount});
    options.unlockTime = unlockTime;
    const uint64_t need = amount * count + kit.currency().minimumFee();
    std::vector<qova_test::OwnedOutput> candidates = kit.spendableOutputs();
    std::vector<qova_test::OwnedOutput> inputs;
    uint64_t sum = 0;
    // Takes outputs from the back of the list until they cover the payment and the fee. For 20
    // outputs of 12345 that is 246900 plus the minimum fee. The loop also ends when no candidate
    // is left.
    while (sum < need && !candidates.empty()) {
      inputs.push_back(candidates.back());
      sum += candidates.back().amount;
      candidates.pop_back();
    }
    return kit.makeTransaction(inputs, {}, options);
  }

  static void SetUpTestSuite() {
    qova_test::BlockOptions unmined;
    // Saves the proof-of-work search. Such blocks pass only in the checkpoint zone, which is why
    // the node below gets its checkpoint on the last block.
    unmined.searchNonce = false;
    s_kit = new TestChain(qova_test::testCurrency(true));
    TestChain& kit = *s_kit;
    // Heights 1 to 11, mined first so that the earliest miner outputs can be spent at height 12.
    kit.mineBlocks(11, unmined);

    std::vector<cn::Transaction> transactions;
    // The order of these three payments fixes the global indexes of RING_AMOUNT that the tests
    // use: 0 to 19 are free, 20 to 23 wait for height 5000 and 24 to 26 for TIME_LOCK. A payment
    // added between them would shift all later indexes.
    transactions.push_back(payToSelf(kit, RING_AMOUNT, 20, 0));
    transactions.push_back(payToSelf(kit, RING_AMOUNT, 4, 5000));
    transactions.push_back(payToSelf(kit, RING_AMOUNT, 3, TIME_LOCK));
    kit.mineBlock(transactions, unmined);  // height 12
    // These ten blocks give block 12 the age it needs. Fewer of them would leave every output of
    // RING_AMOUNT too young to draw.
    kit.mineBlocks(10, unmined);           // heights 13 to 22

    std::vector<cn::Transaction> young;
    // These take indexes 27 to 29. They carry no lock, so age alone keeps them out of the draws.
    young.push_back(payToSelf(kit, RING_AMOUNT, 3, 0));
    young.push_back(payToSelf(kit, YOUNG_AMOUNT, 2, 0));
    kit.mineBlock(young, unmined);  // height 23

    s_node = new NodeChain(kit, kit.blockCount(), kit.blockCount() - 1);
  }
  // Here both objects are owned, unlike in FixtureChainQueries. The node goes first because its
  // chain was built on the kit's currency.
  static void TearDownTestSuite() {
    delete s_node;
    delete s_kit;
    s_node = nullptr;
    s_kit = nullptr;
  }
  void SetUp() override {
    ASSERT_EQ(chain().getCurrentBlockchainHeight(), 24u);
    // Gives the real clock back, as a test may have left a fixed one on the shared chain. Without
    // it the lock checks would depend on the order of the tests.
    chain().setTimeSource(nullptr);
    logger().clear();
  }

  static cn::Blockchain& chain() { return s_node->chain; }
  static CapturingLogger& logger() { return s_node->logger; }

  // Uses EXPECT and not ASSERT because the function returns a value, and the fatal form compiles
  // only in functions that return void.
  static RandomOutputs::response draw(const std::vector<uint64_t>& amounts, uint64_t count) {
    RandomOutputs::request request;
    request.amounts = amounts;
    request.outs_count = count;
    RandomOutputs::response response;
    EXPECT_TRUE(chain().getRandomOutputs(request, response));
    return response;
  }
  // A set drops duplicates, so a size below the number of outputs means that an index was drawn
  // more than once.
  static std::set<uint64_t> indexesOf(const cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount& entry) {
    std::set<uint64_t> out;
    for (const auto& output : entry.outs) out.insert(output.global_index);
    EXPECT_EQ(out.size(), entry.outs.size()) << "a global index was drawn twice";
    return out;
  }
  // The end is not included: range(0, 20) holds 0 to 19.
  static std::set<uint64_t> range(uint64_t begin, uint64_t end) {
    std::set<uint64_t> out;
    for (uint64_t i = begin; i < end; ++i) out.insert(i);
    return out;
  }

  static TestChain* s_kit;
  static NodeChain* s_node;
};

TestChain* RandomOutputsTest::s_kit = nullptr;
NodeChain* RandomOutputsTest::s_node = nullptr;

// Checks the indexes that the other tests take for granted. If the kit ever lays out the outputs
// differently, this test names the cause, while the others would only report wrong draws.
TEST_F(RandomOutputsTest, TheFixtureHasTheLayoutTheTestsAssume) {
  const auto& records = s_kit->keyOutputs().at(RING_AMOUNT);
  ASSERT_EQ(records.size(), 30u);
  for (size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].location.height, i < 27 ? 12u : 23u);
    EXPECT_EQ(records[i].location.unlockTime, i < 20 ? 0u : (i < 24 ? 5000u : (i < 27 ? TIME_LOCK : 0u)));
  }
  EXPECT_EQ(s_kit->keyOutputs().at(YOUNG_AMOUNT).size(), 2u);
}

TEST_F(RandomOutputsTest, OnlyOldEnoughUnlockedOutputsEachAtMostOnce) {
  struct Case {
    const char* what;
    uint64_t clock;  // 0: the real clock
    uint64_t count;
    // The set is an upper bound for the drawn indexes, and expectedCount gives their exact number.
    // Past the time lock the 27 old-enough outputs less the 4 that wait for height 5000 leave 23.
    std::set<uint64_t> allowed;
    size_t expectedCount;
  };
  // The slack is added to the clock: at TIME_LOCK - 120 the sum just reaches the lock and its 3
  // outputs join the 20 free ones, while at TIME_LOCK - 121 it falls one second short and 20
  // remain.
  const Case cases[] = {
      // Ages: block 12 is old enough in a 24-block chain, block 23 is not.
      // Outputs 20-23 wait for height 5000 and 24-26 for the time lock.
      {"more than there are", 0, 1000, range(0, 20), 20},
      {"exactly the unlocked ones", 0, 20, range(0, 20), 20},
      {"a few", 0, 5, range(0, 20), 5},
      {"one", 0, 1, range(0, 20), 1},
      {"past the time lock", TIME_LOCK, 1000, range(0, 27), 23},
      {"the time lock with its 120-second slack", TIME_LOCK - 120, 1000, range(0, 27), 23},
      {"one second short of it", TIME_LOCK - 121, 1000, range(0, 20), 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.clock == 0) {
      chain().setTimeSource(nullptr);
    } else {
      const uint64_t clock = c.clock;
      // The clock is captured by value because the function stays installed on the chain after
      // this block, and its local variable, has ended.
      chain().setTimeSource([clock] { return clock; });
    }
    const RandomOutputs::response response = draw({RING_AMOUNT}, c.count);
    ASSERT_EQ(response.outs.size(), 1u);
    EXPECT_EQ(response.outs[0].amount, RING_AMOUNT);
    const std::set<uint64_t> drawn = indexesOf(response.outs[0]);
    EXPECT_EQ(drawn.size(), c.expectedCount);
    // std::includes needs both ranges sorted, which iterating over a std::set provides.
    EXPECT_TRUE(std::includes(c.allowed.begin(), c.allowed.end(), drawn.begin(), drawn.end()));
    for (const auto& output : response.outs[0].outs) {
      EXPECT_EQ(output.public_key, s_kit->keyOutputs().at(RING_AMOUNT).at(output.global_index).key);
    }
  }
}

TEST_F(RandomOutputsTest, OneEntryPerRequestedAmountInOrder) {
  const uint64_t missing = 999;
  // RING_AMOUNT is asked for twice and must get two entries of its own, as equal amounts are not
  // merged. An amount without outputs keeps its place too, so a caller can match entries to
  // amounts by position.
  const RandomOutputs::response response = draw({YOUNG_AMOUNT, missing, RING_AMOUNT, RING_AMOUNT}, 3);
  ASSERT_EQ(response.outs.size(), 4u);
  const uint64_t amounts[] = {YOUNG_AMOUNT, missing, RING_AMOUNT, RING_AMOUNT};
  const size_t counts[] = {0, 0, 3, 3};  // all too young; none at all; the usable ones
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(response.outs[i].amount, amounts[i]);
    EXPECT_EQ(response.outs[i].outs.size(), counts[i]);
  }
  // Matches only the text for amount 999, which was requested once. The count is reliable because
  // SetUp empties the shared log before each test.
  EXPECT_EQ(logger().count("COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS: not outs for amount 999, wallet should use "
                           "some real outs"),
            1u);

  // A count of 0 gives empty entries.
  const RandomOutputs::response none = draw({RING_AMOUNT}, 0);
  ASSERT_EQ(none.outs.size(), 1u);
  EXPECT_TRUE(none.outs[0].outs.empty());
  // No amounts asked for means no entries at all, whereas a count of 0 keeps the entry and leaves
  // it empty.
  EXPECT_TRUE(draw({}, 10).outs.empty());
}

TEST_F(RandomOutputsTest, EveryUsableOutputIsEquallyLikely) {
  // 20 usable outputs, one drawn per call: each should come up about 1/20 of
  // the time. The bounds are some 6 standard deviations wide.
  std::map<uint64_t, int> seen;
  // The mean is 4000 / 20 = 200 hits for each output and the standard deviation is the square root
  // of 4000 * 0.05 * 0.95, about 13.8. The limits 110 and 300 are thus so far out that a fair draw
  // practically never fails. Fewer calls would need new limits.
  const int calls = 4000;
  for (int i = 0; i < calls; ++i) {
    const RandomOutputs::response response = draw({RING_AMOUNT}, 1);
    ASSERT_EQ(response.outs.at(0).outs.size(), 1u);
    ++seen[response.outs[0].outs[0].global_index];
  }
  EXPECT_EQ(seen.size(), 20u);
  for (const auto& entry : seen) {
    EXPECT_GT(entry.second, 110) << entry.first;
    EXPECT_LT(entry.second, 300) << entry.first;
  }
  // The full draw is a permutation: the first position is not biased either.
  std::map<uint64_t, int> first;
  // Counts which output comes first when all 20 are drawn. Each is expected about 100 times in
  // 2000 draws, so one that never leads would point to a fixed order. Only its appearance is
  // checked, not how often it leads.
  for (int i = 0; i < 2000; ++i) ++first[draw({RING_AMOUNT}, 20).outs.at(0).outs.at(0).global_index];
  EXPECT_EQ(first.size(), 20u);
}

TEST_F(RandomOutputsTest, ARequestTooLargeIsRefused) {
  // Each entry draws all 27 old-enough outputs (the 7 locked ones use up
  // draws too), so 3704 entries would take more than 100000 draws.
  RandomOutputs::request request;
  // 3704 * 27 = 100008 draws, just above the limit. The count of 1000 does not matter by itself,
  // because an entry cannot draw more outputs than are old enough.
  request.amounts.assign(3704, RING_AMOUNT);
  request.outs_count = 1000;
  RandomOutputs::response response;
  EXPECT_FALSE(chain().getRandomOutputs(request, response));
  EXPECT_TRUE(logger().has("the request takes more than 100000 draws"));

  // One entry less makes 3703 * 27 = 99981 draws, which stays within the limit, so the two
  // requests enclose it as closely as whole entries allow.
  request.amounts.assign(3703, RING_AMOUNT);
  RandomOutputs::response accepted;
  EXPECT_TRUE(chain().getRandomOutputs(request, accepted));
  ASSERT_EQ(accepted.outs.size(), 3703u);
  // 27 draws were spent on the entry, but the 7 locked outputs are not handed out.
  EXPECT_EQ(accepted.outs.back().outs.size(), 20u);
}

// ---------------------------------------------------------------------------
// Alternative blocks: the first blocks of the branch that leaves the fixture
// chain after block 27. Seven of them weigh less than the ten main-chain
// blocks they compete with, so they stay aside.

TEST(AlternativeBlockQueries, ReadsAndSummariesReachSideBlocks) {
  const TestChain& kit = chain_test::loadFixture("testnet_chain40.bin");
  const TestChain& branch = chain_test::loadFixture("testnet_branch_fork28.bin");
  // Holds heights 0 to 37, with the checkpoint on block 27, the last one both chains share. The
  // side blocks from height 28 on thus lie above the checkpoint zone.
  NodeChain node(kit, 38, 27);  // side blocks within reach of the tail
  cn::Blockchain& chain = node.chain;
  for (uint32_t height = 28; height <= 34; ++height) {
    cn::BlockVerificationContext context;
    ASSERT_TRUE(chain.addNewBlock(branch.block(height).block, context)) << node.lastLines();
    // A side block must be accepted without becoming part of the main chain. If one of them caused
    // a switch of chains, the reads below would no longer be about side blocks.
    ASSERT_FALSE(context.addedToMainChain);
    ASSERT_FALSE(context.verificationFailed);
  }
  ASSERT_EQ(chain.getTailId(), kit.block(37).id);
  EXPECT_EQ(chain.getAlternativeBlocksCount(), 7u);

  // A block from the middle of the branch, with side blocks both below and above it.
  const crypto::Hash side = branch.block(30).id;
  cn::Block block;
  size_t size = 99;
  uint64_t coins = 99;
  uint32_t height = 99;
  EXPECT_TRUE(chain.hasBlock(side));
  ASSERT_TRUE(chain.getBlockByHash(side, block));
  EXPECT_EQ(block, branch.block(30).block);
  // The call reports success and overwrites the preset 99 with 0, so a size of 0 cannot be taken
  // as a sign that the block is unknown.
  EXPECT_TRUE(chain.getBlockSize(side, size));
  EXPECT_EQ(size, 0u);  // side blocks keep no size and no coin total
  EXPECT_TRUE(chain.getAlreadyGeneratedCoins(side, coins));
  EXPECT_EQ(coins, 0u);
  EXPECT_FALSE(chain.getBlockHeight(side, height));  // main chain only
  std::vector<cn::Block> blocks;
  std::vector<crypto::Hash> missed;
  // getBlocksByIds searches the main chain only and lists the id as missed, although
  // getBlockByHash has just found the same block. handleGetObjects behaves in the same way, so
  // side blocks are not sent to peers that ask for them.
  EXPECT_TRUE(chain.getBlocksByIds({side}, blocks, missed));
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(missed, std::vector<crypto::Hash>{side});
  cn::NOTIFY_REQUEST_GET_OBJECTS::request request;
  request.blocks = {side};
  cn::NOTIFY_RESPONSE_GET_OBJECTS::request response;
  EXPECT_TRUE(chain.handleGetObjects(request, response));
  EXPECT_TRUE(response.blocks.empty());
  EXPECT_EQ(response.missed_ids, std::vector<crypto::Hash>{side});

  // The branch part takes positions 0, 1, 3, 7, ... of the branch, newest
  // first; the main part doubles afresh from block 27.
  const std::vector<crypto::Hash> fromMain27{kit.block(27).id, kit.block(26).id, kit.block(24).id,
                                             kit.block(20).id, kit.block(12).id, kit.block(0).id};
  struct Case {
    uint32_t start;
    std::vector<uint32_t> branchHeights;
  };
  // Starting at 34, the distances 0, 1 and 3 give 34, 33 and 31; the next distance, 7, would be
  // height 27, which is no longer on the branch. Starting at 30, distance 3 already leaves the
  // branch, so only 30 and 29 remain.
  const Case cases[] = {{34, {34, 33, 31}}, {31, {31, 30, 28}}, {30, {30, 29}}, {29, {29, 28}}, {28, {28}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::vector<crypto::Hash> expected;
    for (uint32_t h : c.branchHeights) expected.push_back(branch.block(h).id);
    // The main part is the same for each start, as it depends only on the fork point: 28 - 1 = 27,
    // then 26, 24, 20 and 28 - 16 = 12, and the genesis block at the end.
    expected.insert(expected.end(), fromMain27.begin(), fromMain27.end());
    EXPECT_EQ(chain.buildChainSummaryFrom(branch.block(c.start).id), expected);
  }
  // A peer that sends the side branch's summary continues from block 27.
  uint32_t total = 0;
  uint32_t start = 0;
  const std::vector<crypto::Hash> ids =
      chain.findChainContinuation(chain.buildChainSummaryFrom(branch.block(34).id), 5, total, start);
  // The node knows the branch ids at the front of the summary, but only as side blocks, so they do
  // not count as shared. The first main-chain id is that of block 27, and the five ids are those
  // of heights 27 to 31.
  EXPECT_EQ(start, 27u);
  EXPECT_EQ(ids, chain.getBlockIds(27, 5));
}

}  // namespace
