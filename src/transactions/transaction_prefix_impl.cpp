/*
 * Builds a read-only transaction reader from a prefix and a hash, without signatures or a
 * transaction secret key. The inherited reader operations work through prefix() and extraFields(),
 * which return the copies made at construction. Operations that need more than a prefix report
 * false or throw.
 */
#include <stdexcept>
#include <system_error>

#include "transactions/transaction_api.h"
#include "transactions/transaction_reader_base.h"

namespace cn {

namespace {

// Read-only after construction and without a cache, so several threads may
// read one at once.
class TransactionPrefixImpl : public TransactionReaderBase<ITransactionReader> {
 public:
  // The hash comes from the caller because a prefix alone does not determine it.
  TransactionPrefixImpl(const TransactionPrefix& prefix, const crypto::Hash& transactionHash)
      : m_prefix(prefix), m_transactionHash(transactionHash) {
    m_extraFields.parse(m_prefix.extra);
  }

  crypto::Hash getTransactionHash() const override { return m_transactionHash; }
  bool getTransactionSecretKey(crypto::SecretKey&) const override { return false; }

  bool validateSignatures() const override {
    throw std::system_error(std::make_error_code(std::errc::function_not_supported),
                            "Validating signatures is not supported for transaction prefix");
  }

  BinaryArray getTransactionData() const override {
    BinaryArray blob;
    // A prefix that fails to serialize gives an empty array rather than an exception.
    return toBinaryArray(m_prefix, blob) ? blob : BinaryArray();
  }

 protected:
  const TransactionPrefix& prefix() const override { return m_prefix; }
  const ExtraFieldList& extraFields() const override { return m_extraFields; }

 private:
  TransactionPrefix m_prefix;
  ExtraFieldList m_extraFields;
  crypto::Hash m_transactionHash;
};

}  // namespace

std::unique_ptr<ITransactionReader> createTransactionPrefix(const TransactionPrefix& prefix,
                                                            const crypto::Hash& transactionHash) {
  return std::make_unique<TransactionPrefixImpl>(prefix, transactionHash);
}

std::unique_ptr<ITransactionReader> createTransactionPrefixFromTransaction(const Transaction& transaction) {
  // Only the prefix part of the transaction is copied, but the hash is taken over the whole of it.
  return std::make_unique<TransactionPrefixImpl>(transaction, getObjectHash(transaction));
}

}  // namespace cn
