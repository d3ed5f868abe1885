/*
 * Turns console lines into calls on the node core and the network. The constructor registers a
 * table of commands with the console handler, which splits a line into words and passes the
 * arguments to the matching member function. That function parses them, calls m_core or m_network
 * and writes its answer to m_out, though pool listings go to the logger. The returned bool goes
 * back to the dispatcher; several handlers return true even after a usage message, so it doesn't
 * tell whether the action took place.
 */
#include "daemon/daemon_commands_handler.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <thread>

#include "common/console_tools.h"
#include "common/string_tools.h"
#include "currency/core_serialization.h"
#include "currency/format_utils.h"
#include "common/version.h"
#include "serialization/json_output_stream_serializer.h"

namespace cn {

namespace {

using Args = std::vector<std::string>;

// The whole word as a decimal number; nothing else converts.
bool strictUint32(const std::string& word, uint32_t& value) {
  // from_chars accepts neither spaces nor a sign here, and the end pointer check refuses trailing
  // text. "12" converts; "12a", "+12" and "4294967296" fail. After a failure value may still have
  // changed: "12a" leaves 12 in it.
  const char* end = word.data() + word.size();
  auto result = std::from_chars(word.data(), end, value);
  return !word.empty() && result.ec == std::errc() && result.ptr == end;
}

// The digits at the start of the word; what follows them is ignored.
template <typename T>
bool streamNumber(const std::string& word, T& value) {
  // fromString throws for a word it can't convert. The assignment is then skipped, so value keeps
  // what the caller put there, such as a default.
  try {
    value = common::fromString<T>(word);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The serialize overload is chosen by the type of the value, so blocks and transactions share this
// one path.
template <typename T>
std::string compactJson(T& value) {
  JsonOutputStreamSerializer serializer;
  serialize(value, serializer);
  return serializer.getValue().toString();
}

}  // namespace

// The core, network, logger manager and stream are borrowed and must outlive this object. The
// registered callbacks capture this, so the object must also stay at one address.
DaemonCommandsHandler::DaemonCommandsHandler(IConsoleCore& core, IConsoleNetwork& network,
                                             logging::LoggerManager& loggerManager, std::ostream& out)
    : m_core(core), m_network(network), m_logger(loggerManager, "daemon"), m_loggerManager(loggerManager),
      m_out(out) {
  struct Command {
    const char* name;
    bool (DaemonCommandsHandler::*handler)(const Args&);
    const char* usage;
  };
  // A new command needs a row here and a member function with the same signature; the usage text
  // is what the help list shows.
  static const Command kCommands[] = {
      {"exit", &DaemonCommandsHandler::exit, "Shutdown the daemon"},
      {"help", &DaemonCommandsHandler::help, "Show this help"},
      {"save", &DaemonCommandsHandler::save, "Save the Blockchain data safely"},
      {"print_pl", &DaemonCommandsHandler::printPeerlist, "Print peer list"},
      {"rollback_chain", &DaemonCommandsHandler::rollbackChain,
       "Rollback chain to specific height, rollback_chain <height>"},
      {"print_cn", &DaemonCommandsHandler::printConnections, "Print connections"},
      {"print_bc", &DaemonCommandsHandler::printBlockchain,
       "Print blockchain info in a given blocks range, print_bc <begin_height> [<end_height>]"},
      {"print_block", &DaemonCommandsHandler::printBlock, "Print block, print_block <block_hash> | <block_height>"},
      {"print_stat", &DaemonCommandsHandler::printStat,
       "Print statistics, print_stat <nothing=last> | <block_hash> | <block_height>"},
      {"print_tx", &DaemonCommandsHandler::printTransaction, "Print transaction, print_tx <transaction_hash>"},
      {"start_mining", &DaemonCommandsHandler::startMining,
       "Start mining for specified address, start_mining <addr> [threads=1]"},
      {"stop_mining", &DaemonCommandsHandler::stopMining, "Stop mining"},
      {"print_pool", &DaemonCommandsHandler::printPool, "Print transaction pool (long format)"},
      {"print_pool_sh", &DaemonCommandsHandler::printPoolShort, "Print transaction pool (short format)"},
      {"show_hr", &DaemonCommandsHandler::showHashrate, "Start showing hash rate"},
      {"hide_hr", &DaemonCommandsHandler::hideHashrate, "Stop showing hash rate"},
      {"set_log", &DaemonCommandsHandler::setLog,
       "set_log <level> - Change current log level, <level> is a number 0-4"},
      {"status", &DaemonCommandsHandler::status, "Show daemon status"},
  };
  for (const Command& command : kCommands) {
    // The member pointer is copied into the callback, which therefore doesn't depend on the loop
    // variable.
    auto handler = command.handler;
    m_console.addCommand(command.name, [this, handler](const Args& args) { return (this->*handler)(args); },
                         command.usage);
  }
}

// Runs a line through the same splitting and command table as typed input.
bool DaemonCommandsHandler::executeCommand(const std::string& line) {
  return m_console.dispatchCommand(common::ConsoleHandler::splitCommandLine(line));
}

bool DaemonCommandsHandler::exit(const Args&) {
  // Only the reader: this runs on the command thread that a full stop joins.
  m_console.stopReader();
  // This only asks the network loop to end. The full shutdown, including the console's own stop,
  // is done by runDaemon after that loop returns.
  m_network.sendStopSignal();
  return true;
}

bool DaemonCommandsHandler::help(const Args&) {
  std::string list = m_console.commandListText();
  // The first line gets its indent here and the later ones after each newline, so "a\nb" becomes "
  // a\n  b".
  std::string indented = "  ";
  for (char c : list) {
    indented += c;
    if (c == '\n') indented += "  ";
  }
  common::setConsoleTextColor(common::ConsoleColor::BrightMagenta);
  m_out << common::PROJECT_SHORT_NAME << " v" << common::PROJECT_VERSION_LONG << "\n"
        << "Commands: \n"
        << indented << "\n"
        << std::endl;
  // The std::endl above flushes the text first, so it is out before the colour goes back.
  common::setConsoleTextColor(common::ConsoleColor::Default);
  return true;
}

bool DaemonCommandsHandler::save(const Args&) {
  m_core.saveBlockchain();
  return true;
}

void DaemonCommandsHandler::reportNetworkTimeout() {
  m_out << "The network thread did not answer in time; try again" << std::endl;
}

bool DaemonCommandsHandler::printPeerlist(const Args&) {
  // A false result is reported as a time-out, and the command still counts as handled.
  if (!m_network.printPeerlist()) reportNetworkTimeout();
  return true;
}

bool DaemonCommandsHandler::printConnections(const Args&) {
  if (!m_network.printConnections()) reportNetworkTimeout();
  return true;
}

bool DaemonCommandsHandler::rollbackChain(const Args& args) {
  if (args.empty()) {
    m_out << "expected: rollback_chain <block_height>" << std::endl;
    return true;
  }
  uint32_t height = 0;
  // The strict parse matters because a rollback discards blocks: the lenient one would read
  // "10o000" as 10 and cut the chain down to that height.
  if (!strictUint32(args[0], height)) return false;
  m_core.rollbackToHeight(height);
  return true;
}

bool DaemonCommandsHandler::printBlockchain(const Args& args) {
  if (args.empty()) {
    m_out << "need block index parameter" << std::endl;
    return false;
  }
  uint64_t begin = 0;
  if (!streamNumber(args[0], begin)) {
    m_out << "wrong starter block index parameter" << std::endl;
    return false;
  }
  // Zero stands for "no end given", so a typed 0 also means up to the current height.
  uint64_t end = 0;
  if (args.size() > 1 && !streamNumber(args[1], end)) {
    m_out << "wrong end block index parameter" << std::endl;
    return false;
  }
  uint64_t count = m_core.getCurrentBlockchainHeight();
  if (end != 0 && count < end) {
    m_out << "end block index parameter shouldn't be greater than " << count << std::endl;
    return false;
  }
  if (end == 0) end = count;
  // With a height of 100, an end of 100 is accepted and 101 was refused above; a begin of 100 is
  // refused here, as no block is left to print.
  if (begin >= end) {
    m_out << "end block index should be greater than starter block index" << std::endl;
    return false;
  }
  m_core.printBlockchain(begin, end);
  return true;
}

void DaemonCommandsHandler::printBlockByHeight(uint32_t height) {
  std::vector<Block> blocks;
  m_core.getBlocksByHeight(height, 1, blocks);
  // The number of blocks returned decides, not the call's result. Anything but one block leads to
  // the message with the chain's current tail.
  if (blocks.size() == 1) {
    m_out << "block_id: " << getBlockHash(blocks.front()) << std::endl;
    m_out << compactJson(blocks.front()) << std::endl;
    return;
  }
  uint32_t top = 0;
  crypto::Hash topId;
  m_core.getChainTail(top, topId);
  m_out << "block wasn't found. Current block chain height: " << top << ", requested: " << height << std::endl;
}

void DaemonCommandsHandler::printBlockById(const std::string& word) {
  crypto::Hash id;
  if (!hashFromHex(word, id)) return;
  Block block;
  if (m_core.getBlockById(id, block)) {
    m_out << compactJson(block) << std::endl;
  } else {
    m_out << "block wasn't found: " << word << std::endl;
  }
}

bool DaemonCommandsHandler::printBlock(const Args& args) {
  if (args.empty()) {
    m_out << "expected: print_block (<block_hash> | <block_height>)" << std::endl;
    return true;
  }
  uint32_t height = 0;
  // The height is tried first. A hash written only in decimal digits still reaches the hash
  // look-up, because 64 digits overflow 32 bits unless nearly all the leading ones are zero.
  if (strictUint32(args[0], height)) {
    printBlockByHeight(height);
  } else {
    printBlockById(args[0]);
  }
  return true;
}

bool DaemonCommandsHandler::printStat(const Args& args) {
  uint32_t count = m_core.getCurrentBlockchainHeight();
  // An empty chain must leave here, or count - 1 would wrap to 4294967295.
  if (count == 0) return false;
  uint32_t top = count - 1;
  uint32_t height = top;
  // Without an argument the height stays at the top block. A word that isn't a number must be the
  // hash of a known block, whose height then replaces whatever the failed parse left behind.
  if (!args.empty() && !strictUint32(args[0], height)) {
    crypto::Hash id;
    if (!hashFromHex(args[0], id) || !m_core.getBlockHeight(id, height)) return false;
  }
  // Only a typed number can normally be too high: with 100 blocks, 500 is reduced to 99.
  if (height > top) {
    m_out << "printing for last available block: " << top << std::endl;
    height = top;
  }

  const Currency& currency = m_core.getCurrency();
  uint64_t generated = m_core.alreadyGeneratedCoinsAt(height);
  uint64_t banked = m_core.depositAmountAtHeight(height);
  // A percentage in the amount format: six decimals of coin units. Nothing
  // generated yet shows 0 rather than dividing by it.
  auto share = [&](uint64_t part) -> std::string {
    if (generated == 0) return currency.amountToString(0);
    // With six decimals coin() is 1000000, so a part of 50 out of 200 gives 25000000, shown as
    // 25.000000. Doubles are used because the product would overflow 64 bits for amounts above
    // roughly 184 billion units.
    double value = static_cast<double>(currency.coin()) * 100.0 * static_cast<double>(part) /
                   static_cast<double>(generated);
    return currency.amountToString(static_cast<uint64_t>(value));
  };
  m_out << "Block height: " << height << std::endl;
  m_out << "Block difficulty: " << m_core.difficultyAtHeight(height) << std::endl;
  m_out << "Total coins in network:  " << currency.amountToString(generated) << std::endl;
  m_out << "Total coins banked: " << currency.amountToString(banked) << " (" << share(banked) << "%)" << std::endl;
  // The guard keeps the unsigned subtraction from wrapping to a huge amount if deposits exceed the
  // generated coins.
  uint64_t active = generated >= banked ? generated - banked : 0;
  m_out << "Amount of active coins:  " << currency.amountToString(active) << " (" << share(active) << "%)"
        << std::endl;
  return true;
}

bool DaemonCommandsHandler::printTransaction(const Args& args) {
  if (args.empty()) {
    m_out << "expected: print_tx <transaction hash>" << std::endl;
    return true;
  }
  crypto::Hash id;
  if (!hashFromHex(args[0], id)) return true;
  std::list<Transaction> transactions;
  std::list<crypto::Hash> missed;
  // The last argument extends the search to the pool, so unconfirmed transactions are found too.
  // The list of missed ids is required by the call but not read; the size of the result decides.
  m_core.getTransactions({id}, transactions, missed, true);
  if (transactions.size() == 1) {
    m_out << compactJson(transactions.front()) << std::endl;
  } else {
    m_out << "transaction wasn't found: <" << args[0] << ">" << std::endl;
  }
  return true;
}

bool DaemonCommandsHandler::startMining(const Args& args) {
  if (args.empty()) {
    m_out << "Please, specify wallet address to mine for: start_mining <addr> [threads=1]" << std::endl;
    return true;
  }
  AccountPublicAddress address;
  if (!m_core.getCurrency().parseAddress(args[0], address)) {
    m_out << "target account address has wrong format" << std::endl;
    return true;
  }
  uint64_t threads = 1;
  // An unreadable count or 0 falls back to one thread instead of refusing the command.
  if (args.size() > 1 && (!streamNumber(args[1], threads) || threads == 0)) threads = 1;
  // Each thread holds a 2 MiB scratchpad; more threads than the machine runs
  // would only cost memory (a typo could ask for millions).
  uint64_t hardwareThreads = std::max(1u, std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the number is unknown; the minimum of 1 above keeps
  // this cap from reducing the count to no threads.
  if (threads > hardwareThreads) {
    m_out << "Using " << hardwareThreads << " threads, the number of hardware threads, instead of " << threads
          << std::endl;
    threads = hardwareThreads;
  }
  m_core.startMining(address, static_cast<size_t>(threads));
  return true;
}

bool DaemonCommandsHandler::stopMining(const Args&) {
  m_core.stopMining();
  return true;
}

bool DaemonCommandsHandler::printPool(const Args&) {
  // The listing is logged at INFO, so a log level set below that with set_log hides it.
  m_logger(logging::INFO) << "Pool state: \n" << m_core.printPool(false);
  return true;
}

bool DaemonCommandsHandler::printPoolShort(const Args&) {
  m_logger(logging::INFO) << "Pool state: \n" << m_core.printPool(true);
  return true;
}

bool DaemonCommandsHandler::showHashrate(const Args&) {
  // The core's mining state is checked first so that the user learns why no rate would appear.
  // Hiding needs no such check and works at any time.
  if (!m_core.isMining()) {
    m_out << "Mining is not started. You need to start mining before you can see hash rate." << std::endl;
    return true;
  }
  m_core.setPrintHashrate(true);
  return true;
}

bool DaemonCommandsHandler::hideHashrate(const Args&) {
  m_core.setPrintHashrate(false);
  return true;
}

bool DaemonCommandsHandler::setLog(const Args& args) {
  if (args.size() != 1) {
    m_out << "use: set_log <log_level_number_0-5>" << std::endl;
    return true;
  }
  uint16_t number = 0;
  if (!streamNumber(args[0], number)) {
    m_out << "wrong number format, use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }
  // Users count levels from 0 while the logger's are one higher, so 4 becomes TRACE, the highest
  // accepted. Widening before the addition makes 65535 become 65536 and fail the range check
  // rather than wrap to 0.
  uint32_t level = static_cast<uint32_t>(number) + 1;
  if (level > logging::TRACE) {
    m_out << "wrong number range, use: set_log <log_level_number_0-4>" << std::endl;
    return true;
  }
  m_loggerManager.setMaxLevel(static_cast<logging::Level>(level));
  return true;
}

bool DaemonCommandsHandler::status(const Args&) {
  // This is the number of blocks, one more than the top block's height: when it shows 100,
  // print_stat reports block 99.
  m_out << "Height: " << m_core.getCurrentBlockchainHeight() << std::endl;
  m_out << "Net-Type: " << (m_core.getCurrency().isTestnet() ? "Testnet" : "Mainnet") << std::endl;
  m_out << "Software Version: " << common::PROJECT_VERSION << std::endl;
  return true;
}

}  // namespace cn
