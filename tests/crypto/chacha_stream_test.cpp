// ChaCha8 and ChaCha20 with the 64-bit counter and IV: known answers, the
// keystream XOR being its own inverse, in-place use, and each call starting
// at block 0.
#include "ed25519_test_support.h"

#include "crypto/chacha.h"

using namespace ed25519_test;
using namespace crypto;

namespace {

void runVectors(const std::string& file, size_t doubleRounds) {
  const auto cases = loadVectors(file);
  ASSERT_GE(cases.size(), 10u);
  for (const auto& c : cases) {
    const ChachaKey key = fromHexAs<ChachaKey>(c[0]);
    const ChachaIv iv = fromHexAs<ChachaIv>(c[1]);
    const Bytes input = fromHex(c[2]);
    Bytes out(input.size());
    chacha(doubleRounds, input.data(), input.size(), key, iv, out.data());
    EXPECT_EQ(toHex(out.data(), out.size()), c[3]) << file << " " << c[0] << " " << input.size();
    // In place gives the same bytes, and a second pass restores the input.
    Bytes inPlace = input;
    chacha(doubleRounds, inPlace.data(), inPlace.size(), key, iv, inPlace.data());
    EXPECT_EQ(inPlace, out);
    chacha(doubleRounds, inPlace.data(), inPlace.size(), key, iv, inPlace.data());
    EXPECT_EQ(inPlace, input);
  }
}

TEST(Chacha, Chacha8KnownAnswers) { runVectors("chacha8.txt", CHACHA8_DOUBLE_ROUNDS); }
TEST(Chacha, Chacha20KnownAnswers) { runVectors("chacha20.txt", CHACHA20_DOUBLE_ROUNDS); }

TEST(Chacha, PartialBlocksAndEachCallStartsAtBlockZero) {
  ChachaKey key;
  ChachaIv iv;
  for (int i = 0; i < 32; ++i) key.data[i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 8; ++i) iv.data[i] = static_cast<uint8_t>(i + 1);
  const Bytes zeros(128, 0);
  Bytes stream(128);
  chacha(CHACHA8_DOUBLE_ROUNDS, zeros.data(), 128, key, iv, stream.data());
  for (size_t length : {size_t(0), size_t(1), size_t(63), size_t(64), size_t(65), size_t(127)}) {
    Bytes out(length + 1, 0xee);  // one guard byte past the end
    chacha(CHACHA8_DOUBLE_ROUNDS, zeros.data(), length, key, iv, out.data());
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + length, stream.begin())) << length;
    EXPECT_EQ(out[length], 0xee) << length;
  }
  // The second half on its own is encrypted with block 0, not block 1.
  Bytes half(64);
  chacha(CHACHA8_DOUBLE_ROUNDS, zeros.data() + 64, 64, key, iv, half.data());
  EXPECT_TRUE(std::equal(half.begin(), half.end(), stream.begin()));
  EXPECT_FALSE(std::equal(half.begin(), half.end(), stream.begin() + 64));
}

}  // namespace
