// JSON-RPC methods that report the chain and serve outside miners: block
// count, ids, headers and timestamps, the currency id, block templates and
// block submission.
#include <algorithm>

#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "http/json_rpc.h"
#include "rpc/handler_support.h"
#include "rpc/rpc_server.h"

namespace cn {

using JsonRpc::JsonRpcError;

using namespace rpc_errors;

namespace {

// The refusal in on_getblocktemplate spells out 255 in its text, so the two have to change
// together.
constexpr uint64_t kMaxReserveSize = 255;

// A template so that the refused height is printed in the type it came in: -1 reads as -1 and not
// as a wrapped unsigned number. It never returns, so callers can use the height straight after the
// test.
template <typename Height>
[[noreturn]] void throwTooBigHeight(Height height, uint32_t chainHeight) {
  throw JsonRpcError(kTooBigHeight, "To big height: " + std::to_string(height) +
                                        ", current blockchain height = " + std::to_string(chainHeight));
}

}  // namespace

// Height and id have to belong to the block; nothing here checks that. Difficulty and deposits are
// looked up by height, while the other fields come from the block and the arguments.
void RpcServer::fillBlockHeaderResponse(const Block& block, bool orphanStatus, uint64_t height,
                                        const crypto::Hash& id, BlockHeaderResponse& header) {
  header.major_version = block.major_version;
  header.minor_version = block.minor_version;
  header.timestamp = block.timestamp;
  header.prev_hash = common::podToHex(block.prev_id);
  header.nonce = block.nonce;
  header.orphan_status = orphanStatus;
  header.height = height;
  // A side block can stand at or above the tail; it has no blocks above it.
  uint64_t chainHeight = m_core.getCurrentBlockchainHeight();
  // Depth counts the blocks above this one. With 100 blocks the top height is 99: height 99 has
  // depth 0 and height 90 has depth 9. The comparison keeps the unsigned subtraction from
  // wrapping.
  header.depth = chainHeight > height ? chainHeight - height - 1 : 0;
  header.deposits = m_core.depositAmountAtHeight(static_cast<uint32_t>(height));
  header.hash = common::podToHex(id);
  m_core.getBlockDifficulty(static_cast<uint32_t>(height), header.difficulty);
  header.reward = 0;
  // The coinbase outputs add up to what the miner was paid, fees included: outputs of 70, 20 and 5
  // give 95.
  for (const TransactionOutput& output : block.miner_tx.vout) header.reward += output.amount;
}

bool RpcServer::on_getblockcount(const COMMAND_RPC_GET_BLOCK_COUNT::request&,
                                 COMMAND_RPC_GET_BLOCK_COUNT::response& res) {
  // A count and not the top height: with 100 blocks the last valid height is 99.
  res.count = m_core.getCurrentBlockchainHeight();
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getblockhash(const COMMAND_RPC_GET_BLOCK_HASH::request& req,
                                COMMAND_RPC_GET_BLOCK_HASH::response& res) {
  if (req.size() != 1) throw JsonRpcError(kWrongParameters, "Wrong parameters, expected height");
  // A height outside 32 bits is above the chain; cut to 32 bits it would
  // name a block far below.
  if (req[0] < 0 || req[0] > UINT32_MAX) throwTooBigHeight(req[0], m_core.getCurrentBlockchainHeight());
  // Nothing is lost in the cast after the range test; without it 4294967301 would turn into 5.
  uint32_t height = static_cast<uint32_t>(req[0]);
  crypto::Hash id = m_core.getBlockIdByHeight(height);
  // A zero hash means that no block stands at this height, which is how heights past the tail are
  // caught.
  if (id == crypto::Hash{}) throwTooBigHeight(height, m_core.getCurrentBlockchainHeight());
  res = common::podToHex(id);
  return true;
}

// Builds a block paying the given address, then finds where in its serialized bytes the miner may
// write. The transaction key in the coinbase extra serves as the landmark for that search.
bool RpcServer::on_getblocktemplate(const COMMAND_RPC_GET_BLOCK_TEMPLATE::request& req,
                                    COMMAND_RPC_GET_BLOCK_TEMPLATE::response& res) {
  if (req.reserve_size > kMaxReserveSize) throw JsonRpcError(kTooBigReserveSize, "To big reserved size, maximum 255");

  AccountPublicAddress address;
  if (req.wallet_address.empty() || !m_core.getCurrency().parseAddress(req.wallet_address, address)) {
    throw JsonRpcError(kWrongWalletAddress, "Failed to parse wallet address");
  }

  Block block;
  // The reserved bytes enter the template as zeros, so their room is already part of the
  // serialized block and a miner can overwrite them without changing its length.
  BinaryArray extraNonce(req.reserve_size, 0);
  if (!m_core.get_block_template(block, address, res.difficulty, res.height, extraNonce)) {
    logger(logging::ERROR) << "Failed to create block template";
    throw JsonRpcError(kInternalError, "Internal error: failed to create block template");
  }

  BinaryArray blob = toBinaryArray(block);
  crypto::PublicKey transactionKey = findExtraPublicKey(block.miner_tx.extra);
  // A zero key means that the extra holds none. Searching the blob for it could match any run of
  // zero bytes, so the request ends here.
  if (transactionKey == crypto::PublicKey{}) {
    logger(logging::ERROR) << "Failed to find tx pub key in coinbase extra";
    throw JsonRpcError(kInternalError, "Internal error: failed to find tx pub key in coinbase extra");
  }

  // Without reserved bytes there is nothing to locate, and the offset stays 0.
  res.reserved_offset = 0;
  if (req.reserve_size > 0) {
    auto found = std::search(blob.begin(), blob.end(), std::begin(transactionKey.data), std::end(transactionKey.data));
    if (found == blob.end() || found == blob.begin()) {
      logger(logging::ERROR) << "Failed to find tx pub key in blockblob";
      throw JsonRpcError(kInternalError, "Internal error: failed to create block template");
    }
    // The offset miners of this network expect: the key, then three bytes.
    res.reserved_offset = static_cast<uint64_t>(found - blob.begin()) + sizeof(transactionKey.data) + 3;
    // The whole reserved range has to lie within the blob. A key found at byte 100 gives offset
    // 135, as the key takes 32 bytes; with 8 reserved bytes the blob needs at least 143.
    if (res.reserved_offset + req.reserve_size > blob.size()) {
      logger(logging::ERROR) << "Failed to calculate offset for reserved bytes";
      throw JsonRpcError(kInternalError, "Internal error: failed to create block template");
    }
  }

  res.blocktemplate_blob = common::toHex(blob);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getcurrencyid(const COMMAND_RPC_GET_CURRENCY_ID::request&,
                                 COMMAND_RPC_GET_CURRENCY_ID::response& res) {
  // The genesis hash names the currency: nodes that start from different genesis blocks give
  // different ids. The response carries no status.
  res.currency_id_blob = common::podToHex(m_core.getCurrency().genesisBlockHash());
  return true;
}

bool RpcServer::on_submitblock(const COMMAND_RPC_SUBMIT_BLOCK::request& req,
                               COMMAND_RPC_SUBMIT_BLOCK::response& res) {
  if (req.size() != 1) throw JsonRpcError(kWrongParameters, "Wrong param");
  BinaryArray blob;
  if (!common::tryFromHex(req[0], blob)) throw JsonRpcError(kWrongBlockBlob, "Wrong block blob");

  BlockVerificationResult result;
  m_core.handleIncomingBlockBlob(blob, result, true, true);
  // Joining the main chain is the one test of success. A block that ends up anywhere else gets the
  // same error, whatever the cause.
  if (!result.addedToMainChain) throw JsonRpcError(kBlockNotAccepted, "Block not accepted");
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getlastblockheader(const COMMAND_RPC_GET_LAST_BLOCK_HEADER::request&,
                                      COMMAND_RPC_GET_LAST_BLOCK_HEADER::response& res) {
  uint32_t height = 0;
  crypto::Hash id;
  // Height and id come from one call, so they describe the same block.
  m_core.getChainTail(height, id);
  Block block;
  if (!m_core.getBlockByHash(id, block)) {
    throw JsonRpcError(kInternalError, "Internal error: can't get last block hash.");
  }
  fillBlockHeaderResponse(block, false, height, id, res.block_header);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

// Shared by the methods that take a block hash as text. It fills id and block and returns the
// height, or throws: malformed text is a parameter error, while an unknown block is an internal
// one.
uint32_t RpcServer::blockByHashText(const std::string& hashText, crypto::Hash& id, Block& block) {
  if (!hashFromHex(hashText, id)) {
    throw JsonRpcError(kWrongParameters,
                       "Failed to parse hex representation of block hash. Hex = " + hashText + ".");
  }
  if (!m_core.getBlockByHash(id, block)) {
    throw JsonRpcError(kInternalError, "Internal error: can't get block by hash. Hash = " + hashText + ".");
  }
  // The height is read from the block's own coinbase input, so no search of the chain by height is
  // needed. A coinbase without such an input has no height to give.
  const BaseInput* base = baseInputOf(block);
  if (base == nullptr) {
    throw JsonRpcError(kInternalError, "Internal error: coinbase transaction in the block has the wrong type");
  }
  return base->height;
}

bool RpcServer::on_getblockheaderbyhash(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request& req,
                                        COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response& res) {
  crypto::Hash id;
  Block block;
  uint32_t height = blockByHashText(req.hash, id, block);
  fillBlockHeaderResponse(block, false, height, id, res.block_header);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getblockheaderbyheight(const COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request& req,
                                          COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::response& res) {
  uint32_t chainHeight = m_core.getCurrentBlockchainHeight();
  // This test also protects the cast below: a height under the 32-bit chain height fits in 32
  // bits.
  if (req.height >= chainHeight) throwTooBigHeight(req.height, chainHeight);
  crypto::Hash id = m_core.getBlockIdByHeight(static_cast<uint32_t>(req.height));
  Block block;
  if (!m_core.getBlockByHash(id, block)) {
    throw JsonRpcError(kInternalError,
                       "Internal error: can't get block by height. Height = " + std::to_string(req.height) + ".");
  }
  fillBlockHeaderResponse(block, false, req.height, id, res.block_header);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getblocktimestamp(const COMMAND_RPC_GET_BLOCK_TIMESTAMP::request& req,
                                     COMMAND_RPC_GET_BLOCK_TIMESTAMP::response& res) {
  uint32_t chainHeight = m_core.getCurrentBlockchainHeight();
  // Heights run from 0 to chainHeight - 1, so a height equal to the count is refused as well.
  if (req.height >= chainHeight) throwTooBigHeight(req.height, chainHeight);
  m_core.getBlockTimestamp(req.height, res.timestamp);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

}  // namespace cn
