// The four 256-bit hashes that end the slow hash, over messages of any length
// with their standard padding. The slow hash only ever feeds them its
// 200-byte state (see final_hash_* in hash.h); the general form is what the
// published known answers test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

void blake256(const uint8_t* data, size_t length, uint8_t out[32]);
void groestl256(const uint8_t* data, size_t length, uint8_t out[32]);
void jh256(const uint8_t* data, size_t length, uint8_t out[32]);
void skein512_256(const uint8_t* data, size_t length, uint8_t out[32]);

}  // namespace crypto
