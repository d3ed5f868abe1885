// Constants of the key-value binary format: the header, the type codes and
// the widths of the size varint.
#pragma once

#include <cstdint>

namespace cn {

constexpr uint32_t KV_SIGNATURE_A = 0x01011101;
constexpr uint32_t KV_SIGNATURE_B = 0x01020101;
constexpr uint8_t KV_FORMAT_VERSION = 1;
constexpr uint64_t KV_HEADER_SIZE = 9;

constexpr uint8_t KV_TYPE_INT64 = 1;
constexpr uint8_t KV_TYPE_INT32 = 2;
constexpr uint8_t KV_TYPE_INT16 = 3;
constexpr uint8_t KV_TYPE_INT8 = 4;
constexpr uint8_t KV_TYPE_UINT64 = 5;
constexpr uint8_t KV_TYPE_UINT32 = 6;
constexpr uint8_t KV_TYPE_UINT16 = 7;
constexpr uint8_t KV_TYPE_UINT8 = 8;
constexpr uint8_t KV_TYPE_DOUBLE = 9;
constexpr uint8_t KV_TYPE_STRING = 10;
constexpr uint8_t KV_TYPE_BOOL = 11;
constexpr uint8_t KV_TYPE_OBJECT = 12;
constexpr uint8_t KV_TYPE_ARRAY = 13;
constexpr uint8_t KV_FLAG_ARRAY = 0x80;

// Low two bits of a size varint's first byte: its width of 1, 2, 4 or 8 bytes.
constexpr uint8_t KV_SIZE_MARK_BYTE = 0;
constexpr uint8_t KV_SIZE_MARK_WORD = 1;
constexpr uint8_t KV_SIZE_MARK_DWORD = 2;
constexpr uint8_t KV_SIZE_MARK_INT64 = 3;
constexpr uint64_t KV_SIZE_MAX = 4611686018427387903ULL;

}  // namespace cn
