// The one interface through which every structure is read and written. A
// structure's serialize operation walks its fields in a fixed order and hands
// each to the serializer with its name; the same code reads or writes
// according to direction().
//
// Contract kept by every implementation:
// - writers read the referenced value and return true;
// - readers fill it and return false only when the named element is absent
//   (possible in the keyed formats), leaving the value unchanged, except that
//   enterArray then sets size to 0;
// - malformed input throws std::runtime_error (or another std::exception).
// Callers call leaveObject/leaveArray only after an enter that returned true,
// and between enterArray and leaveArray serialize exactly `size` elements,
// each with the empty name.
#pragma once

#include <cstdint>
#include <string>

#include "common/string_view.h"

namespace cn {

enum class SerializerDirection { Input = 0, Output = 1 };

class ISerializer {
 public:
  virtual ~ISerializer() = default;

  virtual SerializerDirection direction() const = 0;

  virtual bool enterObject(common::StringView name) = 0;
  virtual void leaveObject() = 0;
  virtual bool enterArray(uint64_t& size, common::StringView name) = 0;
  virtual void leaveArray() = 0;

  virtual bool value(std::string& value, common::StringView name) = 0;
  virtual bool value(bool& value, common::StringView name) = 0;
  virtual bool value(double& value, common::StringView name) = 0;
  virtual bool value(uint64_t& value, common::StringView name) = 0;
  virtual bool value(int64_t& value, common::StringView name) = 0;
  virtual bool value(uint32_t& value, common::StringView name) = 0;
  virtual bool value(int32_t& value, common::StringView name) = 0;
  virtual bool value(uint16_t& value, common::StringView name) = 0;
  virtual bool value(int16_t& value, common::StringView name) = 0;
  virtual bool value(uint8_t& value, common::StringView name) = 0;

  // A byte string whose length travels with it.
  virtual bool blob(std::string& bytes, common::StringView name) = 0;
  // Exactly `size` bytes at `data`; the size is known to both sides.
  virtual bool blob(void* data, uint64_t size, common::StringView name) = 0;

  // A reader told, after enterArray, the memory each of the `size` elements
  // takes, counts it against what its input may cost (throwing when that is
  // too much) and answers how many elements the caller may make room for at
  // once: the whole array once the reader has checked that its elements are
  // all there, 0 (grow as they come) from every other reader and writer.
  virtual uint64_t reserveElements(uint64_t size, uint64_t elementBytes) {
    (void)size, (void)elementBytes;
    return 0;
  }

  // serializer(field, "name"): dispatches to the cn::serialize overload of the
  // field's type (see serialization_overloads.h).
  template <typename T>
  bool operator()(T& value, common::StringView name);
};

}  // namespace cn

#include "serialization/serialization_overloads.h"

namespace cn {

template <typename T>
bool ISerializer::operator()(T& value, common::StringView name) {
  return serialize(value, name, *this);
}

}  // namespace cn
