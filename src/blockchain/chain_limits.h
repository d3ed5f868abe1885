// Small rules shared by the chain's storage and validation code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace cn {

// Positions in a block and in a transaction are 16-bit in every record.
constexpr size_t MAX_POSITIONS = std::numeric_limits<uint16_t>::max();

// Side blocks are kept in memory only; these bound what peers can make a
// node hold. A branch reaching further below the tail than the prune depth
// can no longer be switched to.
constexpr size_t MAX_ALTERNATIVE_BLOCKS = 1000;
constexpr uint64_t MAX_ALTERNATIVE_BLOCKS_SIZE = 64 * 1024 * 1024;
constexpr uint32_t ALTERNATIVE_PRUNE_DEPTH = 720;

// The middle value; for an even count the mean of the two middle values,
// rounded down; 0 for none.
template <typename T>
T medianOf(std::vector<T> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) {
    return values[n / 2];
  }
  return static_cast<T>((uint64_t(values[n / 2 - 1]) + uint64_t(values[n / 2])) >> 1);
}

}  // namespace cn
