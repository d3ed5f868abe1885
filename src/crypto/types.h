// The plain value types of the cryptography: 32-byte hashes, keys, key images
// and derivations, and 64-byte signatures. All are byte arrays with no
// alignment requirement, copied by value and compared byte-wise; serializers
// write them as raw blobs of their size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace crypto {

#define QOVA_CRYPTO_POD(Name, Size)                                                     \
  struct Name {                                                                          \
    uint8_t data[Size];                                                                  \
    bool operator==(const Name& other) const { return std::memcmp(data, other.data, Size) == 0; } \
    bool operator!=(const Name& other) const { return !(*this == other); }               \
    bool operator<(const Name& other) const { return std::memcmp(data, other.data, Size) < 0; } \
  };                                                                                     \
  static_assert(sizeof(Name) == Size, #Name " must have no padding")

QOVA_CRYPTO_POD(Hash, 32);
QOVA_CRYPTO_POD(PublicKey, 32);
QOVA_CRYPTO_POD(SecretKey, 32);
QOVA_CRYPTO_POD(KeyImage, 32);
QOVA_CRYPTO_POD(KeyDerivation, 32);
QOVA_CRYPTO_POD(Signature, 64);

#undef QOVA_CRYPTO_POD

// Hash containers keyed by these values hash the first 8 bytes read as a
// little-endian 64-bit number (the values are uniformly distributed).
template <typename T>
inline size_t firstWordHash(const T& value) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | value.data[i];
  return static_cast<size_t>(word);
}

}  // namespace crypto

#define QOVA_CRYPTO_STD_HASH(Name)                                          \
  template <>                                                               \
  struct std::hash<crypto::Name> {                                          \
    size_t operator()(const crypto::Name& v) const { return crypto::firstWordHash(v); } \
  }

QOVA_CRYPTO_STD_HASH(Hash);
QOVA_CRYPTO_STD_HASH(PublicKey);
QOVA_CRYPTO_STD_HASH(KeyImage);
QOVA_CRYPTO_STD_HASH(KeyDerivation);

#undef QOVA_CRYPTO_STD_HASH
