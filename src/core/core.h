// The node's state behind one object: the block store, the memory pool, the
// CPU miner and the clock they share, and the relay protocol through which
// accepted blocks are announced. Every transaction and block enters the node
// here. Callers: the dispatcher thread (P2P and RPC), the console thread and
// the mining threads; see ICore for the locking rules. Blobs from outside are
// refused before they are parsed when they exceed the chain's block size
// limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "blockchain/blockchain.h"
#include "core/core_config.h"
#include "core/i_core.h"
#include "core/i_cryptonote_protocol.h"
#include "core/i_miner_handler.h"
#include "core/miner.h"
#include "core/time_provider.h"
#include "core/transaction_pool.h"
#include "currency/checkpoints.h"
#include "logging/logger_ref.h"

namespace cn {

using Miner = miner;

class core : public ICore, public IMinerHandler, public IBlockchainStorageObserver, public ITxPoolObserver {
 public:
  // protocol may be null (relays go nowhere until one is set). timeProvider
  // replaces the system clock for the chain, the pool and the templates.
  core(const Currency& currency, i_cryptonote_protocol* protocol, logging::ILogger& logger,
       bool blockchainIndexesEnabled = false, ITimeProvider* timeProvider = nullptr);
  ~core() override;
  core(const core&) = delete;
  core& operator=(const core&) = delete;

  // Loads the pool state, then the chain (creating it with the genesis block
  // in an empty folder), then sets the miner up; false at the first failure.
  bool init(const CoreConfig& config, const MinerConfig& minerConfig, bool load);
  // Stops the miner, saves the pool and stores the chain; always true.
  bool deinit();
  void setCryptonoteProtocol(i_cryptonote_protocol* protocol);
  void setCheckpoints(const Checkpoints& checkpoints);

  // --- ICore ---------------------------------------------------------------
  const Currency& getCurrency() const override { return m_currency; }
  bool addObserver(ICoreObserver* observer) override { return m_observers.add(observer); }
  bool removeObserver(ICoreObserver* observer) override { return m_observers.remove(observer); }
  bool saveBlockchain() override;
  bool hasBlock(const crypto::Hash& id) override;
  std::vector<crypto::Hash> buildChainSummaryFrom(const crypto::Hash& startId) override;
  std::vector<crypto::Hash> buildChainSummary() override;
  bool getStatInfo(CoreStatInfo& info) override;
  bool onIdle() override;
  void pauseMining() override;
  void updateBlockTemplateAndResumeMining() override;
  bool handleIncomingBlockBlob(const BinaryArray& blockBlob, BlockVerificationContext& result, bool controlMiner,
                               bool relayBlock) override;
  bool handleIncomingBlock(const Block& block, BlockVerificationContext& result, bool controlMiner,
                           bool relayBlock) override;
  bool handleGetObjects(const NOTIFY_REQUEST_GET_OBJECTS::request& request,
                        NOTIFY_RESPONSE_GET_OBJECTS::request& response) override;
  void onSynchronized() override;
  uint32_t addChain(const std::vector<const IBlock*>& chain) override;
  void getChainTail(uint32_t& height, crypto::Hash& id) override;
  std::vector<crypto::Hash> findChainContinuation(const std::vector<crypto::Hash>& knownIds, size_t maxCount,
                                                  uint32_t& totalHeight, uint32_t& startIndex) override;
  bool getRandomOutputs(const COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                        COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response) override;
  bool getTransactionGlobalIndexes(const crypto::Hash& transactionId, std::vector<uint32_t>& indexes) override;
  bool getMultisignatureOutput(uint64_t amount, uint32_t globalIndex, MultisignatureOutput& output) override;
  i_cryptonote_protocol* getProtocol() override { return m_protocol; }
  bool handleIncomingTransactionBlob(const BinaryArray& transactionBlob, TxVerificationResult& result,
                                     bool keptByBlock) override;
  std::vector<Transaction> getPoolTransactions() override;
  void getPoolDifference(const std::vector<crypto::Hash>& knownIds, std::vector<Transaction>& added,
                         std::vector<crypto::Hash>& deletedIds) override;
  bool getPoolChanges(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                      std::vector<Transaction>& added, std::vector<crypto::Hash>& deletedIds) override;
  bool getPoolChangesLite(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                          std::vector<TransactionPrefixInfo>& added, std::vector<crypto::Hash>& deletedIds) override;
  bool queryBlocks(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                   uint32_t& currentHeight, uint32_t& fullOffset, std::vector<BlockFullEntry>& entries) override;
  bool queryBlocksLite(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                       uint32_t& currentHeight, uint32_t& fullOffset, std::vector<BlockShortEntry>& entries) override;
  crypto::Hash getBlockIdByHeight(uint32_t height) override;
  bool getBlockByHash(const crypto::Hash& id, Block& block) override;
  bool getBlockHeight(const crypto::Hash& id, uint32_t& height) override;
  void getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                       std::list<crypto::Hash>& missedIds, bool checkTxPool = false) override;
  bool getTransactionsWithOutputGlobalIndexes(
      const std::vector<crypto::Hash>& ids, std::list<crypto::Hash>& missedIds,
      std::list<std::pair<Transaction, std::vector<uint32_t>>>& transactions) override;
  bool getBackwardBlocksSizes(uint32_t fromHeight, std::vector<size_t>& sizes, size_t count) override;
  bool getBlockSize(const crypto::Hash& id, size_t& size) override;
  bool getAlreadyGeneratedCoins(const crypto::Hash& id, uint64_t& generatedCoins) override;
  bool getBlockReward(size_t medianSize, size_t currentBlockSize, uint64_t alreadyGeneratedCoins, uint64_t fee,
                      uint32_t height, uint64_t& reward, int64_t& emissionChange) override;
  bool collectOutputKeysByIndexes(const KeyInput& input, std::list<std::pair<crypto::Hash, size_t>>& outputs) override;
  bool getBlockDifficulty(uint32_t height, uint64_t& difficulty) override;
  bool getBlockContainingTransaction(const crypto::Hash& transactionId, crypto::Hash& blockId,
                                     uint32_t& height) override;
  bool getBlockTimestamp(uint32_t height, uint64_t& timestamp) override;
  bool findMultisignatureOutputSource(const MultisignatureInput& input, crypto::Hash& transactionId,
                                      size_t& outputIndex) override;
  bool getGeneratedTransactionsNumber(uint32_t height, uint64_t& count) override;
  bool getOrphanBlocksByHeight(uint32_t height, std::vector<Block>& blocks) override;
  bool getBlocksByTimestamp(uint64_t begin, uint64_t end, uint32_t limit, std::vector<Block>& blocks,
                            uint32_t& totalCount) override;
  bool getPoolTransactionsByTimestamp(uint64_t begin, uint64_t end, uint32_t limit,
                                      std::vector<Transaction>& transactions, uint64_t& totalCount) override;
  // True, with nothing appended, when neither the chain nor the pool knows
  // the payment id.
  bool getTransactionsByPaymentId(const crypto::Hash& paymentId, std::vector<Transaction>& transactions) override;
  std::unique_ptr<IBlock> getBlock(const crypto::Hash& id) override;
  bool handleIncomingTransaction(const Transaction& transaction, const crypto::Hash& transactionId, size_t blobSize,
                                 TxVerificationResult& result, bool keptByBlock, uint32_t height) override;
  std::error_code executeLocked(const std::function<std::error_code()>& f) override;
  bool registerQueue(Blockchain::BlockchainMessageQueue& queue) override;
  bool unregisterQueue(Blockchain::BlockchainMessageQueue& queue) override;

