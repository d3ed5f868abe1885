/*
 * Reads a binary key-value document in two stages. The constructor runs Checker once from the
 * header to the end of the root section, testing lengths, types and nesting and noting where large
 * containers end. Later calls decode at plain offsets without bounds checks, relying on that pass.
 * A stack of scopes tracks what is open; find uses its top to locate an element, and the value and
 * blob methods decode it. Heap needed by the target structure is charged against a budget derived
 * from the document's length. Each enter call that returned true needs its matching leave call.
 */
#include "serialization/kv_binary_input_stream_serializer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "common/stream_tools.h"
#include "serialization/kv_binary_common.h"
#include "serialization/narrow_integer.h"
#include "serialization/serialization_limits.h"

namespace cn {

namespace {

[[noreturn]] void throwTruncated() { throw std::runtime_error("Failed to read from IInputStream"); }
// Being noreturn lets readInteger end its switch with this call and no return statement after it.
[[noreturn]] void throwTypeError(const char* type) {
  throw std::runtime_error(std::string("JsonValue type is not ") + type);
}

// Containers at least this long are entered in the skip table.
constexpr size_t SKIP_RECORD_MIN = 4096;

// Each record kept is charged to the same budget as the structure being filled.
constexpr uint64_t SKIP_RECORD_COST = sizeof(std::pair<size_t, size_t>);

// Starts at the last byte, the most significant one, so the result does not depend on the host's
// byte order or on alignment: 01 11 01 01 gives 0x01011101. The count must not exceed 8.
uint64_t readLittleEndian(const uint8_t* bytes, unsigned count) {
  uint64_t value = 0;
  for (unsigned i = count; i-- > 0;) {
    value = (value << 8) | bytes[i];
  }
  return value;
}

// Bytes of one value of a fixed-size type; 0 for the others.
size_t fixedWidth(uint8_t type) {
  switch (type) {
    case KV_TYPE_INT64:
    case KV_TYPE_UINT64:
    case KV_TYPE_DOUBLE:
      return 8;
    case KV_TYPE_INT32:
    case KV_TYPE_UINT32:
      return 4;
    case KV_TYPE_INT16:
    case KV_TYPE_UINT16:
      return 2;
    case KV_TYPE_INT8:
    case KV_TYPE_UINT8:
    case KV_TYPE_BOOL:
      return 1;
    // Zero doubles as the sign that a type has no fixed width, so strings, containers and unknown
    // codes all end up here and callers must handle them separately.
    default:
      return 0;
  }
}

// A document in memory: every byte is there or the document is short.
class MemorySource {
 public:
  MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  // After need(end) returns, the bytes from 0 up to end may be read. Both sources keep this
  // promise, and Checker calls it before touching any byte.
  void need(size_t end) {
    if (end > m_size) throwTruncated();
  }
  const uint8_t* data() const { return m_data; }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// A document from a stream of unknown length: copied as far as it is read,
// growing with what arrived, never with what a length announced.
class StreamSource {
 public:
  StreamSource(common::IInputStream& stream, std::string& buffer) : m_stream(stream), m_buffer(buffer) {}
  void need(size_t end) {
    while (m_buffer.size() < end) {
      size_t have = m_buffer.size();
      // Each step at most doubles the buffer once it is past 64 KiB. With 9 bytes held and 200009
      // needed, the steps are 65536, 65545 and 68919 bytes, so a false length costs little before
      // the stream runs dry. Nothing beyond end is read, which leaves the stream just after the
      // document.
      size_t chunk = std::min(end - have, std::max<size_t>(64 * 1024, have));
      m_buffer.resize(have + chunk);
      common::readExact(m_stream, &m_buffer[have], chunk);
    }
  }
  // The pointer is good only until the next need, which may move the buffer, so Checker fetches it
  // again after each one.
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(m_buffer.data()); }

 private:
  common::IInputStream& m_stream;
  std::string& m_buffer;
};

// One pass over the whole document that checks it and records the extent of
// its large containers. Depths count as the tree reader counted them: the
// root section is level 1, each section or array inside one more.
template <typename Source>
class Checker {
 public:
  Checker(Source& source, std::vector<std::pair<size_t, size_t>>& skips) : m_source(source), m_skips(skips) {}

