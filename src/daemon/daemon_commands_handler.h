// The operator's console: 18 commands over the node core, its miner and the
// P2P node, read from standard input on the console's threads.
//
// Commands run one at a time on the console's command thread. They reach
// the core through operations that take the core's own locks, and the P2P
// node only through IConsoleNetwork, whose prints run on the network's
// thread. Output goes to the given stream (standard output in the daemon),
// except "print_pool" and "print_pool_sh", which log.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <vector>

#include "common/console_handler.h"
#include "crypto/types.h"
#include "currency/core_types.h"
#include "currency/currency.h"
#include "logging/logger_manager.h"
#include "logging/logger_ref.h"

namespace cn {

// What the console reads and changes in the node core and its miner.
class IConsoleCore {
 public:
  virtual ~IConsoleCore() = default;

  virtual const Currency& getCurrency() const = 0;
  // The number of blocks in the main chain.
  virtual uint32_t getCurrentBlockchainHeight() = 0;
  virtual bool saveBlockchain() = 0;
  virtual bool rollbackToHeight(uint32_t height) = 0;
  virtual void printBlockchain(uint64_t startHeight, uint64_t endHeight) = 0;
  virtual bool getBlocksByHeight(uint32_t startHeight, uint32_t count, std::vector<Block>& blocks) = 0;
  virtual void getChainTail(uint32_t& height, crypto::Hash& id) = 0;
  // A main-chain block by its id.
  virtual bool getBlockById(const crypto::Hash& id, Block& block) = 0;
  virtual bool getBlockHeight(const crypto::Hash& id, uint32_t& height) = 0;
  virtual uint64_t alreadyGeneratedCoinsAt(uint32_t height) = 0;
  virtual uint64_t depositAmountAtHeight(uint32_t height) = 0;
  virtual uint64_t difficultyAtHeight(uint32_t height) = 0;
  virtual void getTransactions(const std::vector<crypto::Hash>& ids, std::list<Transaction>& transactions,
                               std::list<crypto::Hash>& missedIds, bool checkTxPool) = 0;
  virtual std::string printPool(bool shortFormat) = 0;

  virtual bool startMining(const AccountPublicAddress& address, size_t threads) = 0;
  virtual bool stopMining() = 0;
  virtual bool isMining() = 0;
  virtual void setPrintHashrate(bool print) = 0;
};

// What the console asks of the P2P node. The two prints run on the node's
// own thread; false when that thread did not take them in time.
class IConsoleNetwork {
 public:
  virtual ~IConsoleNetwork() = default;

  virtual bool printPeerlist() = 0;
  virtual bool printConnections() = 0;
  virtual void sendStopSignal() = 0;
};

class DaemonCommandsHandler {
 public:
  DaemonCommandsHandler(IConsoleCore& core, IConsoleNetwork& network, logging::LoggerManager& loggerManager,
                        std::ostream& out);
  DaemonCommandsHandler(const DaemonCommandsHandler&) = delete;
  DaemonCommandsHandler& operator=(const DaemonCommandsHandler&) = delete;

  common::ConsoleHandler& console() { return m_console; }
  // Runs one command line as the console would (for scripted use and tests).
  bool executeCommand(const std::string& line);

 private:
  bool exit(const std::vector<std::string>& args);
  bool help(const std::vector<std::string>& args);
  bool save(const std::vector<std::string>& args);
  bool printPeerlist(const std::vector<std::string>& args);
  bool rollbackChain(const std::vector<std::string>& args);
  bool printConnections(const std::vector<std::string>& args);
  bool printBlockchain(const std::vector<std::string>& args);
  bool printBlock(const std::vector<std::string>& args);
  bool printStat(const std::vector<std::string>& args);
  bool printTransaction(const std::vector<std::string>& args);
  bool startMining(const std::vector<std::string>& args);
  bool stopMining(const std::vector<std::string>& args);
  bool printPool(const std::vector<std::string>& args);
  bool printPoolShort(const std::vector<std::string>& args);
  bool showHashrate(const std::vector<std::string>& args);
  bool hideHashrate(const std::vector<std::string>& args);
  bool setLog(const std::vector<std::string>& args);
  bool status(const std::vector<std::string>& args);

  void printBlockByHeight(uint32_t height);
  void printBlockById(const std::string& word);
  void reportNetworkTimeout();

  common::ConsoleHandler m_console;
  IConsoleCore& m_core;
  IConsoleNetwork& m_network;
  logging::LoggerHandle m_logger;
  logging::LoggerManager& m_loggerManager;
  std::ostream& m_out;
};

}  // namespace cn
