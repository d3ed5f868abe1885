// ChaCha in its original form (64-bit block counter, 64-bit IV) as a keystream
// XOR: one call both encrypts and decrypts. Pure; keeps nothing between calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crypto {

struct ChachaKey {
  uint8_t data[32];
};

struct ChachaIv {
  uint8_t data[8];
};

constexpr size_t CHACHA8_DOUBLE_ROUNDS = 4;
constexpr size_t CHACHA20_DOUBLE_ROUNDS = 10;

// XORs length bytes of data with the keystream of (key, iv) starting at block
// 0 and writes them to out, which may be data itself.
void chacha(size_t doubleRounds, const void* data, size_t length, const ChachaKey& key, const ChachaIv& iv,
            void* out);

// The key a password gives wallet files: its CryptoNight hash (full variant),
// whole.
ChachaKey generateChachaKey(const void* password, size_t length);

}  // namespace crypto
