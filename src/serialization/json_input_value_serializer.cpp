/*
 * Walks a JSON value in step with the calls of a serialize operation and copies what it finds into
 * the fields passed in. One stack of scopes marks how deep the walk is, and a second holds a read
 * position for each array still open. The value and blob methods get their element from
 * findElement, which looks only at the top scope, then convert and assign it. A leave call belongs
 * only after an enter call that returned true, because a false return pushed nothing.
 */
#include "serialization/json_input_value_serializer.h"

#include <cstring>
#include <stdexcept>

#include "common/string_tools.h"
#include "serialization/narrow_integer.h"

namespace cn {

using common::JsonValue;

namespace {

// Runs in both constructors before anything is moved or stored, so a rejected value is left
// untouched.
void requireObject(const JsonValue& value) {
  if (!value.isObject()) {
    throw std::runtime_error("Serializer doesn't support this type of serialization: Object expected.");
  }
}

}  // namespace

JsonInputValueSerializer::JsonInputValueSerializer(JsonValue&& value) {
  requireObject(value);
  m_owned = std::move(value);
  // The root scope points at the member, not at the argument, so this object must not change its
  // address; the deleted copy operations see to that.
  m_chain.push_back(Scope{&m_owned, false});
}

JsonInputValueSerializer::JsonInputValueSerializer(const JsonValue& value) {
  requireObject(value);
  m_chain.push_back(Scope{&value, false});
}

const JsonValue* JsonInputValueSerializer::findElement(common::StringView name) {
  // Only a scope opened by enterArray is read by position: an array entered
  // as an object fails at its first member like any other non-object.
  const Scope& scope = m_chain.back();
  const JsonValue& top = *scope.value;
  if (scope.isArray) {
    // The top position belongs to this array, since objects push no position and inner arrays drop
    // theirs when left. The name plays no part here: elements come in stored order.
    size_t& position = m_positions.back();
    const JsonValue& element = top.element(position);
    ++position;
    return &element;
  }
  const JsonValue::Object& members = top.getObject();
  auto found = members.find(std::string(name));
  return found == members.end() ? nullptr : &found->second;
}

bool JsonInputValueSerializer::enterObject(common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  m_chain.push_back(Scope{element, false});
  return true;
}

// m_positions is left alone, so an array around this object goes on with its next element.
void JsonInputValueSerializer::leaveObject() { m_chain.pop_back(); }

bool JsonInputValueSerializer::enterArray(uint64_t& size, common::StringView name) {
  const JsonValue& top = *m_chain.back().value;
  std::string key(name);
  if (!top.hasMember(key)) {
    size = 0;
    return false;
  }
  const JsonValue& array = top.member(key);
  // Taken before either push, so a throw from size() leaves the two stacks in step.
  uint64_t count = array.size();
  m_chain.push_back(Scope{&array, true});
  m_positions.push_back(0);
  size = count;
  return true;
}

void JsonInputValueSerializer::leaveArray() {
  m_chain.pop_back();
  m_positions.pop_back();
}

bool JsonInputValueSerializer::value(std::string& value, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  value = element->getString();
  return true;
}

bool JsonInputValueSerializer::value(bool& value, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  value = element->getBool();
  return true;
}

bool JsonInputValueSerializer::value(double& value, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  // An integer is accepted for a double field, so a stored 3 reads as 3.0; magnitudes above 2^53
  // may be rounded.
  if (element->isDouble()) {
    value = element->getDouble();
  } else {
    value = static_cast<double>(element->getInteger());
  }
  return true;
}

template <typename T>
bool JsonInputValueSerializer::readInteger(T& value, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  // The field is assigned only once narrowInteger has returned, so a value out of range throws and
  // leaves it unchanged.
  value = detail::narrowInteger<T>(element->getInteger(), name);
  return true;
}

bool JsonInputValueSerializer::value(uint64_t& value, common::StringView name) { return readInteger(value, name); }
bool JsonInputValueSerializer::value(int64_t& value, common::StringView name) { return readInteger(value, name); }
bool JsonInputValueSerializer::value(uint32_t& value, common::StringView name) { return readInteger(value, name); }
bool JsonInputValueSerializer::value(int32_t& value, common::StringView name) { return readInteger(value, name); }
bool JsonInputValueSerializer::value(uint16_t& value, common::StringView name) { return readInteger(value, name); }
bool JsonInputValueSerializer::value(int16_t& value, common::StringView name) { return readInteger(value, name); }
bool JsonInputValueSerializer::value(uint8_t& value, common::StringView name) { return readInteger(value, name); }

bool JsonInputValueSerializer::blob(std::string& bytes, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  bytes = common::bytesToString(common::fromHex(element->getString()));
  return true;
}

bool JsonInputValueSerializer::blob(void* data, uint64_t size, common::StringView name) {
  const JsonValue* element = findElement(name);
  if (element == nullptr) {
    return false;
  }
  const std::string& hex = element->getString();
  if (hex.size() % 2 != 0) {
    throw std::runtime_error("fromHex: invalid string size");
  }
  // Refuses an overlong string before decoding allocates anything. For a 32-byte field, 66 digits
  // fail here, while 62 digits decode to 31 bytes and fail the exact comparison below.
  if (hex.size() / 2 > size) {
    throw std::runtime_error("fromHex: invalid buffer size");
  }
  std::vector<uint8_t> decoded = common::fromHex(hex);
  if (decoded.size() != size) {
    throw std::runtime_error("Binary block size mismatch");
  }
  // With size 0 either pointer may be null, which memcpy does not allow even for zero bytes.
  if (size != 0) {
    std::memcpy(data, decoded.data(), decoded.size());
  }
  return true;
}

}  // namespace cn
