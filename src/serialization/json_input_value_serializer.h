// Answers the calls of a serialize operation from a common::JsonValue OBJECT.
// An absent member makes the operation return false and leaves the field as
// it was (so optional fields keep their defaults); an absent array gives size
// 0. A member of the wrong type throws the JsonValue type error; an integer
// that does not fit a narrower field throws instead of being truncated; raw
// blobs are decoded from hex and must have exactly the field's size.
#pragma once

#include <vector>

#include "common/json_value.h"
#include "serialization/i_serializer.h"

namespace cn {

class JsonInputValueSerializer : public ISerializer {
 public:
  // Both throw "Serializer doesn't support this type of serialization: Object
  // expected." unless the value is an OBJECT. The second reads the caller's
  // value in place; it must outlive the serializer unchanged.
  explicit JsonInputValueSerializer(common::JsonValue&& value);
  explicit JsonInputValueSerializer(const common::JsonValue& value);
  JsonInputValueSerializer(const JsonInputValueSerializer&) = delete;
  JsonInputValueSerializer& operator=(const JsonInputValueSerializer&) = delete;

  SerializerDirection direction() const override { return SerializerDirection::Input; }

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

 protected:
  // The element for name: the next array element when an array is open,
  // else the member of that name; nullptr when there is none.
  const common::JsonValue* findElement(common::StringView name);

 private:
  template <typename T>
  bool readInteger(T& value, common::StringView name);

  struct Scope {
    const common::JsonValue* value;
    bool isArray;  // entered with enterArray: elements are taken by position
  };

  common::JsonValue m_owned;
  std::vector<Scope> m_chain;
  std::vector<size_t> m_positions;
};

}  // namespace cn
