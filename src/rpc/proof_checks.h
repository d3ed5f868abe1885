// Checks of the proofs a wallet makes: that the sender of a transaction knows
// the secret that made its outputs pay an address (transaction proof), and
// that an address owns a set of chain outputs (reserve proof). The texts and
// keys come from outside: every malformed part is a result, never an
// exception or a read past the data. Pure functions, safe on any thread;
// the caller looks up the transactions and the spent key images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "protocol/rpc_messages.h"

namespace cn {

enum class ProofTextError { none, header, decoding, hex, binary };

// "ProofV1", Base58 of D = r·A (44 characters), Base58 of the signature (88
// characters); what follows is ignored. header or decoding on failure.
ProofTextError parseTransactionProof(const std::string& text, crypto::PublicKey& derivationPoint,
                                     crypto::Signature& signature);

// The key outputs of the transaction that D makes pay the address, with
// their sum; every output counts in the numbering. False when no derivation
// can be made from D.
bool findReceivedOutputs(const TransactionPrefix& transaction, const crypto::PublicKey& derivationPoint,
                         const AccountPublicAddress& address, std::vector<TransactionOutput>& outputs,
                         uint64_t& amount);

// "ReserveProofV1", then Base58 of the hex text of the binary proof: header,
// decoding (Base58), hex or binary on failure.
ProofTextError parseReserveProof(const std::string& text, ReserveProof& proof);

// What every signature of a reserve proof signs: the message, the address's
// spend and view keys, and each entry's key image in order.
crypto::Hash reserveProofMessageHash(const std::string& message, const AccountPublicAddress& address,
                                     const ReserveProof& proof);

enum class ReserveEntryOutcome {
  owned,             // the output pays the address; its amount counts
  notOwned,          // the signatures hold but the output pays someone else
  badSignature,      // the proof does not hold
  indexOutOfBounds,  // no output at that index
  derivationFailed,
};

// One entry against the transaction that holds its output. Throws
// std::bad_variant_access when the indexed output is not a key output.
ReserveEntryOutcome checkReserveEntry(const ReserveProofEntry& entry, const Transaction& transaction,
                                      const crypto::Hash& messageHash, const AccountPublicAddress& address,
                                      uint64_t& amount);

}  // namespace cn
