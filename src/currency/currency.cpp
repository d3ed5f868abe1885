/*
 * Computes the money and timing rules of the chain (rewards, difficulty, deposit interest), builds
 * miner transactions and converts addresses to and from text. CurrencyBuilder fills a Currency
 * with the network's parameters, its setters adjust them, and currency() then runs init() and
 * returns a copy. init() creates the genesis block and its hash and applies the test network's
 * changes, so setters must come before it. The calculations read those parameters and change no
 * state, and constructMinerTx takes its amount from getBlockReward.
 */
#include "currency/currency.h"

#include <algorithm>

#include "common/base58.h"
#include "common/string_tools.h"
#include "currency/currency_constants.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"

namespace cn {

using namespace logging;
using u128 = unsigned __int128;

namespace {

// Saturates instead of casting, because a plain cast would keep the low 64 bits and could turn a
// huge difficulty into a tiny one.
uint64_t clampTo64(u128 value) { return value > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(value); }

}  // namespace

Currency::Currency(ILogger& logger) : m_logger(logger, "currency") {}

// A version other than 2 or 3, version 1 included, yields UINT32_MAX, which stands for no upgrade
// height.
uint32_t Currency::upgradeHeight(uint8_t majorVersion) const {
  if (majorVersion == 2) return m_upgradeHeightV2;
  if (majorVersion == 3) return m_upgradeHeightV3;
  return UINT32_MAX;
}

// Adds base reward and fee after shrinking both for an oversized block. With a median of 100
// (already above the full reward zone), size 150, base 1000 and fee 100, three quarters remain:
// reward is 750 + 75 = 825 and emissionChange is 825 - 100 = 725. On false both outputs are
// untouched.
bool Currency::getBlockReward(uint64_t medianSize, uint64_t currentBlockSize, uint64_t alreadyGeneratedCoins,
                              uint64_t fee, uint32_t height, uint64_t& reward, int64_t& emissionChange) const {
  uint64_t base;
  // This height has its own fixed amount and bypasses the table, the step maximum and the supply
  // limit below.
  if (height == 1) {
    base = parameters::PREMINE_REWARD;
  } else {
    // The table ends at height 1,342,000; its last entry holds from there on.
    size_t index = std::min<size_t>(height / parameters::REWARD_STEP_BLOCKS, parameters::REWARD_STEP_COUNT - 1);
    uint64_t step = std::min(REWARD_INCREASING_FACTOR[index] + parameters::BASE_REWARD, parameters::MAX_REWARD);
    // Pays no more than what is left of the supply, so the base falls to 0 once all coins exist.
    base = std::min(step, m_moneySupply - alreadyGeneratedCoins);
  }

  // Raising the median to the full reward zone means a block up to that size is not penalized,
  // however small recent blocks were. The size limit of twice the median rises with it.
  medianSize = std::max(medianSize, m_fullRewardZone);
  if (currentBlockSize > 2 * medianSize) {
    m_logger(TRACE) << "Block cumulative size is too big: " << currentBlockSize << ", expected less than "
                    << 2 * medianSize;
    return false;
  }

  uint64_t penalizedBase = applySizePenalty(base, medianSize, currentBlockSize);
  uint64_t penalizedFee = applySizePenalty(fee, medianSize, currentBlockSize);
  reward = penalizedBase + penalizedFee;
  // Can be negative, since the penalty on fees destroys coins: base 0 and fee 100 at three
  // quarters give 75 - 100 = -25. The unsigned subtraction wraps and the cast restores the sign.
  emissionChange = static_cast<int64_t>(penalizedBase + penalizedFee - fee);
  return true;
}

// Scales the amount by size * (2 * median - size) / median². It stays whole at the median and
// reaches 0 at twice the median; median 100 and size 150 give 150 * 50 / 10000, or 75%.
uint64_t applySizePenalty(uint64_t amount, uint64_t medianSize, uint64_t currentBlockSize) {
  if (amount == 0 || currentBlockSize <= medianSize) return amount;
  if (currentBlockSize > 2 * medianSize) return 0;  // outside the precondition
  uint64_t factor = currentBlockSize * (2 * medianSize - currentBlockSize);
  u128 product = static_cast<u128>(amount) * factor;
  // Two divisions round down to the same result as one by the square, without forming the square
  // in 64 bits. The median cannot be 0 here, because the checks above return for each block size
  // in that case.
  return static_cast<uint64_t>(product / medianSize / medianSize);
}

uint64_t Currency::maxBlockSizeAt(uint64_t height) const {
  // Multiplying before dividing keeps the fraction from being lost at each block: with a growth of
  // 100 per 30 blocks, height 1 adds 3 and height 3 adds 10.
  return m_maxBlockSizeInitial + height * m_maxBlockSizeGrowthNumerator / m_maxBlockSizeGrowthDenominator;
}

std::string Currency::amountToString(uint64_t amount) const {
  std::string text = std::to_string(amount);
  // Pads with zeros so that at least one digit stands before the point. With 6 decimal places, 5
  // becomes "0000005" and then "0.000005".
  if (text.size() < m_decimalPlaces + 1) text.insert(0, m_decimalPlaces + 1 - text.size(), '0');
  text.insert(text.size() - m_decimalPlaces, 1, '.');
  return text;
}

size_t Currency::difficultyBlocksCountByBlockVersion(uint8_t majorVersion) const {
  // computeDifficultyV3 looks at up to 60 solve times, which takes 61 blocks.
  if (majorVersion >= 3) return 61;
  return static_cast<size_t>(m_difficultyWindow + m_difficultyLag);
}

// Divides the work done in a window by the time it took and scales it to the target time, rounding
// up. Entries are expected oldest first; those beyond the window are dropped, so the newest blocks
// fetched for the lag do not count. A result of 0 means the calculation did not fit 64 bits.
uint64_t Currency::computeDifficulty(std::vector<uint64_t> timestamps,
                                     std::vector<uint64_t> cumulativeDifficulties) const {
  size_t length = std::min(timestamps.size(), cumulativeDifficulties.size());
  length = std::min<size_t>(length, m_difficultyWindow);
  if (length <= 1) return 1;
  timestamps.resize(length);
  cumulativeDifficulties.resize(length);
  // Block timestamps may be out of order. Sorting keeps the time span from going negative and
  // moves outliers to the ends, where the cut removes them.
  std::sort(timestamps.begin(), timestamps.end());

  size_t kept = static_cast<size_t>(m_difficultyWindow - 2 * m_difficultyCut);
  size_t cutBegin = 0;
  size_t cutEnd = length;
  if (length > kept) {
    // An odd surplus takes one more entry from the low end. With a window of 10 and a cut of 2, 6
    // entries are kept; of 9 entries, the first 2 and the last 1 are dropped.
    cutBegin = (length - kept + 1) / 2;
    cutEnd = cutBegin + kept;
  }

  uint64_t timeSpan = timestamps[cutEnd - 1] - timestamps[cutBegin];
  if (timeSpan == 0) timeSpan = 1;
  uint64_t totalWork = cumulativeDifficulties[cutEnd - 1] - cumulativeDifficulties[cutBegin];

  u128 product = static_cast<u128>(totalWork) * m_difficultyTarget;
  if ((product >> 64) != 0) return 0;
  uint64_t low = static_cast<uint64_t>(product);
  // Keeps the rounding sum below from wrapping. Rounding up means, for example, that 1200 over a
  // span of 700 gives 1899 / 700 = 2.
  if (low > UINT64_MAX - (timeSpan - 1)) return 0;
  return (low + timeSpan - 1) / timeSpan;
}

// Uses solve times weighted by position, so recent blocks count most. Unlike computeDifficulty, it
// needs the timestamps in chain order and does not sort them. Entry 0 serves only as the starting
// point of the first solve time and of the work total.
uint64_t Currency::computeDifficultyV3(std::vector<uint64_t> timestamps,
                                       std::vector<uint64_t> cumulativeDifficulties) const {
  const size_t n = std::min(timestamps.size(), cumulativeDifficulties.size());
  // From here on N is at least 10, so the indexes N - 1 and N - 3 below cannot underflow.
  if (n <= 10) return 100;
  const size_t N = std::min<size_t>(60, n - 1);

  uint64_t previous = timestamps[0];
  uint64_t weightedSolveTimes = 0;
  uint64_t lastThree = 0;
  for (size_t i = 1; i <= N; ++i) {
    uint64_t t = timestamps[i];
    // A timestamp that does not advance counts as one second after its predecessor, and that
    // adjusted time carries on: 100, 90, 103 gives solve times 1 and 2. Each solve time is thus at
    // least 1, which keeps the divisor below above 0. The cap limits the effect of one very slow
    // block.
    if (t <= previous) t = previous + 1;
    uint64_t solveTime = std::min<uint64_t>(t - previous, 720);
    previous = t;
    weightedSolveTimes += i * solveTime;
    if (i > N - 3) lastThree += solveTime;
  }

  const uint64_t previousDifficulty = cumulativeDifficulties[N] - cumulativeDifficulties[N - 1];
  // In 128 bits: the 64-bit products of the plain formula wrap at high
  // difficulty and can give 0, after which no block would ever be accepted.
  u128 next = static_cast<u128>(cumulativeDifficulties[N] - cumulativeDifficulties[0]) * (N + 1) * 11880 /
              (static_cast<u128>(weightedSolveTimes) * 200);
  // The change is bounded by the last block's difficulty: from 1000 the result lies between 670
  // and 1500. If the last three solve times sum to less than 96, it is at least 1080. That minimum
  // may come after the bounds because 108% is within the upper one.
  const u128 upper = static_cast<u128>(previousDifficulty) * 150 / 100;
  const u128 lower = static_cast<u128>(previousDifficulty) * 67 / 100;
  if (next > upper) next = upper;
  if (next < lower) next = lower;
  if (lastThree < 96) next = std::max(next, static_cast<u128>(previousDifficulty) * 108 / 100);
  // At a previous difficulty of 1 the lower bound rounds down to 0, so the result is raised to 1.
  return std::max<uint64_t>(clampTo64(next), 1);
}

// Interest is amount * (term * rate - offset) / (maximum term * 100). With rate 5, offset 10 and
// maximum term 20, an amount of 1000 for 10 blocks earns 1000 * 40 / 2000 = 20. The term must be
// long enough for term * rate to reach the offset, since the factor is unsigned.
uint64_t Currency::interestForTerm(uint64_t amount, uint32_t term, uint32_t height) const {
  uint64_t factor = static_cast<uint64_t>(term) * m_depositRatePercent - m_depositRateOffset;
  u128 product = static_cast<u128>(amount) * factor;
  uint32_t divisor = m_depositMaxTerm * 100;
  uint64_t interest = static_cast<uint64_t>(product / divisor);
  // Multiplies the interest already rounded down, so an exact 1.9 pays 10, not 19. Moving this
  // before the division would change the amounts.
  if (height <= 3600) interest *= 10;
  return interest;
}

uint64_t Currency::totalInputInterest(const TransactionPrefix& transaction, uint32_t height) const {
  uint64_t interest = 0;
  for (const auto& input : transaction.vin) {
    if (const auto* multisig = std::get_if<MultisignatureInput>(&input)) {
      // Term 0 marks a plain multisignature output, which earns nothing. Passed on, it would make
      // the factor 0 minus the offset and wrap for a nonzero offset.
      if (multisig->term != 0) interest += interestForTerm(multisig->amount, multisig->term, height);
    }
  }
  return interest;
}

uint64_t Currency::inputAmountWithInterest(const TransactionPrefix& transaction, uint32_t height) const {
  return totalInputAmount(transaction) + totalInputInterest(transaction, height);
}

bool Currency::isFusionTransaction(const Transaction& transaction, uint64_t size) const {
  std::vector<uint64_t> outputAmounts;
  outputAmounts.reserve(transaction.vout.size());
  for (const auto& output : transaction.vout) outputAmounts.push_back(output.amount);
  return isFusionTransaction(listInputAmounts(transaction), outputAmounts, size);
}

// A fusion transaction merges many inputs into few outputs and pays no fee: its outputs must equal
// the split of the full input sum.
bool Currency::isFusionTransaction(const std::vector<uint64_t>& inputAmounts,
                                   const std::vector<uint64_t>& outputAmounts, uint64_t size) const {
  if (size > m_fusionTxMaxSize) return false;
  if (inputAmounts.size() < m_fusionTxMinInputCount) return false;
  // With a ratio of 4, 3 outputs need at least 12 inputs.
  if (inputAmounts.size() < m_fusionTxMinInOutRatio * outputAmounts.size()) return false;

  uint64_t inputSum = 0;
  for (uint64_t amount : inputAmounts) {
    if (amount < m_dustThreshold) return false;
    inputSum += amount;
  }

  std::vector<uint64_t> expected;
  splitIntoDenominations(inputSum, m_dustThreshold, expected);
  std::sort(expected.begin(), expected.end());
  // The actual outputs are not sorted, so they must already be in ascending order to match.
  return expected == outputAmounts;
}

// Builds the transaction that pays a block's reward and fees to one address. It clears tx before
// anything can fail, so after false the caller must not use what tx holds.
bool Currency::constructMinerTx(uint32_t height, uint64_t medianSize, uint64_t alreadyGeneratedCoins,
                                uint64_t currentBlockSize, uint64_t fee, const AccountPublicAddress& address,
                                Transaction& tx, const BinaryArray& extraNonce, size_t maxOutputs) const {
  tx.vin.clear();
  tx.vout.clear();
  tx.extra.clear();
  tx.signatures.clear();

  KeyPair txKey = generateKeyPair();
  // The recipient needs this public key, together with the secret view key, to recognise the
  // outputs. It therefore has to belong to the same pair whose secret key feeds the derivation
  // below.
  appendExtraPublicKey(tx.extra, txKey.publicKey);
  if (!extraNonce.empty() && !appendExtraNonce(tx.extra, extraNonce)) return false;

  uint64_t blockReward = 0;
  int64_t emissionChange = 0;
  if (!getBlockReward(medianSize, currentBlockSize, alreadyGeneratedCoins, fee, height, blockReward,
                      emissionChange)) {
    m_logger(INFO, RED) << "Block is too big";
    return false;
  }

  std::vector<uint64_t> amounts;
  splitIntoDenominations(blockReward, m_dustThreshold, amounts);
  // Must be refused before the loop, which would otherwise run down to one amount and index in
  // front of the array.
  if (maxOutputs == 0) {
    m_logger(ERROR, BRIGHT_RED) << "max_out must be non-zero";
    return false;
  }
  while (amounts.size() > maxOutputs) {
    // Folds the last amount into the one before it, keeping the total: 5, 30, 200 with a limit of
    // 2 becomes 5, 230.
    amounts[amounts.size() - 2] += amounts.back();
    amounts.pop_back();
  }

  // A reward of 0 has no outputs and so needs no derivation.
  crypto::KeyDerivation derivation{};
  if (!amounts.empty() &&
      !crypto::generate_key_derivation(address.m_view_public_key, txKey.secretKey, derivation)) {
    m_logger(ERROR, BRIGHT_RED) << "while creating outs: failed to generate_key_derivation(<"
                                << common::podToHex(address.m_view_public_key) << ">)";
    return false;
  }

  uint64_t summaryAmounts = 0;
  for (size_t i = 0; i < amounts.size(); ++i) {
    crypto::PublicKey outputKey;
    // The output index enters the derivation, so outputs to the same address still get different
    // keys.
    if (!crypto::derive_public_key(derivation, i, address.m_spend_public_key, outputKey)) {
      m_logger(ERROR, BRIGHT_RED) << "while creating outs: failed to derive_public_key(" << i << ", <"
                                  << common::podToHex(address.m_spend_public_key) << ">)";
      return false;
    }
    tx.vout.push_back(TransactionOutput{amounts[i], KeyOutput{outputKey}});
    summaryAmounts += amounts[i];
  }

  if (summaryAmounts != blockReward) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to construct miner tx, summaryAmounts = " << summaryAmounts
                                << " not equal blockReward = " << blockReward;
    return false;
  }

