/*
 * Runs the wallet as an RPC service from start to exit. Options are checked first, then the wallet
 * file is found and claimed, the daemon proxy is brought up, the engine is made on that proxy and
 * the file is loaded into it. The server then blocks until it is stopped, and the wallet is stored
 * under the name it was opened from. The objects lean on one another in the order of their
 * declaration: the proxy tells the observer, the engine uses the proxy and the server uses both,
 * so each must go before what it uses.
 */
#include "wallet_rpc/wallet_rpc_mode.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "common/signal_handler.h"
#include "currency/currency.h"
#include "node_client/daemon_address.h"
#include "node_client/daemon_network.h"
#include "node_client/node_rpc_proxy.h"
#include "wallet/i_wallet_legacy.h"
#include "wallet/wallet_helper.h"
#include "wallet/wallet_legacy.h"
#include "wallet/wallet_opening.h"
#include "wallet_rpc/wallet_rpc_server.h"

namespace tools {

namespace po = boost::program_options;
using logging::BRIGHT_GREEN;
using logging::BRIGHT_RED;
using logging::DEFAULT;
using logging::ERROR;
using logging::INFO;
using logging::YELLOW;

namespace {

// Stands in when "daemon-port" is absent, has no value or is 0.
const uint16_t kDefaultDaemonPort = 43000;

// The one line for a daemon of another network, which the wallet does not
// synchronise from.
class OtherNetworkReport : public cn::INodeRpcProxyObserver {
 public:
  OtherNetworkReport(logging::LoggerHandle& logger, logging::ILogger& logManager, const cn::Currency& currency,
                     std::string daemonAddress)
      : m_logger(logger), m_logManager(logManager), m_currency(currency), m_daemonAddress(std::move(daemonAddress)) {}

  void daemonOnOtherNetwork(const crypto::Hash& daemonGenesisBlockHash) override {
    m_logger(ERROR, BRIGHT_RED) << cn::otherNetworkDaemonText(m_currency, m_logManager, m_daemonAddress,
                                                              daemonGenesisBlockHash);
  }

