// The consensus and storage parameters of the network and the rules computed
// from them: block reward and size penalty, difficulty, deposit interest,
// fusion transactions, the miner transaction and the genesis block, and the
// address text.
//
// A Currency is built once by CurrencyBuilder and never changed afterwards;
// its rules are const and safe on any thread (logging goes through the
// program's logger). Components keep a reference and must not outlive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "currency/core_types.h"
#include "logging/i_logger.h"
#include "logging/logger_ref.h"

namespace cn {

class Currency {
 public:
  uint64_t maxBlockHeight() const { return m_maxBlockHeight; }
  uint64_t maxBlockBlobSize() const { return m_maxBlockBlobSize; }
  uint64_t maxTxSize() const { return m_maxTxSize; }
  uint64_t addressBase58Prefix() const { return m_addressBase58Prefix; }
  uint64_t minedMoneyUnlockWindow() const { return m_minedMoneyUnlockWindow; }
  uint64_t timestampCheckWindow() const { return m_timestampCheckWindow; }
  uint64_t blockFutureTimeLimit() const { return m_blockFutureTimeLimit; }
  uint64_t moneySupply() const { return m_moneySupply; }
  uint64_t rewardBlocksWindow() const { return m_rewardBlocksWindow; }
  uint64_t fullRewardZone() const { return m_fullRewardZone; }
  uint64_t minerTxReservedSize() const { return m_minerTxReservedSize; }
  uint64_t decimalPlaces() const { return m_decimalPlaces; }
  uint64_t coin() const { return m_coin; }
  uint64_t minimumFee() const { return m_minimumFee; }
  uint64_t dustThreshold() const { return m_dustThreshold; }
  uint64_t difficultyTarget() const { return m_difficultyTarget; }
  uint64_t difficultyWindow() const { return m_difficultyWindow; }
  uint64_t difficultyLag() const { return m_difficultyLag; }
  uint64_t difficultyCut() const { return m_difficultyCut; }
  uint64_t depositMinAmount() const { return m_depositMinAmount; }
  uint32_t depositMinTerm() const { return m_depositMinTerm; }
  uint32_t depositMaxTerm() const { return m_depositMaxTerm; }
  uint64_t depositRateOffset() const { return m_depositRateOffset; }
  uint64_t depositRatePercent() const { return m_depositRatePercent; }
  uint64_t maxBlockSizeInitial() const { return m_maxBlockSizeInitial; }
  uint64_t maxBlockSizeGrowthNumerator() const { return m_maxBlockSizeGrowthNumerator; }
  uint64_t maxBlockSizeGrowthDenominator() const { return m_maxBlockSizeGrowthDenominator; }
  uint64_t lockedTxDeltaSeconds() const { return m_lockedTxDeltaSeconds; }
  uint64_t lockedTxDeltaBlocks() const { return m_lockedTxDeltaBlocks; }
  uint64_t poolTxLiveTime() const { return m_poolTxLiveTime; }
  uint64_t poolTxFromAltBlockLiveTime() const { return m_poolTxFromAltBlockLiveTime; }
  uint64_t poolForgetPeriods() const { return m_poolForgetPeriods; }
  uint32_t upgradeHeightV2() const { return m_upgradeHeightV2; }
  uint32_t upgradeHeightV3() const { return m_upgradeHeightV3; }
  uint32_t upgradeVotingPercent() const { return m_upgradeVotingPercent; }
  uint32_t upgradeVotingWindow() const { return m_upgradeVotingWindow; }
  uint32_t upgradeWindow() const { return m_upgradeWindow; }
  uint64_t transactionSizeLimit() const { return m_transactionSizeLimit; }
  uint64_t fusionTxMaxSize() const { return m_fusionTxMaxSize; }
  uint64_t fusionTxMinInputCount() const { return m_fusionTxMinInputCount; }
  uint64_t fusionTxMinInOutRatio() const { return m_fusionTxMinInOutRatio; }
  const std::string& blocksFileName() const { return m_blocksFileName; }
  const std::string& blocksCacheFileName() const { return m_blocksCacheFileName; }
  const std::string& blockIndexesFileName() const { return m_blockIndexesFileName; }
  const std::string& txPoolFileName() const { return m_txPoolFileName; }
  const std::string& blockchainIndicesFileName() const { return m_blockchainIndicesFileName; }
  bool isTestnet() const { return m_testnet; }
  bool isBlockexplorer() const { return m_blockexplorer; }
  const Block& genesisBlock() const { return m_genesisBlock; }
  const crypto::Hash& genesisBlockHash() const { return m_genesisBlockHash; }

