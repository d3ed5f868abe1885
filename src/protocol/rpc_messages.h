// Request and response records of the daemon's RPC URIs. The wallet's daemon
// client reads and writes the same records, so names, order and widths here
// are a wire contract between the two programs.
//
// One serialize operation per record serves both directions; the serializer
// chooses the encoding (key-value binary for ".bin" URIs, JSON otherwise).
// Reading: an absent key leaves the field at its default; a 32-byte hash of
// another length throws "Binary block size mismatch"; a packed list whose
// length is not a whole number of records throws "Invalid blob size given!".
// Writing key-value binary leaves out arrays without elements and empty hash
// lists. Header-only, so that the wallet uses it without linking the node.
//
// The second half holds the "params" and "result" records of the JSON-RPC
// methods of "/json_rpc", the block and transaction records they return, and
// the reserve proof with its binary form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/base58.h"
#include "common/memory_input_stream.h"
#include "common/string_tools.h"
#include "crypto/types.h"
#include "currency/core_serialization.h"
#include "currency/core_types.h"
#include "protocol/p2p_messages.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/i_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "serialization/serialization_overloads.h"

namespace cn {

// What the handlers put in "status" on success.
constexpr const char CORE_RPC_STATUS_OK[] = "OK";

struct EMPTY_STRUCT {
  void serialize(ISerializer&) {}
};

// --- Entries carried inside messages ---------------------------------------

// A main-chain block with its transaction blobs, for the wallet's full sync.
struct BlockFullEntry {
  std::string block;
  std::vector<std::string> txs;
  crypto::Hash block_id{};

  void serialize(ISerializer& s) {
    s(block_id, "block_id");
    s(block, "block");
    serializeStringList(txs, "txs", s);
  }
};

struct TransactionPrefixInfo {
  crypto::Hash txHash{};  // id of the whole transaction, signatures included
  TransactionPrefix txPrefix;

  void serialize(ISerializer& s) {
    s(txHash, "txHash");
    s(txPrefix, "txPrefix");
  }
};

// A block id, optionally the block blob, and the prefixes of its transactions.
struct BlockShortEntry {
  crypto::Hash blockId{};
  std::string block;  // empty when only the id is sent
  std::vector<TransactionPrefixInfo> txPrefixes;

  void serialize(ISerializer& s) {
    s(blockId, "blockId");
    s(block, "block");
    s(txPrefixes, "txPrefixes");
  }
};

// The 40-byte record of the ".bin" form: index little-endian, then the key.
struct RandomOutputEntry {
  uint64_t global_index = 0;
  crypto::PublicKey public_key{};

  void serialize(ISerializer& s) {
    s(global_index, "global_index");
    s(public_key, "public_key");
  }
};
static_assert(sizeof(RandomOutputEntry) == 40, "the packed form has no padding");
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the packed form is the in-memory form");

struct TransactionWithOutputIndexes {
  TransactionPrefix transaction;
  crypto::Hash hash{};
  crypto::Hash block_hash{};  // zero for a pool transaction
  uint32_t height = 0;
  uint64_t fee = 0;
  uint64_t timestamp = 0;
  std::vector<uint32_t> output_indexes;  // empty for a pool transaction

  void serialize(ISerializer& s) {
    s(transaction, "transaction");
    s(hash, "hash");
    s(block_hash, "block_hash");
    s(height, "height");
    s(fee, "fee");
    s(timestamp, "timestamp");
    serializeAsArray(output_indexes, "output_indexes", s);
  }
};

namespace detail {

// Key-value binary serializers get the packed form; JSON (and anything else)
// the array of objects.
inline bool isKeyValueBinary(ISerializer& s) {
  return dynamic_cast<KVBinaryOutputStreamSerializer*>(&s) != nullptr ||
         dynamic_cast<KVBinaryInputStreamSerializer*>(&s) != nullptr;
}

}  // namespace detail

struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount {
  uint64_t amount = 0;
  std::vector<RandomOutputEntry> outs;

  void serialize(ISerializer& s) {
    s(amount, "amount");
    if (detail::isKeyValueBinary(s)) {
      serializeHashListAsBlob(outs, "outs", s);
    } else {
      s(outs, "outs");
    }
  }
};

// --- Messages by URI --------------------------------------------------------

// A chain summary lists the newest blocks one by one (ten at most), then
// blocks at doubling distances from the top (one per bit of a 32-bit height,
// and as many again down a side branch), then the genesis block.
constexpr size_t RPC_MAX_CHAIN_SUMMARY_IDS = 10 + 2 * 32 + 1;

// "/getblocks.bin"
struct COMMAND_RPC_GET_BLOCKS {
  struct request {
    std::vector<crypto::Hash> block_ids;  // sparse chain of ids the client knows

