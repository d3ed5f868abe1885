// Hex helpers and point shorthands shared by the ed25519, key and signature tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/ed25519.h"
#include "hash_test_vectors.h"

namespace ed25519_test {

using hash_test::Bytes;
using hash_test::fromHex;
using hash_test::toHex;

template <typename T>
std::string toHex(const T& value) {
  return toHex(value.data, sizeof(value.data));
}

template <typename T>
T fromHexAs(const std::string& hex) {
  Bytes bytes = fromHex(hex);
  if (bytes.size() != sizeof(T)) throw std::runtime_error("wrong size for " + hex);
  T value;
  std::memcpy(value.data, bytes.data(), sizeof(value.data));
  return value;
}

// The ed25519 files are compared as hex, so their cases stay undecoded.
inline std::vector<std::vector<std::string>> loadVectors(const std::string& name) {
  return hash_test::loadFields(name);
}

inline const std::string IDENTITY = "0100000000000000000000000000000000000000000000000000000000000000";
// The group order l, and an encoding with y = p, which must not decode.
inline const std::string L_HEX = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
inline const std::string Y_EQUALS_P = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

inline cn::KeyPair newPair() {
  cn::KeyPair pair;
  crypto::generate_key_pair(pair.publicKey, pair.secretKey);
  return pair;
}

inline crypto::PointExtended decode(const std::string& hex) {
  Bytes b = fromHex(hex);
  crypto::PointExtended p;
  if (crypto::point_from_bytes_vartime(p, b.data()) != 0) throw std::runtime_error("not a point: " + hex);
  return p;
}

template <typename P>
std::string encode(const P& p) {
  uint8_t s[32];
  crypto::point_to_bytes(s, p);
  return toHex(s, 32);
}

inline std::string encodeCompleted(const crypto::PointCompleted& c) {
  crypto::PointProjective p;
  crypto::point_completed_to_projective(p, c);
  return encode(p);
}

inline std::string add(const std::string& a, const std::string& b) {
  crypto::PointExtended p = decode(a), q = decode(b);
  crypto::PointCached qc;
  crypto::point_to_cached(qc, q);
  crypto::PointCompleted r;
  crypto::point_add_cached(r, p, qc);
  return encodeCompleted(r);
}

}  // namespace ed25519_test
