// The daemon's checks of the two proofs, step by step as its proof methods
// make them, over transactions the test supplies: what a recipient or an
// auditor would be told.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/base58.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "currency/core_types.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "protocol/reserve_proof.h"

namespace wallet_test {

struct TransactionProofCheck {
  bool decoded = false;
  bool valid = false;
  uint64_t received = 0;
};

inline TransactionProofCheck checkTransactionProof(const cn::Transaction& tx, const crypto::Hash& txid,
                                                   const cn::AccountPublicAddress& address, const std::string& proof) {
  TransactionProofCheck check;
  if (proof.size() < 7 || proof.compare(0, 7, "ProofV1") != 0) return check;
  const size_t keyLength = common::base58Encode(std::string(32, '\0')).size();
  const size_t signatureLength = common::base58Encode(std::string(64, '\0')).size();
  if (proof.size() < 7 + keyLength) return check;
  std::string keyBytes, signatureBytes;
  if (!common::base58Decode(proof.substr(7, keyLength), keyBytes) ||
      !common::base58Decode(proof.substr(7 + keyLength, signatureLength), signatureBytes) || keyBytes.size() != 32 ||
      signatureBytes.size() != 64) {
    return check;
  }
  check.decoded = true;
  crypto::PublicKey derivationKey;
  crypto::Signature signature;
  std::memcpy(derivationKey.data, keyBytes.data(), 32);
  std::memcpy(&signature, signatureBytes.data(), 64);
  const crypto::PublicKey transactionKey = cn::findExtraPublicKey(tx.extra);
  check.valid =
      crypto::verify_transaction_proof(txid, transactionKey, address.m_view_public_key, derivationKey, signature);
  if (!check.valid) return check;
  crypto::KeyDerivation derivation;
  crypto::SecretKey one{};
  one.data[0] = 1;
  if (!crypto::generate_key_derivation(derivationKey, one, derivation)) return check;
  for (size_t i = 0; i < tx.vout.size(); ++i) {
    const auto* key = std::get_if<cn::KeyOutput>(&tx.vout[i].target);
    if (key == nullptr) continue;
    crypto::PublicKey derived;
    if (crypto::derive_public_key(derivation, i, address.m_spend_public_key, derived) && derived == key->key) {
      check.received += tx.vout[i].amount;
    }
  }
  return check;
}

struct ReserveProofCheck {
  bool decoded = false;
  bool good = false;
  uint64_t total = 0;
  uint64_t spent = 0;
  size_t entries = 0;
};

inline ReserveProofCheck checkReserveProof(
    const cn::AccountPublicAddress& address, const std::string& message, const std::string& proofText,
    const std::function<std::optional<cn::Transaction>(const crypto::Hash&)>& findTransaction,
    const std::function<bool(const crypto::KeyImage&)>& isSpent) {
  ReserveProofCheck check;
  if (proofText.size() < 14 || proofText.compare(0, 14, "ReserveProofV1") != 0) return check;
  std::string hex;
  if (!common::base58Decode(proofText.substr(14), hex)) return check;
  std::vector<uint8_t> bytes;
  if (!common::tryFromHex(hex, bytes)) return check;
  cn::ReserveProof proof;
  if (!cn::fromBinaryArray(proof, bytes)) return check;
  check.decoded = true;
  check.entries = proof.proofs.size();

  std::string data = message;
  data.append(reinterpret_cast<const char*>(address.m_spend_public_key.data), 32);
  data.append(reinterpret_cast<const char*>(address.m_view_public_key.data), 32);
  for (const auto& entry : proof.proofs) data.append(reinterpret_cast<const char*>(entry.key_image.data), 32);
  const crypto::Hash h = crypto::fast_hash(data.data(), data.size());

  for (const auto& entry : proof.proofs) {
    const std::optional<cn::Transaction> tx = findTransaction(entry.txid);
    if (!tx || entry.index_in_tx >= tx->vout.size()) return check;
    const auto* output = std::get_if<cn::KeyOutput>(&tx->vout[entry.index_in_tx].target);
    if (output == nullptr) return check;
    const crypto::PublicKey transactionKey = cn::findExtraPublicKey(tx->extra);
    if (!crypto::verify_transaction_proof(h, address.m_view_public_key, transactionKey, entry.shared_secret,
                                          entry.shared_secret_sig)) {
      return check;
    }
    const crypto::PublicKey* ring[] = {&output->key};
    if (!crypto::verify_ring_signature(h, entry.key_image, ring, 1, &entry.key_image_sig)) return check;
    crypto::KeyDerivation derivation;
    crypto::SecretKey one{};
    one.data[0] = 1;
    if (!crypto::generate_key_derivation(entry.shared_secret, one, derivation)) return check;
    crypto::PublicKey derived;
    if (crypto::derive_public_key(derivation, entry.index_in_tx, address.m_spend_public_key, derived) &&
        derived == output->key) {
      check.total += tx->vout[entry.index_in_tx].amount;
      if (isSpent(entry.key_image)) check.spent += tx->vout[entry.index_in_tx].amount;
    }
  }
  check.good = crypto::verify_signature(h, address.m_spend_public_key, proof.signature);
  return check;
}

}  // namespace wallet_test
