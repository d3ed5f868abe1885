// Block-explorer methods: recent blocks, block and transaction details, the
// pool as short records, and raw transactions of the pool or of heights.
#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "blockchain/chain_limits.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"
#include "http/json_rpc.h"
#include "rpc/handler_support.h"
#include "rpc/rpc_server.h"

namespace cn {

using JsonRpc::JsonRpcError;
using namespace rpc_errors;

namespace {

// Blocks "f_blocks_list_json" lists below the requested one.
constexpr uint64_t kBlocksListDepth = 30;
// How many block sizes are asked for, at most, to work out sizeMedian in fillBlockDetails.
constexpr size_t kSizeMedianWindow = 100;

const char kWrongCoinbase[] = "Internal error: coinbase transaction in the block has the wrong type";

// The guard of the methods that answer every failure as -5 "Error: " + text.
template <typename F>
bool withErrorGuard(F body) {
  // std::system_error derives from std::exception, so it has to be caught first; its text goes out
  // without the "Error: " prefix. A false returned by the body is no failure here and passes
  // through unchanged.
  try {
    return body();
  } catch (const std::system_error& e) {
    throw JsonRpcError(kInternalError, e.what());
  } catch (const std::exception& e) {
    throw JsonRpcError(kInternalError, std::string("Error: ") + e.what());
  }
}

// Takes the size of the largest ring, the real output included, and not the sum: rings of 3 and 7
// give 7. Inputs of other kinds are skipped, so a coinbase gives 0.
uint64_t largestRing(const TransactionPrefix& transaction) {
  uint64_t mixin = 0;
  for (const TransactionInput& input : transaction.vin) {
    if (const auto* key = std::get_if<KeyInput>(&input)) mixin = std::max<uint64_t>(mixin, key->key_offsets.size());
  }
  return mixin;
}

}  // namespace

// Takes the coinbase out of the serialized block and adds the recorded cumulative size: a block of
// 1000 bytes with a coinbase of 200 and a recorded size of 5000 gives 5800. When no size is
// recorded it counts as 0, where fillBlockDetails gives up instead.
uint64_t RpcServer::explorerBlockSize(const Block& block, const crypto::Hash& id) {
  size_t cumulativeSize = 0;
  if (!m_core.getBlockSize(id, cumulativeSize)) cumulativeSize = 0;
  return serializedSize(block) - serializedSize(block.miner_tx) + cumulativeSize;
}

// The short form used by the block list and by the transaction details. The caller supplies id and
// height, which have to match the block.
BlockShortResponse RpcServer::blockShortResponse(const Block& block, const crypto::Hash& id, uint32_t height) {
  BlockShortResponse entry;
  entry.timestamp = block.timestamp;
  entry.height = height;
  m_core.getBlockDifficulty(height, entry.difficulty);
  entry.hash = common::podToHex(id);
  // tx_hashes leaves out the coinbase, so one is added: a block with no other transactions counts
  // 1.
  entry.tx_count = block.tx_hashes.size() + 1;
  entry.cumul_size = explorerBlockSize(block, id);
  return entry;
}

// Gathers the header fields, sizes, coin totals, reward and transactions of one block. It returns
// false as soon as a needed lookup fails, leaving details partly filled, so callers pass the false
// on without setting a status.
bool RpcServer::fillBlockDetails(const Block& block, const crypto::Hash& id, uint32_t height, bool orphanStatus,
                                 BlockDetailsResponse& details) {
  BlockHeaderResponse header;
  // Reuses the header method so that depth and reward are worked out the same way in both kinds of
  // answer.
  fillBlockHeaderResponse(block, orphanStatus, height, id, header);
  details.major_version = header.major_version;
  details.minor_version = header.minor_version;
  details.timestamp = header.timestamp;
  details.prev_hash = header.prev_hash;
  details.nonce = header.nonce;
  details.reward = header.reward;
  details.orphan_status = orphanStatus;
  details.height = height;
  details.hash = common::podToHex(id);
  details.depth = header.depth;
  m_core.getBlockDifficulty(height, details.difficulty);

  std::vector<size_t> sizes;
  if (!m_core.getBackwardBlocksSizes(height, sizes, kSizeMedianWindow)) return false;
  details.sizeMedian = medianOf(sizes);

  size_t cumulativeSize = 0;
  if (!m_core.getBlockSize(id, cumulativeSize)) return false;
  details.transactionsCumulativeSize = cumulativeSize;
  details.blockSize = serializedSize(block) - serializedSize(block.miner_tx) + cumulativeSize;

  uint64_t generatedCoins = 0;
  if (!m_core.getAlreadyGeneratedCoins(id, generatedCoins)) return false;
  // The coin total is sent as text, which spares JSON readers that hold numbers as doubles from
  // rounding values above 2^53.
  details.alreadyGeneratedCoins = std::to_string(generatedCoins);
  if (!m_core.getGeneratedTransactionsNumber(height, details.alreadyGeneratedTransactions)) return false;

  // The reward depends on the coins that existed before this block, so the total is read at its
  // parent. The genesis block has no parent and starts from 0.
  uint64_t previousGeneratedCoins = 0;
  if (height > 0 && !m_core.getAlreadyGeneratedCoins(block.prev_id, previousGeneratedCoins)) return false;

  // The reward rules never take a median below the full-reward zone.
  details.effectiveSizeMedian = std::max<uint64_t>(details.sizeMedian, m_core.getCurrency().fullRewardZone());

  uint64_t maximumReward = 0;
  uint64_t currentReward = 0;
  int64_t emissionChange = 0;
  // The reward is asked for twice with the same median, coins and height: first for size 0, where
  // no size penalty can apply, then for the real size. The gap between the two is the penalty.
  if (!m_core.getBlockReward(details.sizeMedian, 0, previousGeneratedCoins, 0, height, maximumReward,
                             emissionChange)) {
    return false;
  }
  if (!m_core.getBlockReward(details.sizeMedian, details.transactionsCumulativeSize, previousGeneratedCoins, 0,
                             height, currentReward, emissionChange)) {
    return false;
  }
  details.baseReward = maximumReward;
  // The branch order keeps the division sound. Two zero rewards mean no penalty, and a zero
  // maximum with a positive current reward falls into the next branch, so the divisor is never 0.
  // A maximum of 1000 against 750 gives a penalty of 0.25.
  if (maximumReward == 0 && currentReward == 0) {
    details.penalty = 0.0;
  } else if (maximumReward < currentReward) {
    return false;
  } else {
    details.penalty = static_cast<double>(maximumReward - currentReward) / static_cast<double>(maximumReward);
  }

  // The coinbase is built apart because tx_hashes does not name it. It comes first in the list and
  // its fee is 0, since it creates coins instead of spending them.
  TransactionShortResponse coinbase;
  coinbase.hash = common::podToHex(getObjectHash(block.miner_tx));
  coinbase.fee = 0;
  coinbase.amount_out = totalOutputAmount(block.miner_tx);
  coinbase.size = serializedSize(block.miner_tx);
  details.transactions.push_back(std::move(coinbase));

  std::list<Transaction> found;
  std::list<crypto::Hash> missed;
  m_core.getTransactions(block.tx_hashes, found, missed, false);
  // The total adds up the fees of the transactions found, as each is listed; the coinbase adds
  // nothing.
  details.totalFeeAmount = 0;
  for (const Transaction& transaction : found) {
    TransactionShortResponse entry;
    entry.hash = common::podToHex(getObjectHash(transaction));
    entry.amount_out = totalOutputAmount(transaction);
    entry.fee = explorerFee(totalInputAmount(transaction), entry.amount_out);
    entry.size = serializedSize(transaction);
    details.totalFeeAmount += entry.fee;
    details.transactions.push_back(std::move(entry));
  }
  return true;
}

// Lists blocks from the requested height downwards, newest first. One block that cannot be read
// fails the whole request.
bool RpcServer::f_blocks_list_json(const COMMAND_RPC_GET_BLOCKS_LIST::request& req,
                                   COMMAND_RPC_GET_BLOCKS_LIST::response& res) {
  uint32_t chainHeight = m_core.getCurrentBlockchainHeight();
  if (req.height >= chainHeight) {
    throw JsonRpcError(kTooBigHeight, "To big height: " + std::to_string(req.height) +
                                          ", current blockchain height = " + std::to_string(chainHeight));
  }
  // The comparison stops the unsigned subtraction from wrapping near the genesis block. Height 100
  // lists 100 down to 70, which is 31 blocks; height 5 lists 5 down to 0, which is six.
  uint32_t lowest = static_cast<uint32_t>(req.height > kBlocksListDepth ? req.height - kBlocksListDepth : 0);
  for (uint32_t height = static_cast<uint32_t>(req.height);; --height) {
    crypto::Hash id = m_core.getBlockIdByHeight(height);
    Block block;
    if (!m_core.getBlockByHash(id, block)) {
      throw JsonRpcError(kInternalError,
                         "Internal error: can't get block by height. Height = " + std::to_string(height) + ".");
    }
    res.blocks.push_back(blockShortResponse(block, id, height));
    // The test stands after the work and before the decrement. A loop condition such as height >=
    // lowest would always hold for lowest 0, because the unsigned height wraps instead of going
    // below zero.
    if (height == lowest) break;
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::f_block_json(const COMMAND_RPC_GET_BLOCK_DETAILS::request& req,
                             COMMAND_RPC_GET_BLOCK_DETAILS::response& res) {
  crypto::Hash id;
  Block block;
  uint32_t height = blockByHashText(req.hash, id, block);
  // blockByHashText has thrown already if the block is unknown, so a false here means that a
  // lookup about a known block failed.
  if (!fillBlockDetails(block, id, height, false, res.block)) return false;
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getblockbyheight(const COMMAND_RPC_GET_BLOCK_BY_HEIGHT::request& req,
                                    COMMAND_RPC_GET_BLOCK_BY_HEIGHT::response& res) {
  // Failures are thrown as plain runtime errors inside the guard, which turns them into JSON-RPC
  // errors with the "Error: " prefix.
  return withErrorGuard([&] {
    logger(logging::INFO) << "1 start";
    uint32_t chainHeight = m_core.getCurrentBlockchainHeight();
    if (req.blockHeight >= chainHeight) {
      // The text names the top height, one less than the count: for 100 blocks it says 99.
      // f_blocks_list_json names the count instead.
      throw std::runtime_error("Too big height: " + std::to_string(req.blockHeight) +
                               ", current blockchain height = " + std::to_string(chainHeight - 1));
    }
    crypto::Hash id = m_core.getBlockIdByHeight(req.blockHeight);
    Block block;
    if (!m_core.getBlockByHash(id, block)) {
      throw std::runtime_error("Internal error: can't get block by height. Height = " +
                               std::to_string(req.blockHeight) + ".");
    }
    const BaseInput* base = baseInputOf(block);
    if (base == nullptr) throw std::runtime_error(kWrongCoinbase);
    // The block counts as an orphan when the chain holds another id at the height its coinbase
    // states.
    bool orphan = m_core.getBlockIdByHeight(base->height) != id;
    if (!fillBlockDetails(block, id, base->height, orphan, res.block)) return false;
    res.status = CORE_RPC_STATUS_OK;
    return true;
  });
}

bool RpcServer::f_transaction_json(const COMMAND_RPC_GET_TRANSACTION_DETAILS::request& req,
                                   COMMAND_RPC_GET_TRANSACTION_DETAILS::response& res) {
  crypto::Hash id;
  if (!hashFromHex(req.hash, id)) {
    throw JsonRpcError(kWrongParameters,
                       "Failed to parse hex representation of transaction hash. Hex = " + req.hash + ".");
  }
  std::list<Transaction> found;
  std::list<crypto::Hash> missed;
  m_core.getTransactions({id}, found, missed, false);
  // One id was asked for, so anything but a single result is treated as not found.
  if (found.size() != 1) {
    throw JsonRpcError(kWrongParameters, "transaction wasn't found. Hash = " + req.hash + ".");
  }
  res.tx = found.front();

  crypto::Hash blockId;
  uint32_t blockHeight = 0;
  Block block;
  // The block is looked up only if one contains the transaction. Otherwise, as for one still in
  // the pool, res.block keeps its defaults and the request still succeeds.
  if (m_core.getBlockContainingTransaction(id, blockId, blockHeight) && m_core.getBlockByHash(blockId, block)) {
    res.block = blockShortResponse(block, blockId, blockHeight);
  }

  TransactionDetailsResponse& details = res.txDetails;
  details.hash = common::podToHex(getObjectHash(res.tx));
  details.amount_out = totalOutputAmount(res.tx);
  uint64_t inputs = 0;
  sumInputAmounts(res.tx, inputs);
  // A zero input sum gives fee 0 directly and does not go through explorerFee.
  details.fee = inputs == 0 ? 0 : explorerFee(inputs, details.amount_out);
  details.size = serializedSize(res.tx);
  details.mixin = largestRing(res.tx);
  crypto::Hash paymentId;
  // The payment id is optional; without one in the extra field the text stays as it was.
  if (findPaymentIdInExtra(res.tx.extra, paymentId)) details.paymentId = common::podToHex(paymentId);
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

// Pool transactions have no block yet, so the records carry only hash, amount, fee and size. An
// empty pool gives an empty list and status OK.
bool RpcServer::f_on_transactions_pool_json(const COMMAND_RPC_GET_POOL::request&,
                                            COMMAND_RPC_GET_POOL::response& res) {
  for (const Transaction& transaction : m_core.getPoolTransactions()) {
    TransactionShortResponse entry;
    entry.hash = common::podToHex(getObjectHash(transaction));
    entry.amount_out = totalOutputAmount(transaction);
    entry.fee = explorerFee(totalInputAmount(transaction), entry.amount_out);
    entry.size = serializedSize(transaction);
    res.transactions.push_back(std::move(entry));
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

bool RpcServer::on_getrawtransactionspool(const COMMAND_RPC_GET_RAW_TRANSACTIONS_POOL::request&,
                                          COMMAND_RPC_GET_RAW_TRANSACTIONS_POOL::response& res) {
  for (PoolTransactionRecord& record : m_core.getPoolTransactionDetails()) {
    TransactionWithOutputIndexes entry;
    // Moves the prefix out of the record to save a copy, so the list must belong to this call and
    // not be the pool's own storage. The other fields read id, fee and receiveTime, which the move
    // leaves alone.
    entry.transaction = std::move(static_cast<TransactionPrefix&>(record.tx));
    entry.hash = record.id;
    entry.fee = record.fee;
    entry.timestamp = record.receiveTime;
    res.transactions.push_back(std::move(entry));
  }
  res.status = CORE_RPC_STATUS_OK;
  return true;
}

// Turns the request into a list of heights, from a range or as given, then adds the transactions
// of each block in turn. An exception midway ends the request, even if earlier blocks were already
// added to res.
bool RpcServer::on_get_raw_transactions_by_heights(const COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::request& req,
                                                   COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::response& res) {
  return withErrorGuard([&] {
    const uint32_t chainHeight = m_core.getCurrentBlockchainHeight();
    std::vector<uint32_t> heights;
    if (req.range) {
      if (req.heights.size() != 2) throw std::runtime_error("The range is set to true but heights size is not equal to 2");
      auto refuseCount = [](uint32_t count) {
        throw std::runtime_error("Requested blocks count: " + std::to_string(count) + " exceeded max limit of " +
                                 std::to_string(RPC_MAX_RAW_TRANSACTION_BLOCKS));
      };
      // Unsigned, as clients have always been told: a reversed pair is a huge count.
      uint32_t count = req.heights[1] - req.heights[0];
      // Tests the raw difference first. The pair 10 and 15 counts 5, while 15 and 10 wraps to
      // 4294967291.
      if (count > RPC_MAX_RAW_TRANSACTION_BLOCKS) refuseCount(count);
      uint32_t low = std::min(req.heights[0], req.heights[1]);
      uint32_t top = std::max(req.heights[0], req.heights[1]);
      // A pair whose difference wraps to a small count still spans the
      // whole chain once sorted.
      if (top - low > RPC_MAX_RAW_TRANSACTION_BLOCKS) refuseCount(top - low);
      // The top is left out, so 10 and 15 give heights 10 to 14. A top past the chain is cut to
      // its end without an error, and a range that starts there, or a pair of equal heights, gives
      // an empty list.
      uint32_t high = std::min(top, chainHeight);
      for (uint32_t height = low; height < high; ++height) heights.push_back(height);
    } else {
      if (req.heights.size() > RPC_MAX_RAW_TRANSACTION_BLOCKS) {
        throw std::runtime_error("Requested blocks count: " + std::to_string(req.heights.size()) +
                                 " exceeded max limit of " + std::to_string(RPC_MAX_RAW_TRANSACTION_BLOCKS));
      }
      // A list is taken as it stands: order is kept, and a repeated height has its block's
      // transactions returned again.
      heights = req.heights;
    }

    for (uint32_t height : heights) {
      // Only listed heights can fail here, as a range was already cut to the chain. One height too
      // high refuses the whole list.
      if (height >= chainHeight) {
        throw std::runtime_error("To big height: " + std::to_string(height) + ", current blockchain height = " +
                                 std::to_string(chainHeight - 1));
      }
      crypto::Hash blockId = m_core.getBlockIdByHeight(height);
      Block block;
      if (!m_core.getBlockByHash(blockId, block)) {
        throw std::runtime_error("Internal error: can't get block by height " + std::to_string(height) + ".");
      }

      std::vector<crypto::Hash> ids;
      // The coinbase goes first, ahead of the hashes in block order. The found transactions are
      // matched to ids by position further down, so this order matters.
      if (req.include_miner_txs) ids.push_back(getObjectHash(block.miner_tx));
      ids.insert(ids.end(), block.tx_hashes.begin(), block.tx_hashes.end());
      // Happens when the block holds only a coinbase and the caller did not ask for it; there is
      // nothing to look up.
      if (ids.empty()) continue;

      std::list<crypto::Hash> missed;
      std::list<std::pair<Transaction, std::vector<uint32_t>>> found;
      // False is a failure of the lookup as a whole and ends the request. Ids that are merely not
      // found arrive in missed and are reported to the caller.
      if (!m_core.getTransactionsWithOutputGlobalIndexes(ids, missed, found)) {
        throw std::runtime_error("Error getting transactions with output global indexes");
      }
      // Found transactions come in the order asked; once one is missed the
      // positions no longer match, and the id is taken from the transaction.
      size_t position = 0;
      for (auto& item : found) {
        TransactionWithOutputIndexes entry;
        uint64_t inputs = totalInputAmount(item.first);
        uint64_t outputs = totalOutputAmount(item.first);
        // Deposit interest makes a withdrawal pay out more than its inputs.
        entry.fee = isCoinbaseTransaction(item.first) || outputs > inputs ? 0 : inputs - outputs;
        // Has to stay ahead of the move below, because hashing the transaction needs its prefix
        // intact. The sums for the fee were taken earlier for the same reason.
        entry.hash = missed.empty() && position < ids.size() ? ids[position] : getObjectHash(item.first);
        entry.transaction = std::move(static_cast<TransactionPrefix&>(item.first));
        // These describe the block, so they are the same for all of its transactions; the
        // timestamp is the block's and not the time of arrival in the pool.
        entry.block_hash = blockId;
        entry.height = height;
        entry.timestamp = block.timestamp;
        entry.output_indexes = std::move(item.second);
        res.transactions.push_back(std::move(entry));
        ++position;
      }
      // Missed ids from all the blocks are gathered in one list, without their heights, and do not
      // change the OK status.
      for (const crypto::Hash& id : missed) res.missed_txs.push_back(common::podToHex(id));
    }
    res.status = CORE_RPC_STATUS_OK;
    return true;
  });
}

}  // namespace cn