  // The names other components know these parameters by.
  uint64_t blockBlobSizeLimit() const { return m_maxBlockBlobSize; }
  uint64_t transactionBlobSizeLimit() const { return m_maxTxSize; }
  uint64_t timestampMedianWindow() const { return m_timestampCheckWindow; }
  uint64_t futureTimeLimit() const { return m_blockFutureTimeLimit; }
  uint64_t coinbaseReservedSize() const { return m_minerTxReservedSize; }
  uint64_t poolLiveTime() const { return m_poolTxLiveTime; }
  uint64_t poolTransactionLiveTime() const { return m_poolTxLiveTime; }
  uint64_t poolLiveTimeKeptByBlock() const { return m_poolTxFromAltBlockLiveTime; }
  uint64_t fusionMaxSize() const { return m_fusionTxMaxSize; }
  uint64_t fusionMaxTransactionSize() const { return m_fusionTxMaxSize; }
  uint64_t fusionMinInputCount() const { return m_fusionTxMinInputCount; }
  uint64_t fusionMinInOutRatio() const { return m_fusionTxMinInOutRatio; }
  uint64_t unlockTimeThreshold() const { return m_maxBlockHeight; }
  const std::string& poolFileName() const { return m_txPoolFileName; }

  // The height after which blocks have the given major version (2 or 3);
  // 0xFFFFFFFF for any other version.
  uint32_t upgradeHeight(uint8_t majorVersion) const;

  // False, with a TRACE line, when currentBlockSize exceeds twice the
  // effective median (at least fullRewardZone).
  bool getBlockReward(uint64_t medianSize, uint64_t currentBlockSize, uint64_t alreadyGeneratedCoins,
                      uint64_t fee, uint32_t height, uint64_t& reward, int64_t& emissionChange) const;
  uint64_t maxBlockSizeAt(uint64_t height) const;
  // Decimal text with a point before the last decimalPlaces digits.
  std::string amountToString(uint64_t amount) const;

  // The wallet's amount text and estimates (currency_wallet.cpp).
  // Coins with at most decimalPlaces decimals (more only as trailing zeros),
  // blanks around them allowed; false for anything else or above 2^64 - 1.
  bool parseAmount(const std::string& text, uint64_t& amount) const;
  // amountToString of the magnitude, with "-" in front of a negative amount.
  std::string formatSignedAmount(int64_t amount) const;
  // The interest shown when a deposit is confirmed, in single precision;
  // 0 for a term below one period, where the estimate would be negative.
  uint64_t depositInterest(uint64_t amount, uint32_t term) const;
  // How many inputs of the mixin fit into a transaction of size bytes with
  // outputCount outputs; 0 when not even the outputs fit.
  uint64_t approximateMaximumInputCount(uint64_t transactionSize, uint64_t outputCount, uint64_t mixinCount) const;

  size_t difficultyBlocksCountByBlockVersion(uint8_t majorVersion) const;
  // Major versions 1 and 2; 0 when the work overflows.
  uint64_t computeDifficulty(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulativeDifficulties) const;
  // Major version 3 on; never below 1.
  uint64_t computeDifficultyV3(std::vector<uint64_t> timestamps, std::vector<uint64_t> cumulativeDifficulties) const;

  uint64_t interestForTerm(uint64_t amount, uint32_t term, uint32_t height) const;
  uint64_t totalInputInterest(const TransactionPrefix& transaction, uint32_t height) const;
  uint64_t inputAmountWithInterest(const TransactionPrefix& transaction, uint32_t height) const;
  bool isFusionTransaction(const Transaction& transaction, uint64_t size) const;
  bool isFusionTransaction(const std::vector<uint64_t>& inputAmounts, const std::vector<uint64_t>& outputAmounts,
                           uint64_t size) const;

  // The coinbase transaction of a block at height paying the reward (and
  // fee) to address in at most maxOutputs outputs. False, with a log line,
  // when the block is too big or a key cannot be derived; tx is then unusable.
  bool constructMinerTx(uint32_t height, uint64_t medianSize, uint64_t alreadyGeneratedCoins,
                        uint64_t currentBlockSize, uint64_t fee, const AccountPublicAddress& address,
                        Transaction& tx, const BinaryArray& extraNonce = BinaryArray(),
                        size_t maxOutputs = 1) const;
  // A would-be genesis coinbase for an all-zero address, to be pasted into
  // GENESIS_COINBASE_TX_HEX; a network's own genesis pays a throwaway address.
  Transaction generateGenesisTransaction() const;

