// A block consumer: what the blockchain synchroniser feeds with new blocks,
// memory-pool changes, chain detaches and the wallet's own unconfirmed
// transactions, and the events it reports about what it did.
//
// The synchroniser calls a consumer only from its own worker thread, and
// adds or removes consumers only while it is stopped; events reach the
// consumer's observers on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "crypto/types.h"
#include "transactions/i_transaction.h"
#include "transfers/i_observable.h"
#include "transfers/synchronization_records.h"

namespace cn {

class IBlockchainConsumer;
class ITransfersContainer;

class IBlockchainConsumerObserver {
 public:
  virtual void blocksAdded(IBlockchainConsumer* /*consumer*/, const std::vector<crypto::Hash>& /*blockHashes*/) {}
  virtual void blockchainDetached(IBlockchainConsumer* /*consumer*/, uint32_t /*height*/) {}
  virtual void beforeTransactionDeleted(IBlockchainConsumer* /*consumer*/, const crypto::Hash& /*transactionHash*/) {}
  virtual void afterTransactionDeleted(IBlockchainConsumer* /*consumer*/, const crypto::Hash& /*transactionHash*/) {}
  virtual void transactionUpdated(IBlockchainConsumer* /*consumer*/, const crypto::Hash& /*transactionHash*/,
                                  const std::vector<ITransfersContainer*>& /*containers*/) {}

 protected:
  ~IBlockchainConsumerObserver() = default;
};

class IBlockchainConsumer : public IObservable<IBlockchainConsumerObserver> {
 public:
  virtual ~IBlockchainConsumer() = default;

  virtual SynchronizationStart getSyncStart() = 0;
  virtual const std::unordered_set<crypto::Hash>& getKnownPoolTxIds() const = 0;
  // Forgets every block from height on.
  virtual void detachFromHeight(uint32_t height) = 0;
  // count blocks from startHeight on; false when the consumer could not take
  // them (it has then kept nothing of them).
  virtual bool processNewBlocks(const SyncBlock* blocks, uint32_t startHeight, uint32_t count) = 0;
  virtual std::error_code processPoolUpdate(const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
                                            const std::vector<crypto::Hash>& deletedTransactions) = 0;
  virtual std::error_code addUnconfirmedTransaction(const ITransactionReader& transaction) = 0;
  virtual void removeUnconfirmedTransaction(const crypto::Hash& transactionHash) = 0;
};

// A consumer whose block batch can be cut short, so that stopping the
// synchroniser does not wait for a long scan (or a daemon that hangs). While
// interrupted, processNewBlocks ends its scan early, keeps nothing of the
// batch and returns false. The synchroniser raises the flag when it stops
// and lowers it when it starts; any thread may call it.
class IInterruptibleConsumer {
 public:
  virtual void setInterrupted(bool interrupted) = 0;

 protected:
  ~IInterruptibleConsumer() = default;
};

}  // namespace cn
