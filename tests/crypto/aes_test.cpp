// AES-256 key expansion and one AES round, on both backends, against the
// FIPS-197 based known answers.
#include <gtest/gtest.h>

#include "crypto/aes.h"
#include "hash_test_vectors.h"

using hash_test::loadVectors;
using hash_test::toHex;

namespace {

// Holds one AES implementation as a pair of function pointers, so the same known answers run
// through table lookups and CPU instructions alike. Each test loads its vectors, pins their exact
// count so a shortened file cannot pass, then loops over backends(). SCOPED_TRACE puts the
// backend's name into a failure message.
struct Backend {
  const char* name;
  void (*expand)(const uint8_t*, uint8_t*);
  void (*round)(const uint8_t*, const uint8_t*, uint8_t*);
  bool available;
};

std::vector<Backend> backends() {
  return {{"tables", crypto::aes::expand_key_tables, crypto::aes::round_tables, true},
          {"instructions", crypto::aes::expand_key_instructions, crypto::aes::round_instructions,
           crypto::aes::has_aes_instructions()}};
}

TEST(Aes, KeyExpansionMatchesKnownAnswers) {
  const auto cases = loadVectors("aes256_key_expansion.txt");
  ASSERT_EQ(cases.size(), 7u);
  for (const Backend& b : backends()) {
    // The instruction functions may only run on a CPU that has those instructions, so this check
    // comes before either pointer is called.
    if (!b.available) continue;
    SCOPED_TRACE(b.name);
    for (const auto& c : cases) {
      uint8_t expanded[crypto::aes::EXPANDED_KEY_SIZE];
      b.expand(c[0].data(), expanded);
      EXPECT_EQ(toHex(expanded, sizeof(expanded)), toHex(c[1]));
    }
  }
}

TEST(Aes, RoundMatchesKnownAnswers) {
  const auto cases = loadVectors("aes_round.txt");
  ASSERT_EQ(cases.size(), 12u);
  for (const Backend& b : backends()) {
    if (!b.available) continue;
    SCOPED_TRACE(b.name);
    for (const auto& c : cases) {
      uint8_t out[16];
      b.round(c[0].data(), c[1].data(), out);
      EXPECT_EQ(toHex(out, 16), toHex(c[2]));
    }
  }
}

}  // namespace