  tx.version = 1;
  tx.unlock_time = height + m_minedMoneyUnlockWindow;
  tx.vin.push_back(BaseInput{height});
  return true;
}

Transaction Currency::generateGenesisTransaction() const {
  Transaction tx;
  constructMinerTx(0, 0, 0, 0, 0, AccountPublicAddress{}, tx, BinaryArray(), 1);
  return tx;
}

// The miner transaction is parsed from a fixed blob instead of being built, because fresh keys
// would give each node a different genesis hash. The nonce depends on the network, so m_testnet
// must be set by now.
bool Currency::generateGenesisBlock() {
  m_genesisBlock = Block();
  BinaryArray blob;
  if (!common::tryFromHex(parameters::GENESIS_COINBASE_TX_HEX, blob) ||
      !fromBinaryArray(m_genesisBlock.miner_tx, blob)) {
    m_logger(ERROR, BRIGHT_RED) << "failed to parse coinbase tx from hard coded blob";
    return false;
  }
  m_genesisBlock.major_version = 1;
  m_genesisBlock.minor_version = 0;
  m_genesisBlock.timestamp = parameters::GENESIS_TIMESTAMP;
  m_genesisBlock.nonce = m_testnet ? parameters::GENESIS_NONCE_TESTNET : parameters::GENESIS_NONCE;
  return true;
}

