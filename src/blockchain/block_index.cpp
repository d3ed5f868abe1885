/*
 * Keeps block ids in a vector, where the position is the height, and mirrors them in a hash map
 * that gives the height back. Both change together, so an id occurs at most once and lookups work
 * in both directions.
 */
#include "blockchain/block_index.h"

#include <algorithm>

#include "currency/core_serialization.h"

namespace cn {

bool BlockIndex::push(const crypto::Hash& id) {
  // The size before the append is the new block's height; a refused emplace leaves the vector
  // untouched as well.
  if (!m_heights.emplace(id, static_cast<uint32_t>(m_ids.size())).second) {
    return false;
  }
  m_ids.push_back(id);
  return true;
}

void BlockIndex::pop() {
  m_heights.erase(m_ids.back());
  m_ids.pop_back();
}

void BlockIndex::clear() {
  m_ids.clear();
  m_heights.clear();
}

bool BlockIndex::getBlockHeight(const crypto::Hash& id, uint32_t& height) const {
  auto found = m_heights.find(id);
  if (found == m_heights.end()) {
    return false;
  }
  height = found->second;
  return true;
}

std::vector<crypto::Hash> BlockIndex::getBlockIds(uint32_t start, uint32_t count) const {
  if (start >= m_ids.size()) {
    return {};
  }
  // Clamped to the tail: with 10 ids, start 8 and count 5 give 2 ids.
  const uint64_t n = std::min<uint64_t>(m_ids.size() - start, count);
  return std::vector<crypto::Hash>(m_ids.begin() + start, m_ids.begin() + start + n);
}

std::vector<crypto::Hash> BlockIndex::buildSparseChain(const crypto::Hash& startId) const {
  std::vector<crypto::Hash> result;
  if (m_ids.empty()) {
    return result;
  }
  uint32_t height = 0;
  // An unknown id leaves the height at 0, so the chain is then just the genesis id. From height
  // 10, top is 11 and steps 1, 2, 4, 8 give heights 10, 9, 7, 3, then 0 is added. From height 7
  // the last step already lands on 0.
  getBlockHeight(startId, height);
  const uint64_t top = uint64_t(height) + 1;
  uint64_t last = top;
  for (uint64_t step = 1; step <= top; step <<= 1) {
    last = top - step;
    result.push_back(m_ids[last]);
  }
  if (last != 0) {
    result.push_back(m_ids[0]);
  }
  return result;
}

bool BlockIndex::findSupplement(const std::vector<crypto::Hash>& ids, uint32_t& height) const {
  for (const crypto::Hash& id : ids) {
    if (getBlockHeight(id, height)) {
      return true;
    }
  }
  return false;
}

void BlockIndex::serialize(ISerializer& s) {
  uint64_t count = m_ids.size();
  if (!s.enterArray(count, "index")) {
    if (s.direction() == SerializerDirection::Input) {
      clear();
    }
    return;
  }
  if (s.direction() == SerializerDirection::Input) {
    clear();
    for (uint64_t i = 0; i < count; ++i) {
      crypto::Hash id;
      cn::serialize(id, "", s);
      push(id);  // a repeated id is skipped
    }
  } else {
    for (crypto::Hash& id : m_ids) {
      cn::serialize(id, "", s);
    }
  }
  s.leaveArray();
}

}  // namespace cn