 private:
  // The references are borrowed, so the logger, the log manager and the currency must outlive the
  // report. The address is a copy of its own.
  logging::LoggerHandle& m_logger;
  logging::ILogger& m_logManager;
  const cn::Currency& m_currency;
  const std::string m_daemonAddress;
};

// An option that is absent and one without a value both give an empty string, so callers need a
// single empty() test. The option must have been declared as a string, or as<std::string>()
// throws.
std::string textOption(const po::variables_map& vm, const char* name) {
  auto found = vm.find(name);
  return found == vm.end() || found->second.empty() ? std::string() : found->second.as<std::string>();
}

}  // namespace

std::string openWalletOrConvertKeys(logging::LoggerHandle& logger, cn::IWalletLegacy& wallet, const std::string& name,
                                    const std::string& password) {
  // The console's opening: files are renamed or rewritten only once they loaded.
  return cn::openOrConvertWalletFile(logger, wallet, name, password);
}

// The cause of a failed save goes to the log here, while the exception names just the file. A
// caller that needs no more than an exit status can drop the exception without losing the reason.
void saveWalletAndLog(cn::IWalletLegacy& wallet, const std::string& walletFilename, logging::LoggerHandle& logger) {
  logger(INFO, DEFAULT) << "Saving wallet...";
  try {
    cn::WalletHelper::saveWalletFile(wallet, walletFilename);
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Failed to store wallet: " << e.what();
    throw std::runtime_error("error saving wallet file '" + walletFilename + "'");
  }
  logger(INFO, BRIGHT_GREEN) << "Saved successful";
}

int runWalletRpcMode(const po::variables_map& vm, logging::LoggerManager& logManager, logging::LoggerHandle& logger,
                     platform_system::Dispatcher& dispatcher, const cn::Currency& currency,
                     const WalletEngineFactory& makeEngine, const cn::WalletFileGate& walletFile) {
  const std::string walletName = textOption(vm, "wallet-file");
  if (walletName.empty()) {
    logger(ERROR, BRIGHT_RED) << "Wallet file not set.";
    return 1;
  }
  // This asks whether a password was given at all; an empty string given as the password passes
  // and is left for the opening to judge.
  if (vm.count("password") == 0 || vm["password"].empty()) {
    logger(ERROR, BRIGHT_RED) << "Wallet password not set.";
    return 1;
  }
  const std::string password = vm["password"].as<std::string>();
  const std::string daemonAddress = textOption(vm, "daemon-address");
  std::string daemonHost = textOption(vm, "daemon-host");
  uint16_t daemonPort = vm.count("daemon-port") != 0 && !vm["daemon-port"].empty() ? vm["daemon-port"].as<uint16_t>() : 0;
  if (daemonHost.empty()) daemonHost = "localhost";
  if (daemonPort == 0) daemonPort = kDefaultDaemonPort;
  // A "daemon-address" is parsed over the host and port settled above, so it takes precedence over
  // them. Without it, a host of "node1" and no port end up as node1:43000.
  if (!daemonAddress.empty() && !cn::parseDaemonAddress(daemonAddress, daemonHost, daemonPort)) {
    logger(ERROR, BRIGHT_RED) << "failed to parse daemon address: " << daemonAddress;
    return 1;
  }

  // Checked before the claim and before any contact with the daemon, so a mistyped name ends the
  // run early.
  try {
    cn::requireWalletFile(walletName);
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Wallet initialize failed: " << e.what();
    return 1;
  }
  // A gate without a claim function is passed over. When the claim is refused, the run ends before
  // the file is read.
  if (walletFile.claim && !walletFile.claim(walletName)) return 1;

  // Declared before the proxy, whose worker tells it, so it outlives it.
  const std::string daemonText = daemonAddress.empty() ? daemonHost + ":" + std::to_string(daemonPort) : daemonAddress;
  OtherNetworkReport otherNetwork(logger, logManager, currency, daemonText);
  std::unique_ptr<cn::NodeRpcProxy> node;
  try {
    node.reset(new cn::NodeRpcProxy(daemonHost, daemonPort));
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "failed to parse daemon address: " << daemonHost << " (" << e.what() << ")";
    return 1;
  }
  // The genesis hash and the observer are handed over before init, so the proxy knows what to
  // compare with, and whom to tell, from the start.
  node->setGenesisBlockHash(currency.genesisBlockHash());
  node->addProxyObserver(&otherNetwork);
  // init answers through a callback, and the promise turns that into a wait. Since get() returns
  // no earlier than the callback's set_value, the reference to this local stays valid for that
  // call. A second call would throw, as a promise takes one value.
  std::promise<std::error_code> initialised;
  node->init([&initialised](std::error_code result) { initialised.set_value(result); });
  if (initialised.get_future().get()) {
    logger(ERROR, BRIGHT_RED) << "failed to init NodeRPCProxy";
    return 1;
  }

  // Declared after the proxy, so the engine is destroyed first and never holds a proxy that is
  // gone.
  std::unique_ptr<cn::IWalletLegacy> wallet = makeEngine(currency, *node, logManager);
  // May differ from walletName, for example after a keys file was converted; the server and the
  // final save both use this name.
  std::string walletFileName;
  try {
    walletFileName = openWalletOrConvertKeys(logger, *wallet, walletName, password);
    if (walletFile.opened) walletFile.opened();
    logger(INFO, DEFAULT) << "available balance: " << currency.amountToString(wallet->actualBalance())
                          << ", locked amount: " << currency.amountToString(wallet->pendingBalance());
    logger(INFO, BRIGHT_GREEN) << "Loaded ok";
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Wallet initialize failed: " << e.what();
    return 1;
  }

  {
    // The inner block ends the server's life before the final save and before the engine and proxy
    // it refers to.
    wallet_rpc_server server(dispatcher, logManager, *wallet, *node, currency, walletFileName);
    if (!server.init(vm)) {
      logger(ERROR, BRIGHT_RED) << "Failed to initialize wallet rpc server";
      return 1;
    }
    // Set before run(), which blocks, as nothing else here would end the serving. The handler
    // holds a reference to the server, so it has to be replaced before the block ends.
    common::setConsoleExitHandler([&server] { server.send_stop_signal(); });
    logger(INFO, YELLOW) << "Starting wallet rpc server";
    // A failure is noted rather than returned at once, so that the exit handler is replaced on
    // both outcomes.
    bool served = true;
    try {
      server.run();
    } catch (const std::exception& e) {
      logger(ERROR, BRIGHT_RED) << "Failed to start wallet rpc server: " << e.what();
      served = false;
    }
    // A Ctrl-C from here on must not reach the server, which is about to go.
    common::setConsoleExitHandler([] {});
    if (!served) return 1;
    logger(INFO, YELLOW) << "Stopped wallet rpc server";
  }

  logger(INFO, DEFAULT) << "Saving wallet...";
  try {
    saveWalletAndLog(*wallet, walletFileName, logger);
  } catch (const std::exception&) {
    return 1;
  }
  logger(INFO, BRIGHT_GREEN) << "Saving successful";
  return 0;
}

int runWalletRpcMode(const po::variables_map& vm, logging::LoggerManager& logManager, logging::LoggerHandle& logger,
                     platform_system::Dispatcher& dispatcher, const cn::Currency& currency,
                     const cn::WalletFileGate& walletFile) {
  // The factory gets the proxy after its init has succeeded, so the engine can be built on it
  // directly.
  return runWalletRpcMode(
      vm, logManager, logger, dispatcher, currency,
      [](const cn::Currency& c, cn::INode& node, logging::ILogger& log) {
        return std::make_unique<cn::WalletLegacy>(c, node, log);
      },
      walletFile);
}

}  // namespace tools
