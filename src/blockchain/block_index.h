// The main chain's block ids in height order, with a look-up from id to
// height, and the sparse chain summaries built over it. No lock of its own:
// the chain calls it under its lock.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "crypto/types.h"
#include "serialization/i_serializer.h"

namespace cn {

class BlockIndex {
 public:
  // False, and nothing changes, when the id is already present.
  bool push(const crypto::Hash& id);
  // The index must not be empty.
  void pop();
  void clear();

  uint32_t size() const { return static_cast<uint32_t>(m_ids.size()); }
  bool hasBlock(const crypto::Hash& id) const { return m_heights.count(id) != 0; }
  // The height is written only when the id is found.
  bool getBlockHeight(const crypto::Hash& id, uint32_t& height) const;
  // The height must be below size().
  crypto::Hash getBlockId(uint32_t height) const { return m_ids[height]; }
  std::vector<crypto::Hash> getBlockIds(uint32_t start, uint32_t count) const;
  // The index must not be empty.
  crypto::Hash getTailId() const { return m_ids.back(); }

  // Ids at heights h, h-1, h-3, h-7, ... and always the genesis id last, where
  // h is the height of startId (0 when it is not in the index).
  std::vector<crypto::Hash> buildSparseChain(const crypto::Hash& startId) const;
  // Height of the first id of the list that the index holds.
  bool findSupplement(const std::vector<crypto::Hash>& ids, uint32_t& height) const;

  void serialize(ISerializer& s);

 private:
  std::vector<crypto::Hash> m_ids;
  std::unordered_map<crypto::Hash, uint32_t> m_heights;
};

}  // namespace cn
