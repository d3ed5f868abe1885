/*
 * Derives a transaction's key pair by hashing a secret together with the inputs hash, and an
 * output's one-time pair and key image from a key derivation, which the first overload makes from
 * the view secret key before it calls the second.
 */
#include "transactions/transaction_keys.h"

#include <cstring>

namespace cn {

bool deterministicKeyPair(const crypto::Hash& inputsHash, const crypto::SecretKey& secret, KeyPair& keyPair) {
  uint8_t buffer[sizeof(secret.data) + sizeof(inputsHash.data)];
  std::memcpy(buffer, secret.data, sizeof(secret.data));
  std::memcpy(buffer + sizeof(secret.data), inputsHash.data, sizeof(inputsHash.data));
  crypto::hash_to_scalar(buffer, sizeof(buffer), keyPair.secretKey);
  return crypto::secret_key_to_public_key(keyPair.secretKey, keyPair.publicKey);
}

bool deriveEphemeralKeysAndKeyImage(const AccountKeys& keys, const crypto::PublicKey& transactionPublicKey,
                                    uint64_t outputIndex, KeyPair& ephemeralKeys, crypto::KeyImage& keyImage) {
  crypto::KeyDerivation derivation;
  if (!crypto::generate_key_derivation(transactionPublicKey, keys.m_view_secret_key, derivation)) return false;
  return deriveEphemeralKeysAndKeyImage(keys, derivation, outputIndex, ephemeralKeys, keyImage);
}

bool deriveEphemeralKeysAndKeyImage(const AccountKeys& keys, const crypto::KeyDerivation& derivation,
                                    uint64_t outputIndex, KeyPair& ephemeralKeys, crypto::KeyImage& keyImage) {
  // Filled locally and copied out at the end, so a failed public key derivation leaves both
  // outputs as the caller passed them.
  KeyPair pair;
  if (!crypto::derive_public_key(derivation, outputIndex, keys.m_account_address.m_spend_public_key, pair.publicKey)) {
    return false;
  }
  // The same derivation and index go into both halves; with another index the secret would not
  // match the public key.
  crypto::derive_secret_key(derivation, outputIndex, keys.m_spend_secret_key, pair.secretKey);
  crypto::generate_key_image(pair.publicKey, pair.secretKey, keyImage);
  ephemeralKeys = pair;
  return true;
}

}  // namespace cn
