// Key-value binary encode/decode of one record, and hand-made documents for
// the cases a correct writer never produces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"

namespace qova_test {

template <typename T>
std::string toKv(const T& value) {
  cn::KVBinaryOutputStreamSerializer writer;
  cn::serialize(const_cast<T&>(value), writer);
  std::string out;
  common::StringOutputStream stream(out);
  writer.dump(stream);
  return out;
}

template <typename T>
void fromKv(const std::string& document, T& value) {
  common::MemoryInputStream stream(document.data(), document.size());
  cn::KVBinaryInputStreamSerializer reader(stream);
  cn::serialize(value, reader);
}

// A document with one member of the given name holding a byte string.
inline std::string kvWithString(const std::string& name, const std::string& bytes) {
  struct One {
    std::string name;
    std::string bytes;
    void serialize(cn::ISerializer& s) { s.value(bytes, name); }
  } one{name, bytes};
  return toKv(one);
}

template <typename F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace qova_test
