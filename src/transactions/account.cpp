/*
 * Creates, wipes and serializes the keys of an account. Only the spend pair is random; the view
 * pair is computed from its secret half. The serialize functions serve both directions, so the
 * order of their calls fixes the layout for formats that store no names.
 */
#include "transactions/account.h"

#include <ctime>
#include <stdexcept>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "currency/core_serialization.h"
#include "serialization/i_serializer.h"

namespace cn {

// Wiping m_account_address as a whole covers both public keys. Returns the record itself so that
// calls can be chained.
AccountKeys& AccountKeys::clear() {
  // Volatile stores, so that wiping a record about to die is not dropped.
  auto wipe = [](void* data, size_t size) {
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
  };
  wipe(&m_account_address, sizeof(m_account_address));
  wipe(&m_spend_secret_key, sizeof(m_spend_secret_key));
  wipe(&m_view_secret_key, sizeof(m_view_secret_key));
  return *this;
}

void deriveViewKeysFromSpendKey(const crypto::SecretKey& spendSecretKey, crypto::SecretKey& viewSecretKey,
                                crypto::PublicKey& viewPublicKey) {
  crypto::SecretKey seed;
  crypto::keccak(spendSecretKey.data, sizeof(spendSecretKey.data), seed.data, sizeof(seed.data));
  // The hash serves as seed, so nothing random enters here. This call takes the public key first,
  // the reverse of the enclosing function's parameters.
  crypto::key_pair_from_seed(viewPublicKey, viewSecretKey, seed);
}

void WalletAccount::generate() {
  crypto::generate_key_pair(m_keys.m_account_address.m_spend_public_key, m_keys.m_spend_secret_key);
  // Reads the spend secret, so it must follow the generation of the spend pair.
  deriveViewKeysFromSpendKey(m_keys.m_spend_secret_key, m_keys.m_view_secret_key,
                             m_keys.m_account_address.m_view_public_key);
  m_creation_timestamp = static_cast<uint64_t>(std::time(nullptr));
}

void serializeAccountKeys(AccountKeys& keys, ISerializer& serializer) {
  // When enterObject returns false, the address stays as it was and the secret keys are still
  // processed.
  if (serializer.enterObject("m_account_address")) {
    serializer(keys.m_account_address.m_spend_public_key, "m_spend_public_key");
    serializer(keys.m_account_address.m_view_public_key, "m_view_public_key");
    serializer.leaveObject();
  }
  serializer(keys.m_spend_secret_key, "m_spend_secret_key");
  serializer(keys.m_view_secret_key, "m_view_secret_key");
}

void WalletAccount::serialize(ISerializer& serializer) {
  if (serializer.enterObject("m_keys")) {
    serializeAccountKeys(m_keys, serializer);
    serializer.leaveObject();
  }
  serializer(m_creation_timestamp, "m_creation_timestamp");
}

bool serializeChachaIv(crypto::ChachaIv& iv, common::StringView name, ISerializer& serializer) {
  return serializer.blob(iv.data, sizeof(iv.data), name);
}

void serializeAsUint32(ISerializer& serializer, uint32_t& value, common::StringView name) {
  if (!isReading(serializer)) {
    serializer(value, name);
    return;
  }
  // Starts from the current value, so a read that stores nothing leaves the field unchanged.
  uint64_t stored = value;
  serializer(stored, name);
  // Tested before the range check, which would otherwise reject it. 0xFFFFFFFF itself passes
  // through the last branch, while 0x100000000 throws.
  if (stored == UINT64_MAX) {
    value = UINT32_MAX;
  } else if (stored > UINT32_MAX) {
    throw std::runtime_error("Deserialization error: wrong value");
  } else {
    value = static_cast<uint32_t>(stored);
  }
}

}  // namespace cn