  // The document's length.
  size_t run() {
    m_source.need(KV_HEADER_SIZE);
    const uint8_t* header = m_source.data();
    // The header is two 4-byte words followed by one version byte, which makes up the 9 bytes of
    // KV_HEADER_SIZE.
    if (readLittleEndian(header, 4) != KV_SIGNATURE_A || readLittleEndian(header + 4, 4) != KV_SIGNATURE_B) {
      throw std::runtime_error("Invalid binary storage signature");
    }
    if (header[8] != KV_FORMAT_VERSION) {
      throw std::runtime_error("Unknown binary storage format version");
    }
    return section(KV_HEADER_SIZE, 1);
  }

 private:
  // Called on entry to each section or array, before going deeper, so it limits the recursion here
  // and also that of skip, which later walks the same nesting.
  static void checkDepth(unsigned depth) {
    if (depth > SERIALIZATION_MAX_DEPTH) {
      throw std::runtime_error("Binary storage nesting is too deep");
    }
  }

  uint8_t byteAt(size_t offset) {
    m_source.need(offset + 1);
    return m_source.data()[offset];
  }

  // The low two bits of the first byte give the width and the remaining bits the value. The byte
  // 0C has mark 0 and means 3; the bytes 01 04 have mark 1, read as 0x0401, and mean 256. The
  // offset moves past the varint.
  uint64_t size(size_t& offset) {
    unsigned width = 1u << (byteAt(offset) & 3);
    m_source.need(offset + width);
    uint64_t value = readLittleEndian(m_source.data() + offset, width) >> 2;
    offset += width;
    return value;
  }

  // Bytes that must follow offset; a count that cannot fit fails as short.
  size_t advance(size_t offset, uint64_t count, uint64_t width) {
    // Dividing avoids an overflow in count * width, which could wrap to a small end and pass the
    // check. At offset 20, three values of 8 bytes end at 44.
    if (width != 0 && count > (std::numeric_limits<size_t>::max() - offset) / width) throwTruncated();
    size_t end = offset + static_cast<size_t>(count * width);
    m_source.need(end);
    return end;
  }

  // Records are made in the order containers start, which keeps m_skips sorted for the binary
  // search in skip. The result is an index, not a pointer, because inner containers may make the
  // vector reallocate.
  size_t open(size_t start) {
    m_skips.emplace_back(start, 0);
    return m_skips.size() - 1;
  }

  // A small container's record is the last one: everything inside it is
  // smaller still and already dropped.
  void close(size_t record, size_t end) {
    // The length includes the container's own count varint. A container from 100 to 5100 keeps its
    // record, while one of 300 bytes loses it.
    if (end - m_skips[record].first < SKIP_RECORD_MIN) {
      m_skips.pop_back();
    } else {
      m_skips[record].second = end;
    }
  }

  size_t section(size_t offset, unsigned depth) {
    checkDepth(depth);
    // The record starts at the count varint, the same offset that find and skip later hold for
    // this container.
    size_t record = open(offset);
    uint64_t count = size(offset);
    // No separate limit on count is needed: each member takes at least two bytes, so an inflated
    // count runs out of data and fails in byteAt.
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t nameLength = byteAt(offset);
      // The type byte lies behind the name, so fetching it also ensures that the whole name is
      // present.
      uint8_t type = byteAt(offset + 1 + nameLength);
      offset += 2 + static_cast<size_t>(nameLength);
      offset = (type & KV_FLAG_ARRAY) != 0 ? array(static_cast<uint8_t>(type & ~KV_FLAG_ARRAY), offset, depth + 1)
                                           : value(type, offset, depth);
    }
    close(record, offset);
    return offset;
  }

  // Arrays of fixed-size values are skipped without a record.
  size_t array(uint8_t type, size_t offset, unsigned depth) {
    checkDepth(depth);
    // One multiplication replaces a loop over the elements, so a huge count is refused at once.
    if (size_t width = fixedWidth(type)) {
      uint64_t count = size(offset);
      return advance(offset, count, width);
    }
    size_t record = open(offset);
    uint64_t count = size(offset);
    for (uint64_t i = 0; i < count; ++i) {
      offset = value(type, offset, depth);
    }
    close(record, offset);
    return offset;
  }

  // `depth` is that of the section or array holding the value.
  size_t value(uint8_t type, size_t offset, unsigned depth) {
    if (size_t width = fixedWidth(type)) {
      return advance(offset, 1, width);
    }
    switch (type) {
      case KV_TYPE_STRING: {
        uint64_t length = size(offset);
        // Tested before advance, so an oversized length is refused without reading the string's
        // bytes from a stream.
        if (length > SERIALIZATION_MAX_SIZE) {
          throw std::runtime_error("string size is too big");
        }
        return advance(offset, length, 1);
      }
      case KV_TYPE_OBJECT:
        return section(offset, depth + 1);
      case KV_TYPE_ARRAY:
        return nestedArray(offset, depth + 1);
      default:
        throw std::runtime_error("Unknown data type");
    }
  }

