// Safe access to a transaction's inputs and outputs, their kinds, and the
// search for the outputs that pay an account. Free functions over a prefix
// (a whole transaction serves too) that touch only their arguments, so any
// thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "transactions/i_transaction.h"

namespace cn {

// Throw std::runtime_error: "Transaction input index out of range", then, for
// the typed form, "Unexpected transaction input type".
const TransactionInput& checkedInput(const TransactionPrefix& prefix, size_t index);
const TransactionInput& checkedInput(const TransactionPrefix& prefix, size_t index, InputType wanted);
// "Transaction output index out of range", "Unexpected transaction output
// target type".
const TransactionOutput& checkedOutput(const TransactionPrefix& prefix, size_t index);
const TransactionOutput& checkedOutput(const TransactionPrefix& prefix, size_t index, OutputType wanted);

InputType inputTypeOf(const TransactionInput& input);
OutputType outputTypeOf(const TransactionOutputTarget& target);
// 0 for a coinbase input.
uint64_t inputAmount(const TransactionInput& input);
// The ring size of a key input, "signatures" of a multisignature input, 0 for
// a coinbase input.
size_t requiredSignatureCount(const TransactionInput& input);

// derive_public_key(derivation, keyIndex, spendPublicKey) == outputKey; a
// failed derivation is no match.
bool isOutputToAccount(const crypto::PublicKey& spendPublicKey, const crypto::PublicKey& outputKey,
                       const crypto::KeyDerivation& derivation, size_t keyIndex);

// Appends (never clears) the index of every output that pays the address
// (once per matching key of a multisignature output) and sets amount to the
// sum of the matching key outputs. Every key is tested with its output's
// index. A transaction without a usable public key pays nobody. Always true.
bool findOutputsToAccount(const TransactionPrefix& prefix, const AccountPublicAddress& address,
                          const crypto::SecretKey& viewSecretKey, std::vector<uint32_t>& outputIndexes,
                          uint64_t& amount);

}  // namespace cn
