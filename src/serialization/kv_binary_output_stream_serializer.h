// Writes the key-value binary format (a 9-byte header, then the root section
// of named, typed entries) from the calls of one structure's serialize
// operation. Everything is held in memory until dump().
//
// Arrays with no elements and blobs of length 0 leave no entry; empty objects
// and empty strings are written. A member without a name, an array whose
// element count differs from the count announced to enterArray, elements of
// mixed types in one array and an array directly inside an array would make
// the message unreadable and throw std::logic_error. Names of 256 bytes or
// more throw "Element name is too long".
#pragma once

#include <string>
#include <vector>

#include "common/i_output_stream.h"
#include "serialization/i_serializer.h"
#include "serialization/memory_stream.h"

namespace cn {

class KVBinaryOutputStreamSerializer : public ISerializer {
 public:
  KVBinaryOutputStreamSerializer();

  // Writes the whole message; call once every object and array has been left.
  void dump(common::IOutputStream& target);

  SerializerDirection direction() const override { return SerializerDirection::Output; }

  bool enterObject(common::StringView name) override;
  void leaveObject() override;
  bool enterArray(uint64_t& size, common::StringView name) override;
  void leaveArray() override;

  bool value(std::string& value, common::StringView name) override;
  bool value(bool& value, common::StringView name) override;
  bool value(double& value, common::StringView name) override;
  bool value(uint64_t& value, common::StringView name) override;
  bool value(int64_t& value, common::StringView name) override;
  bool value(uint32_t& value, common::StringView name) override;
  bool value(int32_t& value, common::StringView name) override;
  bool value(uint16_t& value, common::StringView name) override;
  bool value(int16_t& value, common::StringView name) override;
  bool value(uint8_t& value, common::StringView name) override;

  bool blob(std::string& bytes, common::StringView name) override;
  bool blob(void* data, uint64_t size, common::StringView name) override;

 private:
  enum class State { Object, ArrayPrefix, Array };

  struct Level {
    State state;
    std::string name;
    uint64_t count;    // object: entries written; array: elements announced
    uint64_t written;  // array: elements written
    uint8_t type;      // array: element type code once started
  };

  void writeArrayPreamble(uint8_t type);
  void writeElementPrefix(uint8_t type, common::StringView name);
  void requireMemberName(common::StringView name) const;
  void writeInteger(uint8_t type, uint64_t bits, unsigned bytes, common::StringView name);
  MemoryStream& stream() { return m_objects.back(); }

  std::vector<MemoryStream> m_objects;
  std::vector<Level> m_levels;
};

}  // namespace cn
