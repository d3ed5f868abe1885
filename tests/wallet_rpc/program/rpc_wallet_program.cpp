// A stand-in for the wallet program in the end-to-end tests while the tree
// has no console program: the same options, the same log file beside the
// program, RPC mode on the real engine, and "--generate-new-wallet" that
// makes a wallet file and its address file and ends.
#include <fstream>
#include <future>
#include <iostream>
#include <memory>

#include <boost/program_options.hpp>

#include "common/command_line.h"
#include "common/json_value.h"
#include "common/path_tools.h"
#include "currency/currency.h"
#include "logging/logger_manager.h"
#include "logging/logger_ref.h"
#include "node_client/daemon_address.h"
#include "node_client/node_rpc_proxy.h"
#include "platform/dispatcher.h"
#include "wallet/wallet_helper.h"
#include "wallet/wallet_legacy.h"
#include "wallet_rpc/wallet_rpc_mode.h"
#include "wallet_rpc/wallet_rpc_server.h"

namespace {

namespace po = boost::program_options;

// Describes two loggers, the console and the given file, both at level 5. The level asked for by
// the caller goes into globalLevel alone.
common::JsonValue logConfiguration(uint32_t level, const std::string& file) {
  common::JsonValue configuration(common::JsonValue::OBJECT);
  configuration.insert("globalLevel", common::JsonValue(int64_t(level)));
  // insert hands back a reference to the stored array, so what is appended below ends up in the
  // configuration. With a copy here the loggers would be lost.
  common::JsonValue& loggers = configuration.insert("loggers", common::JsonValue(common::JsonValue::ARRAY));
  common::JsonValue console(common::JsonValue::OBJECT);
  console.insert("type", common::JsonValue("console"));
  console.insert("level", common::JsonValue(int64_t(5)));
  console.insert("pattern", common::JsonValue(""));
  loggers.append(console);
  common::JsonValue fileLogger(common::JsonValue::OBJECT);
  fileLogger.insert("type", common::JsonValue("file"));
  fileLogger.insert("filename", common::JsonValue(file));
  fileLogger.insert("level", common::JsonValue(int64_t(5)));
  loggers.append(fileLogger);
  return configuration;
}

// A new wallet under the name, its address beside it in "<name>.address".
int generateWallet(const po::variables_map& vm, logging::LoggerManager& logManager, logging::LoggerHandle& logger,
                   const cn::Currency& currency) {
  const std::string name = vm["generate-new-wallet"].as<std::string>();
  // The password has to be checked here because reading an option that has no value, as the call
  // to generateNew does, would throw.
  if (vm.count("password") == 0) {
    logger(logging::ERROR) << "Wallet password not set.";
    return 1;
  }
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  if (!cn::parseDaemonAddress(vm["daemon-address"].as<std::string>(), host, port)) {
    logger(logging::ERROR) << "failed to parse daemon address";
    return 1;
  }
  cn::NodeRpcProxy node(host, port);
  std::promise<std::error_code> nodeReady;
  // init reports through a callback. The promise turns that into a plain wait: get() below blocks
  // until the node has answered, and a non-zero error code ends the program with status 1.
  node.init([&nodeReady](std::error_code result) { nodeReady.set_value(result); });
  if (nodeReady.get_future().get()) {
    logger(logging::ERROR) << "failed to init NodeRPCProxy";
    return 1;
  }

  std::string keysFile;
  std::string walletFile;
  cn::WalletHelper::deriveWalletFileNames(name, keysFile, walletFile);
  // Declared after the node it refers to, so on every return it is destroyed before the node.
  cn::WalletLegacy wallet(currency, node, logManager);
  cn::WalletHelper::InitWalletResultObserver initialised;
  std::future<std::error_code> result = initialised.resultPromise.get_future();
  {
    // The observer must be registered before generateNew starts, or the result could arrive with
    // nobody listening and get() would wait for ever. The block ends the registration before the
    // file is saved; a promise takes one result, and setting a second would throw.
    cn::WalletHelper::ObserverRegistration registration(wallet, initialised);
    wallet.generateNew(vm["password"].as<std::string>());
    if (std::error_code error = result.get()) {
      logger(logging::ERROR) << "failed to generate new wallet: " << error.message();
      return 1;
    }
  }
  try {
    cn::WalletHelper::saveWalletFile(wallet, walletFile);
  } catch (const std::exception& e) {
    logger(logging::ERROR) << "failed to save new wallet: " << e.what();
    return 1;
  }
  // Reached only after the wallet file has been saved, so a failed save writes no address file.
  // The address is written without a line end.
  std::ofstream(name + ".address", std::ios::binary) << wallet.address();
  logger(logging::INFO) << "Generated new wallet: " << wallet.address();
  // The wallet uses the node, so it is shut down first.
  wallet.shutdown();
  node.shutdown();
  return 0;
}

}  // namespace

// Parses the options, sets up logging, then either makes a wallet or serves. The first path wins
// if both are asked for. Bad options and a missing RPC port end with status 1.
int main(int argc, char* argv[]) {
  po::options_description options("Wallet options");
  common::addOption(options, common::OptionDescriptor<std::string>{"wallet-file", "Use wallet <arg>", ""});
  common::addOption(options, common::OptionDescriptor<std::string>{"generate-new-wallet", "Generate new wallet", ""});
  common::addOption(options, common::OptionDescriptor<std::string>{"password", "Wallet password", "", true});
  common::addOption(options, common::OptionDescriptor<std::string>{"daemon-address", "Daemon <host>:<port>", ""});
  common::addOption(options, common::OptionDescriptor<std::string>{"daemon-host", "Daemon host", ""});
  common::addOption(options, common::OptionDescriptor<uint16_t>{"daemon-port", "Daemon port", 0});
  common::addOption(options, common::OptionDescriptor<uint32_t>{"set_log", "Log level", 4});
  common::addOption(options, common::OptionDescriptor<bool>{"testnet", "Test network"});
  tools::wallet_rpc_server::add_options(options);

  po::variables_map vm;
  // Parsing, storing and notify run together inside the lambda, so the values in vm are read only
  // after all three have succeeded.
  if (!common::runOptionParser(options, [&] {
        po::store(po::parse_command_line(argc, argv, options), vm);
        po::notify(vm);
        return true;
      })) {
    return 1;
  }

  // Declared before the logger, the currency and the dispatcher, and so destroyed after them; the
  // logger and the currency are built on it.
  logging::LoggerManager logManager;
  // The log path comes from argv[0], so it follows the path by which the program was started.
  logManager.configure(logConfiguration(vm["set_log"].as<uint32_t>(), common::replaceExtension(argv[0], ".log")));
  logging::LoggerHandle logger(logManager, "morvantiswallet");
  cn::Currency currency = cn::CurrencyBuilder(logManager).testnet(vm["testnet"].as<bool>()).currency();
  platform_system::Dispatcher dispatcher;

  // The option defaults to an empty string, so a non-empty value means that a name was given.
  if (!vm["generate-new-wallet"].as<std::string>().empty()) return generateWallet(vm, logManager, logger, currency);
  // Covers both an option that is absent and one that is present without a value.
  if (vm.count("rpc-bind-port") == 0 || vm["rpc-bind-port"].empty()) {
    logger(logging::ERROR) << "this program only runs RPC mode (--rpc-bind-port)";
    return 1;
  }
  return tools::runWalletRpcMode(vm, logManager, logger, dispatcher, currency);
}
