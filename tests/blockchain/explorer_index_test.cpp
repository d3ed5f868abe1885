// The explorer indexes: time-range look-ups with limit and total, running
// transaction counts by height, payment ids, alternative blocks by height,
// and their binary round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "blockchain/blockchain_indexes.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace {

using chain_test::blockAt;
using chain_test::minerTransaction;

// Fills four small indexes with made-up ids, blocks and transactions, then checks what look-ups,
// refused calls and removals return. Hashes come from small numbers, so expected results can be
// written as plain integers; they stay distinct only below 65536, since just the low 16 bits of
// the number are stored. Where an index is also serialized, a copy read back from its bytes must
// compare equal to the original. The steps inside each test build on one another, because every
// check runs against the index the earlier calls left behind.
crypto::Hash idOf(uint32_t n) {
  crypto::Hash id{};
  id.data[0] = static_cast<uint8_t>(n);
  id.data[1] = static_cast<uint8_t>(n >> 8);
  id.data[30] = 0xab;
  return id;
}

// Takes a non-const reference because the same serialize member both writes and reads, depending
// on the serializer passed in. T must be default constructible and, for the callers here,
// comparable.
template <typename T>
T roundTrip(T& value) {
  std::string bytes;
  {
    // The inner scope destroys the serializer and stream before bytes is read, so anything they
    // finish on destruction is already in the string.
    common::StringOutputStream stream(bytes);
    cn::BinaryOutputStreamSerializer s(stream);
    value.serialize(s);
  }
  T read;
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  cn::BinaryInputStreamSerializer s(stream);
  read.serialize(s);
  // Reading must use up exactly what was written; a field that is written but not read would leave
  // bytes over even if the copies compared equal.
  EXPECT_TRUE(stream.atEnd());
  return read;
}

// All listed hashes are the same id, so only their number matters: blockWith(1, 2) lists
// idOf(1001) twice.
cn::Block blockWith(uint32_t height, size_t listedTransactions) {
  cn::Block block = blockAt(height, idOf(height), {});
  block.tx_hashes.assign(listedTransactions, idOf(1000 + height));
  return block;
}

TEST(TimestampIndex, RangesWithLimitAndTotal) {
  cn::TimestampIndex index;
  // Three blocks share timestamp 200; they must come back in the order added.
  const std::vector<std::pair<uint64_t, uint32_t>> entries = {{100, 1}, {200, 2}, {200, 3}, {200, 4}, {300, 5}};
  for (const auto& e : entries) EXPECT_TRUE(index.add(e.first, idOf(e.second)));

  struct Case {
    uint64_t begin, end;
    uint32_t limit;
    bool found;
    std::vector<uint32_t> ids;
    uint32_t total;
  };
  // Both bounds are inclusive: 200..200 finds the entries at 200, while 101..199 misses its
  // neighbours at 100 and 200. The result tells whether ids were returned, not whether entries
  // matched, hence false with a total of 3 for limit 0.
  const Case cases[] = {
      {200, 200, 2, true, {2, 3}, 3},          // limit cuts the ids, not the total
      {0, 1000, 10, true, {1, 2, 3, 4, 5}, 5},
      {150, 250, 0, false, {}, 3},             // limit 0: nothing appended, total still counted
      {101, 199, 10, false, {}, 0},            // a range without entries
      {300, 300, 1, true, {5}, 1},
  };
  for (const Case& c : cases) {
    std::vector<crypto::Hash> ids;
    // Starts at a value no case expects, so a look-up that forgot to write a total of 0 would be
    // noticed.
    uint32_t total = 99;
    EXPECT_EQ(c.found, index.find(c.begin, c.end, c.limit, ids, total)) << c.begin << ".." << c.end;
    std::vector<crypto::Hash> expected;
    for (uint32_t n : c.ids) expected.push_back(idOf(n));
    EXPECT_EQ(expected, ids) << c.begin << ".." << c.end;
    EXPECT_EQ(c.total, total) << c.begin << ".." << c.end;
  }

  // begin > end leaves the outputs untouched.
  std::vector<crypto::Hash> ids{idOf(9)};
  uint32_t total = 42;
  EXPECT_FALSE(index.find(301, 300, 10, ids, total));
  EXPECT_EQ(1u, ids.size());
  EXPECT_EQ(42u, total);

  // Removal matches timestamp and id together. Only block 3 leaves the group at 200, so the
  // repeated call finds nothing, and the round trip covers the remaining 1, 2, 4 and 5.
  EXPECT_TRUE(index.remove(200, idOf(3)));
  EXPECT_FALSE(index.remove(200, idOf(3)));
  EXPECT_EQ(index, roundTrip(index));
}

TEST(PoolTimestampIndex, ZeroRangeAnswersTheOldest) {
  cn::PoolTimestampIndex pool;
  std::vector<crypto::Hash> ids;
  uint64_t total = 0;
  EXPECT_FALSE(pool.find(0, 0, 5, ids, total));  // empty pool
  pool.add(50, idOf(1));
  pool.add(60, idOf(2));
  // Although two entries exist and the limit is 5, the range 0..0 yields just the entry at 50, and
  // the total is 1 rather than the pool size.
  EXPECT_TRUE(pool.find(0, 0, 5, ids, total));
  EXPECT_EQ(std::vector<crypto::Hash>{idOf(1)}, ids);
  EXPECT_EQ(1u, total);
}

