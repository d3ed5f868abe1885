// A sink of bytes. writeChunk takes at most `size` bytes and returns how many
// it took; 0 means nothing could be written. Use writeExact for an exact write.
#pragma once

#include <cstdint>

namespace common {

class IOutputStream {
 public:
  virtual ~IOutputStream() = default;
  virtual uint64_t writeChunk(const void* data, uint64_t size) = 0;
};

}  // namespace common
