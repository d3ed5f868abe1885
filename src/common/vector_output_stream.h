// An output stream that appends to a borrowed byte vector.
#pragma once

#include <cstdint>
#include <vector>

#include "common/i_output_stream.h"

namespace common {

class VectorOutputStream : public IOutputStream {
 public:
  explicit VectorOutputStream(std::vector<uint8_t>& out) : m_out(out) {}
  VectorOutputStream& operator=(const VectorOutputStream&) = delete;

  uint64_t writeChunk(const void* data, uint64_t size) override;

 private:
  std::vector<uint8_t>& m_out;
};

}  // namespace common