bool Currency::init() {
  if (!generateGenesisBlock()) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to generate genesis block";
    return false;
  }
  if (!getBlockHash(m_genesisBlock, m_genesisBlockHash)) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to get genesis block hash";
    return false;
  }
  if (m_testnet) {
    // Replaces the heights set by the builder, so on the test network version 2 applies from 0 and
    // version 3 from 2. The file name prefix keeps its data apart from the main network's.
    m_upgradeHeightV2 = 0;
    m_upgradeHeightV3 = 2;
    for (std::string* name : {&m_blocksFileName, &m_blocksCacheFileName, &m_blockIndexesFileName,
                              &m_txPoolFileName, &m_blockchainIndicesFileName}) {
      *name = "testnet_" + *name;
    }
  }
  return true;
}

std::string Currency::accountAddressAsString(const AccountPublicAddress& address) const {
  return accountAddressToString(m_addressBase58Prefix, address);
}

bool Currency::parseAddress(const std::string& text, AccountPublicAddress& address) const {
  uint64_t prefix = 0;
  // Decoding into a local leaves the caller's address unchanged when the text is invalid or
  // belongs to another prefix.
  AccountPublicAddress decoded;
  if (!decodeAccountAddress(prefix, decoded, text)) return false;
  if (prefix != m_addressBase58Prefix) {
    m_logger(DEBUG) << "Wrong address prefix: " << prefix << ", expected " << m_addressBase58Prefix;
    return false;
  }
  address = decoded;
  return true;
}

