// The wallet's amount text and estimates on the currency: parsing and
// formatting tables, the displayed deposit interest, the fusion size estimate.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "test_chain.h"

namespace {

const cn::Currency& currency() { return qova_test::testCurrency(false); }

TEST(AmountText, ParseTable) {
  struct Case {
    const char* text;
    bool accepted;
    uint64_t amount;
  };
  const Case cases[] = {
      {"1", true, 1000000},
      {"1.5", true, 1500000},
      {".5", true, 500000},
      {"5.", true, 5000000},
      {"0.0000010", true, 1},
      {"007", true, 7000000},
      {"1.000000000", true, 1000000},
      {"  2.25 \t", true, 2250000},
      {"\n0\r", true, 0},
      {"18446744073709.551615", true, UINT64_MAX},
      {"18446744073709.551616", false, 0},
      {"18446744073710", false, 0},
      {"99999999999999999999999", false, 0},
      {"0.0000001", false, 0},
      {"1.0000005", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1,5", false, 0},
      {"1 000", false, 0},
      {"1.2.3", false, 0},
      {"1e6", false, 0},
      {".", false, 0},
      {"", false, 0},
      {" \t ", false, 0},
  };
  for (const Case& c : cases) {
    uint64_t amount = 0;
    EXPECT_EQ(c.accepted, currency().parseAmount(c.text, amount)) << '"' << c.text << '"';
    if (c.accepted) {
      EXPECT_EQ(c.amount, amount) << '"' << c.text << '"';
    }
  }
}

TEST(AmountText, FormatSignedTable) {
  struct Case {
    int64_t amount;
    const char* text;
  };
  const Case cases[] = {
      {0, "0.000000"},
      {5, "0.000005"},
      {1500000, "1.500000"},
      {-1500000, "-1.500000"},
      {-1, "-0.000001"},
      {std::numeric_limits<int64_t>::max(), "9223372036854.775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854.775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, currency().formatSignedAmount(c.amount)) << c.amount;

  // What is formatted parses back.
  for (uint64_t amount : {uint64_t(0), uint64_t(1), uint64_t(123456789), UINT64_MAX}) {
    uint64_t parsed = 0;
    ASSERT_TRUE(currency().parseAmount(currency().amountToString(amount), parsed));
    EXPECT_EQ(amount, parsed);
  }
}

TEST(DepositInterest, DisplayEstimateAgainstTheChainsInterestAtTheTermLimits) {
  const uint32_t minTerm = currency().depositMinTerm();
  const uint32_t maxTerm = currency().depositMaxTerm();
  ASSERT_EQ(22000u, minTerm);
  ASSERT_EQ(264000u, maxTerm);
  const uint32_t aboveBonus = 100000;  // a height with no early-chain factor

  // One period earns nothing in the estimate; the chain pays 3% a year
  // pro rata, 2500 units per coin for the minimum term.
  EXPECT_EQ(0u, currency().depositInterest(1000000000, minTerm));
  EXPECT_EQ(2500u, currency().interestForTerm(1000000, minTerm, aboveBonus));

  // At the maximum term the estimate (1.1% over the year) stays below what
  // the chain pays (3%), and never above it anywhere in between.
  for (uint64_t amount : {uint64_t(1000000), uint64_t(1000000000), uint64_t(123456789012345)}) {
    SCOPED_TRACE(amount);
    for (uint32_t term = minTerm; term <= maxTerm; term += minTerm) {
      EXPECT_LE(currency().depositInterest(amount, term), currency().interestForTerm(amount, term, aboveBonus));
    }
    const float estimate = 0.011f / 12.0f * 12.0f * static_cast<float>(amount);
    EXPECT_EQ(static_cast<uint64_t>(estimate), currency().depositInterest(amount, maxTerm));
    EXPECT_EQ(currency().interestForTerm(amount, maxTerm, aboveBonus), amount * 3 / 100);
    // The estimate is capped at twelve periods.
    EXPECT_EQ(currency().depositInterest(amount, maxTerm), currency().depositInterest(amount, 300000));
  }
  // Single precision, truncated: not the exact rational value (in the
  // comments).
  struct Case {
    uint64_t amount;
    uint32_t term;
    uint64_t estimate;
  };
  const Case cases[] = {
      {1000000, 44000, 166},
      {999999999, 132000, 2500000},              // 2499999.99
      {999999999, 264000, 11000000},             // 10999999.98
      {7777777777, 264000, 85555552},            // 85555555.54
      {123456789012345, 132000, 308641955840},  // 308641972530.8
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.estimate, currency().depositInterest(c.amount, c.term)) << c.amount << " " << c.term;
  }

  // Terms below a period would give a negative estimate.
  for (uint32_t term : {0u, 1u, 21999u}) EXPECT_EQ(0u, currency().depositInterest(UINT64_MAX, term)) << term;
}

TEST(FusionEstimate, ApproximateMaximumInputCount) {
  struct Case {
    uint64_t size;
    uint64_t outputs;
    uint64_t mixin;
    uint64_t inputs;
  };
  const Case cases[] = {
      {1000, 2, 0, 7},
      {1000, 2, 1, 4},
      {currency().fusionMaxTransactionSize(), 8, 0, (48800 - 344 - 42) / 112},
      {currency().fusionMaxTransactionSize(), 8, 6, (48800 - 344 - 42) / 520},
      {128, 2, 0, 0},                              // exactly the fixed part
      {100, 2, 0, 0},                              // not even the outputs fit
      {1000, UINT64_MAX, 0, 0},                    // no wrap-around
      {1000, 2, 0x25a5a5a5a5a5a5a4ull, 0},         // 112 + 68 * mixin would wrap to 0
      {UINT64_MAX, 0, UINT64_MAX, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.inputs, currency().approximateMaximumInputCount(c.size, c.outputs, c.mixin))
        << c.size << " " << c.outputs << " " << c.mixin;
  }
}

}  // namespace