  // The degenerate array-of-arrays form: a count, then values of code 13.
  size_t nestedArray(size_t offset, unsigned depth) {
    checkDepth(depth);
    size_t record = open(offset);
    uint64_t count = size(offset);
    for (uint64_t i = 0; i < count; ++i) {
      offset = nestedArray(offset, depth + 1);
    }
    close(record, offset);
    return offset;
  }

  Source& m_source;
  std::vector<std::pair<size_t, size_t>>& m_skips;
};

}  // namespace

KVBinaryInputStreamSerializer::KVBinaryInputStreamSerializer(common::IInputStream& stream) {
  if (auto* memory = dynamic_cast<common::MemoryInputStream*>(&stream)) {
    MemorySource source(static_cast<const uint8_t*>(memory->current()), static_cast<size_t>(memory->remaining()));
    m_end = Checker<MemorySource>(source, m_skips).run();
    // Taken from the source, so it still marks the document's start after the stream has been
    // moved past it.
    m_document = source.data();
    memory->skip(m_end);
  } else {
    StreamSource source(stream, m_copy);
    m_end = Checker<StreamSource>(source, m_skips).run();
    m_copy.resize(m_end);
    m_document = reinterpret_cast<const uint8_t*>(m_copy.data());
  }
  m_skips.shrink_to_fit();
  // The budget must be set before the first charge; while it is still zero, any charge above zero
  // would throw.
  m_budget = KV_HEAP_ALLOWANCE + KV_HEAP_PER_INPUT_BYTE * static_cast<uint64_t>(m_end);
  charge(m_skips.size() * SKIP_RECORD_COST);

  Scope root;
  size_t offset = KV_HEADER_SIZE;
  // readSize moves the offset on, so begin is the first member's name length, not the count.
  root.count = readSize(offset);
  root.begin = offset;
  m_scopes.push_back(root);
}

uint64_t KVBinaryInputStreamSerializer::reserveElements(uint64_t size, uint64_t elementBytes) {
  const Scope& scope = m_scopes.back();
  // Only an array just entered, with no element read yet, qualifies. In other cases nothing is
  // charged and 0 is returned. A second call before the first element would charge the same
  // elements again.
  if (scope.kind != Scope::Array || scope.count != size || scope.index != 0) {
    return 0;
  }
  // Compared by division, so size * elementBytes cannot overflow when it is charged below.
  if (elementBytes != 0 && size > (m_budget - m_charged) / elementBytes) {
    throw std::runtime_error("Binary storage needs too much memory");
  }
  charge(size * elementBytes);
  return size;
}

void KVBinaryInputStreamSerializer::charge(uint64_t bytes) {
  m_charged += bytes;
  if (m_charged > m_budget) {
    throw std::runtime_error("Binary storage needs too much memory");
  }
}

uint64_t KVBinaryInputStreamSerializer::readSize(size_t& offset) const {
  unsigned width = 1u << (m_document[offset] & 3);
  uint64_t value = readLittleEndian(m_document + offset, width) >> 2;
  offset += width;
  return value;
}

// Returns the offset just behind the value that starts at offset. Types and lengths are taken as
// they stand, because the constructor has already checked them.
size_t KVBinaryInputStreamSerializer::skip(uint8_t type, size_t offset) const {
  bool isArray = (type & KV_FLAG_ARRAY) != 0;
  uint8_t base = static_cast<uint8_t>(type & ~KV_FLAG_ARRAY);
  if (!isArray) {
    if (size_t width = fixedWidth(base)) {
      return offset + width;
    }
    if (base == KV_TYPE_STRING) {
      uint64_t length = readSize(offset);
      return offset + static_cast<size_t>(length);
    }
  }

  if (isArray && fixedWidth(base) != 0) {
    uint64_t count = readSize(offset);
    return offset + static_cast<size_t>(count) * fixedWidth(base);
  }

  // A container: sections, arrays and arrays of arrays.
  auto record = std::lower_bound(m_skips.begin(), m_skips.end(), std::make_pair(offset, size_t(0)));
  if (record != m_skips.end() && record->first == offset) {
    return record->second;
  }
  // Having no record means the container spans fewer than SKIP_RECORD_MIN bytes, so walking it
  // stays cheap.
  uint64_t count = readSize(offset);
  if (isArray) {
    for (uint64_t i = 0; i < count; ++i) {
      offset = skip(base, offset);
    }
  } else if (base == KV_TYPE_OBJECT) {
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t nameLength = m_document[offset];
      uint8_t memberType = m_document[offset + 1 + nameLength];
      offset = skip(memberType, offset + 2 + nameLength);
    }
  } else {
    for (uint64_t i = 0; i < count; ++i) {
      offset = skip(KV_TYPE_ARRAY, offset);
    }
  }
  return offset;
}

