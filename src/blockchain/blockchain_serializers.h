// The two cache files of the chain. "blockscache.dat" holds the derived
// state (block ids, transaction map, spent key images, output lists, deposit
// index); "blockchainindices.dat" the explorer indexes. Each names the tail
// block it was written for and is trusted only for that tail, at its exact
// version, when read whole; otherwise the caller rebuilds from the blocks.
// Both are written atomically (temporary file, sync, rename).
#pragma once

#include <string>

#include "crypto/types.h"
#include "logging/logger_ref.h"
#include "serialization/i_serializer.h"

namespace common {
class MemoryInputStream;
}

namespace cn {

class Blockchain;

class BlockCacheSerializer {
 public:
  static constexpr uint8_t CURRENT_VERSION = 3;

  BlockCacheSerializer(Blockchain& blockchain, const crypto::Hash& tailId, logging::ILogger& logger);

  void serialize(ISerializer& s);
  // Never throws; loaded() tells whether the chain's members now hold the file.
  void load(const std::string& fileName);
  // False, with the reason (the operating system's for a failed write), when
  // the file could not be written; the previous file is then kept.
  bool save(const std::string& fileName, std::string& reason);
  bool loaded() const { return m_loaded; }

 private:
  void serializeTransactions(ISerializer& s);
  void serializeSpentKeys(ISerializer& s);
  void serializeOutputs(ISerializer& s);
  void serializeMultisignatureOutputs(ISerializer& s);
  // An announced length that the input cannot hold is refused before anything
  // is allocated for it.
  void checkAvailable(uint64_t bytes) const;

  logging::LoggerHandle logger;
  bool m_loaded = false;
  Blockchain& m_blockchain;
  crypto::Hash m_tailId;
  const common::MemoryInputStream* m_input = nullptr;
};

class BlockchainIndicesSerializer {
 public:
  static constexpr uint8_t CURRENT_VERSION = 1;

  BlockchainIndicesSerializer(Blockchain& blockchain, const crypto::Hash& tailId, logging::ILogger& logger);

  void serialize(ISerializer& s);
  bool load(const std::string& fileName);
  // As BlockCacheSerializer::save.
  bool save(const std::string& fileName, std::string& reason);
  bool loaded() const { return m_loaded; }

 private:
  logging::LoggerHandle logger;
  bool m_loaded = false;
  Blockchain& m_blockchain;
  crypto::Hash m_tailId;
};

}  // namespace cn
