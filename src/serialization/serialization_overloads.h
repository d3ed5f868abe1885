// Generic serialize operations over cn::ISerializer: the value types of the
// interface, structures (as named objects), vectors (as arrays), maps (as
// arrays of {"key","value"} objects), sets, pairs ({"first","second"}), and
// lists of fixed-size records as one blob.
//
// A structure takes part by a member `void serialize(ISerializer&)` or a free
// `serialize(T&, ISerializer&)` in its own namespace.
//
// Readers never size a container from the count a stream announces: elements
// are appended as they arrive, so a short hostile input cannot make a large
// allocation. Only a reader that has seen every element in its input (and
// counted their memory) lets a vector make room for them all at once.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "serialization/i_serializer.h"

namespace cn {

inline bool serialize(std::string& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(bool& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(double& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(uint64_t& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(int64_t& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(uint32_t& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(int32_t& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(uint16_t& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(int16_t& value, common::StringView name, ISerializer& s) { return s.value(value, name); }
inline bool serialize(uint8_t& value, common::StringView name, ISerializer& s) { return s.value(value, name); }

// A structure's own serialize operation, when it is a member function.
template <typename T>
auto serialize(T& value, ISerializer& s) -> decltype(value.serialize(s), void()) {
  value.serialize(s);
}

// Enters the object under name, runs T's serialize operation and leaves it;
// false (value untouched) when a keyed reader lacks the object.
template <typename T>
bool serializeAsObject(T& value, common::StringView name, ISerializer& s) {
  if (!s.enterObject(name)) {
    return false;
  }
  serialize(value, s);
  s.leaveObject();
  return true;
}

// Any structure under a name is a nested object.
template <typename T>
bool serialize(T& value, common::StringView name, ISerializer& s) {
  return serializeAsObject(value, name, s);
}

namespace detail {

// Visits each element of a sequence as an array element; on input the
// container is emptied first and grown one element at a time.
template <typename Container, typename Append>
bool serializeSequence(Container& container, common::StringView name, ISerializer& s, Append append) {
  uint64_t size = container.size();
  if (!s.enterArray(size, name)) {
    container.clear();
    return false;
  }
  if (s.direction() == SerializerDirection::Input) {
    container.clear();
    uint64_t room = s.reserveElements(size, sizeof(typename Container::value_type));
    if (room != 0) {
      container.reserve(static_cast<size_t>(room));
    }
    for (uint64_t i = 0; i < size; ++i) {
      append(container);
    }
  } else {
    for (auto& element : container) {
      s(element, common::StringView());
    }
  }
  s.leaveArray();
  return true;
}

}  // namespace detail

template <typename T>
bool serialize(std::vector<T>& values, common::StringView name, ISerializer& s) {
  return detail::serializeSequence(values, name, s, [&s](std::vector<T>& v) {
    v.emplace_back();
    s(v.back(), common::StringView());
  });
}

// A vector of values the interface serializes directly (integers, strings).
template <typename T>
bool serializeAsArray(std::vector<T>& values, common::StringView name, ISerializer& s) {
  return serialize(values, name, s);
}

inline bool serializeStringList(std::vector<std::string>& values, common::StringView name, ISerializer& s) {
  return serializeAsArray(values, name, s);
}
inline bool serializeStringList(ISerializer& s, std::vector<std::string>& values, common::StringView name) {
  return serializeAsArray(values, name, s);
}
inline bool serializeUint64Array(std::vector<uint64_t>& values, common::StringView name, ISerializer& s) {
  return serializeAsArray(values, name, s);
}

namespace detail {

// The links of a node of a std::set or std::map, or a hash table's.
constexpr uint64_t SET_NODE_OVERHEAD = 32;

template <typename Set>
bool serializeSet(Set& values, common::StringView name, ISerializer& s) {
  uint64_t size = values.size();
  if (!s.enterArray(size, name)) {
    values.clear();
    return false;
  }
  if (s.direction() == SerializerDirection::Input) {
    values.clear();
    s.reserveElements(size, sizeof(typename Set::value_type) + SET_NODE_OVERHEAD);
    for (uint64_t i = 0; i < size; ++i) {
      typename Set::value_type element{};
      s(element, common::StringView());
      values.insert(std::move(element));
    }
  } else {
    for (const auto& element : values) {
      typename Set::value_type copy = element;
      s(copy, common::StringView());
    }
  }
  s.leaveArray();
  return true;
}

// Each entry is an unnamed object holding "key" then "value".
template <typename Map>
bool serializeMap(Map& map, common::StringView name, ISerializer& s) {
  uint64_t size = map.size();
  if (!s.enterArray(size, name)) {
    map.clear();
    return false;
  }
  if (s.direction() == SerializerDirection::Input) {
    map.clear();
    s.reserveElements(size, sizeof(typename Map::value_type) + SET_NODE_OVERHEAD);
    for (uint64_t i = 0; i < size; ++i) {
      typename Map::key_type key{};
      typename Map::mapped_type value{};
      if (s.enterObject(common::StringView())) {
        s(key, "key");
        s(value, "value");
        s.leaveObject();
      }
      map.emplace(std::move(key), std::move(value));
    }
  } else {
    for (auto& entry : map) {
      typename Map::key_type key = entry.first;
      s.enterObject(common::StringView());
      s(key, "key");
      s(entry.second, "value");
      s.leaveObject();
    }
  }
  s.leaveArray();
  return true;
}

}  // namespace detail

template <typename K, typename V, typename C, typename A>
bool serialize(std::map<K, V, C, A>& map, common::StringView name, ISerializer& s) {
  return detail::serializeMap(map, name, s);
}
template <typename K, typename V, typename C, typename A>
bool serialize(std::multimap<K, V, C, A>& map, common::StringView name, ISerializer& s) {
  return detail::serializeMap(map, name, s);
}
template <typename K, typename V, typename H, typename E, typename A>
bool serialize(std::unordered_map<K, V, H, E, A>& map, common::StringView name, ISerializer& s) {
  return detail::serializeMap(map, name, s);
}
template <typename K, typename V, typename H, typename E, typename A>
bool serialize(std::unordered_multimap<K, V, H, E, A>& map, common::StringView name, ISerializer& s) {
  return detail::serializeMap(map, name, s);
}
template <typename T, typename C, typename A>
bool serialize(std::set<T, C, A>& values, common::StringView name, ISerializer& s) {
  return detail::serializeSet(values, name, s);
}
template <typename T, typename H, typename E, typename A>
bool serialize(std::unordered_set<T, H, E, A>& values, common::StringView name, ISerializer& s) {
  return detail::serializeSet(values, name, s);
}

template <typename A, typename B>
bool serialize(std::pair<A, B>& value, common::StringView name, ISerializer& s) {
  if (!s.enterObject(name)) {
    return false;
  }
  s(value.first, "first");
  s(value.second, "second");
  s.leaveObject();
  return true;
}

// Plain fixed-size records (32-byte hashes, packed RPC entries) back to back
// in one blob: binary, a length and the bytes; key-value binary, one string;
// JSON, one hex string. An absent blob reads as an empty list.
template <typename T>
void serializeHashListAsBlob(std::vector<T>& values, common::StringView name, ISerializer& s) {
  static_assert(std::is_trivially_copyable<T>::value, "records must be plain bytes");
  if (s.direction() == SerializerDirection::Output) {
    std::string bytes;
    if (!values.empty()) {
      bytes.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    s.blob(bytes, name);
    return;
  }
  std::string bytes;
  s.blob(bytes, name);
  values.resize(bytes.size() / sizeof(T));
  if (bytes.size() % sizeof(T) != 0) {
    throw std::runtime_error("Invalid blob size given!");
  }
  if (!values.empty()) {
    std::memcpy(values.data(), bytes.data(), bytes.size());
  }
}

}  // namespace cn
