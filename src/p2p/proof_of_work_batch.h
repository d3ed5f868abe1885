// Hashes the proof of work of a batch of blocks ahead of the blocks' intake
// in order, on the process's hashing threads (one per hardware thread but
// one). Batches are hashed in the order they were made and the blocks of a
// batch in order, so the first hashes are ready first and a second batch
// starts as soon as the first runs out of work, with no more threads. The
// dispatcher's fiber waits for each hash in turn and runs other fibers
// meanwhile; a worker reaches the dispatcher only through remoteSpawn.
// Destroying a batch stops its hashing (between two hashes) and waits until
// no worker reads its blocks, which must outlive it.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_map>
#include <vector>

#include "crypto/hash.h"
#include "currency/core_types.h"
#include "platform/dispatcher.h"

namespace cn {

class ProofOfWorkBatch {
 public:
  // The hashing threads' record of a batch.
  struct State;

  ProofOfWorkBatch(platform_system::Dispatcher& dispatcher, std::vector<const Block*> blocks);
  ProofOfWorkBatch(const ProofOfWorkBatch&) = delete;
  ProofOfWorkBatch& operator=(const ProofOfWorkBatch&) = delete;
  ~ProofOfWorkBatch();

  // Suspends the calling fiber until block index is hashed; false when its
  // hash could not be computed (no hashing blob). Interruptible.
  bool wait(size_t index, crypto::Hash& proofOfWork);

 private:
  std::shared_ptr<State> m_state;
};

// Blocks of a peer's batch being hashed before the batch is handled, found
// by block id.
struct PrehashedBlocks {
  PrehashedBlocks(platform_system::Dispatcher& dispatcher, std::vector<Block>&& batch);

  // The hash of the block with the id, waiting for it; false when the block
  // is not in the batch or has no hash.
  bool find(const crypto::Hash& id, crypto::Hash& proofOfWork);

  std::vector<Block> blocks;
  std::unordered_map<crypto::Hash, size_t> positions;
  ProofOfWorkBatch hashes;
};

}  // namespace cn
