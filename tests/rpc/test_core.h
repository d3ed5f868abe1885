// A node core for the RPC tests: the real block store holding a kit chain,
// with a small pool and the intake, template and query steps the RPC server
// asks for, plus fakes of the relay protocol and of the P2P side.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "blockchain/blockchain.h"
#include "core/i_core.h"
#include "logging/i_logger.h"
#include "rpc/i_rpc_core.h"
#include "rpc/i_rpc_p2p.h"
#include "../http/support.h"
#include "test_chain.h"

namespace rpc_test {

using http_test::CapturingLogger;

// Keeps a copy of each relayed request, in call order, and sends nothing. A test reads the two
// lists afterwards to see what was relayed and how often. The class does not clear them, so
// entries from earlier steps of the same test still count.
class FakeProtocol : public cn::i_cryptonote_protocol {
 public:
  void relay_block(cn::NOTIFY_NEW_BLOCK::request& block) override { blocks.push_back(block); }
  void relay_transactions(cn::NOTIFY_NEW_TRANSACTIONS::request& transactions) override {
    // The parameter hides the member of the same name, so this-> is what picks the list instead of
    // the request.
    this->transactions.push_back(transactions);
  }

  std::vector<cn::NOTIFY_NEW_BLOCK::request> blocks;
  std::vector<cn::NOTIFY_NEW_TRANSACTIONS::request> transactions;
};

// Answers straight from public fields, which a test sets before it sends its request. The fields
// are not tied to each other: connections may say 8 while addresses holds two entries. The
// defaults describe a node with no peers that counts as synchronized.
class FakeP2p : public cn::IRpcP2p {
 public:
  uint64_t getOutgoingConnectionsCount() override { return outgoing; }
  uint64_t getConnectionsCount() override { return connections; }
  // Taken from the list itself, so this count and getWhitePeerlist agree. The gray side is a bare
  // number with no entries behind it.
  uint64_t getWhitePeerlistSize() override { return white.size(); }
  uint64_t getGrayPeerlistSize() override { return graySize; }
  std::vector<cn::RpcPeerAddress> getWhitePeerlist() override { return white; }
  std::vector<std::string> getConnectionAddresses() override { return addresses; }
  uint32_t getObservedHeight() override { return observedHeight; }
  bool isSynchronized() override { return synchronized; }

  uint64_t outgoing = 0;
  uint64_t connections = 0;
  std::vector<cn::RpcPeerAddress> white;
  uint64_t graySize = 0;
  std::vector<std::string> addresses;
  uint32_t observedHeight = 0;
  bool synchronized = true;
};

// A pool kept in one map under one mutex. lock and unlock expose that mutex, so a caller can hold
// the pool still across several calls; the two must be paired on the same thread.
class TestPool : public cn::ITransactionPool {
 public:
  // What the pool keeps beside the transaction itself. The fee is stored because put takes it from
  // the caller, and a test may give any number there.
  struct Record {
    cn::Transaction transaction;
    uint64_t fee = 0;
    uint64_t receiveTime = 0;
  };

  void lock() override { m_mutex.lock(); }
  void unlock() override { m_mutex.unlock(); }
  bool takeTransaction(const crypto::Hash& id, cn::Transaction& transaction, size_t& blobSize,
                       uint64_t& fee) override;
  bool addTransaction(const cn::Transaction& transaction, cn::TxVerificationResult& result, bool keptByBlock,
                      uint32_t height) override;
  void findTransactions(const std::vector<crypto::Hash>& ids, std::vector<cn::Transaction>& transactions,
                        std::vector<crypto::Hash>& missed) override;

  // Adds without any check; receive times count up from 1000.
  void put(const cn::Transaction& transaction, uint64_t fee = 0);
  bool contains(const crypto::Hash& id);
  bool spendsPoolKeyImage(const cn::Transaction& transaction);
  // Returns the map by value, so the caller can walk its copy while the pool goes on changing.
  std::map<crypto::Hash, Record> records();

