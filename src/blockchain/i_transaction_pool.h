// What the chain needs of the transaction pool: its lock, and moving a
// block's transactions out of the pool and back. The pool implements it; the
// chain holds a reference from construction. Whoever needs both the pool's
// lock and the chain's takes the pool's first. The pool's operations lock the
// pool's recursive mutex again, so they may run with lock() held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"

namespace cn {

// What the pool's admission of one transaction reports.
struct TxVerificationResult {
  bool shouldRelay = false;
  bool verificationFailed = false;
  bool verificationImpossible = false;
  bool addedToPool = false;
  // With verificationFailed: refused for this node's own view (a conflict
  // with its pool, an input its chain does not know or has spent, a time to
  // live its clock has passed), which an honest sender can meet. Such a
  // transaction is not relayed; its sender is not to blame.
  bool senderBlameless = false;
};

class ITransactionPool {
 public:
  virtual ~ITransactionPool() = default;

  virtual void lock() = 0;
  virtual void unlock() = 0;

  // Moves the transaction out of the pool with everything recorded for it;
  // false, nothing changed, when the id is not in the pool.
  virtual bool takeTransaction(const crypto::Hash& id, Transaction& transaction, size_t& blobSize,
                               uint64_t& fee) = 0;
  // The chain calls it only with keptByBlock true, to give back transactions
  // of a block it did not keep or removed; height values deposit inputs.
  // False means the pool refused it.
  virtual bool addTransaction(const Transaction& transaction, TxVerificationResult& result, bool keptByBlock,
                              uint32_t height) = 0;
  // Copies of the pool's transactions of the ids, in id order; the other ids
  // go to missed. Changes nothing.
  virtual void findTransactions(const std::vector<crypto::Hash>& ids, std::vector<Transaction>& transactions,
                                std::vector<crypto::Hash>& missed) = 0;
};

// Told after a block joined the main chain or the chain switched branch,
// outside the chain's and the pool's locks; it may call back into the chain.
class IBlockchainStorageObserver {
 public:
  virtual ~IBlockchainStorageObserver() = default;
  virtual void blockchainUpdated() = 0;
};

}  // namespace cn
