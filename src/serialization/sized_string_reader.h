// Reading a string whose length the input announced, shared by the binary
// and key-value readers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/i_input_stream.h"
#include "common/memory_input_stream.h"
#include "common/stream_tools.h"
#include "serialization/serialization_limits.h"

namespace cn {
namespace detail {

inline bool isBackedByInput(const common::IInputStream&, uint64_t) { return false; }
inline bool isBackedByInput(const common::MemoryInputStream& stream, uint64_t size) {
  return size <= stream.remaining();
}

// Refuses a length above SERIALIZATION_MAX_SIZE. A memory block is checked up
// front; without a known end the string grows as bytes arrive, so a length
// the input does not back costs at most twice what did arrive.
template <typename Stream>
std::string readSizedString(Stream& stream, uint64_t size) {
  if (size > SERIALIZATION_MAX_SIZE) {
    throw std::runtime_error("string size is too big");
  }
  std::string bytes;
  if (isBackedByInput(stream, size)) {
    bytes.resize(static_cast<size_t>(size));
    common::readExact(stream, &bytes[0], size);
    return bytes;
  }
  constexpr uint64_t chunkSize = 64 * 1024;
  uint64_t done = 0;
  while (done < size) {
    uint64_t chunk = std::min(size - done, std::max(chunkSize, done));
    bytes.resize(static_cast<size_t>(done + chunk));
    common::readExact(stream, &bytes[static_cast<size_t>(done)], chunk);
    done += chunk;
  }
  return bytes;
}

}  // namespace detail
}  // namespace cn
