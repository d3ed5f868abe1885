// Block index look-ups and sparse chains, and the deposit index totals, with
// their binary round trips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blockchain/block_index.h"
#include "blockchain/deposit_index.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace {

// Checks a block index that maps ids to heights and back, and a deposit index that keeps running
// totals by height. Block tests start from a chain whose id at height n is made from n, so
// expected ids can be given as heights. Deposit tests push one amount and interest per block, then
// look totals up and pop blocks again. Both types pass through the same pair of binary helpers,
// which also lets a test read bytes it assembled by hand.
crypto::Hash idOf(uint32_t n) {
  crypto::Hash id{};
  id.data[0] = static_cast<uint8_t>(n);
  id.data[1] = static_cast<uint8_t>(n >> 8);
  id.data[31] = 0xee;
  return id;
}

template <typename T>
std::string toBinary(T& value) {
  std::string bytes;
  common::StringOutputStream stream(bytes);
  cn::BinaryOutputStreamSerializer s(stream);
  value.serialize(s);
  return bytes;
}

// Fills an object the caller owns and does not check for leftover bytes.
template <typename T>
void fromBinary(const std::string& bytes, T& value) {
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  cn::BinaryInputStreamSerializer s(stream);
  value.serialize(s);
}

// The checks inside are EXPECT rather than ASSERT because a fatal assertion can only be used in a
// function returning void.
cn::BlockIndex chainOf(uint32_t blocks) {
  cn::BlockIndex index;
  for (uint32_t i = 0; i < blocks; ++i) EXPECT_TRUE(index.push(idOf(i)));
  return index;
}

TEST(BlockIndex, PushLookUpAndPop) {
  cn::BlockIndex index = chainOf(5);
  // An id already present is refused and the size stays at 5.
  EXPECT_FALSE(index.push(idOf(3)));
  EXPECT_EQ(5u, index.size());

  // The 99 shows that a failed look-up leaves the output alone.
  uint32_t height = 99;
  EXPECT_FALSE(index.getBlockHeight(idOf(7), height));
  EXPECT_EQ(99u, height);
  EXPECT_TRUE(index.getBlockHeight(idOf(3), height));
  EXPECT_EQ(3u, height);
  EXPECT_EQ(idOf(4), index.getTailId());

  // A count past the end is cut to what exists: heights 3 and 4 here. Starting at 5, one past the
  // tail, gives an empty list.
  EXPECT_EQ((std::vector<crypto::Hash>{idOf(3), idOf(4)}), index.getBlockIds(3, 10));
  EXPECT_TRUE(index.getBlockIds(5, 1).empty());

  // Pop must forget the id as well as the position, otherwise pushing it again would be refused as
  // a duplicate.
  index.pop();
  EXPECT_FALSE(index.hasBlock(idOf(4)));
  EXPECT_TRUE(index.push(idOf(4)));
}

TEST(BlockIndex, SparseChains) {
  const cn::BlockIndex index = chainOf(20);
  struct Case {
    uint32_t start;
    std::vector<uint32_t> heights;
  };
  // Steps back double, 1, 2, 4 and so on, and the list ends with height 0 exactly once. From 10:
  // 10, 9, 7, 3, and the next step of 8 would pass below 0, so 0 closes it. From 7 the steps land
  // on 0 by themselves.
  const Case cases[] = {
      {0, {0}},       {1, {1, 0}},          {2, {2, 1, 0}}, {3, {3, 2, 0}},
      {7, {7, 6, 4, 0}}, {10, {10, 9, 7, 3, 0}}, {15, {15, 14, 12, 8, 0}},
  };
  for (const Case& c : cases) {
    std::vector<crypto::Hash> expected;
    for (uint32_t h : c.heights) expected.push_back(idOf(h));
    EXPECT_EQ(expected, index.buildSparseChain(idOf(c.start))) << "from height " << c.start;
  }
  // An unknown start id counts as the genesis block.
  EXPECT_EQ(std::vector<crypto::Hash>{idOf(0)}, index.buildSparseChain(idOf(500)));

  uint32_t height = 0;
  // The first known id in list order wins: 900 is unknown, so 12 is taken before 3 is considered.
  // With no known id the call fails.
  EXPECT_TRUE(index.findSupplement({idOf(900), idOf(12), idOf(3)}, height));
  EXPECT_EQ(12u, height);
  EXPECT_FALSE(index.findSupplement({idOf(900)}, height));
}

