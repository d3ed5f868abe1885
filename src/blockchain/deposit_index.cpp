/*
 * Keeps running totals as a sparse list sorted by height: a pushed block adds its changes to the
 * last entry's totals, and a popped block takes its own entry away, which brings the earlier
 * totals back. The block counter supplies each entry's height, so blocks must be pushed and popped
 * in chain order.
 */
#include "blockchain/deposit_index.h"

#include <algorithm>

namespace cn {

void DepositIndexEntry::serialize(ISerializer& s) {
  s(height, "height");
  s(amount, "amount");
  s(interest, "interest");
}

void DepositIndex::pushBlock(int64_t amountChange, uint64_t interestChange) {
  if (amountChange != 0 || interestChange != 0) {
    const int64_t baseAmount = m_entries.empty() ? 0 : m_entries.back().amount;
    const uint64_t baseInterest = m_entries.empty() ? 0 : m_entries.back().interest;
    // The counter still equals the new block's height here; it moves on only afterwards. After a
    // total of 100, a change of -40 in block 7 stores height 7, amount 60.
    m_entries.push_back({m_blockCount, baseAmount + amountChange, baseInterest + interestChange});
  }
  ++m_blockCount;
}

void DepositIndex::popBlock() {
  // Decrementing first turns the count into the removed block's height, so an entry is dropped
  // only if that block made one.
  --m_blockCount;
  if (!m_entries.empty() && m_entries.back().height == m_blockCount) {
    m_entries.pop_back();
  }
}

void DepositIndex::clear() {
  m_entries.clear();
  m_blockCount = 0;
}

int64_t DepositIndex::depositAmountAtHeight(uint32_t height) const {
  if (m_blockCount == 0) {
    return 0;
  }
  // Finds the first entry above the height; the one before it still applies. With entries at 3 and
  // 7, height 5 reads entry 3 and height 2 yields 0.
  auto after = std::upper_bound(m_entries.begin(), m_entries.end(), height,
                                [](uint32_t h, const DepositIndexEntry& entry) { return h < entry.height; });
  return after == m_entries.begin() ? 0 : std::prev(after)->amount;
}

int64_t DepositIndex::fullDepositAmount() const {
  return m_entries.empty() ? 0 : m_entries.back().amount;
}

uint64_t DepositIndex::fullInterestAmount() const {
  return m_entries.empty() ? 0 : m_entries.back().interest;
}

void DepositIndex::serialize(ISerializer& s) {
  s(m_blockCount, "blockCount");
  uint64_t count = m_entries.size();
  if (!s.enterArray(count, "index")) {
    return;
  }
  if (s.direction() == SerializerDirection::Input) {
    for (uint64_t i = 0; i < count; ++i) {
      DepositIndexEntry entry;
      s(entry, "");
      m_entries.push_back(entry);
    }
  } else {
    for (DepositIndexEntry& entry : m_entries) {
      s(entry, "");
    }
  }
  s.leaveArray();
}

}  // namespace cn