CurrencyBuilder::CurrencyBuilder(ILogger& logger) : m_currency(logger) {
  using namespace parameters;
  Currency& c = m_currency;
  c.m_maxBlockHeight = MAX_BLOCK_HEIGHT;
  c.m_maxBlockBlobSize = MAX_BLOCK_BLOB_SIZE;
  c.m_maxTxSize = MAX_TX_SIZE;
  c.m_addressBase58Prefix = ADDRESS_BASE58_PREFIX;
  c.m_minedMoneyUnlockWindow = MINED_MONEY_UNLOCK_WINDOW;
  c.m_timestampCheckWindow = TIMESTAMP_CHECK_WINDOW;
  c.m_blockFutureTimeLimit = BLOCK_FUTURE_TIME_LIMIT;
  c.m_moneySupply = MONEY_SUPPLY;
  c.m_rewardBlocksWindow = REWARD_BLOCKS_WINDOW;
  c.m_fullRewardZone = FULL_REWARD_ZONE;
  c.m_minerTxReservedSize = MINER_TX_RESERVED_SIZE;
  c.m_decimalPlaces = DECIMAL_PLACES;
  c.m_coin = 1;
  // Needs m_decimalPlaces set first; 6 places give 1000000 atomic units per coin.
  for (uint64_t i = 0; i < c.m_decimalPlaces; ++i) c.m_coin *= 10;
  c.m_minimumFee = MINIMUM_FEE;
  c.m_dustThreshold = DUST_THRESHOLD;
  c.m_difficultyTarget = DIFFICULTY_TARGET;
  c.m_difficultyWindow = DIFFICULTY_WINDOW;
  c.m_difficultyLag = DIFFICULTY_LAG;
  c.m_difficultyCut = DIFFICULTY_CUT;
  c.m_depositMinAmount = DEPOSIT_MIN_AMOUNT;
  c.m_depositMinTerm = DEPOSIT_MIN_TERM;
  c.m_depositMaxTerm = DEPOSIT_MAX_TERM;
  c.m_depositRateOffset = DEPOSIT_RATE_OFFSET;
  c.m_depositRatePercent = DEPOSIT_RATE_PERCENT;
  c.m_maxBlockSizeInitial = MAX_BLOCK_SIZE_INITIAL;
  c.m_maxBlockSizeGrowthNumerator = MAX_BLOCK_SIZE_GROWTH_NUMERATOR;
  c.m_maxBlockSizeGrowthDenominator = MAX_BLOCK_SIZE_GROWTH_DENOMINATOR;
  c.m_lockedTxDeltaSeconds = LOCKED_TX_DELTA_SECONDS;
  c.m_lockedTxDeltaBlocks = LOCKED_TX_DELTA_BLOCKS;
  c.m_poolTxLiveTime = POOL_TX_LIVE_TIME;
  c.m_poolTxFromAltBlockLiveTime = POOL_TX_FROM_ALT_BLOCK_LIVE_TIME;
  c.m_poolForgetPeriods = POOL_FORGET_PERIODS;
  c.m_upgradeHeightV2 = UPGRADE_HEIGHT_V2;
  c.m_upgradeHeightV3 = UPGRADE_HEIGHT_V3;
  c.m_upgradeVotingPercent = UPGRADE_VOTING_PERCENT;
  c.m_upgradeVotingWindow = UPGRADE_VOTING_WINDOW;
  c.m_upgradeWindow = UPGRADE_WINDOW;
  c.m_transactionSizeLimit = TRANSACTION_SIZE_LIMIT;
  c.m_fusionTxMaxSize = FUSION_TX_MAX_SIZE;
  c.m_fusionTxMinInputCount = FUSION_TX_MIN_INPUT_COUNT;
  c.m_fusionTxMinInOutRatio = FUSION_TX_MIN_IN_OUT_RATIO;
  c.m_blocksFileName = BLOCKS_FILENAME;
  c.m_blocksCacheFileName = BLOCKS_CACHE_FILENAME;
  c.m_blockIndexesFileName = BLOCK_INDEXES_FILENAME;
  c.m_txPoolFileName = TX_POOL_FILENAME;
  c.m_blockchainIndicesFileName = BLOCKCHAIN_INDICES_FILENAME;
}

