/*
 * Flattens values into a byte stream in the order of the calls. Since nothing marks where a field,
 * object or array ends, the call order itself is the format: adding, dropping or swapping a call
 * changes the bytes and whatever is hashed from them.
 */
#include "serialization/binary_output_stream_serializer.h"

#include <stdexcept>

#include "common/stream_tools.h"

namespace cn {

bool BinaryOutputStreamSerializer::enterObject(common::StringView) { return true; }
void BinaryOutputStreamSerializer::leaveObject() {}

bool BinaryOutputStreamSerializer::enterArray(uint64_t& size, common::StringView) {
  // Only the count is written; the caller's elements follow, and a count that differs from them
  // would shift everything the reader decodes afterwards.
  common::writeVarint(m_stream, size);
  return true;
}

void BinaryOutputStreamSerializer::leaveArray() {}

bool BinaryOutputStreamSerializer::value(std::string& value, common::StringView) {
  // The length goes first, so "abc" is the number 3 followed by three bytes.
  common::writeVarint(m_stream, value.size());
  common::writeExact(m_stream, value.data(), value.size());
  return true;
}

bool BinaryOutputStreamSerializer::value(bool& value, common::StringView) {
  // The cast fixes the width at one raw byte, which the reader fetches with readBytes.
  common::writeExact(m_stream, static_cast<uint8_t>(value ? 1 : 0));
  return true;
}

bool BinaryOutputStreamSerializer::value(double&, common::StringView) {
  throw std::runtime_error("double serialization is not supported in BinaryOutputStreamSerializer");
}

// Signed values travel as the unsigned bits of their own width.
bool BinaryOutputStreamSerializer::value(uint64_t& value, common::StringView) {
  common::writeVarint(m_stream, value);
  return true;
}
bool BinaryOutputStreamSerializer::value(int64_t& value, common::StringView) {
  common::writeVarint(m_stream, static_cast<uint64_t>(value));
  return true;
}
bool BinaryOutputStreamSerializer::value(uint32_t& value, common::StringView) {
  common::writeVarint(m_stream, value);
  return true;
}
bool BinaryOutputStreamSerializer::value(int32_t& value, common::StringView) {
  // -1 goes out as 4294967295; widened to 64 bits first, it would not fit the reader's uint32_t.
  common::writeVarint(m_stream, static_cast<uint32_t>(value));
  return true;
}
bool BinaryOutputStreamSerializer::value(uint16_t& value, common::StringView) {
  common::writeVarint(m_stream, value);
  return true;
}
bool BinaryOutputStreamSerializer::value(int16_t& value, common::StringView) {
  common::writeVarint(m_stream, static_cast<uint16_t>(value));
  return true;
}
bool BinaryOutputStreamSerializer::value(uint8_t& value, common::StringView) {
  common::writeVarint(m_stream, value);
  return true;
}

bool BinaryOutputStreamSerializer::blob(std::string& bytes, common::StringView name) {
  return value(bytes, name);
}

bool BinaryOutputStreamSerializer::blob(void* data, uint64_t size, common::StringView) {
  // No length is written, so the reader must ask for the same size.
  common::writeExact(m_stream, data, size);
  return true;
}

}  // namespace cn
