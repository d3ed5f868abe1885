// What one block consumer already knows of the chain: the id of every block
// it has received, index = height. The blockchain synchroniser derives from
// it the short history it sends the daemon, compares each chain answer with
// it to find new blocks and reorganisations, and extends or cuts it as the
// consumer is fed. Not locked: the synchroniser's worker is its only user
// while it runs.
//
// Stored form: varint count, then that many 32-byte ids from height 0. load
// replaces the list only when the whole stream has been read and holds a
// chain that starts with the genesis block; otherwise it throws and keeps
// the list as it was.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "transfers/i_stream_serializable.h"
#include "transfers/synchronization_records.h"

namespace cn {

class ISerializer;

class SynchronizationState final : public IStreamSerializable {
 public:
  struct IntervalCheck {
    bool detachRequired = false;
    uint32_t detachHeight = 0;
    bool hasNewBlocks = false;
    uint32_t newBlockHeight = 0;
  };

  // The list starts as the genesis block alone.
  explicit SynchronizationState(const crypto::Hash& genesisBlockHash);

  // The first disagreement with the list decides: detach there and take the
  // interval's blocks from there on. An interval that agrees and reaches
  // beyond the list's end brings the blocks past the end. An interval that
  // starts beyond the list's end reports new blocks at the list's end, below
  // its start: the caller must not feed such an answer.
  IntervalCheck checkInterval(const BlockHashInterval& interval) const;

  // Keeps the first height ids.
  void detach(uint32_t height);
  // Appends count ids; the caller passes the list's size as height.
  void addBlocks(const crypto::Hash* blockHashes, uint32_t height, uint32_t count);

  // Newest first: the last eleven known ids before localHeight + 1, then ids
  // at back-offsets growing by powers of two, then the genesis id.
  std::vector<crypto::Hash> getShortHistory(uint32_t localHeight) const;
  // The height the next block would have.
  uint32_t getHeight() const;
  const std::vector<crypto::Hash>& getKnownBlockHashes() const { return m_blockchain; }

  void save(std::ostream& os) override;
  void load(std::istream& in) override;
  void serialize(ISerializer& serializer, const std::string& name);

 private:
  std::vector<crypto::Hash> m_blockchain;
  crypto::Hash m_genesisBlockHash;
};

}  // namespace cn
