// An output stream over a borrowed standard output stream (a file, say).
#pragma once

#include <ostream>

#include "common/i_output_stream.h"

namespace common {

class StdOutputStream : public IOutputStream {
 public:
  explicit StdOutputStream(std::ostream& out) : m_out(out) {}
  StdOutputStream& operator=(const StdOutputStream&) = delete;

  // 0 when the stream's bad bit is set after the write.
  uint64_t writeChunk(const void* data, uint64_t size) override;

 private:
  std::ostream& m_out;
};

}  // namespace common
