// A consumer's known block list: the short history sent to the daemon, the
// comparison of a chain answer with the list, and its stored form, which a
// damaged or cut stream cannot half-replace.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "transfers/synchronization_state.h"

namespace {

using cn::BlockHashInterval;
using cn::SynchronizationState;

crypto::Hash idAt(uint32_t height, uint8_t branch = 0) {
  crypto::Hash hash{};
  hash.data[0] = static_cast<uint8_t>(height);
  hash.data[1] = static_cast<uint8_t>(height >> 8);
  hash.data[2] = static_cast<uint8_t>(height >> 16);
  hash.data[31] = branch;
  return hash;
}

// A state that knows the blocks 0 to count - 1 of branch 0.
SynchronizationState stateOf(uint32_t count) {
  SynchronizationState state(idAt(0));
  std::vector<crypto::Hash> ids;
  for (uint32_t height = 1; height < count; ++height) ids.push_back(idAt(height));
  state.addBlocks(ids.data(), 1, static_cast<uint32_t>(ids.size()));
  return state;
}

std::vector<uint32_t> heightsOf(const std::vector<crypto::Hash>& history) {
  std::vector<uint32_t> heights;
  for (const crypto::Hash& hash : history) {
    heights.push_back(hash.data[0] | (hash.data[1] << 8) | (hash.data[2] << 16));
  }
  return heights;
}

std::vector<uint32_t> range(uint32_t from, uint32_t downTo) {
  std::vector<uint32_t> heights;
  for (uint32_t h = from + 1; h-- > downTo;) heights.push_back(h);
  return heights;
}

std::vector<uint32_t> concat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SynchronizationState, ShortHistoryTakesElevenRecentIdsThenDoublingGapsThenGenesis) {
  struct Case {
    uint32_t known;
    uint32_t localHeight;
    std::vector<uint32_t> heights;
  };
  const Case cases[] = {
      {1, 0, {0}},
      {1, 5000, {0}},
      {2, 1000, {1, 0}},
      {12, 1000, range(11, 0)},
      {13, 1000, concat(range(12, 2), {0})},
      {20, 1000, concat(range(19, 9), {7, 3, 0})},
      {20, 9, range(9, 0)},  // never above the daemon's own top
      {100, 1000, concat(range(99, 89), {87, 83, 75, 59, 27, 0})},
      {300, 299, concat(range(299, 289), {287, 283, 275, 259, 227, 163, 35, 0})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.heights, heightsOf(stateOf(c.known).getShortHistory(c.localHeight)))
        << c.known << " known, local height " << c.localHeight;
  }
}

TEST(SynchronizationState, AnAnswerIsComparedWithTheKnownList) {
  struct Case {
    const char* what;
    uint32_t start;
    std::vector<crypto::Hash> ids;
    SynchronizationState::IntervalCheck expected;
  };
  auto ids = [](uint32_t from, uint32_t count, uint32_t differFrom = UINT32_MAX) {
    std::vector<crypto::Hash> out;
    for (uint32_t h = from; h < from + count; ++h) out.push_back(idAt(h, h >= differFrom ? 1 : 0));
    return out;
  };
  // The state knows heights 0 to 9.
  const Case cases[] = {
      {"inside and equal up to the end", 4, ids(4, 6), {false, 0, false, 0}},
      {"inside and equal, short of the end", 2, ids(2, 3), {false, 0, false, 0}},
      {"equal and 5 beyond", 7, ids(7, 8), {false, 0, true, 10}},
      {"differs at its second id", 5, ids(5, 8, 6), {true, 6, true, 6}},
      {"differs at its first id", 3, ids(3, 2, 3), {true, 3, true, 3}},
      {"starts at the end", 10, ids(10, 2), {false, 0, true, 10}},
      {"empty", 4, {}, {false, 0, false, 0}},
  };
  const SynchronizationState state = stateOf(10);
  for (const Case& c : cases) {
    BlockHashInterval interval;
    interval.startHeight = c.start;
    interval.blockHashes = c.ids;
    const auto check = state.checkInterval(interval);
    EXPECT_EQ(c.expected.detachRequired, check.detachRequired) << c.what;
    EXPECT_EQ(c.expected.detachHeight, check.detachHeight) << c.what;
    EXPECT_EQ(c.expected.hasNewBlocks, check.hasNewBlocks) << c.what;
    EXPECT_EQ(c.expected.newBlockHeight, check.newBlockHeight) << c.what;
  }

  // A detach there leaves exactly the agreeing prefix.
  SynchronizationState cut = stateOf(10);
  cut.detach(6);
  EXPECT_EQ(6u, cut.getHeight());
  EXPECT_EQ(range(5, 0), heightsOf(cut.getShortHistory(100)));

  // A start near the top of the range does not wrap into the list.
  BlockHashInterval far;
  far.startHeight = UINT32_MAX;
  far.blockHashes = ids(0, 3);
  EXPECT_FALSE(state.checkInterval(far).detachRequired);
}

std::string saved(SynchronizationState& state) {
  std::ostringstream out;
  state.save(out);
  return out.str();
}

TEST(SynchronizationState, StoredFormIsTheCountThenTheIds) {
  SynchronizationState state = stateOf(3);
  const std::string bytes = saved(state);
  ASSERT_EQ(1u + 3 * 32, bytes.size());
  EXPECT_EQ(3, bytes[0]);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(idAt(2).data), 32), bytes.substr(1 + 64));

  SynchronizationState loaded(idAt(0));
  std::istringstream in(bytes);
  loaded.load(in);
  EXPECT_EQ(state.getKnownBlockHashes(), loaded.getKnownBlockHashes());
  EXPECT_EQ(bytes, saved(loaded));
}

// Every cut of a stored list, a list of no ids and a list of another chain
// are refused, and the state keeps what it knew.
TEST(SynchronizationState, ADamagedStreamIsRefusedAndChangesNothing) {
  SynchronizationState source = stateOf(5);
  const std::string bytes = saved(source);

  std::vector<std::string> damaged;
  for (size_t length = 0; length < bytes.size(); ++length) damaged.push_back(bytes.substr(0, length));
  damaged.push_back(std::string(1, '\0'));  // no ids at all
  std::string otherChain = bytes;
  otherChain[1] ^= 0x40;  // the first id is not the genesis block's
  damaged.push_back(otherChain);
  damaged.push_back(std::string("\xff\xff\xff\xff\x0f", 5));  // a count far beyond the data

  for (const std::string& stream : damaged) {
    SynchronizationState target = stateOf(8);
    const auto before = target.getKnownBlockHashes();
    std::istringstream in(stream);
    EXPECT_ANY_THROW(target.load(in)) << stream.size() << " bytes";
    EXPECT_EQ(before, target.getKnownBlockHashes()) << stream.size() << " bytes";
  }
}

}  // namespace
