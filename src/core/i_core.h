// The node's state behind one interface: what the protocol handler, the RPC
// server and the console may ask of the core. `cn::core` implements it; tests
// of the P2P node and the RPC server may implement it with a fake.
//
// Thread safety: every operation may be called from the dispatcher thread,
// the console thread and the mining threads at once. Operations that touch
// both the pool and the chain take the pool's lock first. Observers are told
// outside every lock, on a copy of the observer list.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "blockchain/blockchain.h"
#include "blockchain/i_transaction_pool.h"
#include "core/i_block.h"
#include "core/i_core_observer.h"
#include "core/i_cryptonote_protocol.h"
#include "crypto/types.h"
#include "currency/core_types.h"
#include "currency/currency.h"
#include "protocol/p2p_messages.h"
#include "protocol/rpc_messages.h"
#include "serialization/i_serializer.h"

namespace cn {

// How the daemon stops and saves, and what a kill costs: the operator is told
// it in the start banner and again once the node is synchronised.
extern const char DAEMON_STOP_NOTE[];

// A snapshot of the node for peers' statistics requests; the five values are
// read one by one, so they need not describe one instant.
struct CoreStatInfo {
  uint64_t tx_pool_size = 0;
  uint64_t blockchain_height = 0;
  uint64_t mining_speed = 0;
  uint64_t alternative_blocks = 0;
  std::string top_block_id_str;

  void serialize(ISerializer& s) {
    s(tx_pool_size, "tx_pool_size");
    s(blockchain_height, "blockchain_height");
    s(mining_speed, "mining_speed");
    s(alternative_blocks, "alternative_blocks");
    s(top_block_id_str, "top_block_id_str");
  }
};

using BlockVerificationResult = BlockVerificationContext;

class ICore {
 public:
  virtual ~ICore() = default;

