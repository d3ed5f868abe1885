// The reader operations that a whole transaction and a bare prefix answer
// alike, from the prefix and the fields parsed from its extra. Private to
// this library: TransactionImpl and TransactionPrefixImpl derive from it.
#pragma once

#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"
#include "transactions/extra_field_list.h"
#include "transactions/i_transaction.h"
#include "transactions/transaction_utils.h"

namespace cn {

// A subclass supplies prefix() and extraFields(), and the operations here read through them on
// each call, so nothing is cached and the answers follow the subclass's current data. The two must
// be kept in step: the public key and nonce come from the parsed fields, getExtra from the raw
// bytes.
template <typename Interface>
class TransactionReaderBase : public Interface {
 public:
  crypto::Hash getPrefixHash() const override { return getTransactionPrefixHash(prefix()); }

  crypto::Hash getInputsHash() const override {
    BinaryArray blob;
    // Hashes the serialized input list alone, so outputs, unlock time and extra do not affect it;
    // a failed serialization gives the zero hash.
    return toBinaryArray(prefix().vin, blob) ? getBlobHash(blob) : crypto::Hash{};
  }

  crypto::PublicKey getTransactionPublicKey() const override {
    TransactionExtraPublicKey key;
    // A missing field gives the zero key, not an error.
    return extraFields().get(key) ? key.publicKey : crypto::PublicKey{};
  }

  uint64_t getUnlockTime() const override { return prefix().unlock_time; }

  bool getPaymentId(crypto::Hash& paymentId) const override {
    BinaryArray nonce;
    // Fails at the first step when extra has no nonce, and at the second when no payment id can be
    // taken from it.
    return this->getExtraNonce(nonce) && paymentIdFromNonce(nonce, paymentId);
  }

  bool getExtraNonce(BinaryArray& nonce) const override {
    TransactionExtraNonce field;
    // nonce is written only once the field is found.
    if (!extraFields().get(field)) return false;
    nonce = field.nonce;
    return true;
  }

  BinaryArray getExtra() const override { return prefix().extra; }

  size_t getInputCount() const override { return prefix().vin.size(); }
  uint64_t getInputTotalAmount() const override {
    uint64_t total = 0;
    for (const TransactionInput& input : prefix().vin) total += inputAmount(input);
    return total;
  }
  InputType getInputType(size_t index) const override { return inputTypeOf(checkedInput(prefix(), index)); }
  void getMultisignatureInput(size_t index, MultisignatureInput& input) const override {
    // checkedInput has already compared the type, so std::get cannot throw here; a wrong index or
    // type throws before input is written.
    input = std::get<MultisignatureInput>(checkedInput(prefix(), index, InputType::Multisignature));
  }
  void getKeyInput(size_t index, KeyInput& input) const override {
    input = std::get<KeyInput>(checkedInput(prefix(), index, InputType::Key));
  }
  std::vector<TransactionInput> getInputs() const override { return prefix().vin; }

  size_t getOutputCount() const override { return prefix().vout.size(); }
  uint64_t getOutputTotalAmount() const override {
    uint64_t total = 0;
    for (const TransactionOutput& output : prefix().vout) total += output.amount;
    return total;
  }
  OutputType getOutputType(size_t index) const override { return outputTypeOf(checkedOutput(prefix(), index).target); }
  void getMultisignatureOutput(size_t index, MultisignatureOutput& output, uint64_t& amount) const override {
    // Index and type are checked before either result is written; output and amount are then taken
    // from the same entry.
    const TransactionOutput& found = checkedOutput(prefix(), index, OutputType::Multisignature);
    output = std::get<MultisignatureOutput>(found.target);
    amount = found.amount;
  }
  void getKeyOutput(size_t index, KeyOutput& output, uint64_t& amount) const override {
    const TransactionOutput& found = checkedOutput(prefix(), index, OutputType::Key);
    output = std::get<KeyOutput>(found.target);
    amount = found.amount;
  }
  size_t getRequiredSignaturesCount(size_t inputIndex) const override {
    return requiredSignatureCount(checkedInput(prefix(), inputIndex));
  }

  bool findOutputsToAccount(const AccountPublicAddress& address, const crypto::SecretKey& viewSecretKey,
                            std::vector<uint32_t>& outputIndexes, uint64_t& amount) const override {
    // The cn:: qualifier is needed: the member of the same name hides the free function inside
    // this class.
    return cn::findOutputsToAccount(prefix(), address, viewSecretKey, outputIndexes, amount);
  }

  bool validateInputs() const override {
    const TransactionPrefix& p = prefix();
    // The checks run left to right and stop at the first failure, so the type check comes before
    // those that look at amounts and key images.
    return hasOnlySupportedInputTypes(p) && inputAmountsDoNotOverflow(p) && checkKeyImagesUnique(p) &&
           hasUniqueMultisignatureInputs(p);
  }
  bool validateOutputs() const override {
    return cn::validateOutputs(prefix()) && outputAmountsDoNotOverflow(prefix());
  }

  TransactionPrefix getTransactionPrefix() const override { return prefix(); }

 protected:
  // Both hooks return references, so a subclass must return something it keeps, not a temporary.
  virtual const TransactionPrefix& prefix() const = 0;
  virtual const ExtraFieldList& extraFields() const = 0;
};

}  // namespace cn
