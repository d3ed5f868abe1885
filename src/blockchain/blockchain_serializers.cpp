/*
 * Reads and writes two cache files of chain state. Each class has one serialize() for both
 * directions, and the ISerializer tells which one is running. A file starts with a version byte
 * and the id of the tail block; on reading, a mismatch in either stops before the chain's
 * containers are touched. The sections then follow in a fixed order and fill the Blockchain's
 * members in place, so a read that fails midway leaves them partly replaced. The result of a load
 * is m_loaded, which load() clears after an exception or when bytes are left over.
 */
#include "blockchain/blockchain_serializers.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "blockchain/blockchain.h"
#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "common/string_tools.h"
#include "currency/core_serialization.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace cn {

using logging::BRIGHT_RED;
using logging::DEFAULT;
using logging::ERROR;
using logging::GREEN;
using logging::INFO;
using logging::WARNING;

namespace {

// Bytes per output location: block at 0 (4 bytes), transaction at 4 (2 bytes), output index at 8
// (2 bytes). Bytes 6-7 and 10-11 are padding that the reader ignores.
constexpr uint64_t LOCATION_SIZE = 12;

bool isReadingFrom(const ISerializer& s) {
  return s.direction() == SerializerDirection::Input;
}

// Lowest byte first, whatever the host's byte order: 0x01020304 in 4 bytes becomes 04 03 02 01.
// Bits above the given width are dropped.
void storeLe(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Inverse of storeLe. It starts from the last byte, so the bytes 2C 01 give 0x01, then 0x012C,
// which is 300.
uint64_t loadLe(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// The whole image is built in memory first, so an exception thrown while serializing returns its
// text as the reason before the file has been touched.
template <typename Writer>
bool saveAtomically(const std::string& fileName, Writer&& write, std::string& reason) {
  std::string bytes;
  try {
    common::StringOutputStream stream(bytes);
    BinaryOutputStreamSerializer serializer(stream);
    write(serializer);
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  return common::saveStringToFile(fileName, bytes, false, reason);
}

}  // namespace

BlockCacheSerializer::BlockCacheSerializer(Blockchain& blockchain, const crypto::Hash& tailId,
                                           logging::ILogger& logger)
    : logger(logger, "BlockCacheSerializer"), m_blockchain(blockchain), m_tailId(tailId) {}

// Compares with what is left after the length itself was consumed. It checks nothing while m_input
// is null, which is the case unless load() is running.
void BlockCacheSerializer::checkAvailable(uint64_t bytes) const {
  if (m_input != nullptr && bytes > m_input->remaining()) {
    throw std::runtime_error("Failed to read from IInputStream");
  }
}

void BlockCacheSerializer::serialize(ISerializer& s) {
  const auto start = std::chrono::steady_clock::now();
  const bool reading = isReadingFrom(s);

  uint8_t version = CURRENT_VERSION;
  // When writing, the version equals CURRENT_VERSION and the test below passes. When reading,
  // another version returns early with m_loaded unchanged.
  s(version, "version");
  if (version != CURRENT_VERSION) {
    return;
  }
  const std::string operation = reading ? "loading " : "- saving ";

  // A copy, because reading overwrites it; m_tailId must stay intact for the comparison.
  crypto::Hash tail = m_tailId;
  s(tail, "last_block");
  if (reading && tail != m_tailId) {
    return;
  }

  // From here on the order of the sections is the file format. Moving, adding or dropping one
  // needs a new CURRENT_VERSION, or older files would be misread.
  logger(INFO, GREEN) << operation << "block index";
  s(m_blockchain.m_blockIndex, "block_index");
  logger(INFO, GREEN) << operation << "transaction map";
  serializeTransactions(s);
  logger(INFO, GREEN) << operation << "spent keys";
  serializeSpentKeys(s);
  logger(INFO, GREEN) << operation << "outputs";
  serializeOutputs(s);
  logger(INFO, GREEN) << operation << "multi-signature outputs";
  serializeMultisignatureOutputs(s);
  logger(INFO, GREEN) << operation << "deposit index";
  // Entries held before the load must not mix with those from the file. The serialize helpers
  // empty their own containers in the same way.
  if (reading) {
    m_blockchain.m_depositIndex.clear();
  }
  s(m_blockchain.m_depositIndex, "deposit_index");

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  logger(INFO, GREEN) << "Serialization time: " << elapsed.count() << "ms";
  // Reached only when no section threw. A save sets it too, since both directions run through
  // here.
  m_loaded = true;
}

// Saving walks the map in its own iteration order; a load does not depend on that order, because
// each entry carries its key.
void BlockCacheSerializer::serializeTransactions(ISerializer& s) {
  auto& map = m_blockchain.m_transactionMap;
  uint64_t count = map.size();
  s.enterArray(count, "transactions");
  if (isReadingFrom(s)) {
    map.clear();
    // Tested before reserve(), so the count is weighed against the input first: 3 entries need at
    // least 102 bytes.
    checkAvailable(count * (32 + 2));  // a 32-byte key and two varints at least
    map.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
      crypto::Hash key;
      Blockchain::TransactionIndex value;
      s.enterObject("");
      s(key, "key");
      s(value, "value");
      s.leaveObject();
      map.emplace(key, value);  // a repeated key keeps the first
    }
  } else {
    for (auto& entry : map) {
      crypto::Hash key = entry.first;
      s.enterObject("");
      s(key, "key");
      s(entry.second, "value");
      s.leaveObject();
    }
  }
  s.leaveArray();
}

// Stores bare key images. The container's own key type is unwrapped through value when saving and
// rebuilt by spentKey() when loading.
void BlockCacheSerializer::serializeSpentKeys(ISerializer& s) {
  auto& keys = m_blockchain.m_spentKeys;
  uint64_t count = keys.size();
  s.enterArray(count, "spent_keys");
  if (isReadingFrom(s)) {
    keys.clear();
    checkAvailable(count * 32);
    keys.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      crypto::KeyImage image;
      s(image, "");
      keys.insert(Blockchain::spentKey(image));
    }
  } else {
    for (const auto& key : keys) {
      crypto::KeyImage image = key.value;
      s(image, "");
    }
  }
  s.leaveArray();
}

// Each amount is written with its locations packed into one byte blob, so the inner array length
// counts bytes and not locations: 3 locations are announced as 36.
void BlockCacheSerializer::serializeOutputs(ISerializer& s) {
  auto& outputs = m_blockchain.m_outputs;
  uint64_t count = outputs.size();
  s.enterArray(count, "outputs");
  if (isReadingFrom(s)) {
    outputs.clear();
    // An entry takes at least one byte for the amount and one for the length of its list.
    checkAvailable(count * 2);
    outputs.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t amount = 0;
      uint64_t byteSize = 0;
      s.enterObject("");
      s(amount, "key");
      s.enterArray(byteSize, "value");
      // A length that is no whole number of records is refused, for example 30, which leaves 6
      // bytes over.
      if (byteSize % LOCATION_SIZE != 0) {
        throw std::runtime_error("Invalid vector size");
      }
      checkAvailable(byteSize);
      std::vector<uint8_t> bytes(byteSize);
      if (byteSize != 0) {
        s.blob(bytes.data(), byteSize, "");
      }
      s.leaveArray();
      s.leaveObject();

      std::vector<Blockchain::KeyOutputLocation> locations(byteSize / LOCATION_SIZE);
      for (size_t k = 0; k < locations.size(); ++k) {
        const uint8_t* record = &bytes[k * LOCATION_SIZE];
        locations[k].transactionIndex.block = static_cast<uint32_t>(loadLe(record, 4));
        locations[k].transactionIndex.tx = static_cast<uint16_t>(loadLe(record + 4, 2));
        locations[k].outputIndex = static_cast<uint16_t>(loadLe(record + 8, 2));
      }
      // An amount read twice keeps its first list.
      outputs.insert(std::make_pair(Blockchain::amountKey(amount), std::move(locations)));
    }
  } else {
    for (auto& entry : outputs) {
      uint64_t amount = entry.first.value;
      const auto& locations = entry.second;
      uint64_t byteSize = locations.size() * LOCATION_SIZE;
      std::vector<uint8_t> bytes(byteSize, 0);  // padding written as zeros
      for (size_t k = 0; k < locations.size(); ++k) {
        uint8_t* record = &bytes[k * LOCATION_SIZE];
        storeLe(record, locations[k].transactionIndex.block, 4);
        storeLe(record + 4, locations[k].transactionIndex.tx, 2);
        storeLe(record + 8, locations[k].outputIndex, 2);
      }
      s.enterObject("");
      s(amount, "key");
      s.enterArray(byteSize, "value");
      if (byteSize != 0) {
        s.blob(bytes.data(), byteSize, "");
      }
      s.leaveArray();
      s.leaveObject();
    }
  }
  s.leaveArray();
}

