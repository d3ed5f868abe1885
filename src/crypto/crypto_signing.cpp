// The signing half: secret-key derivation, key images and the three
// signature generators. Every product with a secret scalar is constant time.
#include <cstring>
#include <stdexcept>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/crypto_internal.h"
#include "crypto/ed25519.h"

namespace crypto {

using namespace internal;

namespace {

void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// 64 random bytes mod l; the caller holds random_lock.
void random_scalar(uint8_t out[32]) {
  uint8_t wide[64];
  fill_random_bytes(sizeof(wide), wide);
  scalar_reduce64(wide);
  std::memcpy(out, wide, 32);
  wipe(wide, sizeof(wide));
}

void encode_base_multiple(uint8_t out[32], const uint8_t scalar[32]) {
  PointExtended p;
  scalar_mult_base(p, scalar);
  point_to_bytes(out, p);
}

}  // namespace

void generate_key_pair(PublicKey& publicKey, SecretKey& secretKey) {
  std::lock_guard<std::mutex> lock(random_lock);
  random_scalar(secretKey.data);
  encode_base_multiple(publicKey.data, secretKey.data);
}

void derive_secret_key(const KeyDerivation& derivation, uint64_t outputIndex, const SecretKey& base,
                       SecretKey& derived) {
  SecretKey s;
  derivation_to_scalar(derivation, outputIndex, s);
  scalar_add(derived.data, base.data, s.data);
}

void generate_key_image(const PublicKey& publicKey, const SecretKey& secretKey, KeyImage& image) {
  PointExtended hp;
  hash_public_key_to_point(hp, publicKey);
  PointProjective product;
  scalar_mult(product, secretKey.data, hp);
  point_to_bytes(image.data, product);
}

void key_pair_from_seed(PublicKey& publicKey, SecretKey& secretKey, const SecretKey& seed) {
  SecretKey reduced = seed;
  scalar_reduce32(reduced.data);
  encode_base_multiple(publicKey.data, reduced.data);
  secretKey = reduced;
}

bool secret_key_to_public_key(const SecretKey& secretKey, PublicKey& publicKey) {
  if (scalar_check(secretKey.data) != 0) return false;
  encode_base_multiple(publicKey.data, secretKey.data);
  return true;
}

bool recover_base_public_key(const KeyDerivation& derivation, uint64_t outputIndex, const PublicKey& derived,
                             PublicKey& base) {
  PointExtended p;
  if (point_from_bytes_vartime(p, derived.data) != 0) return false;
  PointCached sgCached;
  derivation_to_cached_point(derivation, outputIndex, sgCached);
  PointCompleted difference;
  point_sub_cached(difference, p, sgCached);
  PointProjective out;
  point_completed_to_projective(out, difference);
  point_to_bytes(base.data, out);
  return true;
}

void generate_signature(const Hash& prefixHash, const PublicKey& publicKey, const SecretKey& secretKey,
                        Signature& signature) {
  std::lock_guard<std::mutex> lock(random_lock);
  uint8_t k[32];
  random_scalar(k);
  uint8_t buf[96];
  std::memcpy(buf, prefixHash.data, 32);
  std::memcpy(buf + 32, publicKey.data, 32);
  encode_base_multiple(buf + 64, k);
  SecretKey c;
  hash_to_scalar(buf, sizeof(buf), c);
  std::memcpy(signature.data, c.data, 32);
  scalar_mul_sub(signature.data + 32, c.data, secretKey.data, k);
  wipe(k, sizeof(k));
}

bool generate_ring_signature(const Hash& prefixHash, const KeyImage& image, const PublicKey* const* publicKeys,
                             uint64_t count, const SecretKey& secretKey, uint64_t realIndex, Signature* signatures) {
  if (count == 0 || realIndex >= count) return false;
  PointExtended imagePoint;
  if (point_from_bytes_vartime(imagePoint, image.data) != 0) return false;
  // Decoys are checked before anything is drawn or written.
  std::vector<PointExtended> members(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) {
    if (i == realIndex) continue;
    if (point_from_bytes_vartime(members[i], publicKeys[i]->data) != 0) return false;
  }
  PointCached imageTable[8];
  precompute_point(imageTable, imagePoint);

  std::vector<uint8_t> buf(32 + 64 * static_cast<size_t>(count));
  std::memcpy(buf.data(), prefixHash.data, 32);
  uint8_t sum[32];
  scalar_zero(sum);
  uint8_t k[32];

  std::lock_guard<std::mutex> lock(random_lock);
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t* L = &buf[32 + 64 * i];
    uint8_t* R = L + 32;
    PointExtended hp;
    hash_public_key_to_point(hp, *publicKeys[i]);
    if (i == realIndex) {
      random_scalar(k);
      encode_base_multiple(L, k);
      PointProjective kh;
      scalar_mult(kh, k, hp);
      point_to_bytes(R, kh);
    } else {
      uint8_t* c = signatures[i].data;
      uint8_t* r = signatures[i].data + 32;
      random_scalar(c);
      random_scalar(r);
      PointProjective point;
      double_scalar_mult_base_vartime(point, c, members[i], r);
      point_to_bytes(L, point);
      double_scalar_mult_precomp_vartime(point, r, hp, c, imageTable);
      point_to_bytes(R, point);
      scalar_add(sum, sum, c);
    }
  }
  SecretKey h;
  hash_to_scalar(buf.data(), buf.size(), h);
  uint8_t* cReal = signatures[realIndex].data;
  scalar_sub(cReal, h.data, sum);
  scalar_mul_sub(cReal + 32, cReal, secretKey.data, k);
  wipe(k, sizeof(k));
  return true;
}

void generate_transaction_proof(const Hash& prefixHash, const PublicKey& R, const PublicKey& A, const PublicKey& D,
                                const SecretKey& r, Signature& signature) {
  PointExtended rPoint, aPoint, dPoint;
  if (point_from_bytes_vartime(rPoint, R.data) != 0) throw std::runtime_error("tx pubkey is invalid");
  if (point_from_bytes_vartime(aPoint, A.data) != 0) throw std::runtime_error("recipient view pubkey is invalid");
  if (point_from_bytes_vartime(dPoint, D.data) != 0) throw std::runtime_error("key derivation is invalid");

  uint8_t k[32];
  {
    std::lock_guard<std::mutex> lock(random_lock);
    random_scalar(k);
  }
  uint8_t buf[128];
  std::memcpy(buf, prefixHash.data, 32);
  std::memcpy(buf + 32, D.data, 32);
  encode_base_multiple(buf + 64, k);
  PointProjective ka;
  scalar_mult(ka, k, aPoint);
  point_to_bytes(buf + 96, ka);

  SecretKey c;
  hash_to_scalar(buf, sizeof(buf), c);
  std::memcpy(signature.data, c.data, 32);
  scalar_mul_sub(signature.data + 32, c.data, r.data, k);
  wipe(k, sizeof(k));
}

}  // namespace crypto
