// The wallet file's outer layout and its cipher, as the tests take a file
// apart.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/memory_input_stream.h"
#include "crypto/chacha.h"
#include "crypto/hash.h"
#include "serialization/binary_input_stream_serializer.h"

namespace wallet_test {

struct OuterFile {
  uint8_t version;
  crypto::ChachaIv iv;
  std::string data;
};

inline OuterFile splitFile(const std::string& file) {
  common::MemoryInputStream stream(file.data(), file.size());
  cn::BinaryInputStreamSerializer s(stream);
  OuterFile outer{};
  s(outer.version, "version");
  s.blob(outer.iv.data, 8, "iv");
  s(outer.data, "data");
  return outer;
}

inline std::string cipher(const std::string& text, const std::string& password, const crypto::ChachaIv& iv) {
  crypto::SlowHashContext context;
  crypto::Hash hash;
  crypto::cryptonight_full(context, password.data(), password.size(), hash);
  crypto::ChachaKey key;
  std::copy(std::begin(hash.data), std::end(hash.data), std::begin(key.data));
  std::string out(text.size(), '\0');
  crypto::chacha(crypto::CHACHA8_DOUBLE_ROUNDS, text.data(), text.size(), key, iv, &out[0]);
  return out;
}

// The encrypted part of a file, in the clear.
inline std::string decryptWalletFile(const std::string& file, const std::string& password) {
  const OuterFile outer = splitFile(file);
  return cipher(outer.data, password, outer.iv);
}

}  // namespace wallet_test
