// The records of a transaction's "extra" byte string: padding, the
// transaction public key, a nonce (which carries payment ids and the miner's
// reserved room), a merge-mining tag, messages and a time-to-live.
//
// readExtraFields never throws: a malformed extra gives false, with the
// records read before the fault left in the list. The finders below say for
// each whether they look past such a fault.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"

namespace cn {

class ISerializer;

constexpr uint8_t TX_EXTRA_TAG_PADDING = 0x00;
constexpr uint8_t TX_EXTRA_TAG_PUBKEY = 0x01;
constexpr uint8_t TX_EXTRA_NONCE = 0x02;
constexpr uint8_t TX_EXTRA_MERGE_MINING_TAG = 0x03;
constexpr uint8_t TX_EXTRA_MESSAGE_TAG = 0x04;
constexpr uint8_t TX_EXTRA_TTL = 0x05;

// A padding record, tag included, is at most this long; 256 is refused.
constexpr size_t TX_EXTRA_PADDING_MAX_COUNT = 255;
constexpr size_t TX_EXTRA_NONCE_MAX_COUNT = 255;
// First byte of a nonce that carries a 32-byte payment id.
constexpr uint8_t TX_EXTRA_NONCE_PAYMENT_ID = 0x00;

struct TransactionExtraPadding {
  size_t size = 0;  // bytes of the record, tag included

  bool operator==(const TransactionExtraPadding& o) const { return size == o.size; }
};

struct TransactionExtraPublicKey {
  crypto::PublicKey publicKey{};

  bool operator==(const TransactionExtraPublicKey& o) const { return publicKey == o.publicKey; }
};

struct TransactionExtraNonce {
  BinaryArray nonce;

  bool operator==(const TransactionExtraNonce& o) const { return nonce == o.nonce; }
};

struct TransactionExtraMergeMiningTag {
  uint64_t depth = 0;
  crypto::Hash merkleRoot{};

  bool operator==(const TransactionExtraMergeMiningTag& o) const {
    return depth == o.depth && merkleRoot == o.merkleRoot;
  }
};

struct KeyPair;

// A message of the wallet: "data" is the text followed by 4 zero bytes,
// encrypted (ChaCha20) for its recipient or stored as it stands.
struct tx_extra_message {
  std::string data;

  // index is the message's place among the transaction's message fields; it
  // makes the cipher's nonce. False, data untouched, when the recipient's
  // spend key is not a point.
  bool encrypt(size_t index, const std::string& message, const AccountPublicAddress* recipient,
               const KeyPair& transactionKeys);
  // The text, when data (decrypted with the recipient's spend secret key, or
  // as it stands without one) ends in the 4 zero bytes; false for anything
  // else, which is a message for someone else or no message at all.
  bool decrypt(size_t index, const crypto::PublicKey& transactionPublicKey,
               const crypto::SecretKey* recipientSecretKey, std::string& message) const;

  bool operator==(const tx_extra_message& o) const { return data == o.data; }
};
using TransactionExtraMessage = tx_extra_message;

struct TransactionExtraTTL {
  uint64_t ttl = 0;  // Unix time in seconds

  bool operator==(const TransactionExtraTTL& o) const { return ttl == o.ttl; }
};

// Alternatives in tag order (the index is the tag).
using TransactionExtraField =
    std::variant<TransactionExtraPadding, TransactionExtraPublicKey, TransactionExtraNonce,
                 TransactionExtraMergeMiningTag, tx_extra_message, TransactionExtraTTL>;

// Binary body of a merge-mining tag: a string holding the varint depth and
// the 32-byte root (bytes after the root are ignored when reading).
bool serialize(TransactionExtraMergeMiningTag& tag, ISerializer& serializer);
// "data" as a string: in binary, its varint length and the bytes.
bool serialize(tx_extra_message& message, ISerializer& serializer);

bool readExtraFields(const BinaryArray& extra, std::vector<TransactionExtraField>& fields);

bool appendExtraPublicKey(BinaryArray& extra, const crypto::PublicKey& key);
// Refuses (false, extra unchanged) a nonce of 256 bytes or more.
bool appendExtraNonce(BinaryArray& extra, const BinaryArray& nonce);

// The key of the first public-key record, or the all-zero key. Finds a key
// that precedes a malformed record.
crypto::PublicKey findExtraPublicKey(const BinaryArray& extra);
// The first merge-mining record; finds one that precedes a malformed record.
bool findExtraMergeMiningTag(const BinaryArray& extra, TransactionExtraMergeMiningTag& tag);

bool paymentIdFromNonce(const BinaryArray& nonce, crypto::Hash& paymentId);
// Only the first nonce record is examined; a malformed extra gives false.
bool findPaymentIdInExtra(const BinaryArray& extra, crypto::Hash& paymentId);
// As findPaymentIdInExtra, but a nonce that precedes a malformed record counts.
bool transactionPaymentId(const Transaction& transaction, crypto::Hash& paymentId);

}  // namespace cn
