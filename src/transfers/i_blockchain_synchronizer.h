// The blockchain synchroniser as its users see it: it keeps block consumers
// in step with the daemon's chain and memory pool on a worker thread of its
// own, and reports progress and the end of each pass to its observers (on
// that thread).
//
// Consumers are added and removed, and their states read, only while the
// synchroniser is stopped; the operations that need that throw
// std::runtime_error otherwise. Its own stored state is the genesis block
// hash (save, load).
#pragma once

#include <cstdint>
#include <future>
#include <system_error>
#include <vector>

#include "crypto/types.h"
#include "transactions/i_transaction.h"
#include "transfers/i_blockchain_consumer.h"
#include "transfers/i_observable.h"
#include "transfers/i_stream_serializable.h"

namespace cn {

class IBlockchainSynchronizerObserver {
 public:
  virtual void syncProgressUpdated(uint32_t /*processedBlockCount*/, uint32_t /*totalBlockCount*/) {}
  // Empty on success; std::errc::interrupted when a stop cut the pass short.
  virtual void syncCompleted(std::error_code /*result*/) {}

 protected:
  ~IBlockchainSynchronizerObserver() = default;
};

class IBlockchainSynchronizer : public IObservable<IBlockchainSynchronizerObserver>, public IStreamSerializable {
 public:
  virtual void addConsumer(IBlockchainConsumer* consumer) = 0;
  virtual bool removeConsumer(IBlockchainConsumer* consumer) = 0;
  // Still owned by the synchroniser; null for a consumer it does not have.
  virtual IStreamSerializable* getConsumerState(IBlockchainConsumer* consumer) = 0;
  // Index = height. Throws std::invalid_argument "Consumer not found".
  virtual std::vector<crypto::Hash> getConsumerKnownBlocks(IBlockchainConsumer& consumer) = 0;

  // From start until stop (else std::runtime_error). The transaction must
  // stay alive until the future is ready; the future is made ready on the
  // worker thread, which must never wait on it, at the latest when it stops.
  virtual std::future<std::error_code> addUnconfirmedTransaction(const ITransactionReader& transaction) = 0;
  virtual std::future<void> removeUnconfirmedTransaction(const crypto::Hash& transactionHash) = 0;

  virtual void start() = 0;
  // Must not be called on the worker thread (from an observer's event).
  virtual void stop() = 0;

 protected:
  ~IBlockchainSynchronizer() = default;
};

}  // namespace cn
