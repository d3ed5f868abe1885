// Hashes the proof of work of a batch of blocks on several threads, ahead of
// the blocks' intake in order. The workers take the blocks in order, so the
// first hashes are ready first; the dispatcher's fiber waits for each in
// turn and runs other fibers meanwhile. A worker reaches the dispatcher only
// through remoteSpawn. Destroying the batch stops the workers (between two
// hashes) and waits for them. The blocks must outlive the batch.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "crypto/hash.h"
#include "currency/core_types.h"
#include "platform/dispatcher.h"

namespace cn {

class ProofOfWorkBatch {
 public:
  // threads 0: one per hardware thread but one.
  ProofOfWorkBatch(platform_system::Dispatcher& dispatcher, std::vector<const Block*> blocks, size_t threads = 0);
  ProofOfWorkBatch(const ProofOfWorkBatch&) = delete;
  ProofOfWorkBatch& operator=(const ProofOfWorkBatch&) = delete;
  ~ProofOfWorkBatch();

  // Suspends the calling fiber until block index is hashed; false when its
  // hash could not be computed (no hashing blob). Interruptible.
  bool wait(size_t index, crypto::Hash& proofOfWork);

 private:
  struct State;

  std::shared_ptr<State> m_state;
  std::vector<std::thread> m_workers;
};

}  // namespace cn
