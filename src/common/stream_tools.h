// Exact reads and writes over the byte streams, and the varint coding
// (little-endian groups of seven bits, bit 7 set on every byte but the last)
// used for every integer and length of the binary encoding.
//
// All failures are std::runtime_error: "Failed to read from IInputStream",
// "Failed to write to IOutputStream", "readVarint, value overflow" and
// "readVarint, invalid value representation". A failed varint read leaves the
// target unchanged; bytes consumed before a failure stay consumed.
//
// The MemoryInputStream overloads behave exactly like the general ones; they
// only skip the per-byte virtual call on the hot decoding paths.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "common/i_input_stream.h"
#include "common/i_output_stream.h"
#include "common/memory_input_stream.h"

namespace common {

void readExact(IInputStream& in, void* buffer, uint64_t size);
void readExact(IInputStream& in, uint8_t& value);
void writeExact(IOutputStream& out, const void* data, uint64_t size);
void writeExact(IOutputStream& out, uint8_t value);

void readVarint(IInputStream& in, uint8_t& value);
void readVarint(IInputStream& in, uint16_t& value);
void readVarint(IInputStream& in, uint32_t& value);
void readVarint(IInputStream& in, uint64_t& value);
void writeVarint(IOutputStream& out, uint64_t value);

namespace detail {

[[noreturn]] void throwReadFailure();
[[noreturn]] void throwVarintOverflow();
[[noreturn]] void throwVarintRepresentation();

// nextByte() yields the next byte or throws at the end of data.
template <typename T, typename NextByte>
T decodeVarint(NextByte nextByte) {
  constexpr unsigned width = sizeof(T) * 8;
  uint64_t result = 0;
  unsigned shift = 0;
  for (;;) {
    uint8_t byte = nextByte();
    // At the last permitted group the whole byte is compared, so a
    // continuation bit there counts as overflow too.
    if (shift >= width - 7 && static_cast<uint64_t>(byte) >= (uint64_t{1} << (width - shift))) {
      throwVarintOverflow();
    }
    result |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      if (byte == 0 && shift != 0) {
        throwVarintRepresentation();
      }
      return static_cast<T>(result);
    }
    shift += 7;
  }
}

template <typename T>
void readVarintFromMemory(MemoryInputStream& in, T& value) {
  value = decodeVarint<T>([&in]() {
    uint8_t byte;
    if (!in.readByte(byte)) {
      throwReadFailure();
    }
    return byte;
  });
}

}  // namespace detail

inline void readExact(MemoryInputStream& in, void* buffer, uint64_t size) {
  if (in.readChunk(buffer, size) != size) {
    detail::throwReadFailure();
  }
}

inline void readExact(MemoryInputStream& in, uint8_t& value) {
  if (!in.readByte(value)) {
    detail::throwReadFailure();
  }
}

inline void readVarint(MemoryInputStream& in, uint8_t& value) { detail::readVarintFromMemory(in, value); }
inline void readVarint(MemoryInputStream& in, uint16_t& value) { detail::readVarintFromMemory(in, value); }
inline void readVarint(MemoryInputStream& in, uint32_t& value) { detail::readVarintFromMemory(in, value); }
inline void readVarint(MemoryInputStream& in, uint64_t& value) { detail::readVarintFromMemory(in, value); }

}  // namespace common