// Laid out like the key outputs, but the usages go through their own element serialization instead
// of a packed blob.
void BlockCacheSerializer::serializeMultisignatureOutputs(ISerializer& s) {
  auto& outputs = m_blockchain.m_multisignatureOutputs;
  uint64_t count = outputs.size();
  s.enterArray(count, "multisig_outputs");
  if (isReadingFrom(s)) {
    outputs.clear();
    checkAvailable(count * 2);
    outputs.resize(count);
    for (uint64_t i = 0; i < count; ++i) {
      uint64_t amount = 0;
      std::vector<Blockchain::MultisignatureOutputUsage> usages;
      s.enterObject("");
      s(amount, "key");
      s(usages, "value");
      s.leaveObject();
      outputs.insert(std::make_pair(Blockchain::amountKey(amount), std::move(usages)));
    }
  } else {
    for (auto& entry : outputs) {
      uint64_t amount = entry.first.value;
      s.enterObject("");
      s(amount, "key");
      s(entry.second, "value");
      s.leaveObject();
    }
  }
  s.leaveArray();
}

// A file that cannot be read is skipped without a log line. Exceptions from the sections end in
// the catch below, after which the chain's containers may be partly filled and have to be rebuilt.
void BlockCacheSerializer::load(const std::string& fileName) {
  std::string bytes;
  if (!common::loadFileToString(fileName, bytes)) {
    return;
  }
  try {
    common::MemoryInputStream stream(bytes.data(), bytes.size());
    // Points to a local stream, so it has to be reset on both ways out of this block, or
    // checkAvailable would later use a dead object.
    m_input = &stream;
    BinaryInputStreamSerializer serializer(stream);
    serialize(serializer);
    m_input = nullptr;
    // Leftover bytes count only after a full read: a version or tail mismatch stops early and
    // leaves the rest unread on purpose. The throw lands in the catch below, which clears
    // m_loaded.
    if (m_loaded && !stream.atEnd()) {
      throw std::runtime_error("trailing bytes after the deposit index");
    }
  } catch (const std::exception& e) {
    m_input = nullptr;
    m_loaded = false;
    logger(WARNING, DEFAULT) << "loading failed: " << e.what();
  }
}

