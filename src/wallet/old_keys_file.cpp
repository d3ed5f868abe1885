/*
 * Opens a keys file in two layers and can re-encode its account as a wallet file. The outer layer
 * gives the IV and the encrypted record; the record is decrypted with the password's key, decoded
 * as key-value data and accepted only if both secret keys produce the stored public keys. Loading
 * by name reads the file and derives the key, then hands both to the decoder, and conversion
 * builds on that load.
 */
#include "wallet/old_keys_file.h"

#include <cstring>

#include "common/memory_input_stream.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "wallet/wallet_errors.h"
#include "wallet/wallet_file_serializer.h"
#include "wallet/wallet_transactions_cache.h"

namespace cn {

namespace {

std::system_error walletError(error::WalletError code, const std::string& text) {
  return std::system_error(error::makeWalletErrorCode(code), text);
}

}  // namespace

crypto::ChachaKey oldKeysFileKey(const std::string& password) {
  return crypto::generateChachaKey(password.data(), password.size());
}

namespace {

// The derivation itself may fail for bytes that are not a valid secret key; that counts as a
// mismatch, and derived is then never read.
bool publicKeyMatches(const crypto::SecretKey& secretKey, const crypto::PublicKey& expected) {
  crypto::PublicKey derived;
  return crypto::secret_key_to_public_key(secretKey, derived) && derived == expected;
}

}  // namespace

void OldKeysFileData::serialize(ISerializer& serializer) {
  // The IV precedes the record in the file, so these two calls must keep their order.
  serializeChachaIv(iv, "iv", serializer);
  serializer(account_data, "account_data");
}

void loadOldKeysFile(const std::string& keysFileName, const std::string& password, WalletAccount& account) {
  std::string content;
  if (!common::loadFileToString(keysFileName, content)) {
    throw walletError(error::WalletError::InternalError, "failed to load \"" + keysFileName + '"');
  }
  decodeOldKeysFile(content, oldKeysFileKey(password), keysFileName, account);
}

void decodeOldKeysFile(const std::string& content, const crypto::ChachaKey& key, const std::string& keysFileName,
                       WalletAccount& account) {
  OldKeysFileData keysFileData;
  try {
    common::MemoryInputStream stream(content.data(), content.size());
    BinaryInputStreamSerializer serializer(stream);
    keysFileData.serialize(serializer);
    // Thrown inside the try on purpose: the handler below turns it into the same error as a failed
    // decode.
    if (!stream.atEnd()) throw std::runtime_error("trailing bytes");
  } catch (const std::exception&) {
    throw walletError(error::WalletError::InternalError, "failed to deserialize \"" + keysFileName + '"');
  }

  // ChaCha is a stream cipher, so the plain record is exactly as long as the encrypted one.
  std::string accountRecord(keysFileData.account_data.size(), '\0');
  crypto::chacha(crypto::CHACHA8_DOUBLE_ROUNDS, keysFileData.account_data.data(), keysFileData.account_data.size(),
                 key, keysFileData.iv, &accountRecord[0]);

  // A wrong password decrypts to noise: either it does not decode or its
  // keys do not match.
  WalletAccount decoded;
  bool valid = false;
  try {
    common::MemoryInputStream stream(accountRecord.data(), accountRecord.size());
    KVBinaryInputStreamSerializer serializer(stream);
    decoded.serialize(serializer);
    // Stays false if decoding throws, so both kinds of failure end in the WrongPassword branch.
    valid = publicKeyMatches(decoded.m_keys.m_view_secret_key, decoded.m_keys.m_account_address.m_view_public_key) &&
            publicKeyMatches(decoded.m_keys.m_spend_secret_key, decoded.m_keys.m_account_address.m_spend_public_key);
  } catch (const std::exception&) {
  }
  std::fill(accountRecord.begin(), accountRecord.end(), '\0');
  if (!valid) {
    decoded.m_keys.clear();
    throw std::system_error(error::makeWalletErrorCode(error::WalletError::WrongPassword));
  }
  // The caller's account is assigned only after the checks, so a refused file leaves it as it was.
  account = decoded;
  decoded.m_keys.clear();
}

void convertOldKeysFile(const std::string& keysFileName, const std::string& password, std::ostream& destination) {
  WalletAccount account;
  // Throws before anything is written to the destination.
  loadOldKeysFile(keysFileName, password, account);
  WalletTransactionsCache noRecords(0);
  WalletFileSerializer(account, noRecords).serialize(destination, password, false, std::string());
}

}  // namespace cn
