/*
 * Passes a chunk to ostream::write, capped at what a streamsize can hold; the returned count shows
 * the caller what remains.
 */
#include "common/std_output_stream.h"

#include <limits>

namespace common {

uint64_t StdOutputStream::writeChunk(const void* data, uint64_t size) {
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<std::streamsize>::max());
  if (size > limit) {
    size = limit;
  }
  m_out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (m_out.bad()) {
    return 0;
  }
  return size;
}

}  // namespace common
