/*
 * Repeats chunk calls until the whole size has moved, and codes integers as varints on top of
 * those loops. A stream may move fewer bytes than asked, so only a count of 0 is taken as a
 * failure. The readVarint overloads fetch their bytes through readExact, so data that ends inside
 * a number raises the read failure.
 */
#include "common/stream_tools.h"

namespace common {

namespace detail {

void throwReadFailure() { throw std::runtime_error("Failed to read from IInputStream"); }
void throwVarintOverflow() { throw std::runtime_error("readVarint, value overflow"); }
void throwVarintRepresentation() { throw std::runtime_error("readVarint, invalid value representation"); }

}  // namespace detail

void readExact(IInputStream& in, void* buffer, uint64_t size) {
  unsigned char* position = static_cast<unsigned char*>(buffer);
  // A size of 0 does not touch the stream and so succeeds even at the end of data.
  while (size > 0) {
    uint64_t count = in.readChunk(position, size);
    if (count == 0) {
      detail::throwReadFailure();
    }
    position += count;
    size -= count;
  }
}

void readExact(IInputStream& in, uint8_t& value) {
  readExact(in, &value, 1);
}

void writeExact(IOutputStream& out, const void* data, uint64_t size) {
  const unsigned char* position = static_cast<const unsigned char*>(data);
  while (size > 0) {
    uint64_t count = out.writeChunk(position, size);
    if (count == 0) {
      throw std::runtime_error("Failed to write to IOutputStream");
    }
    position += count;
    size -= count;
  }
}

void writeExact(IOutputStream& out, uint8_t value) {
  writeExact(out, &value, 1);
}

namespace {

// T sets the range: the bytes AC 02 (300) fit uint16_t, but for uint8_t the second group has one
// bit left and 2 overflows it.
template <typename T>
void readVarintOfWidth(IInputStream& in, T& value) {
  value = detail::decodeVarint<T>([&in]() {
    uint8_t byte;
    readExact(in, byte);
    return byte;
  });
}

}  // namespace

void readVarint(IInputStream& in, uint8_t& value) { readVarintOfWidth(in, value); }
void readVarint(IInputStream& in, uint16_t& value) { readVarintOfWidth(in, value); }
void readVarint(IInputStream& in, uint32_t& value) { readVarintOfWidth(in, value); }
void readVarint(IInputStream& in, uint64_t& value) { readVarintOfWidth(in, value); }

void writeVarint(IOutputStream& out, uint64_t value) {
  // At most ten bytes, handed to the sink in one call.
  uint8_t bytes[10];
  unsigned count = 0;
  // 300 gives 0xAC (0x2C with bit 7 set), then 300 >> 7 = 2 as the last byte; 0 skips the loop and
  // gives one zero byte.
  while (value >= 0x80) {
    bytes[count++] = static_cast<uint8_t>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  bytes[count++] = static_cast<uint8_t>(value);
  writeExact(out, bytes, count);
}

}  // namespace common
