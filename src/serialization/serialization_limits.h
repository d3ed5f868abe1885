// Limits that readers apply to counts and lengths taken from outside.
#pragma once

#include <cstdint>

namespace cn {

// Largest string length (bytes) and array count (elements) a reader accepts.
constexpr uint64_t SERIALIZATION_MAX_SIZE = 100 * 1024 * 1024;

// Deepest nesting of objects and arrays the JSON and key-value readers accept.
constexpr unsigned SERIALIZATION_MAX_DEPTH = 100;

// The heap a key-value reader may hand to the structure it fills: this many
// bytes per byte of the document, plus the allowance. Enough for the densest
// honest message (a list of the smallest blocks), and a small multiple of any
// document's size, so a document of tiny values cannot stand for gigabytes.
constexpr uint64_t KV_HEAP_PER_INPUT_BYTE = 3;
constexpr uint64_t KV_HEAP_ALLOWANCE = 64 * 1024;

}  // namespace cn
