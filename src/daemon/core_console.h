// The console's view of the real node core and its miner.
#pragma once

#include "core/core.h"
#include "daemon/daemon_commands_handler.h"

namespace cn {

// Adapts the core to IConsoleCore, the interface through which the command handlers reach it, so
// they need no knowledge of the core or its miner.
class CoreConsole : public IConsoleCore {
 public:
  explicit CoreConsole(core& node) : m_core(node) {}

  const Currency& getCurrency() const override;
  uint32_t getCurrentBlockchainHeight() override;
  bool saveBlockchain() override;
  bool rollbackToHeight(uint32_t height) override;
  // Takes 64-bit heights; values beyond 32 bits are treated as the largest 32-bit height.
  void printBlockchain(uint64_t startHeight, uint64_t endHeight) override;
  bool getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks) override;
  void getChainTail(uint32_t& height, crypto::Hash& id) override;
  // Sets block only when it returns true.
  bool getBlockById(const crypto::Hash& id, Block& block) override;
  bool getBlockHeight(const crypto::Hash& id, uint32_t& height) override;
  uint64_t alreadyGeneratedCoinsAt(uint32_t height) override;
  uint64_t depositAmountAtHeight(uint32_t height) override;
  uint64_t difficultyAtHeight(uint32_t height) override;
  void getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                       std::list<crypto::Hash>& missedIds, bool checkTxPool) override;
  std::string printPool(bool shortFormat) override;
  bool startMining(const AccountPublicAddress& address, size_t threads) override;
  bool stopMining() override;
  bool isMining() override;
  void setPrintHashrate(bool print) override;

 private:
  // Borrowed, not owned: the core must outlive this object, which runDaemon ensures by declaring
  // the core first.
  core& m_core;
};

}  // namespace cn
