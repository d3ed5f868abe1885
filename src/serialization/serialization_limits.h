// Limits that readers apply to counts and lengths taken from outside.
#pragma once

#include <cstdint>

namespace cn {

// Largest string length (bytes) and array count (elements) a reader accepts.
constexpr uint64_t SERIALIZATION_MAX_SIZE = 100 * 1024 * 1024;

// Deepest nesting of objects and arrays the JSON and key-value readers accept.
constexpr unsigned SERIALIZATION_MAX_DEPTH = 100;

}  // namespace cn
