// The factories of the wallet's transaction objects; each hands its caller
// the only owning pointer.
#pragma once

#include <memory>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "transactions/i_transaction.h"

namespace cn {

// A new, empty transaction (version 1) with a random transaction key pair.
std::unique_ptr<ITransaction> createTransaction();

// Read-only views of a transaction as the daemon sends it: a prefix with its
// transaction hash (trusted as given), or a whole transaction, hashed here
// signatures included. Either keeps the prefix only.
std::unique_ptr<ITransactionReader> createTransactionPrefix(const TransactionPrefix& prefix,
                                                            const crypto::Hash& transactionHash);
std::unique_ptr<ITransactionReader> createTransactionPrefixFromTransaction(const Transaction& transaction);

}  // namespace cn