 private:
  // Recursive, so a thread that already holds the pool through lock() can take the mutex again
  // without blocking on itself.
  std::recursive_mutex m_mutex;
  // Keyed by hash: an id has at most one record, and a walk goes in hash order, not in order of
  // arrival. The order of arrival has to be read from receiveTime.
  std::map<crypto::Hash, Record> m_records;
  // A counter in place of the wall clock, which keeps receive times the same on every run.
  uint64_t m_nextReceiveTime = 1000;
};

// Serves both interfaces from one object. Many of the overrides pass straight to m_chain, some
// give a fixed answer because nothing stands behind them here, and the rest are only declared in
// this header. Before relying on a query in a new test, check which kind it is: a fixed false says
// nothing about the chain.
class TestCore : public cn::ICore, public cn::IRpcCore {
 public:
  // The first blockCount blocks of the kit chain (all of them by default).
  explicit TestCore(const qova_test::TestChain& kit, uint32_t blockCount = UINT32_MAX);
  // The genesis block only.
  explicit TestCore(const cn::Currency& currency);
  ~TestCore() override;

  // A reference to the chain inside this core, valid only while the core lives. Changes made
  // through it go around the intake methods below.
  cn::Blockchain& chain() { return m_chain; }
  TestPool& pool() { return m_pool; }
  // The same object getProtocol hands out, public so that a test can read what was relayed.
  FakeProtocol protocol;
  CapturingLogger log;

  // --- cn::IRpcCore
  uint32_t getCurrentBlockchainHeight() override;
  uint64_t getDifficultyForNextBlock() override;
  uint64_t getTotalTransactions() override;
  uint64_t getPoolTransactionsCount() override;
  uint64_t getAlternativeBlocksCount() override;
  uint64_t fullDepositAmount() override;
  uint64_t depositAmountAtHeight(uint32_t height) override;
  std::vector<cn::RpcPoolTransaction> getPoolTransactionDetails() override;
  bool isKeyImageSpent(const crypto::KeyImage& keyImage) override;
  bool getBlockTemplate(cn::Block& block, const cn::AccountPublicAddress& minerAddress, uint64_t& difficulty,
                        uint32_t& height, const cn::BinaryArray& extraNonce) override;

