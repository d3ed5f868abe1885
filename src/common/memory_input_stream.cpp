/*
 * Hands out a borrowed memory block in order, cutting a request down to the bytes left, so a short
 * count marks the end.
 */
#include "common/memory_input_stream.h"

#include <algorithm>
#include <cstring>

namespace common {

MemoryInputStream::MemoryInputStream(const void* buffer, uint64_t size)
    : m_buffer(static_cast<const unsigned char*>(buffer)), m_size(size) {}

uint64_t MemoryInputStream::readChunk(void* buffer, uint64_t size) {
  uint64_t count = std::min(size, m_size - m_position);
  if (count != 0) {
    std::memcpy(buffer, m_buffer + m_position, count);
    m_position += count;
  }
  return count;
}

}  // namespace common