    void serialize(ISerializer& s) { serializeHashListAsBlob(block_ids, "block_ids", s); }
  };

  struct response {
    std::vector<block_complete_entry> blocks;
    uint64_t start_height = 0;
    uint64_t current_height = 0;
    std::string status;

    void serialize(ISerializer& s) {
      serializeBlockCompleteEntryList(blocks, "blocks", s);
      s(start_height, "start_height");
      s(current_height, "current_height");
      s(status, "status");
    }
  };
};

// "/queryblocks.bin"
struct COMMAND_RPC_QUERY_BLOCKS {
  struct request {
    std::vector<crypto::Hash> block_ids;
    uint64_t timestamp = 0;

    void serialize(ISerializer& s) {
      serializeHashListAsBlob(block_ids, "block_ids", s);
      s(timestamp, "timestamp");
    }
  };

  struct response {
    std::string status;
    uint64_t start_height = 0;
    uint64_t current_height = 0;
    uint64_t full_offset = 0;
    std::vector<BlockFullEntry> items;

    void serialize(ISerializer& s) {
      s(status, "status");
      s(start_height, "start_height");
      s(current_height, "current_height");
      s(full_offset, "full_offset");
      s(items, "items");
    }
  };
};

// "/queryblockslite.bin"; its response keys are camel case, unlike the above.
struct COMMAND_RPC_QUERY_BLOCKS_LITE {
  using request = COMMAND_RPC_QUERY_BLOCKS::request;

  struct response {
    std::string status;
    uint64_t startHeight = 0;
    uint64_t currentHeight = 0;
    uint64_t fullOffset = 0;
    std::vector<BlockShortEntry> items;

    void serialize(ISerializer& s) {
      s(status, "status");
      s(startHeight, "startHeight");
      s(currentHeight, "currentHeight");
      s(fullOffset, "fullOffset");
      s(items, "items");
    }
  };
};

// "/get_o_indexes.bin"
struct COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES {
  struct request {
    crypto::Hash txid{};

    void serialize(ISerializer& s) { s(txid, "txid"); }
  };

  struct response {
    std::vector<uint64_t> o_indexes;
    std::string status;

    void serialize(ISerializer& s) {
      serializeUint64Array(o_indexes, "o_indexes", s);
      s(status, "status");
    }
  };
};

// "/getrandom_outs.bin" and "/getrandom_outs"
struct COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS {
  struct request {
    std::vector<uint64_t> amounts;
    uint64_t outs_count = 0;  // outputs wanted per amount

    void serialize(ISerializer& s) {
      serializeUint64Array(amounts, "amounts", s);
      s(outs_count, "outs_count");
    }
  };

  struct response {
    // One entry per requested amount, in request order.
    std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs;
    std::string status;

    void serialize(ISerializer& s) {
      s(outs, "outs");
      s(status, "status");
    }
  };
};

// The most known pool transaction ids a pool query lists: a node takes a
// query of this many, and a wallet that knows more lists a share of them.
constexpr size_t RPC_MAX_KNOWN_POOL_TRANSACTIONS = 100000;

// "/get_pool_changes.bin"
struct COMMAND_RPC_GET_POOL_CHANGES {
  struct request {
    crypto::Hash tailBlockId{};
    std::vector<crypto::Hash> knownTxsIds;

    void serialize(ISerializer& s) {
      s(tailBlockId, "tailBlockId");
      serializeHashListAsBlob(knownTxsIds, "knownTxsIds", s);
    }
  };

