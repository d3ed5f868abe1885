// Builds a common::JsonValue OBJECT from the calls of a serialize operation:
// integers as INTEGER (a uint64 keeps its 64 bits, so values from 2^63 appear
// negative), raw blobs as lower-case hex, arrays as ARRAY, objects as OBJECT.
// A name written twice into one object keeps its first value. Arrays directly
// inside arrays are not supported ("JsonValue type is not OBJECT").
#pragma once

#include <vector>

#include "common/json_value.h"
#include "serialization/i_serializer.h"

namespace cn {

class JsonOutputStreamSerializer : public ISerializer {
 public:
  JsonOutputStreamSerializer();

  // The root OBJECT; complete once every object and array has been left.
  common::JsonValue& getValue() { return m_root; }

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
  common::JsonValue& add(common::JsonValue&& value, common::StringView name);

  common::JsonValue m_root;
  // Only the top is ever added to, so pointers below it stay valid.
  std::vector<common::JsonValue*> m_chain;
};

}  // namespace cn
