#include "daemon/daemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <stdexcept>

#include "common/path_tools.h"
#include "core/core.h"
#include "core/core_config.h"
#include "currency/checkpoints.h"
#include "daemon/core_console.h"
#include "daemon/node_server_console.h"
#include "daemon/daemon_commands_handler.h"
#include "daemon/daemon_options.h"
#include "daemon/data_folder_lock.h"
#include "daemon/data_folder_migration.h"
#include "daemon/stop_signal_relay.h"
#include "common/version.h"
#include "logging/logger_manager.h"
#include "logging/logger_ref.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/node_server.h"
#include "p2p/node_server_config.h"
#include "platform/dispatcher.h"
#include "daemon/rpc_adapters.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_server_config.h"

using namespace logging;

namespace cn {

namespace {

// A daemon started with a standard descriptor closed would hand that number
// to the first file or socket it opens, and the console would read from it.
void openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// A start-up step that failed; its text is the whole log line.
class StartupFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What start-up has brought up, so a failure part-way shuts down exactly that.
struct Started {
  bool nodeServer = false;
  bool core = false;
  bool console = false;
  bool rpcServer = false;
};

}  // namespace

int runDaemon(int argc, char* argv[]) {
  openMissingStandardDescriptors();

  LoggerManager logManager;
  LoggerHandle logger(logManager, "daemon");

  try {
    migrateLegacyDataFolder();

    DaemonOptions options;
    RpcServerConfig::initOptions(options.settingsOptions);
    CoreConfig::initOptions(options.settingsOptions);
    NodeServerConfig::initOptions(options.settingsOptions);
    MinerConfig::initOptions(options.settingsOptions);
    options.finishDeclaration();
    const std::string program = argc > 0 ? argv[0] : "morvantisvd";
    bool helpShown = false;
    if (!common::runOptionParser(program, [&] {
          CommandLineResult result = parseCommandLine(argc, argv, options, std::cout);
          helpShown = result == CommandLineResult::HelpShown;
          return result == CommandLineResult::Proceed;
        })) {
      return helpShown ? 0 : 1;
    }
    const auto& values = options.values;
    const Level level = logLevelFromOption(common::getOptionValue(values, arg_log_level));

    // The console alone until the data folder is this daemon's: a daemon
    // refused a folder must not write into another daemon's log.
    logManager.configure(makeLoggerConfiguration(level, ""));
    if (common::getOptionValue(values, common::arg_version) || common::getOptionValue(values, arg_os_version)) {
      logger(INFO, BRIGHT_MAGENTA) << "- Daemon - " << common::PROJECT_SHORT_NAME << " v" << common::PROJECT_VERSION_LONG;
      handleVersionOptions(values, std::cout);
      return 0;
    }

    CoreConfig coreConfig;
    coreConfig.init(values);
    if (coreConfig.configFolder.empty()) {
      throw std::runtime_error("No data directory: HOME is not set; give one with --data-dir");
    }
    if (coreConfig.configFolderDefaulted) {
      if (!common::ensureDirectory(coreConfig.configFolder)) {
        throw std::runtime_error("Can't create directory: " + coreConfig.configFolder);
      }
    } else if (!common::directoryExists(coreConfig.configFolder)) {
      throw std::runtime_error("Directory does not exist: " + coreConfig.configFolder);
    }
    // Held until the process ends (declared before everything that writes
    // into the folder, so it is released after them).
    common::FileLock folderLock;
    std::string lockMessage;
    if (lockDataFolder(coreConfig.configFolder, folderLock, lockMessage) != common::FileLock::Status::Locked) {
      std::cerr << lockMessage << std::endl;
      return 1;
    }

    std::string logFile = common::getOptionValue(values, arg_log_file);
    bool besideProgram = !logFile.empty() && !common::hasDirectoryPart(common::toGenericPath(logFile));
    logFile = writableLogFile(logFilePath(program, logFile, coreConfig.configFolder), besideProgram,
                              coreConfig.configFolder, std::cerr);
    logManager.configure(makeLoggerConfiguration(level, logFile));

    logger(INFO, BRIGHT_MAGENTA) << "- Daemon - " << common::PROJECT_SHORT_NAME << " v" << common::PROJECT_VERSION_LONG;
    logger(INFO, YELLOW) << "- Daemon - Module folder: " << (argc > 0 ? argv[0] : "");

    bool testnet = common::getOptionValue(values, arg_testnet);
    if (testnet) logger(INFO, BRIGHT_YELLOW) << "- Daemon - Starting in testnet mode!";

    // One build, kept: every further build of the same builder would prefix
    // the testnet file names once more.
    CurrencyBuilder currencyBuilder(logManager);
    currencyBuilder.testnet(testnet);
    currencyBuilder.blockexplorerMode(common::getOptionValue(values, arg_enable_blockexplorer));
    std::unique_ptr<Currency> currency;
    try {
      currency.reset(new Currency(currencyBuilder.currency()));
    } catch (const std::exception&) {
      std::cout << "GENESIS_COINBASE_TX_HEX constant has an incorrect value. Please launch: " << common::PROJECT_SHORT_NAME
                << "d --" << arg_print_genesis_tx.name;
      return 1;
    }

    core node(*currency, nullptr, logManager, common::getOptionValue(values, arg_enable_blockchain_indexes));

    Checkpoints checkpoints(logManager);
    addBuiltInCheckpoints(checkpoints);
    checkpoints.addDnsCheckpoints();
    if (!testnet) node.setCheckpoints(checkpoints);

    NodeServerConfig nodeServerConfig;
    if (!nodeServerConfig.init(values)) {
      logger(ERROR, BRIGHT_RED) << "- Daemon - " << nodeServerConfig.errorMessage();
      return 1;
    }
    nodeServerConfig.setTestnet(testnet);
    MinerConfig minerConfig;
    minerConfig.init(values);
    RpcServerConfig rpcConfig;
    rpcConfig.init(values);

    platform_system::Dispatcher dispatcher;
    CryptoNoteProtocolHandler protocol(*currency, dispatcher, node, nullptr, logManager);
    NodeServer nodeServer(dispatcher, protocol, logManager);
    NodeServerRpcQueries networkQueries(nodeServer, protocol);
    RpcServer rpcServer(dispatcher, logManager, node, networkQueries);
    protocol.set_p2p_endpoint(&nodeServer);
    // Batches of blocks from peers are hashed ahead on several threads; the
    // chain takes the hashes into its memo.
    protocol.setProofOfWorkMemo(
        [&node](const crypto::Hash& blockId, const crypto::Hash& proofOfWork) {
          node.rememberProofOfWork(blockId, proofOfWork);
        });
    node.setCryptonoteProtocol(&protocol);
    CoreConsole coreConsole(node);
    NodeServerConsole networkConsole(nodeServer, dispatcher);
    DaemonCommandsHandler commands(coreConsole, networkConsole, logManager, std::cout);

    Started started;
    bool failed = false;
    // Brings down what came up, in the order of an orderly stop.
    auto shutdown = [&] {
      StopSignalRelay::instance().clear();
      if (started.console) commands.console().stop();
      if (started.rpcServer) {
        logger(INFO, YELLOW) << "- Daemon - Stopping core rpc server...";
        rpcServer.stop();
      }
      if (started.core) {
        logger(INFO, YELLOW) << "- Daemon - Deinitializing core...";
        node.deinit();
      }
      // Work queued for the dispatcher after its loop ended (a stop request,
      // a relay of a block the miner found) runs now, while what it touches
      // still exists; nothing can queue more from here on.
      dispatcher.yield();
      if (started.nodeServer) {
        logger(INFO, YELLOW) << "- Daemon - Deinitializing p2p...";
        nodeServer.deinit();
      }
      node.setCryptonoteProtocol(nullptr);
      protocol.set_p2p_endpoint(nullptr);
    };

    try {
      logger(INFO, YELLOW) << "- Daemon - Initializing p2p server...";
      if (!nodeServer.init(nodeServerConfig)) throw StartupFailure("- Daemon - Failed to initialize p2p server.");
      started.nodeServer = true;
      logger(INFO, GREEN) << "- Daemon - P2p server initialized OK";

      logger(INFO, YELLOW) << "- Daemon - Initializing core...";
      if (!node.init(coreConfig, minerConfig, true)) throw StartupFailure("- Daemon - Failed to initialize core");
      started.core = true;
      logger(INFO, GREEN) << "- Daemon - Core initialized OK";

      if (!common::getOptionValue(values, arg_no_console)) {
        // Without input (closed, or at its end) the node runs on without a
        // console; the loop then waits instead of reading again.
        commands.console().setEndOfInputHandler(
            [&logger] { logger(INFO) << "- Daemon - Standard input closed; the console is off"; });
        commands.console().start(true, std::string(), common::ConsoleColor::Default);
        started.console = true;
      }

      logger(INFO, YELLOW) << "- Daemon - Starting core rpc server on address " << rpcConfig.getBindAddress();
      std::string feeAddress = common::getOptionValue(values, arg_fee_address);
      if (!feeAddress.empty()) {
        AccountPublicAddress account;
        if (!currency->parseAddress(feeAddress, account)) {
          throw StartupFailure("Bad fee address: " + feeAddress);
        }
        rpcServer.setFeeAddress(feeAddress, account);
        logger(INFO, BRIGHT_YELLOW) << "- Daemon - Remote node fee address set: " << feeAddress;
      }
      std::string viewKey = common::getOptionValue(values, arg_view_key);
      if (!viewKey.empty()) {
        if (!rpcServer.setViewKey(viewKey)) throw StartupFailure("- Daemon - Bad view key: 64 hexadecimal digits expected");
        logger(INFO, BRIGHT_YELLOW) << "- Daemon - Secret view key set";
      }
      try {
        rpcServer.start(rpcConfig.bindIp, rpcConfig.bindPort, "", "");
      } catch (const std::exception& e) {
        throw StartupFailure("- Daemon - Failed to start core rpc server on " + rpcConfig.getBindAddress() + ": " +
                             e.what());
      }
      started.rpcServer = true;
      rpcServer.enableCors(common::getOptionValue(values, arg_enable_cors));
      logger(INFO, GREEN) << "- Daemon - Core rpc server started ok";

      StopSignalRelay::instance().set([&] {
        commands.console().stopReader();
        nodeServer.sendStopSignal();
      });
      if (!StopSignalRelay::install()) logger(WARNING) << "- Daemon - Stop signals cannot be caught";

      logger(INFO, YELLOW) << "- Daemon - Starting p2p net loop...";
      nodeServer.run();
      logger(INFO, YELLOW) << "- Daemon - p2p net loop stopped";
    } catch (const StartupFailure& e) {
      logger(ERROR, BRIGHT_RED) << e.what();
      failed = true;
    } catch (const std::exception& e) {
      logger(ERROR, BRIGHT_RED) << "Exception: " << e.what();
      failed = true;
    }

    shutdown();
    if (failed) return 1;
    logger(INFO, YELLOW) << "- Daemon - Node stopped.";
    return 0;
  } catch (const std::exception& e) {
    logger(ERROR, BRIGHT_RED) << "Exception: " << e.what();
    return 1;
  }
}

}  // namespace cn
