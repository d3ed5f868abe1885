// Key derivations and the three verifiers.
#include "crypto/crypto.h"

#include <cstring>
#include <vector>

#include "crypto/crypto_internal.h"
#include "crypto/ed25519.h"

namespace crypto {

// A 256-bit hash can exceed l, so it is reduced in place.
void hash_to_scalar(const void* data, size_t length, SecretKey& scalar) {
  Hash h;
  fast_hash(data, length, h);
  std::memcpy(scalar.data, h.data, 32);
  scalar_reduce32(scalar.data);
}

namespace internal {

// Writes seven bits at a time, lowest first, with the top bit set on each byte but the last: 300
// becomes 0xac 0x02. Nothing checks the space in out; a 64-bit value needs up to 10 bytes.
size_t write_varint(uint8_t* out, uint64_t value) {
  size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<uint8_t>(value);
  return n;
}

void derivation_to_scalar(const KeyDerivation& derivation, uint64_t outputIndex, SecretKey& scalar) {
  uint8_t buf[32 + 10];
  std::memcpy(buf, derivation.data, 32);
  // Only the bytes actually written are hashed, so index 0 gives a 33-byte input and index 300 one
  // of 34.
  const size_t length = 32 + write_varint(buf + 32, outputIndex);
  hash_to_scalar(buf, length, scalar);
}

// Returns Hs(D || varint(index))*G in the cached form that point_add_cached takes as its second
// operand.
void derivation_to_cached_point(const KeyDerivation& derivation, uint64_t outputIndex, PointCached& point) {
  SecretKey s;
  derivation_to_scalar(derivation, outputIndex, s);
  PointExtended sg;
  scalar_mult_base(sg, s.data);
  point_to_cached(point, sg);
}

void hash_public_key_to_point(PointExtended& point, const PublicKey& key) {
  Hash h;
  fast_hash(key.data, 32, h);
  PointProjective p;
  PointCompleted p8;
  hash_to_point(p, h.data);
  // The hashed point may have a small-order component; multiplying by the cofactor 8 removes it
  // and leaves a point of the prime-order subgroup.
  point_mul8(p8, p);
  point_completed_to_extended(point, p8);
}

}  // namespace internal

using namespace internal;

namespace {

// Encodes two points with one inversion: 1/Za = Zb/(Za*Zb) and the other way.
void encode_pair(uint8_t a[32], const PointProjective& pa, uint8_t b[32], const PointProjective& pb) {
  // An inversion costs far more than the few multiplications that replace the second one here.
  FieldElement zz, inv, ia, ib, x, y;
  field_mul(zz, pa.Z, pb.Z);
  field_invert(inv, zz);
  field_mul(ia, inv, pb.Z);
  field_mul(ib, inv, pa.Z);
  field_mul(x, pa.X, ia);
  field_mul(y, pa.Y, ia);
  field_to_bytes(a, y);
  // y is below 2^255, so the top bit of the last byte is free to carry the sign of x.
  a[31] ^= static_cast<uint8_t>(field_is_negative(x) << 7);
  field_mul(x, pb.X, ib);
  field_mul(y, pb.Y, ib);
  field_to_bytes(b, y);
  b[31] ^= static_cast<uint8_t>(field_is_negative(x) << 7);
}

// A signature holds when Hs(buf) equals its challenge c.
bool challenge_matches(const uint8_t* buf, size_t size, const uint8_t c[32]) {
  SecretKey h;
  hash_to_scalar(buf, size, h);
  uint8_t diff[32];
  // The comparison is modulo l, so c and c + l would both match. The verifiers therefore run
  // scalar_check on the challenge first, which leaves each one a single accepted encoding.
  scalar_sub(diff, h.data, c);
  return scalar_is_nonzero(diff) == 0;
}

}  // namespace

bool is_valid_public_key(const PublicKey& key) {
  PointExtended p;
  // Valid means only that the bytes decode to a curve point; membership of the prime-order
  // subgroup is not tested.
  return point_from_bytes_vartime(p, key.data) == 0;
}

bool generate_key_derivation(const PublicKey& A, const SecretKey& r, KeyDerivation& derivation) {
  PointExtended a;
  if (point_from_bytes_vartime(a, A.data) != 0) return false;
  PointProjective ra;
  PointCompleted ra8;
  scalar_mult(ra, r.data, a);
  // The factor 8 cancels any small-order part that A carries, so the derivation depends only on
  // its prime-order part.
  point_mul8(ra8, ra);
  PointProjective out;
  point_completed_to_projective(out, ra8);
  point_to_bytes(derivation.data, out);
  return true;
}

bool derive_public_key(const KeyDerivation& derivation, uint64_t outputIndex, const PublicKey& base,
                       PublicKey& derived) {
  PointExtended b;
  if (point_from_bytes_vartime(b, base.data) != 0) return false;
  PointCached sg_cached;
  derivation_to_cached_point(derivation, outputIndex, sg_cached);
  PointCompleted sum;
  point_add_cached(sum, b, sg_cached);
  PointProjective out;
  point_completed_to_projective(out, sum);
  point_to_bytes(derived.data, out);
  return true;
}

PublicKey scalar_mult_public_key(const PublicKey& point, const SecretKey& scalar) {
  PublicKey result;
  PointExtended p;
  if (point_from_bytes_vartime(p, point.data) != 0) {
    std::memset(result.data, 0xff, sizeof(result.data));
    return result;
  }
  PointProjective product;
  crypto::scalar_mult(product, scalar.data, p);
  point_to_bytes(result.data, product);
  return result;
}

// Copies the image's bytes into a PublicKey so that the other overload does the decoding,
// including the 0xff result on failure.
PublicKey scalar_mult_public_key(const KeyImage& point, const SecretKey& scalar) {
  PublicKey key;
  std::memcpy(key.data, point.data, 32);
  return scalar_mult_public_key(key, scalar);
}

bool verify_signature(const Hash& prefixHash, const PublicKey& publicKey, const Signature& signature) {
  const uint8_t* c = signature.data;
  const uint8_t* r = signature.data + 32;
  PointExtended p;
  if (point_from_bytes_vartime(p, publicKey.data) != 0) return false;
  if (scalar_check(c) != 0 || scalar_check(r) != 0) return false;

  uint8_t buf[96];
  std::memcpy(buf, prefixHash.data, 32);
  std::memcpy(buf + 32, publicKey.data, 32);
  PointProjective commitment;
  // Computes c*P + r*G. With P = x*G and r = k - c*x this equals k*G, so an honest signature
  // brings back the signer's commitment and with it the same hash.
  double_scalar_mult_base_vartime(commitment, c, p, r);
  point_to_bytes(buf + 64, commitment);

  return challenge_matches(buf, sizeof(buf), c);
}

bool verify_ring_signature(const Hash& prefixHash, const KeyImage& image, const PublicKey* const* publicKeys,
                           uint64_t count, const Signature* signatures) {
  // A count whose buffer size would wrap cannot describe a real ring.
  if (count > (SIZE_MAX - 32) / 64) return false;
  PointExtended imagePoint;
  if (point_from_bytes_vartime(imagePoint, image.data) != 0) return false;
  PointCached imageTable[8];
  // The image is multiplied once for each member, so its table is built once before the loop.
  precompute_point(imageTable, imagePoint);

  // Usual rings fit the stack; the size of larger ones is bounded by the
  // transaction that carries them.
  constexpr uint64_t STACK_MEMBERS = 16;
  uint8_t stackBuf[32 + 64 * STACK_MEMBERS];
  std::vector<uint8_t> heapBuf;
  const size_t bufSize = 32 + 64 * static_cast<size_t>(count);
  uint8_t* buf = stackBuf;
  // 16 members need 32 + 64 * 16 = 1056 bytes and stay on the stack; from 17 on the vector holds
  // the buffer and must outlive buf.
  if (count > STACK_MEMBERS) {
    heapBuf.resize(bufSize);
    buf = heapBuf.data();
  }
  std::memcpy(buf, prefixHash.data, 32);
  uint8_t sum[32];
  scalar_zero(sum);

  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* c = signatures[i].data;
    const uint8_t* r = signatures[i].data + 32;
    if (scalar_check(c) != 0 || scalar_check(r) != 0) return false;
    PointExtended member;
    if (point_from_bytes_vartime(member, publicKeys[i]->data) != 0) return false;

    PointProjective L, R;
    double_scalar_mult_base_vartime(L, c, member, r);
    PointExtended hp;
    hash_public_key_to_point(hp, *publicKeys[i]);
    double_scalar_mult_precomp_vartime(R, r, hp, c, imageTable);
    // Each member fills 64 bytes after the prefix hash, L then R: member 1 has L at offset 96 and
    // R at 128. The order of publicKeys thus changes the hash.
    encode_pair(&buf[32 + 64 * i], L, &buf[64 + 64 * i], R);

    // Only the sum of the challenges has to equal the hash, so the check does not show which
    // member signed.
    scalar_add(sum, sum, c);
  }

