// The value types of the ledger: transactions (an unsigned prefix plus one
// signature list per input), their inputs and output targets, block headers
// and blocks, and the public address of an account.
//
// Every type is a plain value with memberwise copy, move and comparison.
// Members carry the names of their serialized keys. Serialization lives in
// core_serialization.h; the binary form is canonical (ids hash it).
#pragma once

#include <cstdint>
#include <variant>
#include <vector>

#include "crypto/types.h"

namespace cn {

using BinaryArray = std::vector<uint8_t>;

// Coinbase input of a miner transaction.
struct BaseInput {
  uint32_t height = 0;  // height of the block that holds the miner transaction

  bool operator==(const BaseInput& o) const { return height == o.height; }
};

// Spends one output of a ring of same-amount key outputs.
struct KeyInput {
  uint64_t amount = 0;
  std::vector<uint32_t> key_offsets;  // relative: first absolute, then deltas
  crypto::KeyImage k_image{};

  bool operator==(const KeyInput& o) const {
    return amount == o.amount && key_offsets == o.key_offsets && k_image == o.k_image;
  }
};

// Spends one multisignature (deposit) output.
struct MultisignatureInput {
  uint64_t amount = 0;
  uint8_t signatures = 0;  // number of signatures that accompany the input
  uint32_t outputIndex = 0;
  uint32_t term = 0;  // deposit term in blocks; 0 for a plain multisignature output

  bool operator==(const MultisignatureInput& o) const {
    return amount == o.amount && signatures == o.signatures && outputIndex == o.outputIndex &&
           term == o.term;
  }
};

// Alternatives in wire order; a default input is a BaseInput at height 0.
using TransactionInput = std::variant<BaseInput, KeyInput, MultisignatureInput>;

struct KeyOutput {
  crypto::PublicKey key{};

  bool operator==(const KeyOutput& o) const { return key == o.key; }
};

struct MultisignatureOutput {
  std::vector<crypto::PublicKey> keys;
  uint8_t required_signatures = 0;
  uint32_t term = 0;

  bool operator==(const MultisignatureOutput& o) const {
    return keys == o.keys && required_signatures == o.required_signatures && term == o.term;
  }
};

using TransactionOutputTarget = std::variant<KeyOutput, MultisignatureOutput>;

struct TransactionOutput {
  uint64_t amount = 0;
  TransactionOutputTarget target;

  bool operator==(const TransactionOutput& o) const {
    return amount == o.amount && target == o.target;
  }
};

// Wire tags of the alternatives above.
constexpr uint8_t BASE_INPUT_TAG = 0xff;
constexpr uint8_t KEY_INPUT_TAG = 0x02;
constexpr uint8_t MULTISIGNATURE_INPUT_TAG = 0x03;
constexpr uint8_t KEY_OUTPUT_TAG = 0x02;
constexpr uint8_t MULTISIGNATURE_OUTPUT_TAG = 0x03;

constexpr uint8_t TRANSACTION_VERSION_MAX = 2;
constexpr uint8_t BLOCK_MAJOR_VERSION_MAX = 3;

// What the input signatures sign.
struct TransactionPrefix {
  uint8_t version = 0;
  uint64_t unlock_time = 0;  // below the currency's threshold a height, else a Unix time
  std::vector<TransactionInput> vin;
  std::vector<TransactionOutput> vout;
  BinaryArray extra;

  bool operator==(const TransactionPrefix& o) const {
    return version == o.version && unlock_time == o.unlock_time && vin == o.vin &&
           vout == o.vout && extra == o.extra;
  }
};

struct Transaction : TransactionPrefix {
  // One list per input in input order; empty when the transaction is unsigned.
  std::vector<std::vector<crypto::Signature>> signatures;

  bool operator==(const Transaction& o) const {
    return static_cast<const TransactionPrefix&>(*this) == o && signatures == o.signatures;
  }
};

struct BlockHeader {
  uint8_t major_version = 0;  // selects the proof-of-work variant and the chain rules
  uint8_t minor_version = 0;
  uint64_t timestamp = 0;
  crypto::Hash prev_id{};
  uint32_t nonce = 0;

  bool operator==(const BlockHeader& o) const {
    return major_version == o.major_version && minor_version == o.minor_version &&
           timestamp == o.timestamp && prev_id == o.prev_id && nonce == o.nonce;
  }
};

struct Block : BlockHeader {
  Transaction miner_tx;
  std::vector<crypto::Hash> tx_hashes;  // the other transactions, in block order

  bool operator==(const Block& o) const {
    return static_cast<const BlockHeader&>(*this) == o && miner_tx == o.miner_tx &&
           tx_hashes == o.tx_hashes;
  }
};

struct AccountPublicAddress {
  crypto::PublicKey m_spend_public_key{};
  crypto::PublicKey m_view_public_key{};

  bool operator==(const AccountPublicAddress& o) const {
    return m_spend_public_key == o.m_spend_public_key && m_view_public_key == o.m_view_public_key;
  }
  bool operator!=(const AccountPublicAddress& o) const { return !(*this == o); }
};

// Number of signatures an input carries: 0 for a coinbase input, the ring size
// of a key input, the "signatures" field of a multisignature input.
size_t getSignatureCount(const TransactionInput& input);

}  // namespace cn
