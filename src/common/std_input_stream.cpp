/*
 * Reads with istream::read and returns gcount(), so a short last chunk is delivered before the
 * next call returns 0.
 */
#include "common/std_input_stream.h"

#include <limits>

namespace common {

uint64_t StdInputStream::readChunk(void* buffer, uint64_t size) {
  if (!m_in) {
    return 0;
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max());
  m_in.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size < limit ? size : limit));
  return static_cast<uint64_t>(m_in.gcount());
}

}  // namespace common
