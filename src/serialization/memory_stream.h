// A growable byte buffer that the key-value writer fills for each open object.
#pragma once

#include <cstdint>
#include <string>

#include "common/i_output_stream.h"

namespace cn {

class MemoryStream : public common::IOutputStream {
 public:
  uint64_t writeChunk(const void* data, uint64_t size) override {
    if (size == 0) {
      return 0;
    }
    m_buffer.append(static_cast<const char*>(data), static_cast<size_t>(size));
    return size;
  }

  const char* data() const { return m_buffer.data(); }
  uint64_t size() const { return m_buffer.size(); }

 private:
  std::string m_buffer;
};

}  // namespace cn