TEST(BlockIndex, BinaryFormAndRepeatedIds) {
  cn::BlockIndex index = chainOf(3);
  const std::string bytes = toBinary(index);
  // One byte holds the count, followed by 32 raw bytes per id: 1 + 96 = 97.
  ASSERT_EQ(1u + 3 * 32, bytes.size());
  EXPECT_EQ('\x03', bytes[0]);

  cn::BlockIndex read;
  fromBinary(bytes, read);
  EXPECT_EQ(3u, read.size());
  EXPECT_EQ(idOf(2), read.getTailId());

  // A repeated id is skipped on reading.
  const std::string id1(reinterpret_cast<const char*>(idOf(1).data), 32);
  cn::BlockIndex deduplicated;
  // The count byte says 3 but two of the ids are equal, so two blocks remain. The explicit length
  // of 32 is needed because the ids contain zero bytes.
  fromBinary("\x03" + id1 + id1 + std::string(reinterpret_cast<const char*>(idOf(2).data), 32), deduplicated);
  EXPECT_EQ(2u, deduplicated.size());
}

TEST(DepositIndex, TotalsBlockByBlock) {
  cn::DepositIndex index;
  index.pushBlock(20000000, 0);  // height 0
  index.pushBlock(0, 0);         // height 1: counted only
  index.pushBlock(5000000, 0);   // height 2
  index.pushBlock(0, 0);         // height 3
  index.pushBlock(1000, 0);      // height 4
  index.pushBlock(-1000, 0);     // height 5: same deposit withdrawn, no interest
  EXPECT_EQ(6u, index.blockCount());
  // Blocks with no net change add no entry, so six blocks leave entries at heights 0, 2, 4 and 5,
  // each holding the total so far.
  EXPECT_EQ(4u, index.entries().size());
  EXPECT_EQ((cn::DepositIndexEntry{2, 25000000, 0}), index.entries()[1]);

  const struct {
    uint32_t height;
    int64_t amount;
  } lookups[] = {{0, 20000000}, {1, 20000000}, {2, 25000000}, {3, 25000000}, {4, 25001000}, {5, 25000000}, {100, 25000000}};
  for (const auto& l : lookups) EXPECT_EQ(l.amount, index.depositAmountAtHeight(l.height)) << l.height;
  EXPECT_EQ(25000000, index.fullDepositAmount());

  // A deposit and a withdrawal of the same amount with no interest leave no entry.
  index.pushBlock(0, 0);
  EXPECT_EQ(4u, index.entries().size());
  index.popBlock();  // no entry to remove
  EXPECT_EQ(4u, index.entries().size());
  // With the entry for height 5 gone, the one from height 4 supplies the full amount again.
  index.popBlock();  // removes height 5's entry
  EXPECT_EQ(3u, index.entries().size());
  EXPECT_EQ(25001000, index.fullDepositAmount());
}

TEST(DepositIndex, StartsAtZeroAndRoundTrips) {
  cn::DepositIndex index;
  EXPECT_EQ(0, index.depositAmountAtHeight(0));
  index.pushBlock(0, 0);
  index.pushBlock(0, 0);
  index.pushBlock(7, 3);
  // Height 1 lies before the first entry, at height 2, so its total is 0.
  EXPECT_EQ(0, index.depositAmountAtHeight(1));
  EXPECT_EQ(3u, index.fullInterestAmount());

  cn::DepositIndex read;
  fromBinary(toBinary(index), read);
  EXPECT_EQ(index, read);
}

}  // namespace