  virtual const Currency& getCurrency() const = 0;
  virtual bool addObserver(ICoreObserver* observer) = 0;
  virtual bool removeObserver(ICoreObserver* observer) = 0;
  virtual bool saveBlockchain() = 0;
  virtual bool hasBlock(const crypto::Hash& id) = 0;
  virtual std::vector<crypto::Hash> buildChainSummaryFrom(const crypto::Hash& startId) = 0;
  virtual std::vector<crypto::Hash> buildChainSummary() = 0;
  virtual bool getStatInfo(CoreStatInfo& info) = 0;
  virtual bool onIdle() = 0;
  virtual void pauseMining() = 0;
  virtual void updateBlockTemplateAndResumeMining() = 0;
  virtual bool handleIncomingBlockBlob(const BinaryArray& blockBlob, BlockVerificationContext& result,
                                       bool controlMiner, bool relayBlock) = 0;
  virtual bool handleIncomingBlock(const Block& block, BlockVerificationContext& result, bool controlMiner,
                                   bool relayBlock) = 0;
  virtual bool handleGetObjects(const NOTIFY_REQUEST_GET_OBJECTS::request& request,
                                NOTIFY_RESPONSE_GET_OBJECTS::request& response) = 0;
  virtual void onSynchronized() = 0;
  // Adds blocks with their transactions in order; answers how many joined.
  virtual uint32_t addChain(const std::vector<const IBlock*>& chain) = 0;
  virtual void getChainTail(uint32_t& height, crypto::Hash& id) = 0;
  virtual std::vector<crypto::Hash> findChainContinuation(const std::vector<crypto::Hash>& knownIds,
                                                          size_t maxCount, uint32_t& totalHeight,
                                                          uint32_t& startIndex) = 0;
  virtual bool getRandomOutputs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                                COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response) = 0;
  virtual bool getTransactionGlobalIndexes(const crypto::Hash& transactionId, std::vector<uint32_t>& indexes) = 0;
  virtual bool getMultisignatureOutput(uint64_t amount, uint32_t globalIndex, MultisignatureOutput& output) = 0;
  virtual i_cryptonote_protocol* getProtocol() = 0;
  virtual bool handleIncomingTransactionBlob(const BinaryArray& transactionBlob, TxVerificationResult& result,
                                             bool keptByBlock) = 0;
  virtual std::vector<Transaction> getPoolTransactions() = 0;
  virtual void getPoolDifference(const std::vector<crypto::Hash>& knownIds, std::vector<Transaction>& added,
                                 std::vector<crypto::Hash>& deletedIds) = 0;
  virtual bool getPoolChanges(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                              std::vector<Transaction>& added, std::vector<crypto::Hash>& deletedIds) = 0;
  virtual bool getPoolChangesLite(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                                  std::vector<TransactionPrefixInfo>& added,
                                  std::vector<crypto::Hash>& deletedIds) = 0;
  virtual bool queryBlocks(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                           uint32_t& currentHeight, uint32_t& fullOffset, std::vector<BlockFullEntry>& entries) = 0;
  virtual bool queryBlocksLite(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp,
                               uint32_t& startHeight, uint32_t& currentHeight, uint32_t& fullOffset,
                               std::vector<BlockShortEntry>& entries) = 0;
  virtual crypto::Hash getBlockIdByHeight(uint32_t height) = 0;
  virtual bool getBlockByHash(const crypto::Hash& id, Block& block) = 0;
  virtual bool getBlockHeight(const crypto::Hash& id, uint32_t& height) = 0;
  virtual void getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                               std::list<crypto::Hash>& missedIds, bool checkTxPool = false) = 0;
  virtual bool getTransactionsWithOutputGlobalIndexes(
      const std::vector<crypto::Hash>& ids, std::list<crypto::Hash>& missedIds,
      std::list<std::pair<Transaction, std::vector<uint32_t>>>& transactions) = 0;
  virtual bool getBackwardBlocksSizes(uint32_t fromHeight, std::vector<size_t>& sizes, size_t count) = 0;
  virtual bool getBlockSize(const crypto::Hash& id, size_t& size) = 0;
  virtual bool getAlreadyGeneratedCoins(const crypto::Hash& id, uint64_t& generatedCoins) = 0;
  virtual bool getBlockReward(size_t medianSize, size_t currentBlockSize, uint64_t alreadyGeneratedCoins,
                              uint64_t fee, uint32_t height, uint64_t& reward, int64_t& emissionChange) = 0;
  virtual bool collectOutputKeysByIndexes(const KeyInput& input,
                                          std::list<std::pair<crypto::Hash, size_t>>& outputs) = 0;
  virtual bool getBlockDifficulty(uint32_t height, uint64_t& difficulty) = 0;
  virtual bool getBlockContainingTransaction(const crypto::Hash& transactionId, crypto::Hash& blockId,
                                             uint32_t& height) = 0;
  virtual bool getBlockTimestamp(uint32_t height, uint64_t& timestamp) = 0;
  virtual bool findMultisignatureOutputSource(const MultisignatureInput& input, crypto::Hash& transactionId,
                                              size_t& outputIndex) = 0;
  virtual bool getGeneratedTransactionsNumber(uint32_t height, uint64_t& count) = 0;
  virtual bool getOrphanBlocksByHeight(uint32_t height, std::vector<Block>& blocks) = 0;
  virtual bool getBlocksByTimestamp(uint64_t begin, uint64_t end, uint32_t limit, std::vector<Block>& blocks,
                                    uint32_t& totalCount) = 0;
  virtual bool getPoolTransactionsByTimestamp(uint64_t begin, uint64_t end, uint32_t limit,
                                              std::vector<Transaction>& transactions, uint64_t& totalCount) = 0;
  virtual bool getTransactionsByPaymentId(const crypto::Hash& paymentId,
                                          std::vector<Transaction>& transactions) = 0;
  virtual std::unique_ptr<IBlock> getBlock(const crypto::Hash& id) = 0;
  virtual bool handleIncomingTransaction(const Transaction& transaction, const crypto::Hash& transactionId,
                                         size_t blobSize, TxVerificationResult& result, bool keptByBlock,
                                         uint32_t height) = 0;
  // Runs f with the pool's lock and then the chain's held.
  virtual std::error_code executeLocked(const std::function<std::error_code()>& f) = 0;
  virtual bool registerQueue(Blockchain::BlockchainMessageQueue& queue) = 0;
  virtual bool unregisterQueue(Blockchain::BlockchainMessageQueue& queue) = 0;
};

}  // namespace cn
