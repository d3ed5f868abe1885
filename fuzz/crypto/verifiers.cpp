// The verifiers and key operations on arbitrary bytes: whatever a peer sends
// as keys, key images and signatures, they answer and never crash.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/ed25519.h"

namespace {

template <typename T>
bool take(const uint8_t*& data, size_t& size, T& value) {
  if (size < sizeof(value.data)) return false;
  std::memcpy(value.data, data, sizeof(value.data));
  data += sizeof(value.data);
  size -= sizeof(value.data);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  crypto::Hash prefix;
  crypto::PublicKey key, second, third;
  crypto::Signature signature;
  if (!take(data, size, prefix) || !take(data, size, key) || !take(data, size, second) ||
      !take(data, size, third) || !take(data, size, signature)) {
    return 0;
  }

  crypto::is_valid_public_key(key);
  crypto::verify_signature(prefix, key, signature);
  crypto::verify_transaction_proof(prefix, key, second, third, signature);

  crypto::SecretKey scalar;
  std::memcpy(scalar.data, signature.data, sizeof(scalar.data));
  crypto::KeyDerivation derivation;
  if (crypto::generate_key_derivation(key, scalar, derivation)) {
    crypto::PublicKey derived;
    crypto::derive_public_key(derivation, size, second, derived);
  }
  crypto::scalar_mult_public_key(key, scalar);
  crypto::PointProjective mapped;
  crypto::hash_to_point(mapped, prefix.data);

  // The rest is a ring: a key image, then (key, signature) pairs; rings past
  // 16 members take the verifier's heap buffer.
  crypto::KeyImage image;
  if (!take(data, size, image)) return 0;
  crypto::scalar_mult_public_key(image, crypto::GROUP_ORDER);
  std::vector<crypto::PublicKey> ring;
  std::vector<crypto::Signature> signatures;
  while (ring.size() < 40) {
    crypto::PublicKey member;
    crypto::Signature memberSignature;
    if (!take(data, size, member) || !take(data, size, memberSignature)) break;
    ring.push_back(member);
    signatures.push_back(memberSignature);
  }
  std::vector<const crypto::PublicKey*> pointers;
  for (const auto& member : ring) pointers.push_back(&member);
  crypto::verify_ring_signature(prefix, image, pointers.data(), pointers.size(), signatures.data());
  return 0;
}
