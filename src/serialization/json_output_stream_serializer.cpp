/*
 * Builds a JSON tree by attaching each value to the container that is currently open. The chain
 * starts with the root object; an enter call attaches an empty container and pushes its address,
 * and a leave call pops it. Values and blobs go through add, which decides between appending and
 * inserting by the type of the top container. Enter and leave calls must balance, or later values
 * land in the wrong container.
 */
#include "serialization/json_output_stream_serializer.h"

#include "common/string_tools.h"

namespace cn {

using common::JsonValue;

JsonOutputStreamSerializer::JsonOutputStreamSerializer() : m_root(JsonValue::OBJECT) {
  m_chain.push_back(&m_root);
}

// Returns the stored value rather than the argument, because enterObject keeps its address on the
// chain. Inside an array the name is dropped.
JsonValue& JsonOutputStreamSerializer::add(JsonValue&& value, common::StringView name) {
  JsonValue& top = *m_chain.back();
  if (top.isArray()) {
    return top.append(std::move(value));
  }
  return top.insert(std::string(name), std::move(value));
}

bool JsonOutputStreamSerializer::enterObject(common::StringView name) {
  m_chain.push_back(&add(JsonValue(JsonValue::OBJECT), name));
  return true;
}

void JsonOutputStreamSerializer::leaveObject() { m_chain.pop_back(); }

bool JsonOutputStreamSerializer::enterArray(uint64_t&, common::StringView name) {
  // Inserts by name directly instead of through add, so the open container must be an object. The
  // announced size is not needed, as the array grows with each append.
  m_chain.push_back(&m_chain.back()->insert(std::string(name), JsonValue(JsonValue::ARRAY)));
  return true;
}

void JsonOutputStreamSerializer::leaveArray() { m_chain.pop_back(); }

bool JsonOutputStreamSerializer::value(std::string& value, common::StringView name) {
  add(JsonValue(value), name);
  return true;
}

bool JsonOutputStreamSerializer::value(bool& value, common::StringView name) {
  add(JsonValue(value), name);
  return true;
}

bool JsonOutputStreamSerializer::value(double& value, common::StringView name) {
  add(JsonValue(value), name);
  return true;
}

bool JsonOutputStreamSerializer::value(uint64_t& value, common::StringView name) {
  // The cast keeps the bit pattern: 18446744073709551615 is stored as -1.
  add(JsonValue(static_cast<JsonValue::Integer>(value)), name);
  return true;
}

bool JsonOutputStreamSerializer::value(int64_t& value, common::StringView name) {
  add(JsonValue(static_cast<JsonValue::Integer>(value)), name);
  return true;
}

bool JsonOutputStreamSerializer::value(uint32_t& value, common::StringView name) {
  add(JsonValue(static_cast<JsonValue::Integer>(value)), name);
  return true;
}

bool JsonOutputStreamSerializer::value(int32_t& value, common::StringView name) {
  add(JsonValue(static_cast<JsonValue::Integer>(value)), name);
  return true;
}

bool JsonOutputStreamSerializer::value(uint16_t& value, common::StringView name) {
  add(JsonValue(static_cast<JsonValue::Integer>(value)), name);
  return true;
}

bool JsonOutputStreamSerializer::value(int16_t& value, common::StringView name) {
  add(JsonValue(static_cast<JsonValue::Integer>(value)), name);
  return true;
}

bool JsonOutputStreamSerializer::value(uint8_t& value, common::StringView name) {
  // The cast selects the integer constructor; a bare uint8_t converts equally well to bool, double
  // or a 64-bit integer.
  add(JsonValue(static_cast<JsonValue::Integer>(value)), name);
  return true;
}

bool JsonOutputStreamSerializer::blob(std::string& bytes, common::StringView name) {
  // For an empty string, &bytes[0] refers to the terminator, so the pointer is valid with size 0.
  return blob(&bytes[0], bytes.size(), name);
}

bool JsonOutputStreamSerializer::blob(void* data, uint64_t size, common::StringView name) {
  add(JsonValue(common::toHex(data, static_cast<size_t>(size))), name);
  return true;
}

}  // namespace cn