  // --- cn::ICore
  const cn::Currency& getCurrency() const override { return m_currency; }
  // Observers are refused and not remembered, so none is ever told of a change by this core.
  bool addObserver(cn::ICoreObserver*) override { return false; }
  bool removeObserver(cn::ICoreObserver*) override { return false; }
  // Reports success without writing anything.
  bool saveBlockchain() override { return true; }
  bool hasBlock(const crypto::Hash& id) override { return m_chain.hasBlock(id); }
  std::vector<crypto::Hash> buildChainSummaryFrom(const crypto::Hash& startId) override {
    return m_chain.buildChainSummaryFrom(startId);
  }
  std::vector<crypto::Hash> buildChainSummary() override { return m_chain.buildChainSummary(); }
  // Fails without touching the caller's struct, so its contents must not be read afterwards.
  bool getStatInfo(cn::CoreStatInfo&) override { return false; }
  bool onIdle() override { return true; }
  // Pausing and resuming do nothing, and calls to the two need not be balanced.
  void pauseMining() override {}
  void updateBlockTemplateAndResumeMining() override {}
  bool handleIncomingBlockBlob(const cn::BinaryArray& blockBlob, cn::BlockVerificationContext& result,
                               bool controlMiner, bool relayBlock) override;
  bool handleIncomingBlock(const cn::Block& block, cn::BlockVerificationContext& result, bool controlMiner,
                           bool relayBlock) override;
  // Refuses without filling the response, whatever ids are asked for.
  bool handleGetObjects(const cn::NOTIFY_REQUEST_GET_OBJECTS::request&,
                        cn::NOTIFY_RESPONSE_GET_OBJECTS::request&) override {
    return false;
  }
  void onSynchronized() override {}
  // Takes none of the blocks: 0 is returned for a list of any length.
  uint32_t addChain(const std::vector<const cn::IBlock*>&) override { return 0; }
  // One call yields both values: the id is the result and the height comes back through the
  // reference, so the two describe the same tail.
  void getChainTail(uint32_t& height, crypto::Hash& id) override { id = m_chain.getTailId(height); }
  std::vector<crypto::Hash> findChainContinuation(const std::vector<crypto::Hash>& knownIds, size_t maxCount,
                                                  uint32_t& totalHeight, uint32_t& startIndex) override {
    return m_chain.findChainContinuation(knownIds, maxCount, totalHeight, startIndex);
  }
  bool getRandomOutputs(const cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request& request,
                        cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response& response) override {
    return m_chain.getRandomOutputs(request, response);
  }
  bool getTransactionGlobalIndexes(const crypto::Hash& id, std::vector<uint32_t>& indexes) override {
    return m_chain.get_tx_outputs_gindexs(id, indexes);
  }
  bool getMultisignatureOutput(uint64_t amount, uint32_t globalIndex, cn::MultisignatureOutput& output) override {
    return m_chain.getMultisignatureOutput(amount, globalIndex, output);
  }
  // The core keeps ownership; the pointer is good only as long as the core is.
  cn::i_cryptonote_protocol* getProtocol() override { return &protocol; }
  bool handleIncomingTransactionBlob(const cn::BinaryArray& blob, cn::TxVerificationResult& result,
                                     bool keptByBlock) override;
  std::vector<cn::Transaction> getPoolTransactions() override;
  // Leaves both lists as the caller passed them, so an empty result here does not mean that the
  // pool matches the given ids.
  void getPoolDifference(const std::vector<crypto::Hash>&, std::vector<cn::Transaction>&,
                         std::vector<crypto::Hash>&) override {}
  bool getPoolChanges(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                      std::vector<cn::Transaction>& added, std::vector<crypto::Hash>& deletedIds) override;
  bool getPoolChangesLite(const crypto::Hash& tailId, const std::vector<crypto::Hash>& knownIds,
                          std::vector<cn::TransactionPrefixInfo>& added,
                          std::vector<crypto::Hash>& deletedIds) override;
  bool queryBlocks(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                   uint32_t& currentHeight, uint32_t& fullOffset, std::vector<cn::BlockFullEntry>& entries) override;
  bool queryBlocksLite(const std::vector<crypto::Hash>& knownIds, uint64_t timestamp, uint32_t& startHeight,
                       uint32_t& currentHeight, uint32_t& fullOffset,
                       std::vector<cn::BlockShortEntry>& entries) override;
  crypto::Hash getBlockIdByHeight(uint32_t height) override;
  bool getBlockByHash(const crypto::Hash& id, cn::Block& block) override;
  bool getBlockHeight(const crypto::Hash& id, uint32_t& height) override { return m_chain.getBlockHeight(id, height); }
  // Default arguments follow the static type of the call: this false applies to calls made on a
  // TestCore, while a call through a base uses whatever default that base declares.
  void getTransactions(const std::vector<crypto::Hash>& ids, std::list<cn::Transaction>& transactions,
                       std::list<crypto::Hash>& missedIds, bool checkTxPool = false) override {
    // The flag is passed on to the chain; m_pool is not consulted here.
    m_chain.getTransactions(ids, transactions, missedIds, checkTxPool);
  }
  bool getTransactionsWithOutputGlobalIndexes(
      const std::vector<crypto::Hash>& ids, std::list<crypto::Hash>& missedIds,
      std::list<std::pair<cn::Transaction, std::vector<uint32_t>>>& transactions) override {
    return m_chain.getTransactionsWithOutputGlobalIndexes(ids, missedIds, transactions);
  }
  bool getBackwardBlocksSizes(uint32_t fromHeight, std::vector<size_t>& sizes, size_t count) override {
    return m_chain.get_backward_blocks_sizes(fromHeight, sizes, count);
  }
  bool getBlockSize(const crypto::Hash& id, size_t& size) override { return m_chain.getBlockSize(id, size); }
  bool getAlreadyGeneratedCoins(const crypto::Hash& id, uint64_t& coins) override {
    return m_chain.getAlreadyGeneratedCoins(id, coins);
  }
  // The reward follows from the arguments and the currency's rules, so the chain is not asked. The
  // caller must bring the coins generated so far, for example from getAlreadyGeneratedCoins.
  bool getBlockReward(size_t medianSize, size_t currentBlockSize, uint64_t alreadyGeneratedCoins, uint64_t fee,
                      uint32_t height, uint64_t& reward, int64_t& emissionChange) override {
    return m_currency.getBlockReward(medianSize, currentBlockSize, alreadyGeneratedCoins, fee, height, reward,
                                     emissionChange);
  }
  bool collectOutputKeysByIndexes(const cn::KeyInput& input,
                                  std::list<std::pair<crypto::Hash, size_t>>& outputs) override {
    return m_chain.collectOutputKeysByIndexes(input, outputs);
  }
  // The height is not checked here and the result is true whenever the call returns, so the caller
  // has to pass a height the chain holds.
  bool getBlockDifficulty(uint32_t height, uint64_t& difficulty) override {
    difficulty = m_chain.block_difficulty(height);
    return true;
  }
  bool getBlockContainingTransaction(const crypto::Hash& id, crypto::Hash& blockId, uint32_t& height) override {
    return m_chain.getBlockContainingTransaction(id, blockId, height);
  }
  bool getBlockTimestamp(uint32_t height, uint64_t& timestamp) override;
  bool findMultisignatureOutputSource(const cn::MultisignatureInput& input, crypto::Hash& id,
                                      size_t& outputIndex) override {
    return m_chain.findMultisignatureOutputSource(input, id, outputIndex);
  }
  bool getGeneratedTransactionsNumber(uint32_t height, uint64_t& count) override {
    return m_chain.getGeneratedTransactionsNumber(height, count);
  }
  // This search and the ones by time and payment id below refuse at once and leave their outputs
  // untouched.
  bool getOrphanBlocksByHeight(uint32_t, std::vector<cn::Block>&) override { return false; }
  bool getBlocksByTimestamp(uint64_t, uint64_t, uint32_t, std::vector<cn::Block>&, uint32_t&) override {
    return false;
  }
  bool getPoolTransactionsByTimestamp(uint64_t, uint64_t, uint32_t, std::vector<cn::Transaction>&,
                                      uint64_t&) override {
    return false;
  }
  bool getTransactionsByPaymentId(const crypto::Hash&, std::vector<cn::Transaction>&) override { return false; }
  std::unique_ptr<cn::IBlock> getBlock(const crypto::Hash& id) override;
  // The parsed form is refused for every transaction; intake goes through
  // handleIncomingTransactionBlob, which takes the serialized bytes.
  bool handleIncomingTransaction(const cn::Transaction&, const crypto::Hash&, size_t, cn::TxVerificationResult&,
                                 bool, uint32_t) override {
    return false;
  }
  // Runs f at once on the caller's thread and returns its error code as it is. No lock is taken
  // here, so f cannot count on other threads being kept out.
  std::error_code executeLocked(const std::function<std::error_code()>& f) override { return f(); }
  // Queues are turned away, so a caller that waits for chain messages gets none from this core.
  bool registerQueue(cn::Blockchain::BlockchainMessageQueue&) override { return false; }
  bool unregisterQueue(cn::Blockchain::BlockchainMessageQueue&) override { return false; }

  // Faults a test can switch on: getBlock finds nothing for these ids, and
  // the height query throws this text when it is not empty.
  std::vector<crypto::Hash> missingBlocks;
  std::string failHeightQuery;

 private:
  void open();

  // Borrowed, not copied: the currency given to the constructor must outlive the core.
  const cn::Currency& m_currency;
  TestPool m_pool;
  boost::filesystem::path m_folder;
  // Declared last on purpose of order: members are built from top to bottom and destroyed in
  // reverse, so the currency reference, pool and folder path exist before the chain and are still
  // there while it is torn down.
  cn::Blockchain m_chain;
};

// A pre-mined kit chain, loaded once per process.
const qova_test::TestChain& fixtureChain();

}  // namespace rpc_test
