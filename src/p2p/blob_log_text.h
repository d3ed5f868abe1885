// How a blob from a peer appears in a log line: its size and its first 64
// bytes in hex, never the whole blob.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "common/string_tools.h"

namespace cn {

inline std::string blobLogText(const void* data, size_t size) {
  return "blob of " + std::to_string(size) + " bytes, first bytes " +
         common::toHex(data, std::min<size_t>(size, common::kLogTextHead));
}

inline std::string blobLogText(const std::string& blob) { return blobLogText(blob.data(), blob.size()); }

}  // namespace cn
