/*
 * Builds the two proof strings from the wallet's keys and outputs. The transaction proof signs the
 * transaction hash together with the value shared by sender and receiver. The reserve proof first
 * picks outputs, then hashes the message, the account's public keys and the key images into one
 * prefix hash, and every signature in it is made over that hash, so no part can be moved to
 * another message or account. The result is serialized and encoded as text.
 */
#include "wallet/wallet_proofs.h"

#include <algorithm>
#include <stdexcept>

#include "common/base58.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "currency/format_utils.h"
#include "protocol/rpc_messages.h"
#include "transactions/transaction_keys.h"

namespace cn {

namespace {

std::string base58Of(const void* data, size_t size) {
  return common::base58Encode(std::string(static_cast<const char*>(data), size));
}

// The kept outputs: sorted by amount, small ones dropped while the next one
// alone covers the reserve, then the shortest prefix that covers it.
std::vector<TransferRecord> chooseReserveOutputs(std::vector<TransferRecord> outputs, uint64_t reserve) {
  std::sort(outputs.begin(), outputs.end(),
            [](const TransferRecord& a, const TransferRecord& b) { return a.amount < b.amount; });
  size_t first = 0;
  while (outputs.size() - first >= 2 && outputs[first + 1].amount >= reserve) ++first;
  std::vector<TransferRecord> kept;
  uint64_t sum = 0;
  // With amounts 3, 4 and 6 and a reserve of 7, the sum goes 3, 7 and stops, so 3 and 4 are kept.
  // A reserve of 0 keeps nothing.
  for (size_t i = first; i < outputs.size() && sum < reserve; ++i) {
    kept.push_back(outputs[i]);
    sum += outputs[i].amount;
  }
  return kept;
}

}  // namespace

bool makeTransactionProof(const crypto::Hash& transactionHash, const AccountPublicAddress& destination,
                          const crypto::SecretKey& transactionSecretKey, std::string& proof) {
  const crypto::PublicKey& viewKey = destination.m_view_public_key;
  const crypto::PublicKey derivation = crypto::scalar_mult_public_key(viewKey, transactionSecretKey);
  crypto::PublicKey transactionKey;
  if (!crypto::secret_key_to_public_key(transactionSecretKey, transactionKey)) return false;
  crypto::Signature signature;
  // An exception from signing becomes the same false as a bad key, so the caller has one failure
  // to handle. The proof is assigned only after this point.
  try {
    crypto::generate_transaction_proof(transactionHash, transactionKey, viewKey, derivation, transactionSecretKey,
                                       signature);
  } catch (const std::runtime_error&) {
    return false;
  }
  proof = "ProofV1" + base58Of(derivation.data, sizeof(derivation.data)) + base58Of(&signature, sizeof(signature));
  return true;
}

std::string makeReserveProof(const AccountKeys& keys, std::vector<TransferRecord> outputs, uint64_t reserve,
                             const std::string& message) {
  const std::vector<TransferRecord> kept = chooseReserveOutputs(std::move(outputs), reserve);

  // The order of the parts is part of the format: message, spend key, view key, then the key
  // images in the order of the kept outputs. A checker has to rebuild the same bytes to get the
  // same hash, so all images are needed before the first signature.
  std::string signedData = message;
  signedData.append(reinterpret_cast<const char*>(keys.m_account_address.m_spend_public_key.data), 32);
  signedData.append(reinterpret_cast<const char*>(keys.m_account_address.m_view_public_key.data), 32);
  std::vector<crypto::KeyImage> keyImages;
  for (const TransferRecord& output : kept) {
    KeyPair ephemeral;
    crypto::KeyImage image;
    if (!deriveEphemeralKeysAndKeyImage(keys, output.transactionPublicKey, output.outputInTransaction, ephemeral,
                                        image)) {
      throw std::runtime_error("Failed to generate key image");
    }
    signedData.append(reinterpret_cast<const char*>(image.data), sizeof(image.data));
    keyImages.push_back(image);
  }
  const crypto::Hash prefixHash = crypto::fast_hash(signedData.data(), signedData.size());

  ReserveProof proof;
  for (size_t i = 0; i < kept.size(); ++i) {
    const TransferRecord& output = kept[i];
    ReserveProofEntry entry;
    entry.txid = output.transactionHash;
    entry.index_in_tx = output.outputInTransaction;
    entry.key_image = keyImages[i];
    entry.shared_secret = crypto::scalar_mult_public_key(output.transactionPublicKey, keys.m_view_secret_key);
    crypto::KeyDerivation derivation;
    if (!crypto::generate_key_derivation(entry.shared_secret, keys.m_view_secret_key, derivation)) {
      throw std::runtime_error("Failed to generate key derivation");
    }
    // The same proof as for a transaction, with the roles exchanged: here the secret is the view
    // key, and it is shown that the shared secret is that key times the output's transaction
    // public key.
    crypto::generate_transaction_proof(prefixHash, keys.m_account_address.m_view_public_key,
                                       output.transactionPublicKey, entry.shared_secret, keys.m_view_secret_key,
                                       entry.shared_secret_sig);
    // Derived a second time because the first loop kept only the image; the ring signature needs
    // the one-time secret key as well.
    KeyPair ephemeral;
    crypto::KeyImage image;
    if (!deriveEphemeralKeysAndKeyImage(keys, output.transactionPublicKey, output.outputInTransaction, ephemeral,
                                        image)) {
      throw std::runtime_error("Failed to generate key image");
    }
    // Stops before signing when the output does not belong to this account, since the derived key
    // would then differ from the one in the chain.
    if (!(ephemeral.publicKey == output.outputKey)) {
      throw std::runtime_error("Derived public key doesn't agree with the stored one");
    }
    // A ring of one, so the real member is at position 0: the signature ties the key image openly
    // to this output.
    const crypto::PublicKey* ring[] = {&ephemeral.publicKey};
    crypto::generate_ring_signature(prefixHash, entry.key_image, ring, 1, ephemeral.secretKey, 0, &entry.key_image_sig);
    proof.proofs.push_back(entry);
  }
  // The view key alone could make the shared secrets; this signature shows that the spend key is
  // held too.
  crypto::generate_signature(prefixHash, keys.m_account_address.m_spend_public_key, keys.m_spend_secret_key,
                             proof.signature);

  const BinaryArray binary = toBinaryArray(proof);
  return RESERVE_PROOF_HEADER + common::base58Encode(common::toHex(binary.data(), binary.size()));
}

}  // namespace cn
