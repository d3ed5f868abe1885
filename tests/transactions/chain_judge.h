// A node's chain that judges what the wallet side builds: it holds a kit
// chain's blocks and checks a transaction as the pool and block intake do
// (ring members, key images, signatures, multisignature and deposit rules,
// output rules). Blocks that carry a judged transaction are pushed under a
// checkpoint, which skips only the proof of work the kit did not search.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "blockchain/blockchain.h"
#include "currency/checkpoints.h"
#include "currency/transaction_checks.h"
#include "test_chain.h"
#include "wallet_fixtures.h"

namespace cn {
// The chain's friend in test programs; here it only turns off the fsync of
// every appended block, for speed.
class BlockchainInspector {
 public:
  static Blockchain::Blocks& blocks(Blockchain& chain) { return chain.m_blocks; }
};
}  // namespace cn

namespace wallet_test {

// The chain never needs a pool here: blocks come with their transactions.
class NoPool : public cn::ITransactionPool {
 public:
  void lock() override { m_mutex.lock(); }
  void unlock() override { m_mutex.unlock(); }
  bool takeTransaction(const crypto::Hash&, cn::Transaction&, size_t&, uint64_t&) override { return false; }
  bool addTransaction(const cn::Transaction&, cn::TxVerificationResult&, bool, uint32_t) override { return false; }
  void findTransactions(const std::vector<crypto::Hash>& ids, std::vector<cn::Transaction>&,
                        std::vector<crypto::Hash>& missed) override {
    missed.insert(missed.end(), ids.begin(), ids.end());
  }

 private:
  std::recursive_mutex m_mutex;
};

class ChainJudge {
 public:
  explicit ChainJudge(const qova_test::TestChain& kit)
      : m_folder(boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("wallet-chain-%%%%-%%%%-%%%%")),
        m_chain(kit.currency(), m_pool, m_logger, false) {
    m_clock = kit.tip().block.timestamp + kit.currency().difficultyTarget();
    m_chain.setTimeSource([this] { return m_clock; });
    EXPECT_TRUE(m_chain.init(m_folder.string(), true));
    cn::BlockchainInspector::blocks(m_chain).setDurableAppends(false);  // speed only
    for (uint32_t height = m_chain.getCurrentBlockchainHeight(); height < kit.blockCount(); ++height) {
      push(kit.block(height));
    }
  }
  ~ChainJudge() {
    m_chain.deinit();
    boost::filesystem::remove_all(m_folder);
  }

  // What the pool asks of the chain, and the chain of a block's transactions.
  bool accepts(const cn::Transaction& tx) {
    m_logger.clear();
    return cn::validateOutputs(tx) && cn::hasOnlySupportedInputTypes(tx) && cn::amountsDoNotOverflow(tx) &&
           cn::checkKeyImagesUnique(tx) && m_chain.checkTransactionInputs(tx, nullptr) &&
           m_chain.checkTransactionOutputs(tx);
  }

  // A block pushed whole: the proof of work is not searched, so it goes in
  // under a checkpoint beyond it.
  void push(const qova_test::ChainBlock& block) {
    cn::Checkpoints zone(m_logger);
    zone.addCheckpoint(block.height + 1000, std::string(64, '0'));
    m_chain.setCheckpoints(zone);
    cn::BlockVerificationContext context;
    const bool pushed = m_chain.pushBlock(block.block, block.transactions, block.id, context);
    m_chain.setCheckpoints(cn::Checkpoints(m_logger));
    ASSERT_TRUE(pushed) << "height " << block.height << ":\n" << m_logger.text();
    m_clock = block.block.timestamp + 120;
  }

  cn::Blockchain& chain() { return m_chain; }
  LineLogger& logger() { return m_logger; }

 private:
  LineLogger m_logger;
  NoPool m_pool;
  boost::filesystem::path m_folder;
  uint64_t m_clock = 0;
  cn::Blockchain m_chain;
};

}  // namespace wallet_test
