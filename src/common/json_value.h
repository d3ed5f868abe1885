// The in-memory JSON tree with its text reader and compact writer.
//
// A value is a type tag and one owned payload; copying copies the subtree and
// moving leaves the source NONE. Object members are kept ordered by byte-wise
// key comparison, so the text of an object lists its keys in that order.
// Accessors of the wrong type throw std::runtime_error ("JsonValue type is
// not ..."); look-ups past the data throw std::out_of_range. Neither changes
// the value.
//
// The reader accepts standard JSON (escapes decoded into UTF-8) and refuses
// nesting deeper than MAX_NESTING_DEPTH, and a document whose values would
// take more heap than COST_FLOOR plus COST_PER_INPUT_BYTE for every byte read
// (tiny values cost many times their text: "[[],[],...]" or "["","",...]");
// parse() also refuses anything but whitespace after the value. Errors are std::runtime_error starting with
// "Unable to parse". The writer escapes '"', '\' and every byte below 0x20,
// and writes a non-finite double as null.
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace common {

class JsonValue {
 public:
  using Key = std::string;
  using Array = std::vector<JsonValue>;
  using Object = std::map<Key, JsonValue>;
  using Integer = int64_t;
  using Real = double;
  using String = std::string;
  using Bool = bool;

  enum Type { ARRAY = 0, BOOL = 1, INTEGER = 2, NONE = 3, OBJECT = 4, DOUBLE = 5, STRING = 6 };

  static constexpr unsigned MAX_NESTING_DEPTH = 100;
  // Ordinary documents (objects of named fields, hex blobs, lists of
  // numbers) cost well under this; a list of one-digit numbers just fits.
  static constexpr size_t COST_PER_INPUT_BYTE = 16;
  static constexpr size_t COST_FLOOR = 64 * 1024;

  JsonValue();
  // ARRAY, NONE, OBJECT and STRING (empty); other types throw
  // "Invalid JsonValue type for constructor".
  JsonValue(Type type);
  JsonValue(const JsonValue& other);
  JsonValue(JsonValue&& other) noexcept;
  JsonValue(Bool value);
  JsonValue(Integer value);
  JsonValue(Real value);
  JsonValue(const String& value);
  JsonValue(String&& value);
  JsonValue(const char* value);
  ~JsonValue();

  JsonValue& operator=(const JsonValue& other);
  JsonValue& operator=(JsonValue&& other) noexcept;
  JsonValue& operator=(Integer value);
  JsonValue& operator=(Real value);

  Type getType() const { return m_type; }
  bool isArray() const { return m_type == ARRAY; }
  bool isBool() const { return m_type == BOOL; }
  bool isInteger() const { return m_type == INTEGER; }
  bool isNil() const { return m_type == NONE; }
  bool isObject() const { return m_type == OBJECT; }
  bool isDouble() const { return m_type == DOUBLE; }
  bool isString() const { return m_type == STRING; }

  Bool getBool() const;
  Integer getInteger() const;
  Real getDouble() const;
  const String& getString() const;
  const Array& getArray() const;
  const Object& getObject() const;

  // Element count of an ARRAY or member count of an OBJECT.
  size_t size() const;

  JsonValue& element(size_t index);
  const JsonValue& element(size_t index) const;
  // Capacity for `count` elements of an ARRAY; callers size it only from
  // what the input has already proven it holds.
  void reserve(size_t count);
  JsonValue& append(const JsonValue& value);
  JsonValue& append(JsonValue&& value);

  bool hasMember(const Key& key) const;
  JsonValue& member(const Key& key);
  const JsonValue& member(const Key& key) const;
  // Adds the member when the key is absent; an existing member stays as it
  // is. Returns the member under the key.
  JsonValue& insert(const Key& key, const JsonValue& value);
  JsonValue& insert(const Key& key, JsonValue&& value);
  // Creates or replaces the member; returns this object.
  JsonValue& setMember(const Key& key, JsonValue&& value);

  static JsonValue parse(const std::string& text);
  std::string toString() const;

  friend std::istream& operator>>(std::istream& in, JsonValue& value);
  friend std::ostream& operator<<(std::ostream& out, const JsonValue& value);

 private:
  void destroy();
  void copyFrom(const JsonValue& other);
  void moveFrom(JsonValue& other) noexcept;
  void requireType(Type type, const char* error) const;
  Object& members();
  Array& elements();

  union Payload {
    Bool boolean;
    Integer integer;
    Real real;
    String* string;
    Array* array;    // null while empty
    Object* object;  // null while empty
  };

  Type m_type;
  Payload m_value;
};

}  // namespace common
