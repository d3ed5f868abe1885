// The relay protocol's notifications (2001 to 2008, no 2005): each is the
// nested `request` of its class, sent as a key-value binary document in a
// Levin notification frame; none has a reply.
//
// One serialize operation per structure serves reading and writing. A key
// missing from a received document leaves its field zero or empty; a hash
// list whose length is not a multiple of 32 throws "Invalid blob size
// given!". List sizes are not limited here; the handlers bound them.
// Header-only, so that every side that speaks these messages can use them
// without linking the node.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "serialization/i_serializer.h"
#include "serialization/serialization_overloads.h"

namespace cn {

// A block blob with the blobs of its transactions in block order; the miner
// transaction is inside the block and not listed.
struct block_complete_entry {
  std::string block;
  std::vector<std::string> txs;

  void serialize(ISerializer& s) {
    s(block, "block");
    serializeStringList(txs, "txs", s);
  }
};

// An array of entry objects with empty element names; an absent array reads
// as an empty list.
inline bool serializeBlockCompleteEntryList(std::vector<block_complete_entry>& entries, common::StringView name,
                                            ISerializer& s) {
  return serialize(entries, name, s);
}

constexpr uint32_t BC_COMMANDS_POOL_BASE = 2000;

struct NOTIFY_NEW_BLOCK {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 1;

  struct request {
    block_complete_entry b;
    uint32_t current_blockchain_height = 0;  // the sender's block count
    uint32_t hop = 0;                        // relays so far

    void serialize(ISerializer& s) {
      s(b, "b");
      s(current_blockchain_height, "current_blockchain_height");
      s(hop, "hop");
    }
  };
};

struct NOTIFY_NEW_TRANSACTIONS {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 2;

  struct request {
    std::vector<std::string> txs;

    void serialize(ISerializer& s) { serializeStringList(txs, "txs", s); }
  };
};

struct NOTIFY_REQUEST_GET_OBJECTS {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 3;

  struct request {
    std::vector<crypto::Hash> txs;
    std::vector<crypto::Hash> blocks;

    void serialize(ISerializer& s) {
      serializeHashListAsBlob(txs, "txs", s);
      serializeHashListAsBlob(blocks, "blocks", s);
    }
  };
};

struct NOTIFY_RESPONSE_GET_OBJECTS {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 4;

  struct request {
    std::vector<std::string> txs;  // loose transactions, not part of a block below
    std::vector<block_complete_entry> blocks;
    std::vector<crypto::Hash> missed_ids;
    uint32_t current_blockchain_height = 0;

    void serialize(ISerializer& s) {
      serializeStringList(txs, "txs", s);
      serializeBlockCompleteEntryList(blocks, "blocks", s);
      serializeHashListAsBlob(missed_ids, "missed_ids", s);
      s(current_blockchain_height, "current_blockchain_height");
    }
  };
};

struct NOTIFY_REQUEST_CHAIN {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 6;

  struct request {
    // The sender's sparse chain summary, newest first, ending with the genesis id.
    std::vector<crypto::Hash> block_ids;

    void serialize(ISerializer& s) { serializeHashListAsBlob(block_ids, "block_ids", s); }
  };
};

struct NOTIFY_RESPONSE_CHAIN_ENTRY {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 7;

  struct request {
    uint32_t start_height = 0;  // height of m_block_ids[0]
    uint32_t total_height = 0;  // the sender's block count
    std::vector<crypto::Hash> m_block_ids;

    void serialize(ISerializer& s) {
      s(start_height, "start_height");
      s(total_height, "total_height");
      serializeHashListAsBlob(m_block_ids, "m_block_ids", s);
    }
  };
};

struct NOTIFY_REQUEST_TX_POOL {
  static constexpr uint32_t ID = BC_COMMANDS_POOL_BASE + 8;

  struct request {
    std::vector<crypto::Hash> txs;  // what the sender's pool already holds

    void serialize(ISerializer& s) { serializeHashListAsBlob(txs, "txs", s); }
  };
};

}  // namespace cn
