// Helpers shared by the verifying and the signing halves of crypto.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/ed25519.h"
#include "crypto/types.h"

namespace crypto {
namespace internal {

// Unsigned LEB128; writes 1 to 10 bytes and returns the count.
size_t write_varint(uint8_t* out, uint64_t value);

// Hs(D || varint(index)).
void derivation_to_scalar(const KeyDerivation& derivation, uint64_t outputIndex, SecretKey& scalar);

// Hs(D || varint(index))*G, ready to add to or take from a point.
void derivation_to_cached_point(const KeyDerivation& derivation, uint64_t outputIndex, PointCached& point);

// Hp(P) = 8*hash_to_point(fast_hash(P)).
void hash_public_key_to_point(PointExtended& point, const PublicKey& key);

}  // namespace internal
}  // namespace crypto
