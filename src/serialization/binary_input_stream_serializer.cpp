/*
 * Rebuilds field values from a byte stream purely by position: names are ignored, and entering or
 * leaving an object consumes nothing. Nearly all calls come down to readVarint, readBytes and
 * readString, which choose between the memory block and the general stream. Both ways advance the
 * same underlying stream, so they can be mixed freely.
 */
#include "serialization/binary_input_stream_serializer.h"

#include <stdexcept>

#include "common/stream_tools.h"
#include "serialization/serialization_limits.h"
#include "serialization/sized_string_reader.h"

namespace cn {

// The cast gives null for any other kind of stream. Neither member owns the stream, which must
// outlive the serializer.
BinaryInputStreamSerializer::BinaryInputStreamSerializer(common::IInputStream& stream)
    : m_stream(stream), m_memory(dynamic_cast<common::MemoryInputStream*>(&stream)) {}

template <typename T>
void BinaryInputStreamSerializer::readVarint(T& value) {
  if (m_memory != nullptr) {
    common::readVarint(*m_memory, value);
  } else {
    common::readVarint(m_stream, value);
  }
}

void BinaryInputStreamSerializer::readBytes(void* data, uint64_t size) {
  if (m_memory != nullptr) {
    common::readExact(*m_memory, data, size);
  } else {
    common::readExact(m_stream, data, size);
  }
}

void BinaryInputStreamSerializer::readString(std::string& value) {
  uint64_t size;
  readVarint(size);
  // Assigned only after the read has succeeded, so a throw leaves the old string in place.
  value = m_memory != nullptr ? detail::readSizedString(*m_memory, size) : detail::readSizedString(m_stream, size);
}

bool BinaryInputStreamSerializer::enterObject(common::StringView) { return true; }
void BinaryInputStreamSerializer::leaveObject() {}

bool BinaryInputStreamSerializer::enterArray(uint64_t& size, common::StringView) {
  uint64_t count;
  readVarint(count);
  // Checked before size is set, so the caller never sees a refused count; exactly
  // SERIALIZATION_MAX_SIZE still passes.
  if (count > SERIALIZATION_MAX_SIZE) {
    throw std::runtime_error("array size is too big");
  }
  size = count;
  return true;
}

void BinaryInputStreamSerializer::leaveArray() {}

bool BinaryInputStreamSerializer::value(std::string& value, common::StringView) {
  readString(value);
  return true;
}

bool BinaryInputStreamSerializer::value(bool& value, common::StringView) {
  uint8_t byte;
  readBytes(&byte, 1);
  // Any nonzero byte reads as true, though the writer produces only 1.
  value = byte != 0;
  return true;
}

bool BinaryInputStreamSerializer::value(double&, common::StringView) {
  throw std::runtime_error("double serialization is not supported in BinaryInputStreamSerializer");
}

bool BinaryInputStreamSerializer::value(uint64_t& value, common::StringView) {
  readVarint(value);
  return true;
}
bool BinaryInputStreamSerializer::value(int64_t& value, common::StringView) {
  uint64_t bits;
  readVarint(bits);
  value = static_cast<int64_t>(bits);
  return true;
}
bool BinaryInputStreamSerializer::value(uint32_t& value, common::StringView) {
  readVarint(value);
  return true;
}
bool BinaryInputStreamSerializer::value(int32_t& value, common::StringView) {
  uint32_t bits;
  readVarint(bits);
  value = static_cast<int32_t>(bits);
  return true;
}
bool BinaryInputStreamSerializer::value(uint16_t& value, common::StringView) {
  readVarint(value);
  return true;
}
bool BinaryInputStreamSerializer::value(int16_t& value, common::StringView) {
  // Decoded at the unsigned type of the same width, then cast back: 65535 becomes -1.
  uint16_t bits;
  readVarint(bits);
  value = static_cast<int16_t>(bits);
  return true;
}
bool BinaryInputStreamSerializer::value(uint8_t& value, common::StringView) {
  readVarint(value);
  return true;
}

// Same layout as a string, length first.
bool BinaryInputStreamSerializer::blob(std::string& bytes, common::StringView name) {
  return value(bytes, name);
}

bool BinaryInputStreamSerializer::blob(void* data, uint64_t size, common::StringView) {
  readBytes(data, size);
  return true;
}

}  // namespace cn
