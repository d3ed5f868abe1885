// The binary and JSON URI handlers: chain download, output indexes, random
// outputs, pool changes, node status, transactions, submission and peers.
#include <memory>

#include "common/string_tools.h"
#include "crypto/hash.h"
#include "currency/format_utils.h"
#include "http/json_rpc.h"
#include "rpc/handler_support.h"
#include "rpc/rpc_server.h"

namespace cn {

namespace {

const char kShortVersion[] = "1.0.9";
const char kRpcPrefix[] = "- rpcserver - ";

// The iterator pair sets the length, so zero bytes inside the blob survive the copy into a string.
std::string blobText(const BinaryArray& blob) { return std::string(blob.begin(), blob.end()); }

}  // namespace

// The client's id list must end with this chain's block 0, which guarantees that both sides share
// at least one block to continue from. The continuation is first found as ids, then each block is
// loaded by its own query.
bool RpcServer::on_getblocks_bin(const COMMAND_RPC_GET_BLOCKS::request& req, COMMAND_RPC_GET_BLOCKS::response& res) {
  // The empty test has to come first, because back() on an empty vector is undefined.
  if (req.block_ids.empty() || req.block_ids.back() != m_core.getBlockIdByHeight(0)) {
    res.status = "Failed";
    return false;
  }

  uint32_t totalHeight = 0;
  uint32_t startHeight = 0;
  std::vector<crypto::Hash> ids = m_core.findChainContinuation(req.block_ids, 1000, totalHeight, startHeight);
  res.current_height = totalHeight;
  res.start_height = startHeight;

  for (const crypto::Hash& id : ids) {
    std::unique_ptr<IBlock> block = m_core.getBlock(id);
    // The chain moved on between the two queries: the blocks so far still
    // continue the client's chain, and it asks again from there.
    if (!block) break;
    block_complete_entry entry;
    // The block and its transactions travel as separate binary blobs, the transactions in the
    // order in which the block lists them.
    entry.block = blobText(toBinaryArray(block->getBlock()));
    entry.txs.reserve(block->getTransactionCount());
    for (size_t i = 0; i < block->getTransactionCount(); ++i) {
      entry.txs.push_back(blobText(toBinaryArray(block->getTransaction(i))));
    }
    res.blocks.push_back(std::move(entry));
  }
  // Ids were found but not even the first block could be loaded, so there is nothing the client
  // could continue with. An empty id list, by contrast, is a success with no blocks.
  if (res.blocks.empty() && !ids.empty()) {
    res.status = "Failed";
    return false;
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_queryblocks_bin(const COMMAND_RPC_QUERY_BLOCKS::request& req,
                                   COMMAND_RPC_QUERY_BLOCKS::response& res) {
  // The three numbers land in locals and reach the response only after the query has succeeded;
  // res.items is filled directly by the core.
  uint32_t startHeight = 0;
  uint32_t currentHeight = 0;
  uint32_t fullOffset = 0;
  if (!m_core.queryBlocks(req.block_ids, req.timestamp, startHeight, currentHeight, fullOffset, res.items)) {
    res.status = "Failed to perform query";
    return false;
  }
  res.start_height = startHeight;
  res.current_height = currentHeight;
  res.full_offset = fullOffset;
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_queryblockslite_bin(const COMMAND_RPC_QUERY_BLOCKS_LITE::request& req,
                                       COMMAND_RPC_QUERY_BLOCKS_LITE::response& res) {
  uint32_t startHeight = 0;
  uint32_t currentHeight = 0;
  uint32_t fullOffset = 0;
  // Same flow as on_queryblocks_bin, with another core query and response fields spelled in camel
  // case.
  if (!m_core.queryBlocksLite(req.block_ids, req.timestamp, startHeight, currentHeight, fullOffset, res.items)) {
    res.status = "Failed to perform query";
    return false;
  }
  res.startHeight = startHeight;
  res.currentHeight = currentHeight;
  res.fullOffset = fullOffset;
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_get_o_indexes_bin(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request& req,
                                     COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response& res) {
  std::vector<uint32_t> indexes;
  if (!m_core.getTransactionGlobalIndexes(req.txid, indexes)) {
    // The failure shows only in the status; the handler still returns true, unlike the block
    // queries above, which return false.
    res.status = "Failed";
    return true;
  }
  res.o_indexes.assign(indexes.begin(), indexes.end());
  res.status = CORE_RPC_STATUS_OK;
  logger(logging::TRACE) << "COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES: [" << res.o_indexes.size() << "]";
  return true;
}

// Checks the request before the core does any work for it. Both limits are inclusive: a request
// for exactly the maximum passes. On refusal the status names the limit that was exceeded; on
// success the response is left untouched.
bool RpcServer::randomOutputsWithinLimits(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                          COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res) {
  if (req.amounts.size() > RPC_MAX_RANDOM_OUTPUT_AMOUNTS) {
    res.status = "Failed: more than " + std::to_string(RPC_MAX_RANDOM_OUTPUT_AMOUNTS) + " amounts";
    return false;
  }
  if (req.outs_count > RPC_MAX_RANDOM_OUTPUTS_PER_AMOUNT) {
    res.status = "Failed: more than " + std::to_string(RPC_MAX_RANDOM_OUTPUTS_PER_AMOUNT) + " outputs per amount";
    return false;
  }
  return true;
}

bool RpcServer::on_getrandom_outs_bin(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                      COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res) {
  // Set in advance, so it stands when the core refuses; randomOutputsWithinLimits replaces it with
  // a more precise text when a limit is exceeded.
  res.status = "Failed";
  if (!randomOutputsWithinLimits(req, res)) return true;
  if (m_core.getRandomOutputs(req, res)) res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_get_pool_changes_bin(const COMMAND_RPC_GET_POOL_CHANGES::request& req,
                                        COMMAND_RPC_GET_POOL_CHANGES::response& res) {
  res.status = CORE_RPC_STATUS_OK;
  std::vector<Transaction> added;
  // The result only becomes a flag in the response: the added and deleted transactions are sent
  // whether it is true or false.
  res.isTailBlockActual = m_core.getPoolChanges(req.tailBlockId, req.knownTxsIds, added, res.deletedTxsIds);
  for (const Transaction& transaction : added) {
    BinaryArray blob;
    if (!toBinaryArray(transaction, blob)) {
      // Blobs converted before the failure stay in addedTxs and deletedTxsIds stays filled, so a
      // client has to read the status before it uses the lists.
      res.status = "Internal error";
      break;
    }
    res.addedTxs.push_back(std::move(blob));
  }
  return true;
}

bool RpcServer::on_get_pool_changes_lite_bin(const COMMAND_RPC_GET_POOL_CHANGES_LITE::request& req,
                                             COMMAND_RPC_GET_POOL_CHANGES_LITE::response& res) {
  res.status = CORE_RPC_STATUS_OK;
  // The core fills the response lists itself; with no transaction to serialize here, there is no
  // error path as in on_get_pool_changes_bin.
  res.isTailBlockActual = m_core.getPoolChangesLite(req.tailBlockId, req.knownTxsIds, res.addedTxs, res.deletedTxsIds);
  return true;
}

// Combines core and peer figures with the header of the top block. The status is already OK when
// the block is looked up, so trouble there is reported by a thrown JSON-RPC error and not through
// the status.
bool RpcServer::on_getinfo(const COMMAND_RPC_GET_INFO::request&, COMMAND_RPC_GET_INFO::response& res) {
  const uint32_t height = m_core.getCurrentBlockchainHeight();
  res.height = height;
  res.difficulty = m_core.getDifficultyForNextBlock();
  // Miner transactions are not counted; the chain holds one per block.
  uint64_t total = m_core.getTotalTransactions();
  // 150 transactions in 100 blocks give 50. The height was read earlier than the total, and the
  // comparison keeps the unsigned difference from wrapping should the total be the smaller one.
  res.tx_count = total > height ? total - height : 0;
  res.tx_pool_size = m_core.getPoolTransactionsCount();
  res.alt_blocks_count = m_core.getAlternativeBlocksCount();
  res.fee_address = m_feeAddress;
  res.outgoing_connections_count = m_p2p.getOutgoingConnectionsCount();
  // Total and outgoing counts come from two separate calls and may not match, hence the same
  // guard: 12 connections with 8 outgoing give 4 incoming, while 7 with 8 outgoing give 0.
  uint64_t connections = m_p2p.getConnectionsCount();
  res.incoming_connections_count =
      connections > res.outgoing_connections_count ? connections - res.outgoing_connections_count : 0;
  res.white_peerlist_size = m_p2p.getWhitePeerlistSize();
  res.grey_peerlist_size = m_p2p.getGrayPeerlistSize();
  uint32_t observed = m_p2p.getObservedHeight();
  // A height counts blocks while an index starts at 0: an observed height of 101 gives index 100,
  // and both 0 and 1 give index 0.
  res.last_known_block_index = observed > 1 ? observed - 1 : 0;
  res.full_deposit_amount = m_core.fullDepositAmount();
  res.status = CORE_RPC_STATUS_OK;
  // Relies on the chain holding at least its first block, since height is unsigned. With 100
  // blocks the top one is at 99.
  crypto::Hash topId = m_core.getBlockIdByHeight(height - 1);
  res.top_block_hash = common::podToHex(topId);
  res.version = kShortVersion;

  Block top;
  if (!m_core.getBlockByHash(topId, top)) {
    throw JsonRpc::JsonRpcError(rpc_errors::kInternalError, "Internal error: can't get last block by hash.");
  }
  // The block's height is taken from its own coinbase input, not from the count read above;
  // without such an input there is no height to report.
  const BaseInput* base = baseInputOf(top);
  if (base == nullptr) {
    throw JsonRpc::JsonRpcError(rpc_errors::kInternalError,
                                "Internal error: coinbase transaction in the block has the wrong type");
  }
  uint32_t topHeight = base->height;
  BlockHeaderResponse header;
  // The id at this height is asked for again: if the chain was reorganised after topId was read,
  // another block may now stand there, and the comparison passes that on to the header.
  fillBlockHeaderResponse(top, topId != m_core.getBlockIdByHeight(topHeight), topHeight, topId, header);
  res.block_major_version = header.major_version;
  res.block_minor_version = header.minor_version;
  res.last_block_timestamp = header.timestamp;
  res.last_block_reward = header.reward;
  m_core.getBlockDifficulty(topHeight, res.last_block_difficulty);
  res.connections = m_p2p.getConnectionAddresses();
  return true;
}

bool RpcServer::on_getheight(const COMMAND_RPC_GET_HEIGHT::request&, COMMAND_RPC_GET_HEIGHT::response& res) {
  // This is the number of blocks, one more than the index of the top block.
  res.height = m_core.getCurrentBlockchainHeight();
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

// One bad hash refuses the whole request: the core is asked only after every text has been
// converted. Each refusal returns true and explains itself in the status.
bool RpcServer::on_gettransactions(const COMMAND_RPC_GET_TRANSACTIONS::request& req,
                                   COMMAND_RPC_GET_TRANSACTIONS::response& res) {
  if (req.txs_hashes.size() > RPC_MAX_TRANSACTIONS_BY_ID) {
    res.status = "Failed: more than " + std::to_string(RPC_MAX_TRANSACTIONS_BY_ID) + " transactions";
    return true;
  }
  std::vector<crypto::Hash> ids;
  ids.reserve(req.txs_hashes.size());
  for (const std::string& text : req.txs_hashes) {
    std::vector<uint8_t> bytes;
    if (!common::tryFromHex(text, bytes)) {
      res.status = "Failed to parse hex representation of transaction hash";
      return true;
    }
    // The length must match exactly, because the copy below has no bound of its own: a longer
    // input would run past the hash and a shorter one would fill only part of it.
    if (bytes.size() != sizeof(crypto::Hash)) {
      res.status = "Failed, size of data mismatch";
      return true;
    }
    ids.emplace_back();
    std::copy(bytes.begin(), bytes.end(), ids.back().data);
  }

  std::list<Transaction> found;
  std::list<crypto::Hash> missed;
  // Unknown ids are no error: they come back in missed_tx and the status is still OK, so a client
  // has to look at both lists.
  m_core.getTransactions(ids, found, missed, false);
  for (const Transaction& transaction : found) res.txs_as_hex.push_back(common::toHex(toBinaryArray(transaction)));
  for (const crypto::Hash& id : missed) res.missed_tx.push_back(common::podToHex(id));
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

// Takes a transaction through hex decoding, the core's checks and the relay decision, stopping at
// the first step that fails. Every path returns true, so the client learns the outcome from the
// status alone.
bool RpcServer::on_send_raw_tx(const COMMAND_RPC_SEND_RAW_TRANSACTION::request& req,
                               COMMAND_RPC_SEND_RAW_TRANSACTION::response& res) {
  std::vector<uint8_t> blob;
  if (!common::tryFromHex(req.tx_as_hex, blob)) {
    // The text comes from the client and has just proved not to be valid hex, so it is escaped
    // before it enters the log.
    logger(logging::INFO, logging::RED) << kRpcPrefix << "[on_send_raw_tx]: Failed to parse tx from hexbuff: "
                                        << common::escapeForLog(req.tx_as_hex);
    res.status = "Failed";
    return true;
  }

  // The hash serves only to name the transaction in the log line below.
  crypto::Hash hash = crypto::fast_hash(blob.data(), blob.size());
  logger(logging::DEBUG) << "transaction " << hash << " came in on_send_raw_tx";

  TxVerificationResult result;
  if (!m_core.handleIncomingTransactionBlob(blob, result, false)) {
    logger(logging::INFO, logging::RED) << kRpcPrefix << "[on_send_raw_tx]: Failed to process tx";
    res.status = "Failed";
    return true;
  }
  // A true return from the core does not yet mean a valid transaction; the verdict is in the
  // result and has to be read separately.
  if (result.verificationFailed) {
    logger(logging::INFO, logging::RED) << kRpcPrefix << "[on_send_raw_tx]: tx verification failed";
    res.status = "Failed";
    return true;
  }
  // The transaction was accepted but is not to be broadcast, so the client gets a status of its
  // own, neither OK nor "Failed".
  if (!result.shouldRelay) {
    logger(logging::INFO, logging::YELLOW) << kRpcPrefix << "[on_send_raw_tx]: tx accepted, but not relayed";
    res.status = "Not relayed";
    return true;
  }

  // The received bytes are passed on as they came, without serializing the transaction again.
  NOTIFY_NEW_TRANSACTIONS::request relay;
  relay.txs.push_back(blobText(blob));
  m_core.getProtocol()->relay_transactions(relay);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_feeaddress(const COMMAND_RPC_GET_FEE_ADDRESS::request&,
                              COMMAND_RPC_GET_FEE_ADDRESS::response& res) {
  res.status = CORE_RPC_STATUS_OK;
  // Without a fee address the handler returns false although the status is already OK; on_getinfo
  // instead sends the empty string.
  if (m_feeAddress.empty()) return false;
  res.fee_address = m_feeAddress;
  return true;
}

bool RpcServer::on_peers(const COMMAND_RPC_GET_PEERS::request&, COMMAND_RPC_GET_PEERS::response& res) {
  // Only white list entries are given out, as "address:port" text; of the grey list a client sees
  // just the size, in on_getinfo.
  for (const RpcPeerAddress& peer : m_p2p.getWhitePeerlist()) {
    res.peers.push_back(common::ipAddressToText(peer.ip) + ":" + std::to_string(peer.port));
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getrandom_outs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& req,
                                  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& res) {
  // The same records as the binary form; only their encoding differs.
  return on_getrandom_outs_bin(req, res);
}

}  // namespace cn
