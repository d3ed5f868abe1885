#include "serialization/kv_binary_input_stream_serializer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "common/memory_input_stream.h"
#include "common/stream_tools.h"
#include "serialization/kv_binary_common.h"
#include "serialization/serialization_limits.h"
#include "serialization/sized_string_reader.h"

namespace cn {

using common::JsonValue;

namespace {

// Builds the tree as the bytes arrive: no container or string is sized from
// an announced count before the input has backed it. Stream is
// common::IInputStream, or common::MemoryInputStream for the common case of
// a message in memory (no virtual call per value, lengths checked up front).
template <typename Stream>
class Parser {
 public:
  explicit Parser(Stream& stream) : m_stream(stream) {}

  JsonValue parse() {
    uint8_t header[KV_HEADER_SIZE];
    common::readExact(m_stream, header, sizeof(header));
    if (readLittleEndian(header, 4) != KV_SIGNATURE_A || readLittleEndian(header + 4, 4) != KV_SIGNATURE_B) {
      throw std::runtime_error("Invalid binary storage signature");
    }
    if (header[8] != KV_FORMAT_VERSION) {
      throw std::runtime_error("Unknown binary storage format version");
    }
    return readSection(1);
  }

 private:
  static uint64_t readLittleEndian(const uint8_t* bytes, unsigned count) {
    uint64_t value = 0;
    for (unsigned i = count; i-- > 0;) {
      value = (value << 8) | bytes[i];
    }
    return value;
  }

  uint64_t readInteger(unsigned bytes) {
    uint8_t buffer[8];
    common::readExact(m_stream, buffer, bytes);
    return readLittleEndian(buffer, bytes);
  }

  uint64_t readSize() {
    uint8_t buffer[8];
    common::readExact(m_stream, buffer[0]);
    unsigned width = 1u << (buffer[0] & 3);
    if (width > 1) {
      common::readExact(m_stream, buffer + 1, width - 1);
    }
    return readLittleEndian(buffer, width) >> 2;
  }

  static void checkDepth(unsigned depth) {
    if (depth > SERIALIZATION_MAX_DEPTH) {
      throw std::runtime_error("Binary storage nesting is too deep");
    }
  }

  JsonValue readSection(unsigned depth) {
    checkDepth(depth);
    JsonValue object(JsonValue::OBJECT);
    uint64_t count = readSize();
    for (uint64_t i = 0; i < count; ++i) {
      uint8_t nameLength;
      common::readExact(m_stream, nameLength);
      std::string name(nameLength, '\0');
      common::readExact(m_stream, &name[0], nameLength);
      uint8_t type;
      common::readExact(m_stream, type);
      JsonValue value = (type & KV_FLAG_ARRAY) != 0 ? readArray(static_cast<uint8_t>(type & ~KV_FLAG_ARRAY), depth + 1)
                                                     : readValue(type, depth);
      object.insert(name, std::move(value));  // the first of a repeated name wins
    }
    return object;
  }

  JsonValue readArray(uint8_t type, unsigned depth) {
    checkDepth(depth);
    JsonValue array(JsonValue::ARRAY);
    uint64_t count = readSize();
    reserveBacked(array, count, smallestValueSize(type));
    for (uint64_t i = 0; i < count; ++i) {
      array.append(readValue(type, depth));
    }
    return array;
  }

  // `depth` is that of the section or array holding the value.
  JsonValue readValue(uint8_t type, unsigned depth) {
    switch (type) {
      case KV_TYPE_INT64:
      case KV_TYPE_UINT64:
        return JsonValue(static_cast<JsonValue::Integer>(readInteger(8)));
      case KV_TYPE_INT32:
        return JsonValue(static_cast<JsonValue::Integer>(static_cast<int32_t>(readInteger(4))));
      case KV_TYPE_INT16:
        return JsonValue(static_cast<JsonValue::Integer>(static_cast<int16_t>(readInteger(2))));
      case KV_TYPE_INT8:
        return JsonValue(static_cast<JsonValue::Integer>(static_cast<int8_t>(readInteger(1))));
      case KV_TYPE_UINT32:
      case KV_TYPE_UINT16:
      case KV_TYPE_UINT8: {
        unsigned bytes = type == KV_TYPE_UINT32 ? 4 : type == KV_TYPE_UINT16 ? 2 : 1;
        return JsonValue(static_cast<JsonValue::Integer>(readInteger(bytes)));
      }
      case KV_TYPE_DOUBLE: {
        uint64_t bits = readInteger(8);
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return JsonValue(value);
      }
      case KV_TYPE_STRING:
        return JsonValue(detail::readSizedString(m_stream, readSize()));
      case KV_TYPE_BOOL:
        return JsonValue(readInteger(1) != 0);
      case KV_TYPE_OBJECT:
        return readSection(depth + 1);
      case KV_TYPE_ARRAY:
        return readNestedArray(depth + 1);
      default:
        throw std::runtime_error("Unknown data type");
    }
  }

  // The degenerate array-of-arrays form: a count, then values of code 13.
  JsonValue readNestedArray(unsigned depth) {
    checkDepth(depth);
    JsonValue array(JsonValue::ARRAY);
    uint64_t count = readSize();
    reserveBacked(array, count, 1);
    for (uint64_t i = 0; i < count; ++i) {
      array.append(readNestedArray(depth + 1));
    }
    return array;
  }

  // Fewest input bytes one value of the type can take.
  static uint64_t smallestValueSize(uint8_t type) {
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
      default:
        return 1;
    }
  }

  // Reserves the announced count only as far as the bytes left can hold it,
  // which spares a large array its growth copies without trusting the count.
  void reserveBacked(JsonValue& array, uint64_t count, uint64_t valueSize) {
    if constexpr (std::is_same<Stream, common::MemoryInputStream>::value) {
      array.reserve(static_cast<size_t>(std::min(count, m_stream.remaining() / valueSize)));
    } else {
      (void)array, (void)count, (void)valueSize;
    }
  }

  Stream& m_stream;
};

JsonValue parseBinary(common::IInputStream& stream) {
  if (auto* memory = dynamic_cast<common::MemoryInputStream*>(&stream)) {
    return Parser<common::MemoryInputStream>(*memory).parse();
  }
  return Parser<common::IInputStream>(stream).parse();
}

}  // namespace

KVBinaryInputStreamSerializer::KVBinaryInputStreamSerializer(common::IInputStream& stream)
    : JsonInputValueSerializer(parseBinary(stream)) {}

bool KVBinaryInputStreamSerializer::blob(std::string& bytes, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  bytes = element->getString();
  return true;
}

bool KVBinaryInputStreamSerializer::blob(void* data, uint64_t size, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  const std::string& bytes = element->getString();
  if (bytes.size() != size) {
    throw std::runtime_error("Binary block size mismatch");
  }
  if (size != 0) {
    std::memcpy(data, bytes.data(), bytes.size());
  }
  return true;
}

}  // namespace cn