// The first member of the name, as the tree reader kept the first of a
// repeated name.
bool KVBinaryInputStreamSerializer::find(common::StringView name, Element& element) {
  // In an array the call takes the next element and ignores the name; in an object it scans from
  // the first member each time, so members may be asked for in any order and more than once.
  Scope& scope = m_scopes.back();
  if (scope.kind == Scope::NotObject) {
    throwTypeError("OBJECT");
  }
  if (scope.kind == Scope::Array) {
    if (scope.index >= scope.count) {
      throw std::out_of_range("key-value array read past its last element");
    }
    element.type = scope.type;
    element.offset = scope.next;
    ++scope.index;
    // The following element's offset is worked out now, while this one's start is at hand. After
    // the last element there is nothing to look for, so the walk is saved.
    if (scope.index < scope.count) {
      scope.next = skip(scope.type, scope.next);
    }
    return true;
  }

  size_t offset = scope.begin;
  for (uint64_t i = 0; i < scope.count; ++i) {
    uint8_t nameLength = m_document[offset];
    uint8_t type = m_document[offset + 1 + nameLength];
    size_t valueOffset = offset + 2 + nameLength;
    // A stored name length is a single byte, so a name longer than 255 bytes never matches.
    if (nameLength == name.getSize() && std::memcmp(m_document + offset + 1, name.getData(), nameLength) == 0) {
      element.type = type;
      element.offset = valueOffset;
      return true;
    }
    offset = skip(type, valueOffset);
  }
  return false;
}

bool KVBinaryInputStreamSerializer::enterObject(common::StringView name) {
  Element element;
  if (!find(name, element)) {
    return false;
  }
  Scope scope;
  if (element.type == KV_TYPE_OBJECT) {
    size_t offset = element.offset;
    scope.count = readSize(offset);
    scope.begin = offset;
  } else {
    // The call still returns true and pushes a scope, so leaveObject stays balanced; the error
    // comes from the first find inside it.
    scope.kind = Scope::NotObject;
  }
  m_scopes.push_back(scope);
  return true;
}

void KVBinaryInputStreamSerializer::leaveObject() { m_scopes.pop_back(); }

// An object where a list belongs is refused unless it is empty, as the tree
// reader refused it at its first element.
bool KVBinaryInputStreamSerializer::enterArray(uint64_t& size, common::StringView name) {
  // Checked before find, which in an array would use up an element instead of looking for the
  // name.
  if (m_scopes.back().kind != Scope::Object) {
    throwTypeError("OBJECT");
  }
  Element element;
  if (!find(name, element)) {
    size = 0;
    return false;
  }
  Scope scope;
  scope.kind = Scope::Array;
  size_t offset = element.offset;
  if ((element.type & KV_FLAG_ARRAY) != 0) {
    // The flag is removed to leave the element type: 0x8A becomes 10, an array of strings.
    scope.type = static_cast<uint8_t>(element.type & ~KV_FLAG_ARRAY);
    scope.count = readSize(offset);
  } else if (element.type == KV_TYPE_ARRAY) {
    scope.type = KV_TYPE_ARRAY;
    scope.count = readSize(offset);
  } else if (element.type == KV_TYPE_OBJECT) {
    if (readSize(offset) != 0) {
      throwTypeError("ARRAY");
    }
  } else {
    throwTypeError("ARRAY or OBJECT");
  }
  scope.next = offset;
  m_scopes.push_back(scope);
  size = scope.count;
  return true;
}

void KVBinaryInputStreamSerializer::leaveArray() { m_scopes.pop_back(); }

// The pointer leads into the document itself and no terminator follows the bytes, so callers must
// use the length.
std::pair<const char*, size_t> KVBinaryInputStreamSerializer::stringAt(const Element& element) const {
  if (element.type != KV_TYPE_STRING) {
    throwTypeError("STRING");
  }
  size_t offset = element.offset;
  uint64_t length = readSize(offset);
  return {reinterpret_cast<const char*>(m_document + offset), static_cast<size_t>(length)};
}

