// The daemon's checks of the two proofs, composed as its proof methods
// compose them, over transactions the test supplies instead of a chain.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "currency/core_types.h"
#include "currency/transaction_extra.h"
#include "rpc/proof_checks.h"

namespace wallet_test {

// Checks a transaction proof or a reserve proof with the functions the daemon uses, and records
// how far the check came. Both checks parse the proof text first and return with decoded false
// when that fails. The transaction check adds up the received amount only after the signature
// holds. The reserve check walks the entries, asks the caller's two functions for transactions and
// spent key images, and verifies the proof's own signature last.
struct TransactionProofCheck {
  bool decoded = false;
  bool valid = false;
  uint64_t received = 0;
};

inline TransactionProofCheck checkTransactionProof(const cn::Transaction& tx, const crypto::Hash& txid,
                                                   const cn::AccountPublicAddress& address, const std::string& proof) {
  TransactionProofCheck check;
  crypto::PublicKey derivationPoint;
  crypto::Signature signature;
  if (cn::parseTransactionProof(proof, derivationPoint, signature) != cn::ProofTextError::none) return check;
  check.decoded = true;
  check.valid = crypto::verify_transaction_proof(txid, cn::findExtraPublicKey(tx.extra), address.m_view_public_key,
                                                 derivationPoint, signature);
  std::vector<cn::TransactionOutput> outputs;
  if (check.valid) cn::findReceivedOutputs(tx, derivationPoint, address, outputs, check.received);
  return check;
}

// total and spent may be non-zero while good is false, since an early return keeps the sums of the
// entries before it.
struct ReserveProofCheck {
  bool decoded = false;
  bool good = false;
  uint64_t total = 0;
  uint64_t spent = 0;
  size_t entries = 0;
};

inline ReserveProofCheck checkReserveProof(
    const cn::AccountPublicAddress& address, const std::string& message, const std::string& text,
    const std::function<std::optional<cn::Transaction>(const crypto::Hash&)>& findTransaction,
    const std::function<bool(const crypto::KeyImage&)>& isSpent) {
  ReserveProofCheck check;
  cn::ReserveProof proof;
  if (cn::parseReserveProof(text, proof) != cn::ProofTextError::none) return check;
  check.decoded = true;
  check.entries = proof.proofs.size();
  // One hash serves every entry and the final signature, which ties them all to the same message
  // and address.
  const crypto::Hash messageHash = cn::reserveProofMessageHash(message, address, proof);
  for (const cn::ReserveProofEntry& entry : proof.proofs) {
    const std::optional<cn::Transaction> tx = findTransaction(entry.txid);
    // An unknown transaction ends the whole check with good still false.
    if (!tx) return check;
    uint64_t amount = 0;
    switch (cn::checkReserveEntry(entry, *tx, messageHash, address, amount)) {
      case cn::ReserveEntryOutcome::owned:
        // spent is a part of total, not taken off it: owned entries of 5 and 7 with the second
        // spent give total 12 and spent 7.
        check.total += amount;
        if (isSpent(entry.key_image)) check.spent += amount;
        break;
      // An entry that is not the address's adds nothing and the loop goes on; the outcomes under
      // default end the check.
      case cn::ReserveEntryOutcome::notOwned: break;
      default: return check;
    }
  }
  // Reached only when no entry ended the check early.
  check.good = crypto::verify_signature(messageHash, address.m_spend_public_key, proof.signature);
  return check;
}

}  // namespace wallet_test