TEST(GeneratedTransactionsIndex, RunningCountsByHeight) {
  cn::GeneratedTransactionsIndex index;
  // 0, 2 and 1 listed transactions: counts 1, 4 and 6 (miner transactions included).
  ASSERT_TRUE(index.add(blockWith(0, 0)));
  ASSERT_TRUE(index.add(blockWith(1, 2)));
  ASSERT_TRUE(index.add(blockWith(2, 1)));
  // Each count adds the listed transactions plus one miner transaction to the previous count: 0+1
  // = 1, 1+2+1 = 4, 4+1+1 = 6.
  const uint64_t expected[] = {1, 4, 6};
  for (uint32_t h = 0; h < 3; ++h) {
    uint64_t count = 0;
    EXPECT_TRUE(index.find(h, count));
    EXPECT_EQ(expected[h], count);
  }
  uint64_t count = 0;
  EXPECT_FALSE(index.find(3, count));

  // Only the next height may be added and only the last removed.
  EXPECT_FALSE(index.add(blockWith(5, 0)));
  EXPECT_FALSE(index.remove(blockWith(1, 2)));
  // Both refused calls must leave the index as it was, with heights 0 to 2 still present.
  EXPECT_EQ(3u, index.size());

  cn::GeneratedTransactionsIndex read = roundTrip(index);
  EXPECT_EQ(index, read);
  EXPECT_EQ(6u, read.lastGeneratedTxNumber());

  // Removal goes from the top down, and the last count falls back to that of the block below: 6,
  // then 4, then 1, and 0 once the index is empty.
  EXPECT_TRUE(index.remove(blockWith(2, 1)));
  EXPECT_EQ(4u, index.lastGeneratedTxNumber());
  EXPECT_TRUE(index.remove(blockWith(1, 2)));
  EXPECT_TRUE(index.remove(blockWith(0, 0)));
  EXPECT_EQ(0u, index.lastGeneratedTxNumber());

  // A block without a coinbase input has no height.
  cn::Block headless = blockWith(0, 0);
  // The index is empty again, so height 0 would be the next one accepted; the refusal can only
  // come from the missing input.
  headless.miner_tx.vin.clear();
  EXPECT_FALSE(index.add(headless));
}

TEST(PaymentIdIndex, SharedPaymentIds) {
  cn::Transaction first = minerTransaction(1);
  cn::Transaction second = minerTransaction(2);
  cn::Transaction plain = minerTransaction(3);
  chain_test::addPaymentId(first, 4);
  // Both transactions carry payment id 4, so one key must hold two hashes; the third has none and
  // is refused by add and remove alike.
  chain_test::addPaymentId(second, 4);

  cn::PaymentIdIndex index;
  EXPECT_TRUE(index.add(first));
  EXPECT_TRUE(index.add(second));
  EXPECT_FALSE(index.add(plain));

  std::vector<crypto::Hash> ids;
  EXPECT_TRUE(index.find(chain_test::paymentIdOf(4), ids));
  EXPECT_EQ(2u, ids.size());
  // Membership is checked instead of position, so the test does not fix an order among
  // transactions sharing a payment id.
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), cn::getObjectHash(first)));
  EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), cn::getObjectHash(second)));
  ids.clear();
  EXPECT_FALSE(index.find(chain_test::paymentIdOf(5), ids));

  EXPECT_EQ(index, roundTrip(index));

  EXPECT_TRUE(index.remove(first));
  EXPECT_FALSE(index.remove(first));
  EXPECT_FALSE(index.remove(plain));
  ids.clear();
  // Removing one transaction must not drop the whole payment id: the other one is still found
  // under it.
  EXPECT_TRUE(index.find(chain_test::paymentIdOf(4), ids));
  EXPECT_EQ(std::vector<crypto::Hash>{cn::getObjectHash(second)}, ids);
}

TEST(OrphanBlockIndex, BlocksByHeight) {
  cn::OrphanBlockIndex index;
  cn::Block a = blockWith(7, 0);
  // Same height as the first block but with one listed transaction, which gives it a different
  // block hash and lets removal tell the two apart.
  cn::Block b = blockWith(7, 1);
  EXPECT_TRUE(index.add(a));
  EXPECT_TRUE(index.add(b));
  std::vector<crypto::Hash> ids;
  EXPECT_TRUE(index.find(7, ids));
  EXPECT_EQ(2u, ids.size());
  EXPECT_TRUE(index.remove(a));
  EXPECT_FALSE(index.remove(a));
  ids.clear();
  EXPECT_TRUE(index.find(7, ids));
  EXPECT_EQ(std::vector<crypto::Hash>{cn::getBlockHash(b)}, ids);
  ids.clear();
  EXPECT_FALSE(index.find(8, ids));
}

}  // namespace