  struct response {
    bool isTailBlockActual = false;
    std::vector<BinaryArray> addedTxs;  // transaction blobs
    std::vector<crypto::Hash> deletedTxsIds;
    std::string status;

    void serialize(ISerializer& s) {
      s(isTailBlockActual, "isTailBlockActual");
      serializeBlobList(s);
      serializeHashListAsBlob(deletedTxsIds, "deletedTxsIds", s);
      s(status, "status");
    }

   private:
    // Each blob as one byte string: neither writer can put an array inside
    // an array, so a list of per-byte arrays could not be sent at all.
    void serializeBlobList(ISerializer& s) {
      std::vector<std::string> blobs;
      if (s.direction() == SerializerDirection::Output) {
        blobs.reserve(addedTxs.size());
        for (const auto& blob : addedTxs) blobs.emplace_back(blob.begin(), blob.end());
      }
      serializeStringList(blobs, "addedTxs", s);
      if (s.direction() == SerializerDirection::Input) {
        addedTxs.clear();
        for (const auto& blob : blobs) addedTxs.emplace_back(blob.begin(), blob.end());
      }
    }
  };
};

// "/get_pool_changes_lite.bin"
struct COMMAND_RPC_GET_POOL_CHANGES_LITE {
  using request = COMMAND_RPC_GET_POOL_CHANGES::request;

  struct response {
    bool isTailBlockActual = false;
    std::vector<TransactionPrefixInfo> addedTxs;
    std::vector<crypto::Hash> deletedTxsIds;
    std::string status;

    void serialize(ISerializer& s) {
      s(isTailBlockActual, "isTailBlockActual");
      s(addedTxs, "addedTxs");
      serializeHashListAsBlob(deletedTxsIds, "deletedTxsIds", s);
      s(status, "status");
    }
  };
};

// "/getinfo"
struct COMMAND_RPC_GET_INFO {
  using request = EMPTY_STRUCT;

  struct response {
    std::string status;
    std::string fee_address;
    std::string top_block_hash;
    uint64_t height = 0;
    uint64_t difficulty = 0;
    uint64_t tx_count = 0;
    uint64_t tx_pool_size = 0;
    uint64_t alt_blocks_count = 0;
    uint64_t outgoing_connections_count = 0;
    uint64_t incoming_connections_count = 0;
    uint64_t white_peerlist_size = 0;
    uint64_t grey_peerlist_size = 0;
    uint8_t block_major_version = 0;
    uint8_t block_minor_version = 0;
    uint32_t last_known_block_index = 0;
    uint64_t full_deposit_amount = 0;
    uint64_t last_block_reward = 0;
    uint64_t last_block_timestamp = 0;
    uint64_t last_block_difficulty = 0;
    std::string version;
    std::vector<std::string> connections;

    void serialize(ISerializer& s) {
      s(status, "status");
      s(height, "height");
      s(difficulty, "difficulty");
      s(top_block_hash, "top_block_hash");
      s(tx_count, "tx_count");
      s(tx_pool_size, "tx_pool_size");
      s(alt_blocks_count, "alt_blocks_count");
      s(outgoing_connections_count, "outgoing_connections_count");
      s(fee_address, "fee_address");
      s(block_major_version, "block_major_version");
      s(block_minor_version, "block_minor_version");
      s(incoming_connections_count, "incoming_connections_count");
      s(white_peerlist_size, "white_peerlist_size");
      s(grey_peerlist_size, "grey_peerlist_size");
      s(last_known_block_index, "last_known_block_index");
      s(full_deposit_amount, "full_deposit_amount");
      s(last_block_reward, "last_block_reward");
      s(last_block_timestamp, "last_block_timestamp");
      s(last_block_difficulty, "last_block_difficulty");
      s(version, "version");
      serializeStringList(connections, "connections", s);
    }
  };
};

// The block header record of the JSON-RPC header methods
// ("getlastblockheader" and the others); hashes are hex text.
struct BlockHeaderResponse {
  uint8_t major_version = 0;
  uint8_t minor_version = 0;
  uint64_t timestamp = 0;
  std::string prev_hash;
  uint32_t nonce = 0;
  bool orphan_status = false;
  uint64_t height = 0;  // of this block, counted from 0
  uint64_t depth = 0;   // blocks above it in the main chain
  uint64_t deposits = 0;
  std::string hash;
  uint64_t difficulty = 0;
  uint64_t reward = 0;

