// An integer read from a keyed document into a field of type T, shared by
// the JSON and key-value readers.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/string_view.h"

namespace cn {
namespace detail {

// 64-bit fields keep the 64 bits (a uint64 from 2^63 arrives negative);
// narrower fields take only values in their range, else "Integer value <n>
// is out of range for field "<name>"".
template <typename T>
T narrowInteger(int64_t number, common::StringView name) {
  if constexpr (sizeof(T) < sizeof(int64_t)) {
    if (number < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
        number > static_cast<int64_t>(std::numeric_limits<T>::max())) {
      throw std::runtime_error("Integer value " + std::to_string(number) + " is out of range for field \"" +
                               std::string(name) + "\"");
    }
  }
  return static_cast<T>(number);
}

}  // namespace detail
}  // namespace cn
