// Block by block totals of the amount held in deposits and of the interest
// paid out, so the amount at any height is one search away. Only blocks that
// change a total keep an entry; the others are only counted. No lock of its
// own: the chain calls it under its lock.
#pragma once

#include <cstdint>
#include <vector>

#include "serialization/i_serializer.h"

namespace cn {

struct DepositIndexEntry {
  uint32_t height = 0;
  int64_t amount = 0;     // deposit total after the block
  uint64_t interest = 0;  // interest total after the block

  void serialize(ISerializer& s);
  bool operator==(const DepositIndexEntry& other) const {
    return height == other.height && amount == other.amount && interest == other.interest;
  }
};

class DepositIndex {
 public:
  void pushBlock(int64_t amountChange, uint64_t interestChange);
  // The index must count at least one block.
  void popBlock();
  void clear();

  int64_t depositAmountAtHeight(uint32_t height) const;
  int64_t fullDepositAmount() const;
  uint64_t fullInterestAmount() const;
  uint32_t blockCount() const { return m_blockCount; }
  const std::vector<DepositIndexEntry>& entries() const { return m_entries; }

  // Reading appends the entries read to those present.
  void serialize(ISerializer& s);

  bool operator==(const DepositIndex& other) const {
    return m_blockCount == other.m_blockCount && m_entries == other.m_entries;
  }

 private:
  std::vector<DepositIndexEntry> m_entries;
  uint32_t m_blockCount = 0;
};

}  // namespace cn
