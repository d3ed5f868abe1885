// A non-owning reference to bytes: a pointer and a length, no terminating NUL.
// The referenced characters must outlive the view. Serializer operations take
// element names as StringView by value; the empty view names array elements.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace common {

class StringView {
 public:
  StringView() : m_data(nullptr), m_size(0) {}
  StringView(const char* data, uint64_t size) : m_data(data), m_size(size) {}
  // From a NUL-terminated text such as a literal member name.
  StringView(const char* text) : m_data(text), m_size(text != nullptr ? std::strlen(text) : 0) {}
  StringView(const std::string& text) : m_data(text.data()), m_size(text.size()) {}

  const char* getData() const { return m_data; }
  uint64_t getSize() const { return m_size; }
  bool isEmpty() const { return m_size == 0; }

  explicit operator std::string() const { return std::string(m_data, m_size); }
  std::string toString() const { return std::string(m_data, m_size); }

  bool operator==(const StringView& other) const {
    return m_size == other.m_size && (m_size == 0 || std::memcmp(m_data, other.m_data, m_size) == 0);
  }
  bool operator!=(const StringView& other) const { return !(*this == other); }

 private:
  const char* m_data;
  uint64_t m_size;
};

inline std::ostream& operator<<(std::ostream& out, const StringView& view) {
  if (view.getSize() != 0) {
    out.write(view.getData(), static_cast<std::streamsize>(view.getSize()));
  }
  return out;
}

}  // namespace common
