/*
 * Builds a message in memory: each open object owns a buffer and a level, while an open array owns
 * only a level and its elements go into the buffer of the object around it. A section starts with
 * its entry count, known only at the end, so leaveObject pops the finished buffer and appends it
 * behind its count to the parent's. Values pass through writeElementPrefix, which decides whether
 * name and type go out. dump puts the header and root count before the root buffer.
 */
#include "serialization/kv_binary_output_stream_serializer.h"

#include <cstring>
#include <stdexcept>

#include "common/stream_tools.h"
#include "serialization/kv_binary_common.h"

namespace cn {

namespace {

// Emits the low bytes of value, least significant first, so 0x1234 with bytes = 2 goes out as 34
// 12. Higher bits are dropped silently, and bytes must not exceed the buffer's 8.
void writeLittleEndian(common::IOutputStream& out, uint64_t value, unsigned bytes) {
  uint8_t buffer[8];
  for (unsigned i = 0; i < bytes; ++i) {
    buffer[i] = static_cast<uint8_t>(value >> (8 * i));
  }
  common::writeExact(out, buffer, bytes);
}

// The shift frees the two low bits for the mark, leaving 6, 14 or 30 bits in the three short
// forms. 63 shifts to 252 and fits one byte; 64 shifts to 256 and takes two.
void writeSize(common::IOutputStream& out, uint64_t value) {
  if (value <= 63) {
    writeLittleEndian(out, (value << 2) | KV_SIZE_MARK_BYTE, 1);
  } else if (value <= 16383) {
    writeLittleEndian(out, (value << 2) | KV_SIZE_MARK_WORD, 2);
  } else if (value <= 1073741823) {
    writeLittleEndian(out, (value << 2) | KV_SIZE_MARK_DWORD, 4);
  } else if (value <= KV_SIZE_MAX) {
    writeLittleEndian(out, (value << 2) | KV_SIZE_MARK_INT64, 8);
  } else {
    throw std::runtime_error("failed to pack varint - too big amount");
  }
}

void writeName(common::IOutputStream& out, common::StringView name) {
  // The length goes out as a single byte, in which 256 would wrap to 0.
  if (name.getSize() > 255) {
    throw std::runtime_error("Element name is too long");
  }
  common::writeExact(out, static_cast<uint8_t>(name.getSize()));
  common::writeExact(out, name.getData(), name.getSize());
}

}  // namespace

KVBinaryOutputStreamSerializer::KVBinaryOutputStreamSerializer() {
  // The root object: its level and stream exist from the start.
  m_objects.emplace_back();
  m_levels.push_back(Level{State::Object, std::string(), 0, 0, 0});
}

void KVBinaryOutputStreamSerializer::dump(common::IOutputStream& target) {
  uint8_t header[KV_HEADER_SIZE];
  for (unsigned i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(KV_SIGNATURE_A >> (8 * i));
    header[4 + i] = static_cast<uint8_t>(KV_SIGNATURE_B >> (8 * i));
  }
  header[8] = KV_FORMAT_VERSION;
  common::writeExact(target, header, sizeof(header));
  // The root never passes through leaveObject, so its count is written here, without a name or
  // type.
  writeSize(target, m_levels.front().count);
  const MemoryStream& root = m_objects.front();
  common::writeExact(target, root.data(), root.size());
}

void KVBinaryOutputStreamSerializer::requireMemberName(common::StringView name) const {
  if (name.isEmpty()) {
    throw std::logic_error("KVBinaryOutputStreamSerializer: an object member needs a name");
  }
}

// An array's header goes out with its first element, so an array that gets
// no element leaves no trace.
void KVBinaryOutputStreamSerializer::writeArrayPreamble(uint8_t type) {
  // On an Object level neither branch applies. The move from ArrayPrefix to Array makes the header
  // go out once and fixes the type that later elements are compared with.
  Level& level = m_levels.back();
  if (level.state == State::ArrayPrefix) {
    writeName(stream(), level.name);
    common::writeExact(stream(), static_cast<uint8_t>(type | KV_FLAG_ARRAY));
    writeSize(stream(), level.count);
    level.state = State::Array;
    level.type = type;
  } else if (level.state == State::Array && level.type != type) {
    throw std::logic_error("KVBinaryOutputStreamSerializer: array elements of different types");
  }
}

void KVBinaryOutputStreamSerializer::writeElementPrefix(uint8_t type, common::StringView name) {
  // Must come first: it may turn ArrayPrefix into Array, so the test below meets only Array or
  // Object.
  writeArrayPreamble(type);
  Level& level = m_levels.back();
  if (level.state == State::Array) {
    ++level.written;  // array elements carry no name and no type
    return;
  }
  requireMemberName(name);
  writeName(stream(), name);
  common::writeExact(stream(), type);
  ++level.count;
}

bool KVBinaryOutputStreamSerializer::enterObject(common::StringView name) {
  if (m_levels.back().state == State::Object) {
    requireMemberName(name);
  }
  // Acts on the top level, so it must run before the push. Inside an array it rejects a mixed
  // element type before the object's members are gathered.
  writeArrayPreamble(KV_TYPE_OBJECT);
  m_levels.push_back(Level{State::Object, std::string(name), 0, 0, 0});
  m_objects.emplace_back();
  return true;
}

void KVBinaryOutputStreamSerializer::leaveObject() {
  if (m_levels.size() < 2 || m_levels.back().state != State::Object) {
    throw std::logic_error("KVBinaryOutputStreamSerializer: leaveObject without an open object");
  }
  // Level and buffer are both taken off before writing, so that writeElementPrefix and stream()
  // work on the parent. An object with 2 members reaches a parent object as name, type, size 2 and
  // the member bytes.
  Level object = std::move(m_levels.back());
  m_levels.pop_back();
  MemoryStream section = std::move(m_objects.back());
  m_objects.pop_back();

  writeElementPrefix(KV_TYPE_OBJECT, object.name);
  writeSize(stream(), object.count);
  common::writeExact(stream(), section.data(), section.size());
}

bool KVBinaryOutputStreamSerializer::enterArray(uint64_t& size, common::StringView name) {
  if (m_levels.back().state != State::Object) {
    throw std::logic_error("KVBinaryOutputStreamSerializer: arrays directly inside arrays are not supported");
  }
  requireMemberName(name);
  m_levels.push_back(Level{State::ArrayPrefix, std::string(name), size, 0, 0});
  return true;
}

void KVBinaryOutputStreamSerializer::leaveArray() {
  if (m_levels.back().state == State::Object) {
    throw std::logic_error("KVBinaryOutputStreamSerializer: leaveArray without an open array");
  }
  Level array = std::move(m_levels.back());
  m_levels.pop_back();
  // The announced count went out with the first element and cannot be corrected later, so 3
  // announced and 2 written must fail here.
  if (array.written != array.count) {
    throw std::logic_error("KVBinaryOutputStreamSerializer: array \"" + array.name + "\" announced " +
                           std::to_string(array.count) + " elements and got " + std::to_string(array.written));
  }
  // A level still in ArrayPrefix wrote no header, so the parent must not count an entry for it.
  if (array.state == State::Array) {
    ++m_levels.back().count;
  }
}

void KVBinaryOutputStreamSerializer::writeInteger(uint8_t type, uint64_t bits, unsigned bytes,
                                                  common::StringView name) {
  writeElementPrefix(type, name);
  writeLittleEndian(stream(), bits, bytes);
}

bool KVBinaryOutputStreamSerializer::value(std::string& value, common::StringView name) {
  writeElementPrefix(KV_TYPE_STRING, name);
  writeSize(stream(), value.size());
  common::writeExact(stream(), value.data(), value.size());
  return true;
}

bool KVBinaryOutputStreamSerializer::value(bool& value, common::StringView name) {
  writeInteger(KV_TYPE_BOOL, value ? 1 : 0, 1, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::value(double& value, common::StringView name) {
  uint64_t bits;
  static_assert(sizeof(bits) == sizeof(value), "IEEE 754 binary64 expected");
  // Copies the bit pattern unchanged; a cast to uint64_t would convert the number and lose its
  // fraction.
  std::memcpy(&bits, &value, sizeof(bits));
  writeInteger(KV_TYPE_DOUBLE, bits, 8, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::value(uint64_t& value, common::StringView name) {
  writeInteger(KV_TYPE_UINT64, value, 8, name);
  return true;
}
bool KVBinaryOutputStreamSerializer::value(int64_t& value, common::StringView name) {
  writeInteger(KV_TYPE_INT64, static_cast<uint64_t>(value), 8, name);
  return true;
}
bool KVBinaryOutputStreamSerializer::value(uint32_t& value, common::StringView name) {
  writeInteger(KV_TYPE_UINT32, value, 4, name);
  return true;
}
bool KVBinaryOutputStreamSerializer::value(int32_t& value, common::StringView name) {
  writeInteger(KV_TYPE_INT32, static_cast<uint32_t>(value), 4, name);
  return true;
}
bool KVBinaryOutputStreamSerializer::value(uint16_t& value, common::StringView name) {
  writeInteger(KV_TYPE_UINT16, value, 2, name);
  return true;
}
bool KVBinaryOutputStreamSerializer::value(int16_t& value, common::StringView name) {
  // The cast keeps the two's complement bits: -1 becomes 0xFFFF and goes out as FF FF.
  writeInteger(KV_TYPE_INT16, static_cast<uint16_t>(value), 2, name);
  return true;
}
bool KVBinaryOutputStreamSerializer::value(uint8_t& value, common::StringView name) {
  writeInteger(KV_TYPE_UINT8, value, 1, name);
  return true;
}

bool KVBinaryOutputStreamSerializer::blob(std::string& bytes, common::StringView name) {
  return blob(&bytes[0], bytes.size(), name);
}

bool KVBinaryOutputStreamSerializer::blob(void* data, uint64_t size, common::StringView name) {
  if (size == 0) {
    return true;  // an empty blob leaves no entry
  }
  // Shares the string type code, so a blob and a string with the same bytes give identical
  // entries.
  writeElementPrefix(KV_TYPE_STRING, name);
  writeSize(stream(), size);
  common::writeExact(stream(), data, size);
  return true;
}

}  // namespace cn
