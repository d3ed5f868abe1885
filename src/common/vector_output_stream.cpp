/*
 * Appends chunks to the borrowed vector in call order; a call that returns reports the full size,
 * not a partial write.
 */
#include "common/vector_output_stream.h"

namespace common {

uint64_t VectorOutputStream::writeChunk(const void* data, uint64_t size) {
  // With size 0 the pointer is never used, so data may be null.
  if (size == 0) {
    return 0;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  m_out.insert(m_out.end(), bytes, bytes + size);
  return size;
}

}  // namespace common
