// Reads the key-value binary format. The constructor parses the whole message
// into a common::JsonValue tree and fails with std::runtime_error on anything
// malformed or truncated ("Invalid binary storage signature", "Unknown binary
// storage format version", "Unknown data type", "string size is too big",
// "Failed to read from IInputStream", or nesting deeper than
// SERIALIZATION_MAX_DEPTH). Bytes after the root section are not read.
// Afterwards members are read by name exactly as JsonInputValueSerializer
// does, except that blobs are raw byte strings, not hex.
#pragma once

#include <cstddef>
#include <exception>

#include "common/i_input_stream.h"
#include "common/memory_input_stream.h"
#include "serialization/json_input_value_serializer.h"

namespace cn {

class KVBinaryInputStreamSerializer : public JsonInputValueSerializer {
 public:
  explicit KVBinaryInputStreamSerializer(common::IInputStream& stream);

  bool blob(std::string& bytes, common::StringView name) override;
  // A stored string of another length throws "Binary block size mismatch".
  bool blob(void* data, uint64_t size, common::StringView name) override;
};

// Reads value from a whole key-value binary document; false on anything
// malformed. Absent keys leave fields as they were.
template <typename T>
bool loadFromBinaryKeyValue(T& value, const void* data, size_t size) {
  try {
    common::MemoryInputStream stream(data, size);
    KVBinaryInputStreamSerializer reader(stream);
    serialize(value, reader);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cn