  return challenge_matches(buf, bufSize, sum);
}

bool verify_transaction_proof(const Hash& prefixHash, const PublicKey& R, const PublicKey& A, const PublicKey& D,
                              const Signature& signature) {
  PointExtended rPoint, aPoint, dPoint;
  if (point_from_bytes_vartime(rPoint, R.data) != 0) return false;
  if (point_from_bytes_vartime(aPoint, A.data) != 0) return false;
  if (point_from_bytes_vartime(dPoint, D.data) != 0) return false;
  const uint8_t* c = signature.data;
  const uint8_t* r = signature.data + 32;
  if (scalar_check(c) != 0 || scalar_check(r) != 0) return false;

  // X = c*R + r*G and Y = c*D + r*A; all four inputs are public.
  uint8_t buf[128];
  std::memcpy(buf, prefixHash.data, 32);
  std::memcpy(buf + 32, D.data, 32);
  PointProjective X, Y;
  // Both equations share c and r, which is what ties R and D to one secret: with R = k*G and D =
  // k*A, X and Y are the same multiple, c*k + r, of G and of A.
  double_scalar_mult_base_vartime(X, c, rPoint, r);
  PointCached aTable[8];
  precompute_point(aTable, aPoint);
  double_scalar_mult_precomp_vartime(Y, c, dPoint, r, aTable);
  // Completes the 128 hashed bytes in the order prefix hash, D, X, Y; a prover has to hash them in
  // this same order.
  encode_pair(buf + 64, X, buf + 96, Y);

  return challenge_matches(buf, sizeof(buf), c);
}

}  // namespace crypto