  std::string accountAddressAsString(const AccountPublicAddress& address) const;
  // False for anything but an address of this network with valid keys.
  bool parseAddress(const std::string& text, AccountPublicAddress& address) const;

  // Builds the genesis block and its id; in testnet mode also the testnet
  // heights and "testnet_" file names (prefixed again on every call).
  bool init();


 private:
  friend class CurrencyBuilder;
  explicit Currency(logging::ILogger& logger);

  bool generateGenesisBlock();

  uint64_t m_maxBlockHeight;
  uint64_t m_maxBlockBlobSize;
  uint64_t m_maxTxSize;
  uint64_t m_addressBase58Prefix;
  uint64_t m_minedMoneyUnlockWindow;
  uint64_t m_timestampCheckWindow;
  uint64_t m_blockFutureTimeLimit;
  uint64_t m_moneySupply;
  uint64_t m_rewardBlocksWindow;
  uint64_t m_fullRewardZone;
  uint64_t m_minerTxReservedSize;
  uint64_t m_decimalPlaces;
  uint64_t m_coin;
  uint64_t m_minimumFee;
  uint64_t m_dustThreshold;
  uint64_t m_difficultyTarget;
  uint64_t m_difficultyWindow;
  uint64_t m_difficultyLag;
  uint64_t m_difficultyCut;
  uint64_t m_depositMinAmount;
  uint32_t m_depositMinTerm;
  uint32_t m_depositMaxTerm;
  uint64_t m_depositRateOffset;
  uint64_t m_depositRatePercent;
  uint64_t m_maxBlockSizeInitial;
  uint64_t m_maxBlockSizeGrowthNumerator;
  uint64_t m_maxBlockSizeGrowthDenominator;
  uint64_t m_lockedTxDeltaSeconds;
  uint64_t m_lockedTxDeltaBlocks;
  uint64_t m_poolTxLiveTime;
  uint64_t m_poolTxFromAltBlockLiveTime;
  uint64_t m_poolForgetPeriods;
  uint32_t m_upgradeHeightV2;
  uint32_t m_upgradeHeightV3;
  uint32_t m_upgradeVotingPercent;
  uint32_t m_upgradeVotingWindow;
  uint32_t m_upgradeWindow;
  uint64_t m_transactionSizeLimit;
  uint64_t m_fusionTxMaxSize;
  uint64_t m_fusionTxMinInputCount;
  uint64_t m_fusionTxMinInOutRatio;
  std::string m_blocksFileName;
  std::string m_blocksCacheFileName;
  std::string m_blockIndexesFileName;
  std::string m_txPoolFileName;
  std::string m_blockchainIndicesFileName;
  bool m_testnet = false;
  bool m_blockexplorer = false;
  Block m_genesisBlock;
  crypto::Hash m_genesisBlockHash{};
  logging::LoggerHandle m_logger;
};

// Holds a Currency with every default; currency() initialises it and hands
// out a copy, or throws "Failed to initialize currency object".
class CurrencyBuilder {
 public:
  explicit CurrencyBuilder(logging::ILogger& logger);

  CurrencyBuilder& testnet(bool testnet);
  CurrencyBuilder& blockexplorerMode(bool enabled);
  // Test networks only: deposits that end within a short run of blocks.
  CurrencyBuilder& depositMinTerm(uint32_t term);
  Currency currency();
  // A genesis coinbase for a new network, paying a fresh address whose secret
  // keys are dropped at once, so no one can spend it. Needs no valid built-in
  // genesis, which is what it replaces; throws when it cannot be built.
  Transaction generateGenesisTransaction() const;

 private:
  Currency m_currency;
};

// amount * (1 - ((size - median) / median)^2), truncated; needs size <= 2 * median.
uint64_t applySizePenalty(uint64_t amount, uint64_t medianSize, uint64_t currentBlockSize);

// The long hash of the block meets the difficulty; false when it cannot be
// computed.
bool verifyBlockPow(const Currency& currency, crypto::SlowHashContext& context, const Block& block,
                    uint64_t difficulty, crypto::Hash& powHash);

KeyPair generateKeyPair();

// The address text: base58 of varint(prefix), both keys and a checksum.
std::string accountAddressToString(uint64_t prefix, const AccountPublicAddress& address);
// Decodes the text and checks both keys; the prefix is returned, not compared.
bool decodeAccountAddress(uint64_t& prefix, AccountPublicAddress& address, const std::string& text);

}  // namespace cn
