/*
 * Keeps the ids of a consumer's known blocks in one vector whose position is the block height, and
 * derives everything else from it. An answer of the daemon passes through checkInterval first; its
 * result tells where to cut with detach and from which height to append with addBlocks, in that
 * order, because appending always goes to the end. getShortHistory thins the same vector for the
 * next request. Saving and loading share serialize, and load works on a second object, so a failed
 * read destroys only that one.
 */
#include "transfers/synchronization_state.h"

#include <algorithm>
#include <stdexcept>

#include "common/std_input_stream.h"
#include "common/std_output_stream.h"
#include "currency/core_serialization.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace cn {

SynchronizationState::SynchronizationState(const crypto::Hash& genesisBlockHash)
    : m_blockchain{genesisBlockHash}, m_genesisBlockHash(genesisBlockHash) {}

// With five known ids (heights 0 to 4) and an interval of four from height 3, end is 7 and last is
// 5, so heights 3 and 4 are compared. If both match, new blocks start at 5; if height 4 differs,
// the result is to detach at 4 and take new blocks from 4.
SynchronizationState::IntervalCheck SynchronizationState::checkInterval(const BlockHashInterval& interval) const {
  IntervalCheck result;
  // 64-bit, so that a start near the top of the 32-bit range cannot wrap.
  const uint64_t start = interval.startHeight;
  const uint64_t end = start + interval.blockHashes.size();
  const uint64_t known = m_blockchain.size();
  const uint64_t last = std::min(end, known);

  for (uint64_t i = start; i < last; ++i) {
    if (m_blockchain[i] != interval.blockHashes[i - start]) {
      result.detachRequired = true;
      result.detachHeight = static_cast<uint32_t>(i);
      result.hasNewBlocks = true;
      result.newBlockHeight = static_cast<uint32_t>(i);
      return result;
    }
  }

  // Reached when the overlap agrees or there is none. An interval that ends within the list leaves
  // both flags false: nothing to do.
  if (known < end) {
    result.hasNewBlocks = true;
    result.newBlockHeight = static_cast<uint32_t>(known);
  }
  return result;
}

// A height at or past the end changes nothing. Height 0 removes the genesis id too, and a list
// saved in that state is refused by load.
void SynchronizationState::detach(uint32_t height) {
  if (height < m_blockchain.size()) m_blockchain.resize(height);
}

// The height is not checked, so ids that do not continue the list's end would shift every later
// height.
void SynchronizationState::addBlocks(const crypto::Hash* blockHashes, uint32_t /*height*/, uint32_t count) {
  m_blockchain.insert(m_blockchain.end(), blockHashes, blockHashes + count);
}

std::vector<crypto::Hash> SynchronizationState::getShortHistory(uint32_t localHeight) const {
  std::vector<crypto::Hash> history;
  // UINT32_MAX wraps to 0 here and gives an empty history.
  const uint32_t reachable = localHeight + 1;  // 32-bit on purpose, as daemons count
  const size_t n = std::min<size_t>(reachable, m_blockchain.size());
  if (n == 0) return history;

  size_t offset = 1;
  size_t step = 1;
  size_t appended = 0;
  // With n = 100 this takes heights 99 down to 89, then 87, 83, 75, 59 and 27; the next offset,
  // 137, ends the loop. The strict comparison keeps offset n, which is height 0, out of the loop,
  // so the genesis id is not sent twice.
  while (offset < n) {
    history.push_back(m_blockchain[n - offset]);
    ++appended;
    if (appended > 10) step *= 2;
    offset += step;
  }
  history.push_back(m_blockchain[0]);
  return history;
}

uint32_t SynchronizationState::getHeight() const { return static_cast<uint32_t>(m_blockchain.size()); }

void SynchronizationState::serialize(ISerializer& serializer, const std::string& name) {
  serializer.enterObject(name);
  uint64_t size = m_blockchain.size();
  // An array that cannot be entered counts as an empty list, which load then refuses.
  if (!serializer.enterArray(size, "blockchain")) {
    m_blockchain.clear();
    serializer.leaveObject();
    return;
  }
  if (serializer.direction() == SerializerDirection::Input) {
    // Grown as ids arrive: the count is the stream's claim, not a size to
    // reserve.
    std::vector<crypto::Hash> read;
    for (uint64_t i = 0; i < size; ++i) {
      read.emplace_back();
      serializer(read.back(), "");
    }
    m_blockchain.swap(read);
  } else {
    for (crypto::Hash& hash : m_blockchain) serializer(hash, "");
  }
  serializer.leaveArray();
  serializer.leaveObject();
}

void SynchronizationState::save(std::ostream& os) {
  common::StdOutputStream stream(os);
  BinaryOutputStreamSerializer serializer(stream);
  serialize(serializer, "state");
}

void SynchronizationState::load(std::istream& in) {
  SynchronizationState loaded(m_genesisBlockHash);
  common::StdInputStream stream(in);
  BinaryInputStreamSerializer serializer(stream);
  loaded.serialize(serializer, "state");
  // An empty list or one of another chain would leave the consumer with no
  // history the daemon can answer: refused as damaged, so the wallet starts
  // over instead of never synchronising.
  if (loaded.m_blockchain.empty() || loaded.m_blockchain.front() != m_genesisBlockHash) {
    throw std::runtime_error("Synchronization state is damaged: it does not start with the genesis block");
  }
  m_blockchain.swap(loaded.m_blockchain);
}

}  // namespace cn