  void serialize(ISerializer& s) {
    s(major_version, "major_version");
    s(minor_version, "minor_version");
    s(timestamp, "timestamp");
    s(prev_hash, "prev_hash");
    s(nonce, "nonce");
    s(orphan_status, "orphan_status");
    s(height, "height");
    s(depth, "depth");
    s(deposits, "deposits");
    s(hash, "hash");
    s(difficulty, "difficulty");
    s(reward, "reward");
  }
};

// JSON-RPC "getlastblockheader": no params; the result is the main chain's
// top block.
struct COMMAND_RPC_GET_LAST_BLOCK_HEADER {
  using request = EMPTY_STRUCT;

  struct response {
    BlockHeaderResponse block_header;
    std::string status;

    void serialize(ISerializer& s) {
      s(block_header, "block_header");
      s(status, "status");
    }
  };
};

// "/getheight"
struct COMMAND_RPC_GET_HEIGHT {
  using request = EMPTY_STRUCT;

  struct response {
    uint64_t height = 0;
    std::string status;

    void serialize(ISerializer& s) {
      s(height, "height");
      s(status, "status");
    }
  };
};

// "/gettransactions"
struct COMMAND_RPC_GET_TRANSACTIONS {
  struct request {
    std::vector<std::string> txs_hashes;  // ids as hex text

    void serialize(ISerializer& s) { serializeStringList(txs_hashes, "txs_hashes", s); }
  };

  struct response {
    std::vector<std::string> txs_as_hex;
    std::vector<std::string> missed_tx;
    std::string status;

    void serialize(ISerializer& s) {
      serializeStringList(txs_as_hex, "txs_as_hex", s);
      serializeStringList(missed_tx, "missed_tx", s);
      s(status, "status");
    }
  };
};

// "/sendrawtransaction"
struct COMMAND_RPC_SEND_RAW_TRANSACTION {
  struct request {
    std::string tx_as_hex;

    void serialize(ISerializer& s) { s(tx_as_hex, "tx_as_hex"); }
  };

  struct response {
    std::string status;

    void serialize(ISerializer& s) { s(status, "status"); }
  };
};

// "/feeaddress"
struct COMMAND_RPC_GET_FEE_ADDRESS {
  using request = EMPTY_STRUCT;

  struct response {
    std::string fee_address;
    std::string status;

    void serialize(ISerializer& s) {
      s(fee_address, "fee_address");
      s(status, "status");
    }
  };
};

// "/peers" and "/getpeers"
struct COMMAND_RPC_GET_PEERS {
  using request = EMPTY_STRUCT;

  struct response {
    std::vector<std::string> peers;
    std::string status;

    void serialize(ISerializer& s) {
      serializeStringList(peers, "peers", s);
      s(status, "status");
    }
  };
};

// "/get_raw_transactions_by_heights" and "getrawtransactionsbyheights"
struct COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS {
  struct request {
    std::vector<uint32_t> heights;
    bool include_miner_txs = true;
    bool range = false;

    void serialize(ISerializer& s) {
      serializeAsArray(heights, "heights", s);
      s(include_miner_txs, "include_miner_txs");
      s(range, "range");
    }
  };

  struct response {
    std::vector<TransactionWithOutputIndexes> transactions;
    std::vector<std::string> missed_txs;  // ids as hex text
    std::string status;

    void serialize(ISerializer& s) {
      s(transactions, "transactions");
      serializeStringList(missed_txs, "missed_txs", s);
      s(status, "status");
    }
  };
};

// "/getrawtransactionspool" and "getrawtransactionspool"
struct COMMAND_RPC_GET_RAW_TRANSACTIONS_POOL {
  using request = EMPTY_STRUCT;

  struct response {
    std::vector<TransactionWithOutputIndexes> transactions;
    std::string status;

