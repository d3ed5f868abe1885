/*
 * Reads a transaction's extra bytes as a run of tagged fields, writes some of those fields, and
 * encrypts or decrypts the messages carried in them. The parsing helpers throw on malformed input,
 * and readExtraFields turns that into false while keeping the fields read so far. The find
 * functions build on that list and take the first field of the wanted kind; some of them accept a
 * partly read list and some do not.
 */
#include "currency/transaction_extra.h"

#include <cstring>
#include <stdexcept>

#include "common/memory_input_stream.h"
#include "common/stream_tools.h"
#include "common/vector_output_stream.h"
#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "currency/core_serialization.h"

namespace cn {

namespace {

// Lengths inside the extra are checked against what is left before anything
// is allocated for them.
void readBytes(common::MemoryInputStream& in, uint64_t length, std::string& out) {
  // With 50 bytes left, a claimed length of 200 throws here, before resize can reserve memory for
  // it.
  if (length > in.remaining()) throw std::runtime_error("Failed to read from IInputStream");
  out.resize(static_cast<size_t>(length));
  common::readExact(in, &out[0], length);
}

void readLengthPrefixed(common::MemoryInputStream& in, std::string& out) {
  uint64_t length = 0;
  common::readVarint(in, length);
  readBytes(in, length, out);
}

// Works on a separate stream over the body, so the outer stream moves on by the declared length
// whatever is found inside. Throws when the body is too short for the root.
void parseMergeMiningBody(const std::string& body, TransactionExtraMergeMiningTag& tag) {
  common::MemoryInputStream in(body.data(), body.size());
  common::readVarint(in, tag.depth);
  common::readExact(in, tag.merkleRoot.data, sizeof(tag.merkleRoot.data));
}

// Must write depth and root in the order parseMergeMiningBody reads them.
std::string mergeMiningBody(const TransactionExtraMergeMiningTag& tag) {
  BinaryArray body;
  common::VectorOutputStream out(body);
  common::writeVarint(out, tag.depth);
  common::writeExact(out, tag.merkleRoot.data, sizeof(tag.merkleRoot.data));
  return std::string(body.begin(), body.end());
}

TransactionExtraPadding readPadding(common::MemoryInputStream& in) {
  // Starts at 1 because the tag byte, already consumed, counts as padding: a tag and three zeros
  // give size 4. The loop runs to the end of the extra, so padding can only be the last field.
  size_t size = 1;
  while (!in.atEnd()) {
    if (size > TX_EXTRA_PADDING_MAX_COUNT) throw std::runtime_error("padding is too long");
    uint8_t byte = 0;
    common::readExact(in, byte);
    if (byte != 0) throw std::runtime_error("padding holds a non-zero byte");
    ++size;
  }
  // The test in the loop runs before a byte is read, so the count after the last byte still has to
  // be checked here.
  if (size > TX_EXTRA_PADDING_MAX_COUNT) throw std::runtime_error("padding is too long");
  return TransactionExtraPadding{size};
}

// Either returns true or throws; fields then holds what was read before the bad field.
bool readExtraFieldsFrom(const BinaryArray& extra, std::vector<TransactionExtraField>& fields) {
  common::MemoryInputStream in(extra.data(), extra.size());
  while (!in.atEnd()) {
    uint8_t tag = 0;
    common::readExact(in, tag);
    switch (tag) {
      case TX_EXTRA_TAG_PADDING:
        fields.emplace_back(readPadding(in));
        break;
      case TX_EXTRA_TAG_PUBKEY: {
        TransactionExtraPublicKey key;
        common::readExact(in, key.publicKey.data, sizeof(key.publicKey.data));
        fields.emplace_back(key);
        break;
      }
      case TX_EXTRA_NONCE: {
        // The length is a single raw byte here, not a varint, matching what appendExtraNonce
        // writes.
        uint8_t length = 0;
        common::readExact(in, length);
        std::string bytes;
        readBytes(in, length, bytes);
        fields.emplace_back(TransactionExtraNonce{BinaryArray(bytes.begin(), bytes.end())});
        break;
      }
      case TX_EXTRA_MERGE_MINING_TAG: {
        std::string body;
        readLengthPrefixed(in, body);
        TransactionExtraMergeMiningTag mmTag;
        parseMergeMiningBody(body, mmTag);
        fields.emplace_back(mmTag);
        break;
      }
      case TX_EXTRA_MESSAGE_TAG: {
        tx_extra_message message;
        readLengthPrefixed(in, message.data);
        fields.emplace_back(std::move(message));
        break;
      }
      case TX_EXTRA_TTL: {
        // The declared length of the ttl's varint is not compared with it.
        uint8_t declaredLength = 0;
        common::readVarint(in, declaredLength);
        TransactionExtraTTL ttl;
        common::readVarint(in, ttl.ttl);
        fields.emplace_back(ttl);
        break;
      }
      // No length is read for an unknown tag, so the bytes after it are taken as tags themselves,
      // and one that equals a known tag starts a field.
      default:
        // Unknown tags are skipped one byte at a time.
        break;
    }
  }
  return true;
}

template <typename Field>
const Field* findFirst(const std::vector<TransactionExtraField>& fields) {
  // The pointer returned refers into fields, so it is valid only while that vector lives
  // unchanged; callers copy what they need.
  for (const auto& field : fields) {
    if (const auto* found = std::get_if<Field>(&field)) return found;
  }
  return nullptr;
}

// Only the first nonce decides. If it holds no payment id, later nonces are not tried.
bool paymentIdFromFirstNonce(const std::vector<TransactionExtraField>& fields, crypto::Hash& paymentId) {
  const auto* nonce = findFirst<TransactionExtraNonce>(fields);
  return nonce != nullptr && paymentIdFromNonce(nonce->nonce, paymentId);
}

}  // namespace

bool serialize(TransactionExtraMergeMiningTag& tag, ISerializer& serializer) {
  if (isReading(serializer)) {
    // The tag travels as one blob, so both directions go through a body string. A malformed body
    // throws out of this function when reading.
    std::string body;
    serializer.blob(body, "");
    parseMergeMiningBody(body, tag);
  } else {
    std::string body = mergeMiningBody(tag);
    serializer.blob(body, "");
  }
  return true;
}

namespace {

// Zero bytes added after the text before encryption. decrypt looks for them to tell whether the
// key fits; a wrong key produces four zeros by chance about once in 2^32 tries.
constexpr size_t MESSAGE_TRAILER_SIZE = 4;

// ChaCha20 with key = fast hash of (derivation, 0x80, 0x00) and the message's
// index as the nonce, in place.
void cryptMessage(std::string& bytes, size_t index, const crypto::KeyDerivation& derivation) {
  uint8_t keySource[sizeof(derivation.data) + 2];
  std::memcpy(keySource, derivation.data, sizeof(derivation.data));
  keySource[sizeof(derivation.data)] = 0x80;
  keySource[sizeof(derivation.data) + 1] = 0x00;
  crypto::Hash hash = crypto::fast_hash(keySource, sizeof(keySource));
  crypto::ChachaKey key;
  std::memcpy(key.data, hash.data, sizeof(key.data));
  crypto::ChachaIv iv;
  uint64_t nonce = index;
  // Stores the index lowest byte first: 258 gives the bytes 2, 1, then zeros. Messages under one
  // derivation share the key, so each needs its own index or they would share a keystream.
  for (size_t i = 0; i < sizeof(iv.data); ++i, nonce >>= 8) iv.data[i] = static_cast<uint8_t>(nonce);
  // A stream cipher XORs the same keystream both ways, so this one call serves encrypt and
  // decrypt.
  crypto::chacha(crypto::CHACHA20_DOUBLE_ROUNDS, bytes.data(), bytes.size(), key, iv, &bytes[0]);
}

}  // namespace

bool tx_extra_message::encrypt(size_t index, const std::string& message, const AccountPublicAddress* recipient,
                               const KeyPair& transactionKeys) {
  std::string bytes = message;
  bytes.append(MESSAGE_TRAILER_SIZE, '\0');
  // Without a recipient the text is stored readable, but still with its trailer, so decrypt with a
  // null key accepts it.
  if (recipient != nullptr) {
    crypto::KeyDerivation derivation;
    // Combines the recipient's spend public key with the transaction's secret key. decrypt reaches
    // the same derivation from the transaction's public key and the matching spend secret key.
    if (!crypto::generate_key_derivation(recipient->m_spend_public_key, transactionKeys.secretKey, derivation)) {
      return false;
    }
    cryptMessage(bytes, index, derivation);
  }
  // Assigned last, so a failed derivation leaves data as it was.
  data = std::move(bytes);
  return true;
}

bool tx_extra_message::decrypt(size_t index, const crypto::PublicKey& transactionPublicKey,
                               const crypto::SecretKey* recipientSecretKey, std::string& message) const {
  // Keeps the textSize subtraction below from wrapping.
  if (data.size() < MESSAGE_TRAILER_SIZE) return false;
  std::string bytes = data;
  if (recipientSecretKey != nullptr) {
    crypto::KeyDerivation derivation;
    if (!crypto::generate_key_derivation(transactionPublicKey, *recipientSecretKey, derivation)) return false;
    cryptMessage(bytes, index, derivation);
  }
  const size_t textSize = bytes.size() - MESSAGE_TRAILER_SIZE;
  // With 9 bytes of data the text is the first 5, and bytes 5 to 8 must be zero. On a mismatch
  // message stays untouched.
  if (bytes.find_first_not_of('\0', textSize) != std::string::npos) return false;
  bytes.resize(textSize);
  message = std::move(bytes);
  return true;
}

bool serialize(tx_extra_message& message, ISerializer& serializer) {
  return serializer.blob(message.data, "data");
}

bool readExtraFields(const BinaryArray& extra, std::vector<TransactionExtraField>& fields) {
  // Cleared first, so after a failure the list holds only fields of this extra.
  fields.clear();
  try {
    return readExtraFieldsFrom(extra, fields);
  } catch (const std::exception&) {
    return false;
  }
}

bool appendExtraPublicKey(BinaryArray& extra, const crypto::PublicKey& key) {
  extra.push_back(TX_EXTRA_TAG_PUBKEY);
  // Written without a length, since the reader takes a fixed size. A key appended after an
  // existing one is not the one findExtraPublicKey returns.
  extra.insert(extra.end(), key.data, key.data + sizeof(key.data));
  return true;
}

bool appendExtraNonce(BinaryArray& extra, const BinaryArray& nonce) {
  // Checked before anything is appended, so a refused nonce leaves extra unchanged.
  if (nonce.size() > TX_EXTRA_NONCE_MAX_COUNT) return false;
  extra.push_back(TX_EXTRA_NONCE);
  extra.push_back(static_cast<uint8_t>(nonce.size()));
  extra.insert(extra.end(), nonce.begin(), nonce.end());
  return true;
}

crypto::PublicKey findExtraPublicKey(const BinaryArray& extra) {
  std::vector<TransactionExtraField> fields;
  // The result is ignored on purpose of the lookup: a key that precedes a malformed field is still
  // found.
  readExtraFields(extra, fields);
  const auto* key = findFirst<TransactionExtraPublicKey>(fields);
  return key != nullptr ? key->publicKey : crypto::PublicKey{};
}

bool findExtraMergeMiningTag(const BinaryArray& extra, TransactionExtraMergeMiningTag& tag) {
  std::vector<TransactionExtraField> fields;
  readExtraFields(extra, fields);
  const auto* found = findFirst<TransactionExtraMergeMiningTag>(fields);
  if (found == nullptr) return false;
  tag = *found;
  return true;
}

bool paymentIdFromNonce(const BinaryArray& nonce, crypto::Hash& paymentId) {
  // The nonce must be exactly the marker byte and the hash. The size test comes first, so nonce[0]
  // is not read from an empty nonce.
  if (nonce.size() != sizeof(paymentId.data) + 1 || nonce[0] != TX_EXTRA_NONCE_PAYMENT_ID) return false;
  std::copy(nonce.begin() + 1, nonce.end(), paymentId.data);
  return true;
}

bool findPaymentIdInExtra(const BinaryArray& extra, crypto::Hash& paymentId) {
  std::vector<TransactionExtraField> fields;
  // Here the whole extra must parse: a payment id followed by a truncated field gives false.
  if (!readExtraFields(extra, fields)) return false;
  return paymentIdFromFirstNonce(fields, paymentId);
}

bool transactionPaymentId(const Transaction& transaction, crypto::Hash& paymentId) {
  std::vector<TransactionExtraField> fields;
  // Unlike findPaymentIdInExtra, this accepts a payment id that stands before a malformed field,
  // because the parse result is not looked at.
  readExtraFields(transaction.extra, fields);
  return paymentIdFromFirstNonce(fields, paymentId);
}

}  // namespace cn
