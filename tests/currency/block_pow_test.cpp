// The proof-of-work hash picks its CryptoNight variant by block major version.
#include <gtest/gtest.h>

#include <sstream>

#include "crypto/hash.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "logging/stream_logger.h"
#include "test_fixtures.h"

namespace cn {
namespace {

using Variant = void (*)(crypto::SlowHashContext&, const void*, size_t, crypto::Hash&);

TEST(BlockPow, VariantFollowsMajorVersion) {
  crypto::SlowHashContext context;
  struct Case {
    uint8_t majorVersion;
    Variant variant;
  };
  const Case cases[] = {
      {0, crypto::cryptonight_full},
      {1, crypto::cryptonight_full},
      {2, crypto::cryptonight_tweaked_half},
      {3, crypto::cryptonight_float_half},
  };
  // Starts as the zero hash and then holds the result of the row before.
  crypto::Hash previous{};
  for (const auto& c : cases) {
    Block block = test::blockWith(1, c.majorVersion);
    BinaryArray blob;
    ASSERT_TRUE(buildBlockHashInput(block, blob));
    crypto::Hash expected;
    // Computes the expected value directly from the serialized block, so the check below covers
    // both the choice of variant and the bytes that are hashed.
    c.variant(context, blob.data(), blob.size(), expected);

    crypto::Hash hash{};
    ASSERT_TRUE(getBlockPowHash(context, block, hash)) << int(c.majorVersion);
    EXPECT_EQ(hash, expected) << int(c.majorVersion);
    // The tweaked variant answers a too short input with zeros, and two zero hashes would compare
    // equal above.
    EXPECT_NE(hash, crypto::Hash{});
    // Rows 0 and 1 share a function, so their hashes can differ only because the hashed bytes do.
    EXPECT_NE(hash, previous);
    previous = hash;
  }
}

TEST(BlockPow, RefusedBlobIsAFailureNotAZeroHash) {
  crypto::SlowHashContext context;
  // A recognisable fill shows that a refused blob leaves the caller's hash untouched. Version 2
  // needs at least 43 bytes, so 42 fails and 43 passes.
  crypto::Hash hash = test::filled<crypto::Hash>(0x5e);
  EXPECT_FALSE(getBlobPowHash(context, 2, BinaryArray(42, 1), hash));
  EXPECT_EQ(hash, test::filled<crypto::Hash>(0x5e));
  ASSERT_TRUE(getBlobPowHash(context, 2, BinaryArray(43, 1), hash));
  EXPECT_NE(hash, crypto::Hash{});
  // The other variants take any length.
  EXPECT_TRUE(getBlobPowHash(context, 3, BinaryArray(), hash));
}

TEST(BlockPow, VerifyBlockPowTestsTheLongHashAgainstTheDifficulty) {
  std::ostringstream log;
  logging::StreamLogger logger(log);
  Currency currency = CurrencyBuilder(logger).currency();
  crypto::SlowHashContext context;
  Block block = test::blockWith(0, 3);

  crypto::Hash powHash;
  // Difficulty 1 is met by any hash, so this call can only fail if no hash was made.
  ASSERT_TRUE(verifyBlockPow(currency, context, block, 1, powHash));
  crypto::Hash expected;
  ASSERT_TRUE(getBlockPowHash(context, block, expected));
  EXPECT_EQ(powHash, expected);
  // Some difficulty this hash cannot meet: 2^64 - 1 needs the top 64 bits zero.
  EXPECT_EQ(verifyBlockPow(currency, context, block, UINT64_MAX, powHash), hashMeetsDifficulty(expected, UINT64_MAX));

  block.major_version = 4;  // unserializable header: no hash, no pass
  EXPECT_FALSE(verifyBlockPow(currency, context, block, 1, powHash));
}

}  // namespace
}  // namespace cn
