// Base58, the address coding and Base64 on arbitrary text: decoding never
// crashes, and whatever decodes encodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base58.h"
#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string decoded;
  if (common::base58Decode(text, decoded) && common::base58Encode(decoded) != text) {
    std::abort();
  }

  uint64_t tag = 0;
  std::string payload;
  if (common::base58DecodeAddress(text, tag, payload) && common::base58EncodeAddress(tag, payload) != text) {
    std::abort();
  }

  common::base64Decode(text);
  return 0;
}
