// An input stream over a borrowed standard input stream (a file, say).
#pragma once

#include <istream>

#include "common/i_input_stream.h"

namespace common {

class StdInputStream : public IInputStream {
 public:
  explicit StdInputStream(std::istream& in) : m_in(in) {}
  StdInputStream& operator=(const StdInputStream&) = delete;

  // 0 at end of file or when the stream is already failed.
  uint64_t readChunk(void* buffer, uint64_t size) override;

 private:
  std::istream& m_in;
};

}  // namespace common