    void serialize(ISerializer& s) {
      s(transactions, "transactions");
      s(status, "status");
    }
  };
};

// --- JSON-RPC records -------------------------------------------------------

struct TransactionShortResponse {
  std::string hash;
  uint64_t fee = 0;
  uint64_t amount_out = 0;
  uint64_t size = 0;

  void serialize(ISerializer& s) {
    s(hash, "hash");
    s(fee, "fee");
    s(amount_out, "amount_out");
    s(size, "size");
  }
};

struct TransactionDetailsResponse {
  std::string hash;
  uint64_t size = 0;
  std::string paymentId;  // 64 hex digits, or empty without a payment id
  uint64_t mixin = 0;
  uint64_t fee = 0;
  uint64_t amount_out = 0;

  void serialize(ISerializer& s) {
    s(hash, "hash");
    s(size, "size");
    s(paymentId, "paymentId");
    s(mixin, "mixin");
    s(fee, "fee");
    s(amount_out, "amount_out");
  }
};

struct BlockShortResponse {
  uint64_t timestamp = 0;
  uint32_t height = 0;
  uint64_t difficulty = 0;
  std::string hash;
  uint64_t tx_count = 0;
  uint64_t cumul_size = 0;

  void serialize(ISerializer& s) {
    s(timestamp, "timestamp");
    s(height, "height");
    s(difficulty, "difficulty");
    s(hash, "hash");
    s(cumul_size, "cumul_size");
    s(tx_count, "tx_count");
  }
};

struct BlockDetailsResponse {
  uint8_t major_version = 0;
  uint8_t minor_version = 0;
  uint64_t timestamp = 0;
  std::string prev_hash;
  uint32_t nonce = 0;
  bool orphan_status = false;
  uint64_t height = 0;
  uint64_t depth = 0;
  std::string hash;
  uint64_t difficulty = 0;
  uint64_t reward = 0;
  uint64_t blockSize = 0;
  uint64_t sizeMedian = 0;
  uint64_t effectiveSizeMedian = 0;
  uint64_t transactionsCumulativeSize = 0;
  std::string alreadyGeneratedCoins;  // decimal digits
  uint64_t alreadyGeneratedTransactions = 0;
  uint64_t baseReward = 0;
  double penalty = 0.0;
  uint64_t totalFeeAmount = 0;
  std::vector<TransactionShortResponse> transactions;  // the miner transaction first

  void serialize(ISerializer& s) {
    s(major_version, "major_version");
    s(minor_version, "minor_version");
    s(timestamp, "timestamp");
    s(prev_hash, "prev_hash");
    s(nonce, "nonce");
    s(orphan_status, "orphan_status");
    s(height, "height");
    s(depth, "depth");
    s(hash, "hash");
    s(difficulty, "difficulty");
    s(reward, "reward");
    s(blockSize, "blockSize");
    s(sizeMedian, "sizeMedian");
    s(effectiveSizeMedian, "effectiveSizeMedian");
    s(transactionsCumulativeSize, "transactionsCumulativeSize");
    s(alreadyGeneratedCoins, "alreadyGeneratedCoins");
    s(alreadyGeneratedTransactions, "alreadyGeneratedTransactions");
    s(baseReward, "baseReward");
    s(penalty, "penalty");
    s(transactions, "transactions");
    s(totalFeeAmount, "totalFeeAmount");
  }
};

// One output a reserve proof claims: the view secret key's shared secret
// with the transaction key, and the output's key image, each signed.
struct ReserveProofEntry {
  crypto::Hash txid{};
  uint64_t index_in_tx = 0;
  crypto::PublicKey shared_secret{};
  crypto::KeyImage key_image{};
  crypto::Signature shared_secret_sig{};
  crypto::Signature key_image_sig{};

  void serialize(ISerializer& s) {
    s(txid, "txid");
    s(index_in_tx, "index_in_tx");
    s(shared_secret, "shared_secret");
    s(key_image, "key_image");
    s(shared_secret_sig, "shared_secret_sig");
    s(key_image_sig, "key_image_sig");
  }
};

struct ReserveProof {
  std::vector<ReserveProofEntry> proofs;
  crypto::Signature signature{};

