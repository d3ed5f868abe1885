// The miner on a real testnet chain in a fresh folder: templates built over
// the chain as the core builds them, found blocks pushed into it. The chain
// checks every block in full, its proof of work included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "../blockchain/chain_fixtures.h"
#include "blockchain/chain_limits.h"
#include "core/miner.h"
#include "core/miner_extra_messages.h"
#include "miner_fixtures.h"
#include "test_chain.h"

namespace {

// The core's side of the miner, over a chain: a template on the tail, and
// a found block added with the miner paused, then a new template.
class ChainHandler : public cn::IMinerHandler {
 public:
  ChainHandler(cn::Blockchain& chain, const cn::Currency& currency) : m_chain(chain), m_currency(currency) {}

  bool get_block_template(cn::Block& block, const cn::AccountPublicAddress& address, uint64_t& difficulty,
                          uint32_t& height, const cn::BinaryArray& extraNonce) override {
    std::lock_guard<cn::Blockchain> lock(m_chain);
    height = m_chain.getCurrentBlockchainHeight();
    block = cn::Block();
    block.major_version = m_chain.getBlockMajorVersionForHeight(height);
    block.minor_version = 0;
    block.timestamp = static_cast<uint64_t>(std::time(nullptr));
    block.prev_id = m_chain.getTailId();
    difficulty = m_chain.getDifficultyForNextBlock();
    std::vector<size_t> sizes;
    m_chain.getLastBlockSizes(sizes, m_currency.rewardBlocksWindow());
    const uint64_t medianSize = cn::medianOf(std::move(sizes));
    // The reward depends on the block's size, the miner transaction's own
    // included: repeat until that size settles.
    uint64_t minerSize = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (!m_currency.constructMinerTx(height, medianSize, m_chain.coinsInCirculation(), minerSize, 0, address,
                                       block.miner_tx, extraNonce, 8)) {
        return false;
      }
      const uint64_t size = cn::serializedSize(block.miner_tx);
      if (size == minerSize) return true;
      minerSize = size;
    }
    return false;
  }

  bool handle_mined_block(cn::Block& block) override {
    miner->pause();
    cn::BlockVerificationContext context;
    m_chain.addNewBlock(block, context);
    miner->onBlockchainUpdate();
    miner->resume();
    return context.addedToMainChain;
  }

  cn::miner* miner = nullptr;

 private:
  cn::Blockchain& m_chain;
  const cn::Currency& m_currency;
};

TEST(MinerOnChain, MinesThreeBlocksAtTheStartingDifficultyThatTheChainAccepts) {
  const cn::Currency& currency = qova_test::testCurrency(true);
  chain_test::CapturingLogger logger;
  chain_test::FakePool pool;
  const auto folder = chain_test::freshFolder("miner-chain");
  {
    cn::Blockchain chain(currency, pool, logger, false);
    ASSERT_TRUE(chain.init(folder.string(), true));
    const uint64_t startingDifficulty = chain.getDifficultyForNextBlock();

    const std::string messages = (folder / "messages.txt").string();
    ASSERT_TRUE(common::saveStringToFile(messages, miner_test::COINBASE_MESSAGES));

    ChainHandler handler(chain, currency);
    cn::miner miner(currency, handler, logger);
    handler.miner = &miner;
    cn::MinerConfig config;
    config.extraMessages = messages;
    ASSERT_TRUE(miner.init(config));

    const qova_test::TestAccount account = qova_test::TestAccount::fromSeed(3);
    ASSERT_TRUE(miner.start(account.address, 2));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (chain.getCurrentBlockchainHeight() < 4 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    miner.stop();

    const uint32_t height = chain.getCurrentBlockchainHeight();
    ASSERT_GE(height, 4u) << "the chain took too few blocks";
    EXPECT_FALSE(logger.has("Failed to get block long hash"));

    std::vector<cn::Block> blocks;
    ASSERT_TRUE(chain.getBlocksByHeight(1, 3, blocks));
    crypto::SlowHashContext context;
    for (size_t i = 0; i < blocks.size(); ++i) {
      EXPECT_EQ(i + 1, cn::getBlockHeight(blocks[i]));
      EXPECT_EQ(miner_test::COINBASE_NONCES[i], miner_test::coinbaseExtraNonce(blocks[i])) << "block " << i + 1;
      // The opening blocks of a testnet: difficulty 1, then 100.
      const uint64_t difficulty = chain.difficultyAtHeight(static_cast<uint32_t>(i + 1));
      if (i == 0) {
        EXPECT_EQ(startingDifficulty, difficulty);
      }
      EXPECT_LE(difficulty, 100u);
      crypto::Hash hash;
      ASSERT_TRUE(cn::getBlockPowHash(context, blocks[i], hash));
      EXPECT_TRUE(cn::hashMeetsDifficulty(hash, difficulty)) << "block " << i + 1;
    }
    std::string state;
    ASSERT_TRUE(common::loadFileToString((folder / cn::MINER_STATE_FILE_NAME).string(), state));
    EXPECT_EQ(cn::minerStateToJson(height - 1), state);
    chain.deinit();
  }
  boost::filesystem::remove_all(folder);
}

}  // namespace
