// Keys, derivations, signatures: the operations that both programs build on,
// over the ed25519 group.
//
// Checks (is_valid_public_key, the three verifiers) are pure, never throw,
// never log and return false on any key, point or scalar that does not
// decode; no input ends the process. Operations on secret scalars run in
// constant time; the verifiers use variable-time arithmetic on public data.
// Only the operations that draw random bytes take random_lock; everything
// else is safe on any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash.h"
#include "crypto/random.h"
#include "crypto/types.h"

namespace crypto {

// The order l of the base point, as a 32-byte little-endian scalar.
constexpr SecretKey GROUP_ORDER = {{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                    0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}};

// Hs: the fast hash of the data read as a little-endian number mod l.
void hash_to_scalar(const void* data, size_t length, SecretKey& scalar);

bool is_valid_public_key(const PublicKey& key);

// D = 8*(r*A). False, with derivation untouched, when A does not decode.
bool generate_key_derivation(const PublicKey& A, const SecretKey& r, KeyDerivation& derivation);

// P = B + Hs(D || varint(index))*G. False, with derived untouched, when B does
// not decode.
bool derive_public_key(const KeyDerivation& derivation, uint64_t outputIndex, const PublicKey& base,
                       PublicKey& derived);

// x = 64 random bytes mod l, P = x*G; takes random_lock.
void generate_key_pair(PublicKey& publicKey, SecretKey& secretKey);

// a*P (no cofactor), with a used as given (not reduced). When P does not
// decode the result is 32 bytes of 0xff, which no product ever encodes to:
// it is neither a valid point nor the identity.
PublicKey scalar_mult_public_key(const PublicKey& point, const SecretKey& scalar);
PublicKey scalar_mult_public_key(const KeyImage& point, const SecretKey& scalar);

// A Schnorr signature (c, r) of prefixHash by the secret key of publicKey.
// False also when c or r is not below l.
bool verify_signature(const Hash& prefixHash, const PublicKey& publicKey, const Signature& signature);

// The ring signature of a key input: one (c, r) per member, members hashed in
// the order given. Does not check that the key image lies in the prime-order
// subgroup; callers do that first (l * I must encode as the identity).
bool verify_ring_signature(const Hash& prefixHash, const KeyImage& image, const PublicKey* const* publicKeys,
                           uint64_t count, const Signature* signatures);

// Proof that D = r*A for the r of R = r*G, over prefixHash.
bool verify_transaction_proof(const Hash& prefixHash, const PublicKey& R, const PublicKey& A, const PublicKey& D,
                              const Signature& signature);

// --- Signing side (the wallet) -----------------------------------------

// x + Hs(D || varint(index)) mod l: the secret key of derive_public_key's result.
void derive_secret_key(const KeyDerivation& derivation, uint64_t outputIndex, const SecretKey& base,
                       SecretKey& derived);

// I = x * 8*hash_to_point(fast_hash(P)); P is hashed as given, not checked.
void generate_key_image(const PublicKey& publicKey, const SecretKey& secretKey, KeyImage& image);

// secret = seed mod l, public = secret*G.
void key_pair_from_seed(PublicKey& publicKey, SecretKey& secretKey, const SecretKey& seed);

// False, with publicKey untouched, when secretKey is not below l.
bool secret_key_to_public_key(const SecretKey& secretKey, PublicKey& publicKey);

// The inverse of derive_public_key: P - Hs(D || varint(index))*G. False when P
// does not decode.
bool recover_base_public_key(const KeyDerivation& derivation, uint64_t outputIndex, const PublicKey& derived,
                             PublicKey& base);

// Holds random_lock for the whole signature. The public key is used as given.
void generate_signature(const Hash& prefixHash, const PublicKey& publicKey, const SecretKey& secretKey,
                        Signature& signature);

// Writes count signatures. Returns false, writing nothing and drawing nothing,
// when count is 0, realIndex is not below count, or the key image or a decoy
// key does not decode. Holds random_lock for the whole signature.
bool generate_ring_signature(const Hash& prefixHash, const KeyImage& image, const PublicKey* const* publicKeys,
                             uint64_t count, const SecretKey& secretKey, uint64_t realIndex, Signature* signatures);

// Proves D = r*A for R = r*G. Throws std::runtime_error ("tx pubkey is
// invalid", "recipient view pubkey is invalid", "key derivation is invalid",
// checked in that order) before drawing anything when a point does not decode.
void generate_transaction_proof(const Hash& prefixHash, const PublicKey& R, const PublicKey& A, const PublicKey& D,
                                const SecretKey& r, Signature& signature);

}  // namespace crypto

namespace cn {

struct KeyPair {
  crypto::PublicKey publicKey;
  crypto::SecretKey secretKey;
};

}  // namespace cn