bool BlockCacheSerializer::save(const std::string& fileName, std::string& reason) {
  return saveAtomically(fileName, [this](ISerializer& s) { serialize(s); }, reason);
}

BlockchainIndicesSerializer::BlockchainIndicesSerializer(Blockchain& blockchain, const crypto::Hash& tailId,
                                                         logging::ILogger& logger)
    : logger(logger, "BlockchainIndicesSerializer"), m_blockchain(blockchain), m_tailId(tailId) {}

// Same steps as in BlockCacheSerializer: version, tail id, then the sections in fixed order, with
// m_loaded set at the very end.
void BlockchainIndicesSerializer::serialize(ISerializer& s) {
  const bool reading = isReadingFrom(s);
  uint8_t version = CURRENT_VERSION;
  s(version, "version");
  if (version != CURRENT_VERSION) {
    return;
  }
  const std::string operation = reading ? "loading " : "- saving ";

  crypto::Hash tail = m_tailId;
  s(tail, "blockHash");
  if (reading && tail != m_tailId) {
    return;
  }

  logger(INFO, GREEN) << operation << "paymentID index";
  s(m_blockchain.m_paymentIdIndex, "paymentIdIndex");
  logger(INFO, GREEN) << operation << "timestamp index";
  s(m_blockchain.m_timestampIndex, "timestampIndex");
  logger(INFO, GREEN) << operation << "generated transactions index";
  s(m_blockchain.m_generatedTransactionsIndex, "generatedTransactionsIndex");
  m_loaded = true;
}

// Differs from the block cache in that failures are not logged; the return value is the only
// signal. After false, the indexes may hold part of the file.
bool BlockchainIndicesSerializer::load(const std::string& fileName) {
  std::string bytes;
  if (!common::loadFileToString(fileName, bytes)) {
    return false;
  }
  try {
    common::MemoryInputStream stream(bytes.data(), bytes.size());
    BinaryInputStreamSerializer serializer(stream);
    serialize(serializer);
    if (m_loaded && !stream.atEnd()) {
      m_loaded = false;
    }
  } catch (const std::exception&) {
    m_loaded = false;
  }
  return m_loaded;
}

bool BlockchainIndicesSerializer::save(const std::string& fileName, std::string& reason) {
  return saveAtomically(fileName, [this](ISerializer& s) { serialize(s); }, reason);
}

}  // namespace cn
