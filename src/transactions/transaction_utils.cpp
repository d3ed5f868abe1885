/*
 * Looks up inputs and outputs of a prefix by index, classifies them by the alternative their
 * variant holds, and scans the outputs for those that pay an account. The typed lookups build on
 * the plain ones, so a bad index is reported before a wrong type. The scan makes one key
 * derivation for the transaction, then derives the account's expected key per output index and
 * compares it with the keys found there.
 */
#include "transactions/transaction_utils.h"

#include <stdexcept>

#include "crypto/crypto.h"
#include "currency/transaction_extra.h"

namespace cn {

// The reference points into prefix.vin, so it is valid only while the prefix lives and that vector
// is not changed. An empty list refuses index 0 too.
const TransactionInput& checkedInput(const TransactionPrefix& prefix, size_t index) {
  if (index >= prefix.vin.size()) throw std::runtime_error("Transaction input index out of range");
  return prefix.vin[index];
}

const TransactionInput& checkedInput(const TransactionPrefix& prefix, size_t index, InputType wanted) {
  const TransactionInput& input = checkedInput(prefix, index);
  if (inputTypeOf(input) != wanted) throw std::runtime_error("Unexpected transaction input type");
  return input;
}

const TransactionOutput& checkedOutput(const TransactionPrefix& prefix, size_t index) {
  if (index >= prefix.vout.size()) throw std::runtime_error("Transaction output index out of range");
  return prefix.vout[index];
}

const TransactionOutput& checkedOutput(const TransactionPrefix& prefix, size_t index, OutputType wanted) {
  const TransactionOutput& output = checkedOutput(prefix, index);
  if (outputTypeOf(output.target) != wanted) throw std::runtime_error("Unexpected transaction output target type");
  return output;
}

InputType inputTypeOf(const TransactionInput& input) {
  if (std::holds_alternative<KeyInput>(input)) return InputType::Key;
  if (std::holds_alternative<MultisignatureInput>(input)) return InputType::Multisignature;
  if (std::holds_alternative<BaseInput>(input)) return InputType::Coinbase;
  return InputType::Invalid;
}

OutputType outputTypeOf(const TransactionOutputTarget& target) {
  if (std::holds_alternative<KeyOutput>(target)) return OutputType::Key;
  if (std::holds_alternative<MultisignatureOutput>(target)) return OutputType::Multisignature;
  return OutputType::Invalid;
}

uint64_t inputAmount(const TransactionInput& input) {
  if (const auto* key = std::get_if<KeyInput>(&input)) return key->amount;
  if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) return multisignature->amount;
  return 0;
}

size_t requiredSignatureCount(const TransactionInput& input) {
  // One signature per ring member: a key input with three key_offsets needs 3.
  if (const auto* key = std::get_if<KeyInput>(&input)) return key->key_offsets.size();
  if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) return multisignature->signatures;
  return 0;
}

bool isOutputToAccount(const crypto::PublicKey& spendPublicKey, const crypto::PublicKey& outputKey,
                       const crypto::KeyDerivation& derivation, size_t keyIndex) {
  crypto::PublicKey derived;
  // derived is compared only after a successful derivation, since a failed one need not have
  // filled it.
  return crypto::derive_public_key(derivation, keyIndex, spendPublicKey, derived) && derived == outputKey;
}

bool findOutputsToAccount(const TransactionPrefix& prefix, const AccountPublicAddress& address,
                          const crypto::SecretKey& viewSecretKey, std::vector<uint32_t>& outputIndexes,
                          uint64_t& amount) {
  // Set before the early return, so a failed derivation reports 0 instead of the caller's old
  // value.
  amount = 0;
  const crypto::PublicKey transactionKey = findExtraPublicKey(prefix.extra);
  crypto::KeyDerivation derivation;
  if (!crypto::generate_key_derivation(transactionKey, viewSecretKey, derivation)) return true;

  // Every sender here derives an output's key with the output's own index,
  // and the spending side derives its secret with it, so key outputs are
  // tested with that index too (a counter of the keys before them would
  // differ after a multisignature output with several keys).
  uint32_t outputIndex = 0;
  // Example: with key outputs of 5 and 7 at indexes 0 and 2 and a two-key multisignature output at
  // 1, where the account matches both key outputs and one multisignature key, outputIndexes gains
  // 0, 1, 2 and amount becomes 12.
  for (const TransactionOutput& output : prefix.vout) {
    if (const auto* key = std::get_if<KeyOutput>(&output.target)) {
      if (isOutputToAccount(address.m_spend_public_key, key->key, derivation, outputIndex)) {
        outputIndexes.push_back(outputIndex);
        amount += output.amount;
      }
    } else if (const auto* multisignature = std::get_if<MultisignatureOutput>(&output.target)) {
      crypto::PublicKey expected;
      if (crypto::derive_public_key(derivation, outputIndex, address.m_spend_public_key, expected)) {
        for (const crypto::PublicKey& multisignatureKey : multisignature->keys) {
          // A match adds an index but no amount, and the loop goes on, so a key listed twice gives
          // the index twice.
          if (multisignatureKey == expected) outputIndexes.push_back(outputIndex);
        }
      }
    }
    ++outputIndex;
  }
  return true;
}

}  // namespace cn
