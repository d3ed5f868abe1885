// The currency parameters and rules: defaults, reward and penalty, block size
// limit, amount text, difficulty, interest, fusion, the miner transaction,
// the genesis block and the address text.
#include <gtest/gtest.h>

#include <sstream>

#include "common/base58.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "currency/currency.h"
#include "currency/currency_constants.h"
#include "currency/format_utils.h"
#include "logging/stream_logger.h"
#include "test_fixtures.h"

namespace cn {
namespace {

// Checks the money and consensus rules of a Currency built with default parameters, mostly by
// comparing results with figures worked out by hand. The fixture builds a new log, logger and
// currency for each test, so a test can search the log for the message of its own refusal. Reward,
// penalty and interest are tested first as plain arithmetic; the miner transaction tests then rely
// on the same reward, split it into outputs and derive keys for them. The genesis and address
// tests compare against fixed hashes, sizes and text, so a change in encoding or parameters shows
// up there.
class CurrencyTest : public ::testing::Test {
 protected:
  // Declared before the logger that writes into it, and the logger before the currency built with
  // it. Members are constructed in this order and destroyed in reverse, so the stream outlives its
  // users.
  std::ostringstream log;
  logging::StreamLogger logger{log, logging::TRACE};
  Currency currency = CurrencyBuilder(logger).currency();
};

// Changing a default changes consensus or stored data, so the figures are written out here instead
// of being taken from the constants.
TEST_F(CurrencyTest, DefaultsAndTheirAliases) {
  const Currency& c = currency;
  // Both columns are uint64_t so that parameters of different integer types fit one table.
  struct Row {
    const char* name;
    uint64_t value, expected;
  };
  const Row rows[] = {
      {"maxBlockHeight", c.maxBlockHeight(), 500000000},
      {"maxBlockBlobSize", c.maxBlockBlobSize(), 500000000},
      {"maxTxSize", c.maxTxSize(), 1000000000},
      {"addressBase58Prefix", c.addressBase58Prefix(), 3079694},
      {"minedMoneyUnlockWindow", c.minedMoneyUnlockWindow(), 10},
      {"timestampCheckWindow", c.timestampCheckWindow(), 30},
      {"blockFutureTimeLimit", c.blockFutureTimeLimit(), 7200},
      {"moneySupply", c.moneySupply(), 21000000000000},
      {"rewardBlocksWindow", c.rewardBlocksWindow(), 100},
      {"fullRewardZone", c.fullRewardZone(), 100000},
      {"minerTxReservedSize", c.minerTxReservedSize(), 600},
      {"decimalPlaces", c.decimalPlaces(), 6},
      {"coin", c.coin(), 1000000},
      {"minimumFee", c.minimumFee(), 1000},
      {"dustThreshold", c.dustThreshold(), 10},
      {"difficultyTarget", c.difficultyTarget(), 120},
      {"difficultyWindow", c.difficultyWindow(), 720},
      {"difficultyLag", c.difficultyLag(), 15},
      {"difficultyCut", c.difficultyCut(), 60},
      {"depositMinAmount", c.depositMinAmount(), 1000000},
      {"depositMinTerm", c.depositMinTerm(), 22000},
      {"depositMaxTerm", c.depositMaxTerm(), 264000},
      {"depositRateOffset", c.depositRateOffset(), 0},
      {"depositRatePercent", c.depositRatePercent(), 3},
      {"maxBlockSizeInitial", c.maxBlockSizeInitial(), 1000000},
      {"maxBlockSizeGrowthNumerator", c.maxBlockSizeGrowthNumerator(), 102400},
      {"maxBlockSizeGrowthDenominator", c.maxBlockSizeGrowthDenominator(), 262800},
      {"lockedTxDeltaSeconds", c.lockedTxDeltaSeconds(), 120},
      {"lockedTxDeltaBlocks", c.lockedTxDeltaBlocks(), 1},
      {"poolTxLiveTime", c.poolTxLiveTime(), 43200},
      {"poolTxFromAltBlockLiveTime", c.poolTxFromAltBlockLiveTime(), 86400},
      {"poolForgetPeriods", c.poolForgetPeriods(), 7},
      {"upgradeHeightV2", c.upgradeHeightV2(), 1},
      {"upgradeHeightV3", c.upgradeHeightV3(), 2},
      {"upgradeVotingPercent", c.upgradeVotingPercent(), 90},
      {"upgradeVotingWindow", c.upgradeVotingWindow(), 720},
      {"upgradeWindow", c.upgradeWindow(), 720},
      {"transactionSizeLimit", c.transactionSizeLimit(), 24400},
      {"fusionTxMaxSize", c.fusionTxMaxSize(), 48800},
      {"fusionTxMinInputCount", c.fusionTxMinInputCount(), 12},
      {"fusionTxMinInOutRatio", c.fusionTxMinInOutRatio(), 4},
      // Names used elsewhere for the same parameters.
      {"blockBlobSizeLimit", c.blockBlobSizeLimit(), c.maxBlockBlobSize()},
      {"transactionBlobSizeLimit", c.transactionBlobSizeLimit(), c.maxTxSize()},
      {"timestampMedianWindow", c.timestampMedianWindow(), c.timestampCheckWindow()},
      {"futureTimeLimit", c.futureTimeLimit(), c.blockFutureTimeLimit()},
      {"coinbaseReservedSize", c.coinbaseReservedSize(), c.minerTxReservedSize()},
      {"poolLiveTime", c.poolLiveTime(), c.poolTxLiveTime()},
      {"poolTransactionLiveTime", c.poolTransactionLiveTime(), c.poolTxLiveTime()},
      {"poolLiveTimeKeptByBlock", c.poolLiveTimeKeptByBlock(), c.poolTxFromAltBlockLiveTime()},
      {"fusionMaxSize", c.fusionMaxSize(), c.fusionTxMaxSize()},
      {"fusionMaxTransactionSize", c.fusionMaxTransactionSize(), c.fusionTxMaxSize()},
      {"fusionMinInputCount", c.fusionMinInputCount(), c.fusionTxMinInputCount()},
      {"fusionMinInOutRatio", c.fusionMinInOutRatio(), c.fusionTxMinInOutRatio()},
  };
  for (const auto& row : rows) EXPECT_EQ(row.value, row.expected) << row.name;

  EXPECT_EQ(c.blocksFileName(), "blocks.dat");
  EXPECT_EQ(c.blocksCacheFileName(), "blockscache.dat");
  EXPECT_EQ(c.blockIndexesFileName(), "blockindexes.dat");
  EXPECT_EQ(c.txPoolFileName(), "poolstate.bin");
  EXPECT_EQ(c.poolFileName(), "poolstate.bin");
  EXPECT_EQ(c.blockchainIndicesFileName(), "blockchainindices.dat");
  EXPECT_FALSE(c.isTestnet());

  // 0xFFFFFFFF is the answer for versions 1 and 4, which have no upgrade height; only 2 and 3 have
  // one.
  EXPECT_EQ(c.upgradeHeight(1), 0xFFFFFFFFu);
  EXPECT_EQ(c.upgradeHeight(2), 1u);
  EXPECT_EQ(c.upgradeHeight(3), 2u);
  EXPECT_EQ(c.upgradeHeight(4), 0xFFFFFFFFu);
}

// The base reward is 5000000 and grows by 250000 for every 22000 blocks. Height 439999 is in step
// 19, so it pays 5000000 + 19 * 250000 = 9750000; step 20 pays 10000000, and the later heights
// tried pay no more. Height 1 stands apart with a tenth of the whole supply.
TEST_F(CurrencyTest, RewardFollowsTheStepTableAndIsClampedPastItsEnd) {
  struct Case {
    uint32_t height;
    uint64_t reward;
  };
  const Case cases[] = {
      {0, 5000000},        {1, 2100000000000},  {2, 5000000},         {21999, 5000000},
      {22000, 5250000},    {439999, 9750000},   {440000, 10000000},   {1341999, 10000000},
      {1342000, 10000000}, {4000000000u, 10000000},
  };
  // With no fee and an empty block there is no penalty, so the reward and the newly issued amount
  // must be equal.
  for (const auto& c : cases) {
    uint64_t reward = 0;
    int64_t emission = 0;
    ASSERT_TRUE(currency.getBlockReward(0, 0, 0, 0, c.height, reward, emission)) << c.height;
    EXPECT_EQ(reward, c.reward) << c.height;
    EXPECT_EQ(emission, static_cast<int64_t>(c.reward)) << c.height;
  }

  // What is left of the supply caps every height but 1.
  uint64_t reward = 0;
  int64_t emission = 0;
  // Only 3 units of supply are left, so the 5000000 of height 2 shrinks to 3. The fee of 100 is
  // paid on top but is not new money, hence a reward of 103 and an emission of 3.
  ASSERT_TRUE(currency.getBlockReward(0, 0, currency.moneySupply() - 3, 100, 2, reward, emission));
  EXPECT_EQ(reward, 103u);
  EXPECT_EQ(emission, 3);
  // The supply counts as fully issued here, yet height 1 still pays its full amount.
  ASSERT_TRUE(currency.getBlockReward(0, 0, currency.moneySupply(), 0, 1, reward, emission));
  EXPECT_EQ(reward, 2100000000000u);
}

// A block up to the median size keeps the full amount. Above it the loss is the square of the
// relative excess, which reaches everything at twice the median.
TEST_F(CurrencyTest, SizePenaltyAgainstTheEffectiveMedian) {
  EXPECT_EQ(applySizePenalty(1000, 100000, 100000), 1000u);
  EXPECT_EQ(applySizePenalty(1000, 100000, 150000), 750u);  // 1 - 0.5^2
  EXPECT_EQ(applySizePenalty(1000, 100000, 200000), 0u);
  EXPECT_EQ(applySizePenalty(0, 100000, 150000), 0u);

  uint64_t reward = 0;
  int64_t emission = 0;
  // A median of 10,000 counts as 100,000.
  ASSERT_TRUE(currency.getBlockReward(10000, 150000, 0, 1000, 2, reward, emission));
  // The block is 50% over the effective median, so the base reward and the fee both keep three
  // quarters: 3750000 and 750.
  EXPECT_EQ(reward, 3750000u + 750u);
  // The emission is the reward minus the full fee of 1000, giving 3749750. The 250 of fee lost to
  // the penalty leaves circulation.
  EXPECT_EQ(emission, 3750000 + 750 - 1000);
  ASSERT_TRUE(currency.getBlockReward(10000, 200000, 0, 1000, 2, reward, emission));
  EXPECT_EQ(reward, 0u);
  // At exactly twice the median nothing is paid, but the fee was still collected. The emission is
  // therefore negative, which is why it is a signed type.
  EXPECT_EQ(emission, -1000);
  // Any value the call would not produce will do: it shows that a refused block leaves the
  // caller's reward untouched.
  reward = 7;
  EXPECT_FALSE(currency.getBlockReward(10000, 200001, 0, 1000, 2, reward, emission));
  EXPECT_EQ(reward, 7u);
  EXPECT_NE(log.str().find("Block cumulative size is too big: 200001, expected less than 200000"), std::string::npos);
}

TEST_F(CurrencyTest, BlockSizeLimitAndAmountText) {
  EXPECT_EQ(currency.maxBlockSizeAt(0), 1000000u);
  // Growth is linear in height: 262800 * 102400 / 262800 adds 102400 to the initial 1000000.
  EXPECT_EQ(currency.maxBlockSizeAt(262800), 1102400u);
  EXPECT_EQ(currency.amountToString(0), "0.000000");
  // Amounts below one coin need zeros in front: six decimals and at least one digit before the
  // point.
  EXPECT_EQ(currency.amountToString(1), "0.000001");
  EXPECT_EQ(currency.amountToString(1234567), "1.234567");
  EXPECT_EQ(currency.amountToString(2100000000000), "2100000.000000");
  EXPECT_EQ(currency.amountToString(UINT64_MAX), "18446744073709.551615");
}

// Timestamps 120 s apart, each block of difficulty d.
void steadyChain(size_t count, uint64_t d, std::vector<uint64_t>& timestamps, std::vector<uint64_t>& cumulative) {
  // Cleared first so that a test can build several chains in the same two vectors.
  timestamps.clear();
  cumulative.clear();
  for (size_t i = 0; i < count; ++i) {
    timestamps.push_back(1000000 + 120 * i);
    // Cumulative work starts at d, not 0, so neighbouring entries differ by exactly d. The largest
    // use, 61 blocks at 2^56, stays below 2^62 and does not wrap.
    cumulative.push_back(d * (i + 1));
  }
}

TEST_F(CurrencyTest, DifficultyOfVersionsOneAndTwo) {
  std::vector<uint64_t> t, c;
  // At least two samples are needed to measure a time span; with none or one the difficulty is 1.
  EXPECT_EQ(currency.computeDifficulty({}, {}), 1u);
  EXPECT_EQ(currency.computeDifficulty({5}, {5}), 1u);

  steadyChain(720, 1000, t, c);
  // Over n block intervals the work is 1000n and the time 120n seconds. Work times the 120 s
  // target divided by time is 1000 again, whatever samples are trimmed as outliers.
  EXPECT_EQ(currency.computeDifficulty(t, c), 1000u);
  // The newest 15 of 735 samples are left out: a wild tail changes nothing.
  for (int i = 0; i < 15; ++i) {
    t.push_back(1);
    c.push_back(c.back() + 1000000000);
  }
  EXPECT_EQ(currency.computeDifficulty(t, c), 1000u);
  // The caller has to supply the window of 720 and the lag of 15 together.
  EXPECT_EQ(currency.difficultyBlocksCountByBlockVersion(2), 735u);

  // Equal timestamps count as a one-second span; an overflowing product gives 0.
  EXPECT_EQ(currency.computeDifficulty({7, 7, 7}, {0, 10, 20}), 2400u);
  // The work is about a hundredth of the 64-bit range, and multiplying by the 120 s target goes
  // past its end. Callers have to treat 0 as a failure, not as a difficulty. In the check above,
  // 20 units of work in one second give 20 * 120 = 2400.
  EXPECT_EQ(currency.computeDifficulty({0, 100}, {0, UINT64_MAX / 100}), 0u);
}

TEST_F(CurrencyTest, DifficultyOfVersionThree) {
  std::vector<uint64_t> t, c;
  // 61 samples give 60 solve times, as each needs the timestamp before it.
  EXPECT_EQ(currency.difficultyBlocksCountByBlockVersion(3), 61u);
  steadyChain(10, 1000, t, c);
  // Ten samples are too few for the formula, so a fixed 100 comes back although the chain runs at
  // 1000.
  EXPECT_EQ(currency.computeDifficultyV3(t, c), 100u);

  // Steady 120 s blocks: the 0.99 factor.
  steadyChain(61, 1000, t, c);
  EXPECT_EQ(currency.computeDifficultyV3(t, c), 990u);

  // Very fast blocks (one second each) hit the 150% clamp.
  for (size_t i = 0; i < t.size(); ++i) t[i] = 1000000 + i;
  EXPECT_EQ(currency.computeDifficultyV3(t, c), 1500u);

  // Hour-long gaps count as 720 s and hit the 67% floor; a last three
  // summing to 95 s then lifts it to 108%.
  steadyChain(61, 1000, t, c);
  for (size_t i = 0; i < t.size(); ++i) t[i] = 1000000 + 3600 * i;
  EXPECT_EQ(currency.computeDifficultyV3(t, c), 670u);
  // The last three solve times are the gaps that end at samples 58, 59 and 60. 31 + 32 + 32 = 95
  // is the largest sum that still triggers the lift, and one second more leaves the result below
  // it.
  t[58] = t[57] + 31;
  t[59] = t[58] + 32;
  t[60] = t[59] + 32;
  EXPECT_EQ(currency.computeDifficultyV3(t, c), 1080u);
  t[60] = t[59] + 33;  // 96 s: no lift
  EXPECT_LT(currency.computeDifficultyV3(t, c), 1080u);

  // Timestamps that go backwards count as one second later.
  steadyChain(61, 1000, t, c);
  std::vector<uint64_t> backwards = t;
  // Sample 30 lies 50 s before sample 29 here, and 1 s after it in the second chain. For the
  // results to agree, the next gap has to be measured from the raised time too: 239 s, not 290 s.
  backwards[30] = backwards[29] - 50;
  std::vector<uint64_t> plusOne = t;
  plusOne[30] = plusOne[29] + 1;
  EXPECT_EQ(currency.computeDifficultyV3(backwards, c), currency.computeDifficultyV3(plusOne, c));

  // Never 0, and no wrap at a huge difficulty.
  steadyChain(61, 1, t, c);
  // With no work at all in the window the formula would end at 0, and the result is raised to 1.
  for (auto& x : c) x = 0;
  EXPECT_EQ(currency.computeDifficultyV3(t, c), 1u);
  steadyChain(61, uint64_t(1) << 56, t, c);
  // Hundreds and remainder are scaled apart, which gives exactly the rounded-down 99%. For 1050 it
  // would be 10 * 99 + 50 * 99 / 100 = 990 + 49 = 1039.
  EXPECT_EQ(currency.computeDifficultyV3(t, c), (uint64_t(1) << 56) / 100 * 99 + ((uint64_t(1) << 56) % 100) * 99 / 100);
}

// The yearly rate is 3% for the longest term of 264000 blocks and shrinks in proportion. A term of
// 22000 is one twelfth of that, so 1000000 earns 30000 / 12 = 2500.
TEST_F(CurrencyTest, DepositInterest) {
  EXPECT_EQ(currency.interestForTerm(1000000, 22000, 10000), 2500u);
  EXPECT_EQ(currency.interestForTerm(1000000, 264000, 10000), 30000u);
  // Up to height 3600 the interest is ten times as high; 3601 is the first height at the normal
  // rate.
  EXPECT_EQ(currency.interestForTerm(1000000, 264000, 3600), 300000u);
  EXPECT_EQ(currency.interestForTerm(1000000, 264000, 3601), 30000u);
  EXPECT_EQ(currency.interestForTerm(1000000, 264000, 0xFFFFFFFF), 30000u);

  TransactionPrefix tx;
  tx.version = 2;
  // Just one of these inputs earns interest: the base and key inputs never do, and a
  // multisignature input with term 0 is not a deposit. The 7000 still counts towards the input
  // amount.
  tx.vin = {BaseInput{1}, KeyInput{500, {}, {}}, MultisignatureInput{1000000, 1, 0, 22000},
            MultisignatureInput{7000, 1, 1, 0}};
  EXPECT_EQ(currency.totalInputInterest(tx, 10000), 2500u);
  EXPECT_EQ(currency.inputAmountWithInterest(tx, 10000), 500u + 1000000u + 2500u + 7000u);
}

// A fusion transaction merges many inputs into few outputs. The outputs have to be exactly the
// decimal split of the input sum in ascending order: 12 * 100000 = 1200000 becomes 200000 and
// 1000000, so the reversed pair and the single 1200000 are refused.
TEST_F(CurrencyTest, FusionTransactions) {
  std::vector<uint64_t> twelve(12, 100000);
  EXPECT_TRUE(currency.isFusionTransaction(twelve, {200000, 1000000}, 48800));
  EXPECT_FALSE(currency.isFusionTransaction(twelve, {200000, 1000000}, 48801));
  EXPECT_FALSE(currency.isFusionTransaction(twelve, {1000000, 200000}, 1000));
  EXPECT_FALSE(currency.isFusionTransaction(twelve, {1200000}, 1000));
  // 11 inputs are one short of the minimum, while the outputs are the right split of 1100000.
  EXPECT_FALSE(currency.isFusionTransaction(std::vector<uint64_t>(11, 100000), {100000, 1000000}, 1000));
  std::vector<uint64_t> withDust = twelve;
  withDust[3] = 9;
  // The outputs match the sum 1100009 and 12 inputs allow 3 outputs, so the input of 9, below the
  // dust threshold of 10, is what gets this refused.
  EXPECT_FALSE(currency.isFusionTransaction(withDust, {9, 100000, 1000000}, 1000));
  // 13 inputs need at most 3 outputs.
  std::vector<uint64_t> thirteen(13, 100000);
  thirteen[0] = 10000 + 1000 + 100 + 10;
  // The sum 1211110 has six non-zero digits, so a correct split needs six outputs, too many for 13
  // inputs at a ratio of 4.
  EXPECT_FALSE(currency.isFusionTransaction(thirteen, {10, 100, 1000, 10000, 200000, 1000000}, 1000));

  Transaction tx;
  for (int i = 0; i < 12; ++i) tx.vin.push_back(KeyInput{100000, {}, {}});
  tx.vout = {{200000, KeyOutput{}}, {1000000, KeyOutput{}}};
  // This overload collects the input and output amounts from the transaction and takes only the
  // size from the caller.
  EXPECT_TRUE(currency.isFusionTransaction(tx, 1000));
}

// The reward is split by decimal digit, smallest first, and zero digits give no output: 10000010
// becomes 10 and 10000000. When there are more parts than allowed outputs, the surplus goes into
// the last one, so 12345678 with three outputs is 8, 70 and 12345600.
TEST_F(CurrencyTest, MinerTransactionSplitsTheRewardIntoDenominations) {
  crypto::PublicKey spend, view;
  crypto::SecretKey spendSecret, viewSecret;
  crypto::generate_key_pair(spend, spendSecret);
  crypto::generate_key_pair(view, viewSecret);
  AccountPublicAddress address{spend, view};

  struct Case {
    uint64_t fee;  // added to the 5,000,000 of height 2
    size_t maxOutputs;
    std::vector<uint64_t> amounts;
  };
  const Case cases[] = {
      {5000000, 11, {10000000}},
      {250000, 11, {50000, 200000, 5000000}},
      {7345678, 11, {8, 70, 600, 5000, 40000, 300000, 2000000, 10000000}},
      {5000010, 11, {10, 10000000}},
      {250000, 1, {5250000}},
      {7345678, 3, {8, 70, 12345600}},
  };
  for (const auto& c : cases) {
    Transaction tx;
    // The arguments after the height are the median size, the coins already issued, the current
    // block size and the fee. Zero sizes keep the penalty out of these figures.
    ASSERT_TRUE(currency.constructMinerTx(2, 0, 0, 0, c.fee, address, tx, BinaryArray(), c.maxOutputs));
    std::vector<uint64_t> amounts;
    for (const auto& out : tx.vout) amounts.push_back(out.amount);
    EXPECT_EQ(amounts, c.amounts) << c.fee;
  }

  Transaction tx;
  BinaryArray nonce(4, 0x2a);
  ASSERT_TRUE(currency.constructMinerTx(100, 0, 0, 0, 0, address, tx, nonce, 11));
  EXPECT_EQ(tx.version, 1);
  // The reward unlocks 10 blocks after its own height, 100.
  EXPECT_EQ(tx.unlock_time, 110u);
  // The height is read back from the transaction's base input, so an otherwise empty block is
  // enough.
  EXPECT_EQ(getBlockHeight(Block{BlockHeader{}, tx, {}}), 100u);
  // The transaction key takes 33 bytes, tag included. The nonce takes 6: tag, length and its four
  // bytes. The nonce tag is therefore found at index 33.
  ASSERT_EQ(tx.extra.size(), 33u + 6u);
  EXPECT_EQ(tx.extra[33], TX_EXTRA_NONCE);

  // Each output key is the one the receiver derives with its view key.
  crypto::KeyDerivation derivation;
  // The public transaction key and the secret view key give the same derivation the sender had.
  // Together with the output index 0 and the public spend key it yields the key of the first
  // output.
  ASSERT_TRUE(crypto::generate_key_derivation(findExtraPublicKey(tx.extra), viewSecret, derivation));
  crypto::PublicKey expected;
  ASSERT_TRUE(crypto::derive_public_key(derivation, 0, spend, expected));
  EXPECT_EQ(std::get<KeyOutput>(tx.vout[0].target).key, expected);

  EXPECT_FALSE(currency.constructMinerTx(2, 0, 0, 0, 0, address, tx, BinaryArray(), 0));
  EXPECT_NE(log.str().find("max_out must be non-zero"), std::string::npos);
  // One byte over twice the effective median: the reward calculation refuses the block, and the
  // failure has to be passed on.
  EXPECT_FALSE(currency.constructMinerTx(2, 0, 0, 200001, 0, address, tx, BinaryArray(), 11));
  // A nonce of 256 bytes is one more than a one-byte length can express.
  EXPECT_FALSE(currency.constructMinerTx(2, 0, 0, 0, 0, address, tx, BinaryArray(256, 1), 11));
}

// Keys are derived per output, so once the supply is spent and no fee is
// collected the transaction has no output and nothing to derive: even an
// address whose keys are not points gives a valid, empty miner transaction.
TEST_F(CurrencyTest, MinerTransactionWithNothingToPayDerivesNoKey) {
  AccountPublicAddress address{test::filled<crypto::PublicKey>(0xff), test::filled<crypto::PublicKey>(0xff)};
  Transaction tx;
  // The whole supply counts as issued and the fee is 0, so the amount to split is 0.
  ASSERT_TRUE(currency.constructMinerTx(5, 0, currency.moneySupply(), 0, 0, address, tx, BinaryArray(), 11));
  EXPECT_TRUE(tx.vout.empty());
  EXPECT_TRUE(isCoinbaseTransaction(tx));
  EXPECT_EQ(tx.unlock_time, 15u);
  // With something to pay the same address fails at the derivation.
  EXPECT_FALSE(currency.constructMinerTx(5, 0, 0, 0, 0, address, tx, BinaryArray(), 11));
  EXPECT_NE(log.str().find("while creating outs: failed to generate_key_derivation(<ffff"), std::string::npos);
}

TEST_F(CurrencyTest, GenesisBlocksArePinned) {
  const Block& genesis = currency.genesisBlock();
  // Encoding the parsed transaction again has to give the same text, otherwise the genesis hash
  // would depend on more than the constant.
  EXPECT_EQ(common::toHex(toBinaryArray(genesis.miner_tx)), parameters::GENESIS_COINBASE_TX_HEX);
  // One byte more than a miner transaction paying 1000000, because 5000000 is above 2^21 and needs
  // a fourth varint byte.
  EXPECT_EQ(toBinaryArray(genesis.miner_tx).size(), 77u);
  EXPECT_EQ(genesis.major_version, 1);
  EXPECT_EQ(genesis.minor_version, 0);
  EXPECT_EQ(genesis.timestamp, 1797811200u);
  EXPECT_EQ(genesis.nonce, 10000u);
  EXPECT_EQ(genesis.prev_id, NULL_HASH);
  EXPECT_EQ(getBlockHeight(genesis), 0u);
  ASSERT_EQ(genesis.miner_tx.vout.size(), 1u);
  EXPECT_EQ(genesis.miner_tx.vout[0].amount, 5000000u);
  EXPECT_EQ(genesis.miner_tx.unlock_time, 10u);
  // Covers header and miner transaction at once; a node with a different hash here would be on
  // another chain.
  EXPECT_EQ(common::podToHex(currency.genesisBlockHash()),
            "fc3764d96a89ce0b76f82b8f7a7284531717350f1193ff8bb0c493584cb6325b");

  CurrencyBuilder builder(logger);
  builder.testnet(true);
  Currency testnet = builder.currency();
  EXPECT_TRUE(testnet.isTestnet());
  // The nonce is one higher than on the main network, which is enough to give the test network its
  // own genesis hash.
  EXPECT_EQ(testnet.genesisBlock().nonce, 10001u);
  EXPECT_EQ(common::podToHex(testnet.genesisBlockHash()),
            "b9c51e9c7d08bf41615951c0e051f74ae6140d89a71346f9f2b0954928cfa547");
  EXPECT_EQ(testnet.upgradeHeight(2), 0u);
  EXPECT_EQ(testnet.upgradeHeight(3), 2u);
  EXPECT_EQ(testnet.blocksFileName(), "testnet_blocks.dat");
  // Every currency() prefixes the held names again.
  Currency again = builder.currency();
  // The builder keeps the prefixed names in the object it holds, so a second call adds the prefix
  // to them again. The copy handed out earlier keeps its names, and the genesis block does not
  // depend on them.
  EXPECT_EQ(again.blocksFileName(), "testnet_testnet_blocks.dat");
  EXPECT_EQ(again.txPoolFileName(), "testnet_testnet_poolstate.bin");
  EXPECT_EQ(testnet.blocksFileName(), "testnet_blocks.dat");
  EXPECT_EQ(again.genesisBlockHash(), testnet.genesisBlockHash());

  // The printable coinbase for an all-zero address is a valid 77-byte miner transaction.
  Transaction printed = currency.generateGenesisTransaction();
  EXPECT_EQ(toBinaryArray(printed).size(), 77u);
  EXPECT_TRUE(isCoinbaseTransaction(printed));

  // The builder's genesis pays a fresh address every time, so two differ.
  Transaction fresh = builder.generateGenesisTransaction();
  EXPECT_TRUE(isCoinbaseTransaction(fresh));
  EXPECT_EQ(toBinaryArray(fresh).size(), 77u);
  // Compares two further results of the same builder, which could only match if the receiving keys
  // were reused.
  EXPECT_NE(toBinaryArray(fresh), toBinaryArray(builder.generateGenesisTransaction()));
}

// The text holds the network prefix, both public keys and a checksum. parseAddress checks all of
// them, while decodeAccountAddress only reports the prefix and leaves the comparison to the
// caller.
TEST_F(CurrencyTest, AddressTextRoundTripsAndRefusesOtherNetworks) {
  crypto::PublicKey spend, view;
  crypto::SecretKey secret;
  // The secret keys play no part in the address, so one variable is overwritten by both calls.
  crypto::generate_key_pair(spend, secret);
  crypto::generate_key_pair(view, secret);
  AccountPublicAddress address{spend, view};

  std::string text = currency.accountAddressAsString(address);
  // The prefix takes 4 bytes as a varint, the keys 64 and the checksum 4, which makes 72. Base58
  // turns each block of 8 bytes into 11 characters, so 9 * 11 = 99.
  EXPECT_EQ(text.size(), 99u);
  EXPECT_EQ(text.substr(0, 5), "QvA1C");
  AccountPublicAddress parsed;
  ASSERT_TRUE(currency.parseAddress(text, parsed));
  EXPECT_EQ(parsed, address);

  std::string other = accountAddressToString(currency.addressBase58Prefix() + 1, address);
  EXPECT_FALSE(currency.parseAddress(other, parsed));
  EXPECT_NE(log.str().find("Wrong address prefix: 3079695, expected 3079694"), std::string::npos);

  std::string changed = text;
  // Picks a different letter if the text already has an 'a' there, so the text really changes. One
  // altered character is enough for a refusal.
  changed[50] = changed[50] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(currency.parseAddress(changed, parsed));
  EXPECT_FALSE(currency.parseAddress("", parsed));

  // Payloads of 63 or 65 key bytes, and an invalid spend key, are refused.
  BinaryArray keys = toBinaryArray(address);
  std::string short63(keys.begin(), keys.end() - 1);
  std::string long65(keys.begin(), keys.end());
  long65.push_back('x');
  uint64_t prefix = 0;
  // Both texts get a correct prefix and checksum from the encoder, so only the length of the key
  // part can cause the refusal.
  EXPECT_FALSE(decodeAccountAddress(prefix, parsed, common::base58EncodeAddress(3079694, short63)));
  EXPECT_FALSE(decodeAccountAddress(prefix, parsed, common::base58EncodeAddress(3079694, long65)));
  AccountPublicAddress bad = address;
  bad.m_spend_public_key = crypto::PublicKey{};
  bad.m_spend_public_key.data[0] = 1;
  // The point with y = 1 has x = 0, and the top bit asks for a negative x. Zero has no negative
  // form, so these bytes do not encode a point.
  bad.m_spend_public_key.data[31] = 0x80;
  EXPECT_FALSE(decodeAccountAddress(prefix, parsed, accountAddressToString(3079694, bad)));
  // The text that parseAddress refused above is well formed; decoded without an expected network,
  // it gives its own prefix.
  ASSERT_TRUE(decodeAccountAddress(prefix, parsed, other));
  EXPECT_EQ(prefix, 3079695u);
}

}  // namespace
}  // namespace cn