// Sets just the flag; heights, file names and the genesis nonce follow when currency() runs
// init().
CurrencyBuilder& CurrencyBuilder::testnet(bool testnet) {
  m_currency.m_testnet = testnet;
  return *this;
}

CurrencyBuilder& CurrencyBuilder::blockexplorerMode(bool enabled) {
  m_currency.m_blockexplorer = enabled;
  return *this;
}

CurrencyBuilder& CurrencyBuilder::depositMinTerm(uint32_t term) {
  m_currency.m_depositMinTerm = term;
  return *this;
}

// The caller gets its own copy, so later setter calls on the builder do not reach it.
Currency CurrencyBuilder::currency() {
  if (!m_currency.init()) throw std::runtime_error("Failed to initialize currency object");
  return m_currency;
}

// Pays the output to newly generated keys and returns neither secret key. It relies on the
// constructor's parameters and does not need init() to have run.
Transaction CurrencyBuilder::generateGenesisTransaction() const {
  KeyPair spend = generateKeyPair();
  KeyPair view = generateKeyPair();
  AccountPublicAddress address;
  address.m_spend_public_key = spend.publicKey;
  address.m_view_public_key = view.publicKey;
  spend.secretKey = crypto::SecretKey{};
  view.secretKey = crypto::SecretKey{};
  Transaction tx;
  if (!m_currency.constructMinerTx(0, 0, 0, 0, 0, address, tx, BinaryArray(), 1)) {
    throw std::runtime_error("Failed to construct the genesis transaction");
  }
  return tx;
}

