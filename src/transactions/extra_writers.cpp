/*
 * Turns extra fields into bytes and reads messages back out of them. A list goes field by field
 * through a visitor that picks the encoding by the field's kind and appends to the caller's
 * buffer, stopping at the first field that is refused. The message and time-to-live encoders are
 * also open to direct callers, so both routes give the same bytes.
 */
#include "transactions/extra_writers.h"

#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "transactions/extra_field_list.h"

namespace cn {

namespace {

void appendBytes(BinaryArray& extra, const std::string& bytes) { extra.insert(extra.end(), bytes.begin(), bytes.end()); }

struct FieldWriter {
  BinaryArray& extra;

  bool operator()(const TransactionExtraPadding& padding) const {
    if (padding.size > TX_EXTRA_PADDING_MAX_COUNT) return false;
    // No length is written: padding of size 3 becomes three tag bytes, and size 0 adds nothing yet
    // succeeds.
    extra.insert(extra.end(), padding.size, TX_EXTRA_TAG_PADDING);
    return true;
  }
  bool operator()(const TransactionExtraPublicKey& key) const { return appendExtraPublicKey(extra, key.publicKey); }
  bool operator()(const TransactionExtraNonce& nonce) const { return appendExtraNonce(extra, nonce.nonce); }
  bool operator()(const TransactionExtraMergeMiningTag& tag) const {
    BinaryArray body;
    // The record is serialized into a buffer of its own first, so a failure leaves extra without a
    // stray tag.
    if (!toBinaryArray(tag, body)) return false;
    extra.push_back(TX_EXTRA_MERGE_MINING_TAG);
    extra.insert(extra.end(), body.begin(), body.end());
    return true;
  }
  bool operator()(const tx_extra_message& message) const { return appendMessageToExtra(extra, message); }
  bool operator()(const TransactionExtraTTL& ttl) const {
    appendTtlToExtra(extra, ttl.ttl);
    return true;
  }
};

}  // namespace

bool writeExtraField(BinaryArray& extra, const TransactionExtraField& field) {
  return std::visit(FieldWriter{extra}, field);
}

bool writeExtraFields(BinaryArray& extra, const std::vector<TransactionExtraField>& fields) {
  for (const TransactionExtraField& field : fields) {
    if (!writeExtraField(extra, field)) return false;
  }
  return true;
}

bool appendMessageToExtra(BinaryArray& extra, const tx_extra_message& message) {
  BinaryArray body;
  if (!toBinaryArray(message, body)) return false;
  extra.push_back(TX_EXTRA_MESSAGE_TAG);
  extra.insert(extra.end(), body.begin(), body.end());
  return true;
}

void appendTtlToExtra(BinaryArray& extra, uint64_t ttl) {
  // The value is encoded first because its byte count goes in front of it: a ttl of 100 fits one
  // varint byte, giving 0x05 0x01 0x64.
  const std::string value = common::varintToString(ttl);
  extra.push_back(TX_EXTRA_TTL);
  appendBytes(extra, common::varintToString(value.size()));
  appendBytes(extra, value);
}

std::vector<std::string> getMessagesFromExtra(const BinaryArray& extra, const crypto::PublicKey& transactionPublicKey,
                                              const crypto::SecretKey* recipientSecretKey) {
  std::vector<std::string> messages;
  std::vector<TransactionExtraField> fields;
  if (!readExtraFields(extra, fields)) return messages;
  size_t index = 0;
  for (const TransactionExtraField& field : fields) {
    const auto* message = std::get_if<tx_extra_message>(&field);
    if (message == nullptr) continue;
    std::string text;
    if (message->decrypt(index, transactionPublicKey, recipientSecretKey, text)) messages.push_back(std::move(text));
    // Counted even when decryption fails, because construct_tx numbers messages by position: a
    // recipient who can read only the second message must still decrypt it with index 1.
    ++index;
  }
  return messages;
}

bool addPaymentIdToExtra(const std::string& paymentIdText, BinaryArray& extra) {
  crypto::Hash paymentId;
  if (!hashFromHex(paymentIdText, paymentId)) return false;
  BinaryArray nonce;
  setPaymentIdInNonce(nonce, paymentId);
  return appendExtraNonce(extra, nonce);
}

void setPaymentIdInNonce(BinaryArray& nonce, const crypto::Hash& paymentId) {
  // assign drops whatever the nonce held, so the result is 33 bytes: the marker and the 32 bytes
  // of the id.
  nonce.assign(1, TX_EXTRA_NONCE_PAYMENT_ID);
  nonce.insert(nonce.end(), paymentId.data, paymentId.data + sizeof(paymentId.data));
}

bool ExtraFieldList::serialize(BinaryArray& extra) const {
  // Cleared first, so the result never mixes with old bytes; after a refusal extra holds just the
  // fields written before it.
  extra.clear();
  return writeExtraFields(extra, m_fields);
}

}  // namespace cn
