// A source of bytes. readChunk copies at most `size` bytes and returns how many
// it copied; 0 means no byte is available (end of data or a failed source).
// Implementations never throw for end of data; use readExact for an exact read.
#pragma once

#include <cstdint>

namespace common {

class IInputStream {
 public:
  virtual ~IInputStream() = default;
  virtual uint64_t readChunk(void* buffer, uint64_t size) = 0;
};

}  // namespace common
