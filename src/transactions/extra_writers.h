// The writers of a transaction's extra field that only the wallet has: any
// field, a list of fields, the message and time-to-live fields and the
// payment id in a nonce; and the reading of the messages meant for a wallet.
//
// Nothing here throws. A writer that refuses returns false and appends
// nothing (writeExtraFields keeps the fields before the refusal).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "currency/transaction_extra.h"

namespace cn {

// Refuses padding of 256 bytes or more and a nonce of 256 bytes or more.
bool writeExtraField(BinaryArray& extra, const TransactionExtraField& field);
bool writeExtraFields(BinaryArray& extra, const std::vector<TransactionExtraField>& fields);

// 0x04, then the record's binary form.
bool appendMessageToExtra(BinaryArray& extra, const tx_extra_message& message);
// 0x05, the varint length of varint(ttl), varint(ttl).
void appendTtlToExtra(BinaryArray& extra, uint64_t ttl);

// The texts of the message fields, in extra order, that decrypt for the
// recipient's spend secret key (or, without a key, the unencrypted ones).
// The n-th message field is decrypted as message n, readable or not. A
// malformed extra has no messages.
std::vector<std::string> getMessagesFromExtra(const BinaryArray& extra, const crypto::PublicKey& transactionPublicKey,
                                              const crypto::SecretKey* recipientSecretKey);

// Needs exactly 64 hex digits; appends the 35-byte nonce field.
bool addPaymentIdToExtra(const std::string& paymentIdText, BinaryArray& extra);
// The nonce becomes 0x00 followed by the id.
void setPaymentIdInNonce(BinaryArray& nonce, const crypto::Hash& paymentId);

}  // namespace cn
