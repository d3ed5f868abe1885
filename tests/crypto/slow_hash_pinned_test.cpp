// Pinned slow-hash results. This file is also built against copies of the
// hash compiled at -O0 and at -O2, so it shows that the float variant (and
// the others) do not depend on how the hash was optimised.
#include <gtest/gtest.h>

#include <string>

#include "crypto/aes.h"
#include "crypto/slow_hash_paths.h"

namespace {

using crypto::slow_hash::AesBackend;
using crypto::slow_hash::Variant;

std::string hex(const crypto::Hash& h) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : h.data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string blob76() {
  std::string blob;
  for (int i = 0; i < 76; ++i) blob += static_cast<char>(i * 37 + 11);
  return blob;
}

struct Pinned {
  Variant variant;
  std::string input;
  const char* expected;
};

TEST(SlowHashPinned, SameResultsOnBothBackends) {
  // The first is the published CryptoNight answer; the rest pin this
  // implementation, and between them they reach all four final hashes.
  const Pinned cases[] = {
      {Variant::Full, "This is a test", "a084f01d1437a09c6985401b60d43554ae105802c5f5d8a9b3253649c0be6605"},
      {Variant::Full, blob76(), "b073336e7e24bade362112171e90cf75925b3185b7986fc66562b6cc45e05697"},
      {Variant::TweakedHalf, std::string(43, '\0'), "a15b262bc8b464ff480f6da0b66ebd915b9868f789cf4ee0b4781e14a97d325b"},
      {Variant::TweakedHalf, blob76(), "d8a6d99db631e36584aa0f2479dc6c3e973a77798024aa10d03dfda370f18bcb"},
      {Variant::FloatHalf, "", "b5544b58167026476347e41fb65e57c97ca593fe0eb10fb92fa73e5baeef798c"},
      {Variant::FloatHalf, "This is a test", "2b54d51818786ee3b649614c996ba4cc6156bc878bf89978992241c013efbc0f"},
      {Variant::FloatHalf, blob76(), "e6f0e4e14a7f5d8d4f513a171062495d6105b391f4ed0aea747afdb03bedbe23"},
  };
  crypto::SlowHashContext context;
  for (AesBackend backend : {AesBackend::Instructions, AesBackend::Tables}) {
    if (backend == AesBackend::Instructions && !crypto::aes::has_aes_instructions()) continue;
    for (const Pinned& c : cases) {
      crypto::Hash hash;
      crypto::slow_hash::cryptonight(context, c.input.data(), c.input.size(), hash, c.variant, backend);
      EXPECT_EQ(hex(hash), c.expected) << "variant " << static_cast<int>(c.variant) << ", backend "
                                       << static_cast<int>(backend) << ", input length " << c.input.size();
    }
  }
}

}  // namespace
