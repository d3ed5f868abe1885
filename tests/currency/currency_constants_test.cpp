// Shared constants: null values, the reward steps, the per-thread generator.
#include <gtest/gtest.h>

#include <thread>

#include "currency/currency_constants.h"

namespace cn {
namespace {

// Checks that the null keys and hash are all zero, that the reward table rises by 250000 per
// index, and that the random generator is kept per thread.
TEST(CurrencyConstants, NullValuesAndRewardSteps) {
  EXPECT_EQ(NULL_HASH, crypto::Hash{});
  EXPECT_EQ(NULL_PUBLIC_KEY, crypto::PublicKey{});
  for (size_t i = 0; i < parameters::REWARD_STEP_COUNT; ++i) EXPECT_EQ(REWARD_INCREASING_FACTOR[i], i * 250000) << i;
}

TEST(CurrencyConstants, EachThreadHasItsOwnGenerator) {
  std::mt19937* mine = &threadRandomGenerator();
  EXPECT_EQ(mine, &threadRandomGenerator());
  std::mt19937* other = nullptr;
  // join() has to finish before the comparison, or the pointer might still be null.
  std::thread([&other] { other = &threadRandomGenerator(); }).join();
  EXPECT_NE(mine, other);
}

}  // namespace
}  // namespace cn