  void serialize(ISerializer& s) {
    s(proofs, "proofs");
    s(signature, "signature");
  }
};

// The text of a proof: this header, then Base58 of the hex of its binary form.
constexpr const char RESERVE_PROOF_HEADER[] = "ReserveProofV1";
// A node checks proofs of this many outputs: what a wallet holding that many
// unspent outputs proves of its whole balance.
constexpr uint64_t RPC_MAX_RESERVE_PROOF_OUTPUTS = 20000;

// The longest text of a proof of that many outputs (each index as wide as a
// varint gets).
inline uint64_t reserveProofTextLength(uint64_t outputs) {
  const uint64_t entry = sizeof(crypto::Hash) + common::varintToString(UINT64_MAX).size() +
                         sizeof(crypto::PublicKey) + sizeof(crypto::KeyImage) + 2 * sizeof(crypto::Signature);
  const uint64_t binary = common::varintToString(outputs).size() + outputs * entry + sizeof(crypto::Signature);
  return sizeof(RESERVE_PROOF_HEADER) - 1 + common::base58EncodedLength(2 * binary);
}

// The binary form: varint entry count, the entries' fields back to back
// (index as a varint, the rest raw), then the 64 signature bytes. False for
// anything short of exactly that, trailing bytes included.
inline bool reserveProofFromBinary(const std::string& bytes, ReserveProof& proof) {
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  try {
    BinaryInputStreamSerializer reader(stream);
    serialize(proof, reader);
  } catch (const std::exception&) {
    return false;
  }
  return stream.atEnd();
}

// --- JSON-RPC methods -------------------------------------------------------
// Methods whose params are a JSON array take a vector as their request; the
// server reads its elements one by one.

// "getblockcount"
struct COMMAND_RPC_GET_BLOCK_COUNT {
  using request = std::vector<std::string>;  // read, then ignored

  struct response {
    uint64_t count = 0;
    std::string status;

    void serialize(ISerializer& s) {
      s(count, "count");
      s(status, "status");
    }
  };
};

// "getblockhash" and "on_getblockhash": the height is the first element; the
// result is the id itself as a JSON string.
struct COMMAND_RPC_GET_BLOCK_HASH {
  using request = std::vector<int64_t>;
  using response = std::string;
};

// "getblocktemplate"
struct COMMAND_RPC_GET_BLOCK_TEMPLATE {
  struct request {
    uint64_t reserve_size = 0;  // zero bytes reserved in the miner transaction's extra nonce
    std::string wallet_address;

    void serialize(ISerializer& s) {
      s(reserve_size, "reserve_size");
      s(wallet_address, "wallet_address");
    }
  };

  struct response {
    uint64_t difficulty = 0;
    uint32_t height = 0;
    uint64_t reserved_offset = 0;  // of the reserved bytes in the blob; 0 when none
    std::string blocktemplate_blob;  // hex
    std::string status;

    void serialize(ISerializer& s) {
      s(difficulty, "difficulty");
      s(height, "height");
      s(reserved_offset, "reserved_offset");
      s(blocktemplate_blob, "blocktemplate_blob");
      s(status, "status");
    }
  };
};

// "getcurrencyid"
struct COMMAND_RPC_GET_CURRENCY_ID {
  using request = EMPTY_STRUCT;

  struct response {
    std::string currency_id_blob;  // hex of the genesis block id

    void serialize(ISerializer& s) { s(currency_id_blob, "currency_id_blob"); }
  };
};

// "submitblock": the block blob in hex is the first element.
struct COMMAND_RPC_SUBMIT_BLOCK {
  using request = std::vector<std::string>;

  struct response {
    std::string status;

    void serialize(ISerializer& s) { s(status, "status"); }
  };
};

// "getblockheaderbyhash"
struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH {
  struct request {
    std::string hash;

    void serialize(ISerializer& s) { s(hash, "hash"); }
  };

  using response = COMMAND_RPC_GET_LAST_BLOCK_HEADER::response;
};

// "getblockheaderbyheight"
struct COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT {
  struct request {
    uint64_t height = 0;

    void serialize(ISerializer& s) { s(height, "height"); }
  };

