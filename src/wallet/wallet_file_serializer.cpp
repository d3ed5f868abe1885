/*
 * Writes and reads the wallet file: an outer record of version, IV and encrypted data, whose plain
 * text holds the keys, an optional details section and a cache string. Saving builds the plain
 * text first, encrypts it under a fresh IV, then wraps it; loading undoes these steps in reverse.
 * The password is judged by whether the decrypted keys fit together, so the keys come first and
 * the account is filled only after that check. checkPassword goes the same way up to the check and
 * leaves account and cache alone.
 */
#include "wallet/wallet_file_serializer.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "common/memory_input_stream.h"
#include "common/std_input_stream.h"
#include "common/std_output_stream.h"
#include "common/string_output_stream.h"
#include "crypto/chacha.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "currency/core_serialization.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "wallet/wallet_errors.h"

namespace cn {

namespace {

// The stored keys record, spend pair before view pair.
struct WalletFileKeys {
  uint64_t creationTimestamp = 0;
  crypto::PublicKey spendPublicKey{};
  crypto::SecretKey spendSecretKey{};
  crypto::PublicKey viewPublicKey{};
  crypto::SecretKey viewSecretKey{};

  // One routine serves both directions, so the order of these calls is the stored order.
  void serialize(ISerializer& s) {
    s(creationTimestamp, "creation_timestamp");
    s(spendPublicKey, "spend_public_key");
    s(spendSecretKey, "spend_secret_key");
    s(viewPublicKey, "view_public_key");
    s(viewSecretKey, "view_secret_key");
  }
};

// Only data is encrypted; version and iv stay readable, since the IV is needed before anything can
// be decrypted.
struct EncryptedFile {
  uint32_t version = 0;
  crypto::ChachaIv iv{};
  std::string data;
};

crypto::ChachaKey keyFromPassword(const std::string& password) {
  return crypto::generateChachaKey(password.data(), password.size());
}

// ChaCha XORs the text with a key stream, so the same call encrypts and decrypts, and the size
// does not change. For empty text &out[0] is still valid and points at the terminator.
std::string applyCipher(const std::string& text, const std::string& password, const crypto::ChachaIv& iv) {
  std::string out(text.size(), '\0');
  crypto::chacha(crypto::CHACHA8_DOUBLE_ROUNDS, text.data(), text.size(), keyFromPassword(password), iv, &out[0]);
  return out;
}

EncryptedFile readOuterLayout(std::istream& stream) {
  common::StdInputStream input(stream);
  BinaryInputStreamSerializer s(input);
  EncryptedFile file;
  s.enterObject("wallet");
  s(file.version, "version");
  serializeChachaIv(file.iv, "iv", s);
  s(file.data, "data");
  s.leaveObject();
  return file;
}

std::system_error wrongPassword() {
  return std::system_error(error::makeWalletErrorCode(error::WalletError::WrongPassword));
}

// A wrong password yields noise that may already fail to parse as keys; that failure is reported
// like a mismatch, so the caller sees one error for both.
WalletFileKeys readKeys(BinaryInputStreamSerializer& s) {
  WalletFileKeys keys;
  try {
    s(keys, "keys");
  } catch (const std::runtime_error&) {
    throw wrongPassword();
  }
  return keys;
}

bool publicKeyMatches(const crypto::SecretKey& secretKey, const crypto::PublicKey& publicKey) {
  crypto::PublicKey derived;
  // derived has no value to rely on until the derivation succeeds, so the comparison comes second.
  return crypto::secret_key_to_public_key(secretKey, derived) && derived == publicKey;
}

bool keysAreConsistent(const WalletFileKeys& keys) {
  if (!publicKeyMatches(keys.viewSecretKey, keys.viewPublicKey)) return false;
  // With a default spend secret there is nothing to derive from, so the public key is only checked
  // to be a valid one.
  if (keys.spendSecretKey == crypto::SecretKey{}) return crypto::is_valid_public_key(keys.spendPublicKey);
  return publicKeyMatches(keys.spendSecretKey, keys.spendPublicKey);
}

}  // namespace

WalletFileSerializer::WalletFileSerializer(WalletAccount& account, WalletTransactionsCache& cache)
    : m_account(account), m_cache(cache) {}

void WalletFileSerializer::serialize(std::ostream& stream, const std::string& password, bool saveDetails,
                                     const std::string& cache) {
  write(stream, fileBytes(password, saveDetails, cache));
}

std::string WalletFileSerializer::fileBytes(const std::string& password, bool saveDetails, const std::string& cache) {
  std::string plain;
  {
    common::StringOutputStream inner(plain);
    BinaryOutputStreamSerializer s(inner);
    WalletFileKeys keys;
    keys.creationTimestamp = m_account.m_creation_timestamp;
    keys.spendPublicKey = m_account.m_keys.m_account_address.m_spend_public_key;
    keys.spendSecretKey = m_account.m_keys.m_spend_secret_key;
    keys.viewPublicKey = m_account.m_keys.m_account_address.m_view_public_key;
    keys.viewSecretKey = m_account.m_keys.m_view_secret_key;
    s(keys, "keys");
    s(saveDetails, "has_details");
    if (saveDetails) {
      s.enterObject("details");
      m_cache.serialize(s);
      s.leaveObject();
    }
    // The serializer's call also serves reading and so needs a string it may change; cache is
    // const.
    std::string text = cache;
    s(text, "cache");
  }

  EncryptedFile file;
  file.version = m_formatVersion;
  {
    // Each save draws a new IV: reusing one with the same password would repeat the key stream.
    std::lock_guard<std::mutex> lock(crypto::random_lock);
    crypto::fill_random_bytes(sizeof(file.iv.data), file.iv.data);
  }
  file.data = applyCipher(plain, password, file.iv);

  std::string bytes;
  common::StringOutputStream output(bytes);
  BinaryOutputStreamSerializer s(output);
  s.enterObject("wallet");
  s(file.version, "version");
  serializeChachaIv(file.iv, "iv", s);
  s(file.data, "data");
  s.leaveObject();
  return bytes;
}

void WalletFileSerializer::write(std::ostream& stream, const std::string& bytes) {
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing first brings a buffered write error to light before the stream state is tested.
  stream.flush();
  if (!stream) throw std::runtime_error("Failed to write the wallet file");
}

void WalletFileSerializer::deserialize(std::istream& stream, const std::string& password, std::string& cache) {
  const EncryptedFile file = readOuterLayout(stream);
  const std::string plain = applyCipher(file.data, password, file.iv);

  common::MemoryInputStream inner(plain.data(), plain.size());
  BinaryInputStreamSerializer s(inner);
  const WalletFileKeys keys = readKeys(s);
  if (!keysAreConsistent(keys)) throw wrongPassword();

  m_account.m_creation_timestamp = keys.creationTimestamp;
  m_account.m_keys.m_account_address.m_spend_public_key = keys.spendPublicKey;
  m_account.m_keys.m_spend_secret_key = keys.spendSecretKey;
  m_account.m_keys.m_account_address.m_view_public_key = keys.viewPublicKey;
  m_account.m_keys.m_view_secret_key = keys.viewSecretKey;

  bool hasDetails = false;
  s(hasDetails, "has_details");
  if (hasDetails) {
    // Version 1 has its own reader and is read without entering a details object.
    if (file.version == 1) {
      m_cache.deserializeVersion1(s);
    } else {
      s.enterObject("details");
      m_cache.serialize(s);
      s.leaveObject();
    }
  }
  s(cache, "cache");
}

// A std::exception on the way, as from a damaged or cut file, counts as false. The stream is read
// from its current position and not rewound.
bool WalletFileSerializer::checkPassword(std::istream& stream, const std::string& password) {
  try {
    const EncryptedFile file = readOuterLayout(stream);
    const std::string plain = applyCipher(file.data, password, file.iv);
    common::MemoryInputStream inner(plain.data(), plain.size());
    BinaryInputStreamSerializer s(inner);
    return keysAreConsistent(readKeys(s));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace cn
