/*
 * Decodes the two proof texts and tests what they claim against transactions the caller has
 * fetched. For a transaction proof, parseTransactionProof yields a point that findReceivedOutputs
 * uses to derive the output keys again; the signature is only decoded here, and testing it is left
 * to the caller. For a reserve proof, parseReserveProof comes first, reserveProofMessageHash then
 * hashes the whole proof, and checkReserveEntry needs that hash with each entry. Nothing is kept
 * between calls but two constant text lengths.
 */
#include "rpc/proof_checks.h"

#include <cstring>

#include "common/base58.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "currency/transaction_extra.h"

namespace cn {
namespace {

// Has to stay an array: parseTransactionProof takes sizeof less the closing null, 7, as the count
// of characters to skip.
const char kTransactionProofHeader[] = "ProofV1";

// The search may match at position 0 alone, so a long text is not scanned for a later match.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Up to count characters from position; none past the end.
std::string part(const std::string& text, size_t position, size_t count) {
  // substr throws when the position is past the end, so a cut-off text gives an empty piece
  // instead. With 20 characters, position 7 and count 44 give the last 13.
  return position < text.size() ? text.substr(position, count) : std::string();
}

// T has to be a plain byte structure, since the decoded bytes are copied over it. The size test
// comes before the copy: 31 bytes for a 32-byte key are refused, and value keeps what it had.
template <typename T>
bool decodeExactly(const std::string& text, T& value) {
  std::string bytes;
  if (!common::base58Decode(text, bytes) || bytes.size() != sizeof(value)) return false;
  std::memcpy(&value, bytes.data(), sizeof(value));
  return true;
}

// D = r·A times 8, as the output keys were derived.
bool derivationOf(const crypto::PublicKey& point, crypto::KeyDerivation& derivation) {
  // The derivation multiplies secret by point by 8. With the scalar 1, stored low byte first, only
  // the factor 8 is added to a point that already holds the secret.
  crypto::SecretKey one{};
  one.data[0] = 1;
  return crypto::generate_key_derivation(point, one, derivation);
}

// l·I is the identity: an image with a small-order part would let a spent
// output pass as unspent under a second image.
bool inPrimeOrderSubgroup(const crypto::KeyImage& image) {
  // The identity point is encoded as a 1 followed by zero bytes, so comparing encodings is enough.
  crypto::PublicKey identity{};
  identity.data[0] = 1;
  return crypto::scalar_mult_public_key(image, crypto::GROUP_ORDER) == identity;
}

}  // namespace

// Cuts the text at fixed offsets: the header takes 0 to 6, the point 7 to 50 and the signature 51
// to 138. When only the signature fails to decode, derivationPoint has already been written.
ProofTextError parseTransactionProof(const std::string& text, crypto::PublicKey& derivationPoint,
                                     crypto::Signature& signature) {
  // Base58 lengths of a point (44) and of a signature (88).
  static const size_t pointLength = common::base58EncodedLength(sizeof(crypto::PublicKey));
  static const size_t signatureLength = common::base58EncodedLength(sizeof(crypto::Signature));
  if (!startsWith(text, kTransactionProofHeader)) return ProofTextError::header;
  size_t position = sizeof(kTransactionProofHeader) - 1;
  if (!decodeExactly(part(text, position, pointLength), derivationPoint)) return ProofTextError::decoding;
  position += pointLength;
  if (!decodeExactly(part(text, position, signatureLength), signature)) return ProofTextError::decoding;
  return ProofTextError::none;
}

bool findReceivedOutputs(const TransactionPrefix& transaction, const crypto::PublicKey& derivationPoint,
                         const AccountPublicAddress& address, std::vector<TransactionOutput>& outputs,
                         uint64_t& amount) {
  crypto::KeyDerivation derivation;
  if (!derivationOf(derivationPoint, derivation)) return false;
  // The sum starts afresh but outputs is appended to, so the caller passes an empty vector.
  // Neither is touched when the derivation fails.
  amount = 0;
  for (size_t index = 0; index < transaction.vout.size(); ++index) {
    const TransactionOutput& output = transaction.vout[index];
    const auto* key = std::get_if<KeyOutput>(&output.target);
    // Skipped outputs still use up an index: in key, other, key the last one is derived with 2.
    if (key == nullptr) continue;
    crypto::PublicKey expected;
    if (crypto::derive_public_key(derivation, index, address.m_spend_public_key, expected) && expected == key->key) {
      amount += output.amount;
      outputs.push_back(output);
    }
  }
  return true;
}

ProofTextError parseReserveProof(const std::string& text, ReserveProof& proof) {
  if (!startsWith(text, RESERVE_PROOF_HEADER)) return ProofTextError::header;
  std::string hexText;
  // A text that is only the header passes an empty string on to the decoder; substr accepts a
  // position equal to the length.
  if (!common::base58Decode(text.substr(sizeof(RESERVE_PROOF_HEADER) - 1), hexText)) return ProofTextError::decoding;
  std::vector<uint8_t> bytes;
  if (!common::tryFromHex(hexText, bytes)) return ProofTextError::hex;
  if (!reserveProofFromBinary(common::bytesToString(bytes), proof)) return ProofTextError::binary;
  return ProofTextError::none;
}

crypto::Hash reserveProofMessageHash(const std::string& message, const AccountPublicAddress& address,
                                     const ReserveProof& proof) {
  std::string buffer = message;
  buffer.append(reinterpret_cast<const char*>(address.m_spend_public_key.data), sizeof(crypto::PublicKey));
  buffer.append(reinterpret_cast<const char*>(address.m_view_public_key.data), sizeof(crypto::PublicKey));
  // Every signature covers all the key images, so adding, dropping or reordering an entry changes
  // the hash and breaks the signatures of the others too.
  for (const ReserveProofEntry& entry : proof.proofs) {
    buffer.append(reinterpret_cast<const char*>(entry.key_image.data), sizeof(crypto::KeyImage));
  }
  return crypto::fast_hash(buffer.data(), buffer.size());
}

// The amount is written only for the outcome owned; on the others the caller's value stays as it
// was.
ReserveEntryOutcome checkReserveEntry(const ReserveProofEntry& entry, const Transaction& transaction,
                                      const crypto::Hash& messageHash, const AccountPublicAddress& address,
                                      uint64_t& amount) {
  if (entry.index_in_tx >= transaction.vout.size()) return ReserveEntryOutcome::indexOutOfBounds;
  const TransactionOutput& output = transaction.vout[entry.index_in_tx];
  const crypto::PublicKey& outputKey = std::get<KeyOutput>(output.target).key;
  crypto::PublicKey transactionKey = findExtraPublicKey(transaction.extra);

  // The shared secret is a·R, proven with the view key in the place of the
  // transaction key and R in the place of the recipient's.
  if (!crypto::verify_transaction_proof(messageHash, address.m_view_public_key, transactionKey, entry.shared_secret,
                                        entry.shared_secret_sig)) {
    return ReserveEntryOutcome::badSignature;
  }
  // A ring of one names the output key itself, so the signature ties the key image to this very
  // output.
  const crypto::PublicKey* ring[] = {&outputKey};
  if (!inPrimeOrderSubgroup(entry.key_image) ||
      !crypto::verify_ring_signature(messageHash, entry.key_image, ring, 1, &entry.key_image_sig)) {
    return ReserveEntryOutcome::badSignature;
  }

  crypto::KeyDerivation derivation;
  // The shared secret is used only once its proof has held; ownership is then tested as in
  // findReceivedOutputs.
  if (!derivationOf(entry.shared_secret, derivation)) return ReserveEntryOutcome::derivationFailed;
  crypto::PublicKey expected;
  if (!crypto::derive_public_key(derivation, entry.index_in_tx, address.m_spend_public_key, expected) ||
      expected != outputKey) {
    return ReserveEntryOutcome::notOwned;
  }
  amount = output.amount;
  return ReserveEntryOutcome::owned;
}

}  // namespace cn
