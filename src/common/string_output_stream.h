// An output stream that appends to a borrowed byte string.
#pragma once

#include <string>

#include "common/i_output_stream.h"

namespace common {

class StringOutputStream : public IOutputStream {
 public:
  explicit StringOutputStream(std::string& out) : m_out(out) {}
  StringOutputStream& operator=(const StringOutputStream&) = delete;

  uint64_t writeChunk(const void* data, uint64_t size) override;

 private:
  std::string& m_out;
};

}  // namespace common
