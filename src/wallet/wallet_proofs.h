// The two proofs a wallet hands to somebody else, who checks them against
// the chain through the daemon: that a transaction paid an address (made
// from the transaction's secret key), and that the wallet holds at least an
// amount in unspent outputs, bound to a message. Both are pure functions of
// their arguments; the random choices inside the signatures take the random
// generator's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "transactions/account.h"
#include "transfers/i_transfers_container.h"

namespace cn {

// "ProofV1", then base58 of D = r*A (A the address's view key) and of the
// proof signature over the transaction hash. False, proof unchanged, when a
// key is not a valid point or scalar. The transaction itself is not looked
// at: the proof verifies only when r is its key and D pays the address.
bool makeTransactionProof(const crypto::Hash& transactionHash, const AccountPublicAddress& destination,
                          const crypto::SecretKey& transactionSecretKey, std::string& proof);

// "ReserveProofV1", then base58 of the hexadecimal text of the binary proof,
// over the fewest of the given key outputs (smallest first, after dropping
// small ones a bigger one makes unnecessary) that add up to the reserve.
// Throws std::runtime_error when a key image or derivation cannot be made or
// an output's key is not the account's.
std::string makeReserveProof(const AccountKeys& keys, std::vector<TransferRecord> outputs, uint64_t reserve,
                             const std::string& message);

}  // namespace cn