int64_t KVBinaryInputStreamSerializer::readInteger(const Element& element) const {
  const uint8_t* bytes = m_document + element.offset;
  switch (element.type) {
    case KV_TYPE_INT64:
    case KV_TYPE_UINT64:
      return static_cast<int64_t>(readLittleEndian(bytes, 8));
    case KV_TYPE_INT32:
      // The signed casts extend the sign: the bytes FF FF give -1 as INT16 but 65535 as UINT16. A
      // type that still carries the array flag matches no case and throws.
      return static_cast<int32_t>(readLittleEndian(bytes, 4));
    case KV_TYPE_INT16:
      return static_cast<int16_t>(readLittleEndian(bytes, 2));
    case KV_TYPE_INT8:
      return static_cast<int8_t>(bytes[0]);
    case KV_TYPE_UINT32:
      return static_cast<int64_t>(readLittleEndian(bytes, 4));
    case KV_TYPE_UINT16:
      return static_cast<int64_t>(readLittleEndian(bytes, 2));
    case KV_TYPE_UINT8:
      return bytes[0];
    default:
      throwTypeError("INTEGER");
  }
}

template <typename T>
bool KVBinaryInputStreamSerializer::readNarrow(T& value, common::StringView name) {
  Element element;
  if (!find(name, element)) {
    return false;
  }
  value = detail::narrowInteger<T>(readInteger(element), name);
  return true;
}

bool KVBinaryInputStreamSerializer::value(uint64_t& value, common::StringView name) { return readNarrow(value, name); }
bool KVBinaryInputStreamSerializer::value(int64_t& value, common::StringView name) { return readNarrow(value, name); }
bool KVBinaryInputStreamSerializer::value(uint32_t& value, common::StringView name) { return readNarrow(value, name); }
bool KVBinaryInputStreamSerializer::value(int32_t& value, common::StringView name) { return readNarrow(value, name); }
bool KVBinaryInputStreamSerializer::value(uint16_t& value, common::StringView name) { return readNarrow(value, name); }
bool KVBinaryInputStreamSerializer::value(int16_t& value, common::StringView name) { return readNarrow(value, name); }
bool KVBinaryInputStreamSerializer::value(uint8_t& value, common::StringView name) { return readNarrow(value, name); }

bool KVBinaryInputStreamSerializer::value(double& value, common::StringView name) {
  Element element;
  if (!find(name, element)) {
    return false;
  }
  if (element.type == KV_TYPE_DOUBLE) {
    uint64_t bits = readLittleEndian(m_document + element.offset, 8);
    // Copying the bits avoids reading the double through a pointer that may be misaligned.
    std::memcpy(&value, &bits, sizeof(value));
  } else {
    value = static_cast<double>(readInteger(element));
  }
  return true;
}

bool KVBinaryInputStreamSerializer::value(bool& value, common::StringView name) {
  Element element;
  if (!find(name, element)) {
    return false;
  }
  if (element.type != KV_TYPE_BOOL) {
    throwTypeError("BOOL");
  }
  // Any byte other than zero counts as true.
  value = m_document[element.offset] != 0;
  return true;
}

// Text and raw bytes share one stored form here, so no decoding separates the two.
bool KVBinaryInputStreamSerializer::value(std::string& value, common::StringView name) { return blob(value, name); }

bool KVBinaryInputStreamSerializer::blob(std::string& bytes, common::StringView name) {
  Element element;
  if (!find(name, element)) {
    return false;
  }
  std::pair<const char*, size_t> text = stringAt(element);
  // Charged before the copy, so a string over the budget is refused before memory is taken for it.
  charge(text.second);
  bytes.assign(text.first, text.second);
  return true;
}

bool KVBinaryInputStreamSerializer::blob(void* data, uint64_t size, common::StringView name) {
  Element element;
  if (!find(name, element)) {
    return false;
  }
  std::pair<const char*, size_t> bytes = stringAt(element);
  // An exact match is required, since the caller's buffer holds size bytes and a shorter value
  // would leave part of it unset. Nothing is charged, because that buffer already exists.
  if (bytes.second != size) {
    throw std::runtime_error("Binary block size mismatch");
  }
  if (size != 0) {
    std::memcpy(data, bytes.first, bytes.second);
  }
  return true;
}

}  // namespace cn