// False means either that no hash could be computed, in which case powHash must not be used, or
// that the hash misses the difficulty. The block's own major version chooses the hash variant.
bool verifyBlockPow(const Currency&, crypto::SlowHashContext& context, const Block& block, uint64_t difficulty,
                    crypto::Hash& powHash) {
  if (!getBlockPowHash(context, block, powHash)) return false;
  return hashMeetsDifficulty(powHash, difficulty);
}

KeyPair generateKeyPair() {
  KeyPair pair;
  crypto::generate_key_pair(pair.publicKey, pair.secretKey);
  return pair;
}

std::string accountAddressToString(uint64_t prefix, const AccountPublicAddress& address) {
  BinaryArray blob = toBinaryArray(address);
  return common::base58EncodeAddress(prefix, std::string(blob.begin(), blob.end()));
}

// Reports whatever prefix the text carries and leaves judging it to the caller, as parseAddress
// does. Both outputs are written last, so a failure changes neither.
bool decodeAccountAddress(uint64_t& prefix, AccountPublicAddress& address, const std::string& text) {
  uint64_t tag = 0;
  std::string data;
  if (!common::base58DecodeAddress(text, tag, data)) return false;
  AccountPublicAddress decoded;
  if (!fromBinaryArray(decoded, data.data(), data.size())) return false;
  // Well-formed text can still hold bytes that are no valid key, and payments could not be derived
  // for such an address.
  if (!crypto::is_valid_public_key(decoded.m_spend_public_key) ||
      !crypto::is_valid_public_key(decoded.m_view_public_key)) {
    return false;
  }
  prefix = tag;
  address = decoded;
  return true;
}

}  // namespace cn