  using response = COMMAND_RPC_GET_LAST_BLOCK_HEADER::response;
};

// "getblocktimestamp"
struct COMMAND_RPC_GET_BLOCK_TIMESTAMP {
  struct request {
    uint32_t height = 0;

    void serialize(ISerializer& s) { s(height, "height"); }
  };

  struct response {
    uint64_t timestamp = 0;
    std::string status;

    void serialize(ISerializer& s) {
      s(timestamp, "timestamp");
      s(status, "status");
    }
  };
};

// "getblockbyheight"
struct COMMAND_RPC_GET_BLOCK_BY_HEIGHT {
  struct request {
    uint32_t blockHeight = 0;

    void serialize(ISerializer& s) { s(blockHeight, "blockHeight"); }
  };

  struct response {
    std::string status;
    BlockDetailsResponse block;

    void serialize(ISerializer& s) {
      s(status, "status");
      s(block, "block");
    }
  };
};

// "f_blocks_list_json": up to 31 blocks from the height down.
struct COMMAND_RPC_GET_BLOCKS_LIST {
  struct request {
    uint64_t height = 0;

    void serialize(ISerializer& s) { s(height, "height"); }
  };

  struct response {
    std::vector<BlockShortResponse> blocks;
    std::string status;

    void serialize(ISerializer& s) {
      s(blocks, "blocks");
      s(status, "status");
    }
  };
};

// "f_block_json"
struct COMMAND_RPC_GET_BLOCK_DETAILS {
  struct request {
    std::string hash;

    void serialize(ISerializer& s) { s(hash, "hash"); }
  };

  struct response {
    BlockDetailsResponse block;
    std::string status;

    void serialize(ISerializer& s) {
      s(block, "block");
      s(status, "status");
    }
  };
};

// "f_transaction_json"
struct COMMAND_RPC_GET_TRANSACTION_DETAILS {
  struct request {
    std::string hash;

    void serialize(ISerializer& s) { s(hash, "hash"); }
  };

  struct response {
    Transaction tx;
    TransactionDetailsResponse txDetails;
    BlockShortResponse block;  // defaults when the block is not found
    std::string status;

    void serialize(ISerializer& s) {
      s(tx, "tx");
      s(txDetails, "txDetails");
      s(block, "block");
      s(status, "status");
    }
  };
};

// "f_on_transactions_pool_json"
struct COMMAND_RPC_GET_POOL {
  using request = EMPTY_STRUCT;

  struct response {
    std::vector<TransactionShortResponse> transactions;
    std::string status;

    void serialize(ISerializer& s) {
      s(transactions, "transactions");
      s(status, "status");
    }
  };
};

// "check_tx_proof"
struct COMMAND_RPC_CHECK_TX_PROOF {
  struct request {
    std::string tx_id;
    std::string dest_address;
    std::string signature;  // "ProofV1" + Base58 of the point, then of the signature

    void serialize(ISerializer& s) {
      s(tx_id, "tx_id");
      s(dest_address, "dest_address");
      s(signature, "signature");
    }
  };

  struct response {
    bool signature_valid = false;
    uint64_t received_amount = 0;
    std::vector<TransactionOutput> outputs;  // those that pay the address
    uint32_t confirmations = 0;
    std::string status;

    void serialize(ISerializer& s) {
      s(signature_valid, "signature_valid");
      s(received_amount, "received_amount");
      s(outputs, "outputs");
      s(confirmations, "confirmations");
      s(status, "status");
    }
  };
};

// "check_reserve_proof"; the result has no "status".
struct COMMAND_RPC_CHECK_RESERVE_PROOF {
  struct request {
    std::string address;
    std::string message;
    std::string signature;  // "ReserveProofV1" + Base58 of the hex of the binary proof

    void serialize(ISerializer& s) {
      s(address, "address");
      s(message, "message");
      s(signature, "signature");
    }
  };

  struct response {
    bool good = false;
    uint64_t total = 0;
    uint64_t spent = 0;

    void serialize(ISerializer& s) {
      s(good, "good");
      s(total, "total");
      s(spent, "spent");
    }
  };
};

}  // namespace cn
