// The CryptoNight slow hash: published answers, agreement of the two AES
// backends, the input-length rules, and reuse of one context.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "crypto/aes.h"
#include "crypto/hash.h"
#include "crypto/slow_hash_paths.h"
#include "hash_test_vectors.h"

using crypto::slow_hash::AesBackend;
using crypto::slow_hash::Variant;
using hash_test::Bytes;
using hash_test::toHex;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro, while Clang answers through __has_feature.
// That query sits in a nested #if because a compiler without __has_feature could not parse it as
// part of a larger condition.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

const Variant VARIANTS[] = {Variant::Full, Variant::TweakedHalf, Variant::FloatHalf};

// The table backend runs on any processor, so it is always listed. The instruction backend is
// added only after the processor check, since executing AES instructions without support would
// stop the process.
std::vector<AesBackend> availableBackends() {
  std::vector<AesBackend> backends = {AesBackend::Tables};
  if (crypto::aes::has_aes_instructions()) backends.push_back(AesBackend::Instructions);
  return backends;
}

// A linear congruential generator, so the same length and seed always give the same bytes, and a
// shorter result is a prefix of a longer one with that seed. The multiplication wraps modulo 2^32
// by design. Bits 16 to 23 are used because the low bits of such a generator repeat after short
// periods. With seed 7 the first state is 3429651764 and the first byte 0x6c.
Bytes pseudoRandom(size_t length, uint32_t seed) {
  Bytes out(length);
  for (uint8_t& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so a context is shared by the hashes within one
// test but not between tests. Each call of hash() leaves its scratchpad and state behind for the
// next one to overwrite.
class SlowHash : public ::testing::Test {
 protected:
  crypto::Hash hash(const Bytes& input, Variant variant, AesBackend backend = crypto::slow_hash::default_backend()) {
    crypto::Hash out;
    crypto::slow_hash::cryptonight(context, input.data(), input.size(), out, variant, backend);
    return out;
  }

  crypto::SlowHashContext context;
};

TEST_F(SlowHash, FullGivesThePublishedAnswers) {
  // The standard CryptoNight answers; between them they end in each of the
  // four final hashes, so a wrong selector or final hash shows here.
  const struct {
    const char* text;
    int selector;
    const char* expected;
  } cases[] = {
      {"This is a test", 1, "a084f01d1437a09c6985401b60d43554ae105802c5f5d8a9b3253649c0be6605"},
      {"de omnibus dubitandum", 0, "2f8e3df40bd11f9ac90c743ca8e32bb391da4fb98612aa3b6cdc639ee00b31f5"},
      {"abundans cautela non nocet", 1, "722fa8ccd594d40e4a41f3822734304c8d5eff7e1b528408e2229da38ba553c4"},
      {"caveat emptor", 2, "bbec2cacf69866a8e740380fe7b818fc78f8571221742d729d9d02d7f8989b87"},
      {"ex nihilo nihil fit", 3, "b1257de4efc5ce28c6b40ceb1c6c8f812a64634eb3e81c5220bee9b2b76a6f05"},
  };
  for (const auto& c : cases) {
    crypto::Hash out;
    crypto::cryptonight_full(context, c.text, std::strlen(c.text), out);
    EXPECT_EQ(toHex(out), c.expected) << c.text;
    // The final state stays in the context after the call, and its low two bits chose the final
    // hash. This has to be read before the backend loop below, which hashes again in the same
    // context and replaces it.
    EXPECT_EQ(context.state()[0] & 3, c.selector) << c.text;
    for (AesBackend backend : availableBackends()) {
      EXPECT_EQ(toHex(hash(Bytes(c.text, c.text + std::strlen(c.text)), Variant::Full, backend)), c.expected)
          << c.text << ", backend " << static_cast<int>(backend);
    }
  }
}

TEST_F(SlowHash, TweakMatchesThePublishedVariantOneAnswer) {
  // The published variant-1 answers run the full 524288 rounds; the tweaked
  // variant runs half, so the frame is driven by hand here with the full count.
  const Bytes input(43, 0);
  for (AesBackend backend : availableBackends()) {
    uint8_t* state = context.state();
    // Runs afresh for each backend, because the core and the permutation below change the state in
    // place.
    crypto::keccak1600(input.data(), static_cast<int>(input.size()), state);
    uint64_t tweak, tail;
    // The tweak is the last 8 bytes of the 200-byte state XORed with input bytes 35 to 42, which
    // is where the 43-byte minimum comes from: 35 + 8 = 43. Offset 35 is not aligned for a 64-bit
    // read, hence memcpy. This input is all zeros, so here the tweak equals the state word.
    std::memcpy(&tweak, state + 192, 8);
    std::memcpy(&tail, input.data() + 35, 8);
    tweak ^= tail;
    if (backend == AesBackend::Instructions) {
      crypto::slow_hash::core_instructions(state, context.scratchpad(), Variant::TweakedHalf, tweak,
                                           crypto::slow_hash::FULL_ROUNDS);
    } else {
      crypto::slow_hash::core_tables(state, context.scratchpad(), Variant::TweakedHalf, tweak,
                                     crypto::slow_hash::FULL_ROUNDS);
    }
    // Same order as the full hash: the core mixes the state through the scratchpad, one more
    // permutation follows, and only then do the low two bits of byte 0 select the final hash.
    crypto::hash_permutation(state);
    crypto::Hash out;
    ASSERT_EQ(state[0] & 3, 3);  // this input ends in Skein
    crypto::final_hash_skein(state, out);
    EXPECT_EQ(toHex(out), "b5a7f63abb94d07d1a6445c36c07c7e8327fe61b1647e391b4c7edae5de57a3d");
  }
}

// Adds the variant as a test parameter while keeping the context and the hash() helper of the base
// fixture.
class SlowHashBackends : public SlowHash, public ::testing::WithParamInterface<Variant> {};

TEST_P(SlowHashBackends, AgreeOnManyInputs) {
  if (!crypto::aes::has_aes_instructions()) GTEST_SKIP() << "no AES instructions on this processor";
  // Lengths around the 43-byte minimum, a block blob, and past 256 (where
  // only the low 8 bits of the length count). The sanitized build is slow,
  // so it sees one input per length; others four.
  const Variant variant = GetParam();
  const size_t lengths[] = {0, 1, 43, 44, 76, 135, 136, 200, 255, 300};
  const uint32_t seedsPerLength = SANITIZED ? 1 : 4;
  // The remainder picks the length and i as a whole feeds the seed, so repeated lengths still get
  // different bytes: i = 3 and i = 13 both use 44 bytes. For the tweaked variant, lengths 0 and 1
  // compare the all-zero result of a refused input.
  for (size_t i = 0; i < std::size(lengths) * seedsPerLength; ++i) {
    const Bytes input = pseudoRandom(lengths[i % std::size(lengths)], static_cast<uint32_t>(i * 3 + static_cast<int>(variant)));
    const crypto::Hash tables = hash(input, variant, AesBackend::Tables);
    const crypto::Hash instructions = hash(input, variant, AesBackend::Instructions);
    EXPECT_EQ(toHex(tables), toHex(instructions)) << "length " << input.size() << ", seed " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, SlowHashBackends,
                         ::testing::Values(Variant::Full, Variant::TweakedHalf, Variant::FloatHalf),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                           // GoogleTest builds test names from this, so each must be unique and
                           // made of letters, digits or underscores. The default branch serves
                           // FloatHalf and gives every path a return value.
                           switch (info.param) {
                             case Variant::Full: return std::string("Full");
                             case Variant::TweakedHalf: return std::string("TweakedHalf");
                             default: return std::string("FloatHalf");
                           }
                         });

TEST_F(SlowHash, TweakedRefusesInputsShorterThan43Bytes) {
  const crypto::Hash zero{};
  for (AesBackend backend : availableBackends()) {
    for (size_t length : {0u, 1u, 42u}) {
      crypto::Hash out;
      // Filled with a non-zero pattern first, so a zero hash can only come from the function
      // writing it, not from an output left alone.
      std::memset(out.data, 0xaa, sizeof(out.data));
      const Bytes input = pseudoRandom(length, 7);
      crypto::slow_hash::cryptonight(context, input.data(), input.size(), out, Variant::TweakedHalf, backend);
      EXPECT_EQ(out, zero) << "length " << length;
    }
    // 43 bytes is the shortest accepted input, one more than the longest refused above.
    EXPECT_NE(hash(pseudoRandom(43, 7), Variant::TweakedHalf, backend), zero);
  }
  // The entry point of hash.h behaves the same.
  crypto::Hash out;
  std::memset(out.data, 0xaa, sizeof(out.data));
  const Bytes shortInput = pseudoRandom(42, 9);
  crypto::cryptonight_tweaked_half(context, shortInput.data(), shortInput.size(), out);
  EXPECT_EQ(out, zero);
}

TEST_F(SlowHash, OnlyTheLengthModulo256IsAbsorbed) {
  const Bytes long300 = pseudoRandom(300, 11);
  const Bytes first44(long300.begin(), long300.begin() + 44);
  const Bytes long256 = pseudoRandom(256, 12);
  for (Variant variant : {Variant::Full, Variant::FloatHalf}) {
    EXPECT_EQ(hash(long300, variant), hash(first44, variant));
    EXPECT_EQ(hash(long256, variant), hash(Bytes(), variant));
  }
  // The tweaked variant still takes its minimum and its tweak bytes from the
  // whole input: 256 bytes are a real hash, and 300 bytes agree with their
  // first 44 because bytes 35..42 are among them.
  EXPECT_EQ(hash(long300, Variant::TweakedHalf), hash(first44, Variant::TweakedHalf));
  EXPECT_NE(hash(long256, Variant::TweakedHalf), crypto::Hash{});
  Bytes otherTweak = long256;
  // Byte 40 is one of the tweak bytes 35 to 42. None of the 256 bytes are absorbed, so a different
  // hash can only come from the tweak.
  otherTweak[40] ^= 1;
  EXPECT_NE(hash(long256, Variant::TweakedHalf), hash(otherTweak, Variant::TweakedHalf));
}

TEST_F(SlowHash, AReusedContextLeaksNothingBetweenHashes) {
  const Bytes first = pseudoRandom(76, 21), second = pseudoRandom(76, 22);
  for (Variant variant : VARIANTS) {
    const crypto::Hash firstAlone = hash(first, variant);
    // The result is dropped on purpose; the call only dirties the context, and the two fills after
    // it then overwrite both buffers with patterns no hash would leave.
    hash(second, variant);
    std::memset(context.scratchpad(), 0x5c, crypto::SlowHashContext::SCRATCHPAD_SIZE);
    std::memset(context.state(), 0xc5, crypto::SlowHashContext::STATE_AREA_SIZE);
    EXPECT_EQ(hash(first, variant), firstAlone) << "variant " << static_cast<int>(variant);
    // The shared context was already used by earlier variants when firstAlone was computed, so a
    // new one confirms that value independently.
    crypto::SlowHashContext fresh;
    crypto::Hash out;
    crypto::slow_hash::cryptonight(fresh, first.data(), first.size(), out, variant, crypto::slow_hash::default_backend());
    EXPECT_EQ(out, firstAlone);
  }
}

TEST_F(SlowHash, ContextBuffersAreAligned) {
  // Page alignment also satisfies every smaller power of two, such as the 16 bytes that aligned
  // SSE loads and stores require.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context.scratchpad()) % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(context.state()) % 4096, 0u);
}

}  // namespace
