// An input stream over a borrowed memory block; the block must outlive it.
#pragma once

#include <cstddef>

#include "common/i_input_stream.h"

namespace common {

class MemoryInputStream final : public IInputStream {
 public:
  MemoryInputStream(const void* buffer, uint64_t size);

  uint64_t readChunk(void* buffer, uint64_t size) override;

  // True once every byte has been read; callers use it to insist that a blob
  // was consumed whole.
  bool atEnd() const { return m_position == m_size; }
  uint64_t getPosition() const { return m_position; }
  uint64_t remaining() const { return m_size - m_position; }
  // The unread bytes in place, for readers that parse a block without
  // copying it; skip moves past count of them (at most remaining()).
  const void* current() const { return m_buffer + m_position; }
  void skip(uint64_t count) { m_position += count < remaining() ? count : remaining(); }

  // The one-byte read of the hot decoding paths; false at the end.
  bool readByte(uint8_t& value) {
    if (m_position == m_size) {
      return false;
    }
    value = m_buffer[m_position++];
    return true;
  }

 private:
  const unsigned char* m_buffer;
  uint64_t m_size;
  uint64_t m_position = 0;
};

}  // namespace common
