/*
 * Appends each chunk whole, so the returned count equals the size.
 */
#include "common/string_output_stream.h"

namespace common {

uint64_t StringOutputStream::writeChunk(const void* data, uint64_t size) {
  m_out.append(static_cast<const char*>(data), size);
  return size;
}

}  // namespace common