  // --- IMinerHandler -------------------------------------------------------
  bool handle_mined_block(Block& block) override;
  bool get_block_template(Block& block, const AccountPublicAddress& minerAddress, uint64_t& difficulty,
                          uint32_t& height, const BinaryArray& extraNonce) override;

  // --- Observers of the chain and the pool ---------------------------------
  void blockchainUpdated() override;
  void txDeletedFromPool() override;

  // --- For the console and the RPC server ----------------------------------
  uint32_t getCurrentBlockchainHeight();
  uint64_t alreadyGeneratedCoinsAt(uint32_t height);
  uint64_t depositAmountAtHeight(uint32_t height);
  uint64_t difficultyAtHeight(uint32_t height);
  uint64_t fullDepositAmount();
  std::vector<PoolTransactionRecord> getPoolTransactionDetails();
  uint64_t getDifficultyForNextBlock();
  size_t getAlternativeBlocksCount();
  uint64_t getTotalTransactions();
  bool getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks);
  uint64_t getPoolTransactionsCount();
  bool isKeyImageSpent(const crypto::KeyImage& keyImage);
  void printBlockchain(uint32_t startHeight, uint32_t endHeight);
  std::string printPool(bool shortFormat);
  bool rollbackToHeight(uint32_t height);
  // Hands the chain a proof-of-work hash computed ahead of the block's intake
  // (the protocol handler hashes a batch of blocks from a peer on several
  // threads).
  void rememberProofOfWork(const crypto::Hash& blockId, const crypto::Hash& proofOfWork) {
    m_blockchain.rememberProofOfWork(blockId, proofOfWork);
  }
  Miner& get_miner() { return *m_miner; }
  // Inputs whose signatures the chain has verified so far.
  uint64_t signatureChecks() const { return m_blockchain.signatureChecks(); }

 private:
  // senderBlameless: refused for this node's chain height only.
  bool checkTransactionSemantic(const Transaction& transaction, bool keptByBlock, uint32_t height,
                                bool& senderBlameless);
  bool addNewTransaction(const Transaction& transaction, const crypto::Hash& transactionId, size_t blobSize,
                         TxVerificationResult& result, bool keptByBlock, uint32_t height);
  // Appends the blocks of the ids in order; false at the first one missing.
  bool appendBlocks(const std::vector<crypto::Hash>& ids, std::vector<Block>& blocks);
  bool locateQueryStart(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                        uint32_t& fullOffset);
  template <typename Entry, typename Fill>
  bool queryBlocksImpl(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                       uint32_t& currentHeight, uint32_t& fullOffset, std::vector<Entry>& entries, Fill fillEntry);
  // The largest blob from outside worth parsing: the chain's block size
  // limit, within the currency's own blob limit.
  uint64_t outsideBlobLimit(uint64_t currencyLimit);
  // Transactions a block brought into the pool (kept by block, unchecked)
  // leave it again when the chain refuses that block.
  void noteBlockTransaction(const crypto::Hash& id);
  void settleBlockTransactions(const Block& block, const BlockVerificationContext& result);

  const Currency& m_currency;
  logging::LoggerHandle logger;
  RealTimeProvider m_clock;
  ITimeProvider* m_timeProvider;
  TransactionPool m_mempool;
  Blockchain m_blockchain;
  i_cryptonote_protocol* m_protocol;
  std::unique_ptr<Miner> m_miner;
  std::string m_configFolder;
  cryptonote_protocol_stub m_protocolStub;
  std::atomic<bool> m_starterMessageShown{false};
  ObserverList<ICoreObserver> m_observers;

  std::mutex m_blockTransactionsLock;
  std::unordered_set<crypto::Hash> m_blockTransactions;
  std::deque<crypto::Hash> m_blockTransactionsOrder;
};

}  // namespace cn
