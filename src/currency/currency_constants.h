// Constants of this network and of its currency rules, declared once. The
// genesis transaction, its timestamp and the address prefix identify the
// network: changing any of them makes a different chain (tests pin them).
#pragma once

#include <cstdint>
#include <random>
#include <utility>

#include "crypto/types.h"

namespace cn {

// No block, no object; the previous-block id of the genesis block.
constexpr crypto::Hash NULL_HASH{};
constexpr crypto::PublicKey NULL_PUBLIC_KEY{};
constexpr crypto::SecretKey NULL_SECRET_KEY{};

namespace parameters {

// Four varint bytes, so an address is 99 characters; addresses start "QvA1C".
constexpr uint64_t ADDRESS_BASE58_PREFIX = 3079694;

// Version 1, unlock time 10, a base input for height 0, one key output of
// 5,000,000 units and the transaction public key. It pays a throwaway
// address whose secret keys were discarded when it was made (qova_genesis).
constexpr const char GENESIS_COINBASE_TX_HEX[] =
    "010a01ff0001c096b1020292e2e6146ad96828b018c9eb7e6a57e377493aa288f30505ae936245870d3d7c21016be2a389c3bd5451130d19513c1ff3db9c5372e4446ef76faeb6ff79f81013a5";
constexpr uint64_t GENESIS_TIMESTAMP = 1797811200;  // 2026-12-21 00:00:00 UTC
constexpr uint32_t GENESIS_NONCE = 10000;
constexpr uint32_t GENESIS_NONCE_TESTNET = 10001;

constexpr uint64_t MAX_BLOCK_HEIGHT = 500000000;  // unlock times below it are heights
constexpr uint64_t MAX_BLOCK_BLOB_SIZE = 500000000;
constexpr uint64_t MAX_TX_SIZE = 1000000000;
constexpr uint64_t MINED_MONEY_UNLOCK_WINDOW = 10;
constexpr uint64_t TIMESTAMP_CHECK_WINDOW = 30;
constexpr uint64_t BLOCK_FUTURE_TIME_LIMIT = 7200;
constexpr uint64_t MONEY_SUPPLY = 21000000000000;
constexpr uint64_t REWARD_BLOCKS_WINDOW = 100;
constexpr uint64_t FULL_REWARD_ZONE = 100000;
constexpr uint64_t MINER_TX_RESERVED_SIZE = 600;
constexpr uint64_t DECIMAL_PLACES = 6;
constexpr uint64_t MINIMUM_FEE = 1000;
constexpr uint64_t DUST_THRESHOLD = 10;
constexpr uint64_t DIFFICULTY_TARGET = 120;
constexpr uint64_t DIFFICULTY_WINDOW = 720;
constexpr uint64_t DIFFICULTY_LAG = 15;
constexpr uint64_t DIFFICULTY_CUT = 60;
constexpr uint64_t DEPOSIT_MIN_AMOUNT = 1000000;
constexpr uint32_t DEPOSIT_MIN_TERM = 22000;
constexpr uint32_t DEPOSIT_MAX_TERM = 264000;
constexpr uint64_t DEPOSIT_RATE_OFFSET = 0;
constexpr uint64_t DEPOSIT_RATE_PERCENT = 3;
constexpr uint64_t MAX_BLOCK_SIZE_INITIAL = 1000000;
constexpr uint64_t MAX_BLOCK_SIZE_GROWTH_NUMERATOR = 102400;
constexpr uint64_t MAX_BLOCK_SIZE_GROWTH_DENOMINATOR = 262800;
constexpr uint64_t LOCKED_TX_DELTA_SECONDS = 120;
constexpr uint64_t LOCKED_TX_DELTA_BLOCKS = 1;
constexpr uint64_t POOL_TX_LIVE_TIME = 43200;
constexpr uint64_t POOL_TX_FROM_ALT_BLOCK_LIVE_TIME = 86400;
constexpr uint64_t POOL_FORGET_PERIODS = 7;
constexpr uint32_t UPGRADE_HEIGHT_V2 = 1;
constexpr uint32_t UPGRADE_HEIGHT_V3 = 2;
constexpr uint32_t UPGRADE_VOTING_PERCENT = 90;
constexpr uint32_t UPGRADE_VOTING_WINDOW = 720;
constexpr uint32_t UPGRADE_WINDOW = 720;
constexpr uint64_t TRANSACTION_SIZE_LIMIT = 24400;
constexpr uint64_t FUSION_TX_MAX_SIZE = 48800;
constexpr uint64_t FUSION_TX_MIN_INPUT_COUNT = 12;
constexpr uint64_t FUSION_TX_MIN_IN_OUT_RATIO = 4;

constexpr const char BLOCKS_FILENAME[] = "blocks.dat";
constexpr const char BLOCKS_CACHE_FILENAME[] = "blockscache.dat";
constexpr const char BLOCK_INDEXES_FILENAME[] = "blockindexes.dat";
constexpr const char TX_POOL_FILENAME[] = "poolstate.bin";
constexpr const char BLOCKCHAIN_INDICES_FILENAME[] = "blockchainindices.dat";

// Block reward schedule: height 1 pays the premine, every other height 5
// coins plus one step per 22,000 blocks, at most 10 coins.
constexpr uint64_t PREMINE_REWARD = 2100000000000;
constexpr uint64_t BASE_REWARD = 5000000;
constexpr uint64_t MAX_REWARD = 10000000;
constexpr uint64_t REWARD_STEP_BLOCKS = 22000;
constexpr size_t REWARD_STEP_COUNT = 61;

}  // namespace parameters

// Entry i is i * 250,000.
extern const uint64_t REWARD_INCREASING_FACTOR[parameters::REWARD_STEP_COUNT];

// The built-in checkpoints: the genesis block only, until the network has a
// history worth pinning.
struct CheckpointData {
  uint32_t height;
  const char* blockId;
};
extern const CheckpointData CHECKPOINTS[];
extern const size_t CHECKPOINT_COUNT;

// No public seed nodes yet; the node never dials a made-up address.
extern const char* const SEED_NODES[];
extern const size_t SEED_NODE_COUNT;

// A per-thread generator for non-cryptographic choices only, seeded once
// from std::random_device on the thread's first use.
std::mt19937& threadRandomGenerator();

}  // namespace cn
