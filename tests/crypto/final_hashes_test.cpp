// The four final hashes of the slow hash against their published known
// answers, in general form and as used on a 200-byte state.
#include <gtest/gtest.h>

#include <string>

#include "crypto/final_hashes.h"
#include "crypto/hash.h"
#include "hash_test_vectors.h"

using hash_test::Bytes;
using hash_test::loadVectors;
using hash_test::toHex;

namespace {

// The onState form takes no length, so it may only be given a buffer of exactly KECCAK_STATE_SIZE
// bytes; the general form takes any length.
struct FinalHash {
  const char* file;
  void (*general)(const uint8_t*, size_t, uint8_t*);
  void (*onState)(const uint8_t*, crypto::Hash&);
};

const FinalHash FINAL_HASHES[] = {
    {"blake256.txt", crypto::blake256, crypto::final_hash_blake},
    {"groestl256.txt", crypto::groestl256, crypto::final_hash_groestl},
    {"jh256.txt", crypto::jh256, crypto::final_hash_jh},
    {"skein512_256.txt", crypto::skein512_256, crypto::final_hash_skein},
};

TEST(FinalHashes, MatchKnownAnswers) {
  for (const FinalHash& f : FINAL_HASHES) {
    SCOPED_TRACE(f.file);
    const auto cases = loadVectors(f.file);
    ASSERT_EQ(cases.size(), 28u);
    size_t stateSized = 0;
    // Field 0 of a case is the message and field 1 the expected digest. A 200-byte message goes
    // through both forms, which must give the same digest.
    for (const auto& c : cases) {
      uint8_t out[32];
      f.general(c[0].data(), c[0].size(), out);
      EXPECT_EQ(toHex(out, 32), toHex(c[1])) << "length " << c[0].size();
      if (c[0].size() == crypto::KECCAK_STATE_SIZE) {
        crypto::Hash hash;
        f.onState(c[0].data(), hash);
        EXPECT_EQ(toHex(hash), toHex(c[1]));
        ++stateSized;
      }
    }
    // Without this count, a vector file holding no 200-byte messages would skip the onState checks
    // and still pass.
    EXPECT_EQ(stateSized, 7u);
  }
}

}  // namespace
