/*
 * Forwards the console's requests to the node core, and the mining ones to the miner reached
 * through it. Arguments and results pass through as they are, except in two places:
 * printBlockchain narrows 64-bit heights to the core's 32 bits, and getBlockById joins two
 * look-ups and checks the outcome. Nothing is cached here, so an answer reflects the core at the
 * time of the call.
 */
#include "daemon/core_console.h"

#include <algorithm>
#include <limits>

#include "currency/format_utils.h"

namespace cn {

const Currency& CoreConsole::getCurrency() const { return m_core.getCurrency(); }
uint32_t CoreConsole::getCurrentBlockchainHeight() { return m_core.getCurrentBlockchainHeight(); }
bool CoreConsole::saveBlockchain() { return m_core.saveBlockchain(); }
bool CoreConsole::rollbackToHeight(uint32_t height) { return m_core.rollbackToHeight(height); }

void CoreConsole::printBlockchain(uint64_t startHeight, uint64_t endHeight) {
  // Heights are clamped before the cast because a bare cast would wrap: 4294967296 would turn into
  // 0 and print from the start of the chain.
  const uint64_t most = std::numeric_limits<uint32_t>::max();
  m_core.printBlockchain(static_cast<uint32_t>(std::min(startHeight, most)),
                         static_cast<uint32_t>(std::min(endHeight, most)));
}

bool CoreConsole::getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks) {
  return m_core.getBlocksByHeight(startHeight, count, blocks);
}

void CoreConsole::getChainTail(uint32_t& height, crypto::Hash& id) { m_core.getChainTail(height, id); }

bool CoreConsole::getBlockById(const crypto::Hash& id, Block& block) {
  uint32_t height = 0;
  std::vector<Block> blocks;
  // The id gives a height and the height gives a block. The size check guarantees that front()
  // below has an element.
  if (!m_core.getBlockHeight(id, height) || !m_core.getBlocksByHeight(height, 1, blocks) || blocks.size() != 1) {
    return false;
  }
  // The chain may have moved between the two look-ups.
  if (getBlockHash(blocks.front()) != id) return false;
  // Written only after the checks, so the caller's block is unchanged when the result is false.
  block = blocks.front();
  return true;
}

bool CoreConsole::getBlockHeight(const crypto::Hash& id, uint32_t& height) { return m_core.getBlockHeight(id, height); }
uint64_t CoreConsole::alreadyGeneratedCoinsAt(uint32_t height) { return m_core.alreadyGeneratedCoinsAt(height); }
uint64_t CoreConsole::depositAmountAtHeight(uint32_t height) { return m_core.depositAmountAtHeight(height); }
uint64_t CoreConsole::difficultyAtHeight(uint32_t height) { return m_core.difficultyAtHeight(height); }

void CoreConsole::getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                                  std::list<crypto::Hash>& missedIds, bool checkTxPool) {
  m_core.getTransactions(ids, transactions, missedIds, checkTxPool);
}

std::string CoreConsole::printPool(bool shortFormat) { return m_core.printPool(shortFormat); }

bool CoreConsole::startMining(const AccountPublicAddress& address, size_t threads) {
  return m_core.get_miner().start(address, threads);
}

bool CoreConsole::stopMining() { return m_core.get_miner().stop(); }
bool CoreConsole::isMining() { return m_core.get_miner().isMining(); }
void CoreConsole::setPrintHashrate(bool print) { m_core.get_miner().setPrintHashrate(print); }

}  // namespace cn
