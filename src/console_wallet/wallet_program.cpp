#include "console_wallet/wallet_program.h"

#include <iostream>
#include <memory>
#include <mutex>

#include <boost/program_options/parsers.hpp>
#include <boost/program_options/positional_options.hpp>

#include "common/command_line.h"
#include "common/path_tools.h"
#include "common/signal_handler.h"
#include "common/version.h"
#include "console_wallet/wallet_options.h"
#include "platform/dispatcher.h"
#include "wallet/wallet_file_lock.h"
#include "wallet/wallet_opening.h"

namespace cn {

namespace po = boost::program_options;
using namespace wallet_options;

namespace {

constexpr int kDefaultLogLevel = logging::DEBUG;

const char kUsage[] =
    "Usage: morvantisvwallet [--wallet-file=<file>|--generate-new-wallet=<file>] "
    "[--daemon-address=<host>:<port>] [<COMMAND>]";

// Where a Ctrl-C goes: the console wallet while it lives, nowhere after.
struct StopTarget {
  std::mutex mutex;
  morvantis_wallet* wallet = nullptr;
  bool stopped = false;

  void stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopped = true;
    if (wallet != nullptr) wallet->stop();
  }
  void set(morvantis_wallet* target) {
    std::lock_guard<std::mutex> lock(mutex);
    wallet = target;
    if (wallet != nullptr && stopped) wallet->stop();
  }
};

// The log beside a wallet file: "w.wallet" logs to "w.log".
std::string walletLogFile(const std::string& walletFile) { return common::replaceExtension(walletFile, ".log"); }

// The wallet file this process uses: claimed before it is read or made, and
// then, once the wallet is open or made, the log beside it. Until then the
// log is the console alone, so a name that is never opened, or a process
// refused the file, writes nothing there.
class WalletFileUse {
 public:
  WalletFileUse(logging::LoggerManager& logManager, int level) : m_logManager(logManager), m_level(level) {
    m_logManager.configure(makeLogConfiguration(m_level, ""));
  }

  // False, with the one line on standard error, when another process has it.
  bool claim(const std::string& name) {
    std::string message;
    if (!m_claim.claim(name, message)) {
      std::cerr << message << std::endl;
      return false;
    }
    m_walletFile = walletFileForName(name);
    return true;
  }

  void opened() {
    if (m_claim.kept()) return;
    m_claim.keep();
    m_logManager.configure(makeLogConfiguration(m_level, walletLogFile(m_walletFile)));
  }

  WalletFileGate gate() {
    return WalletFileGate{[this](const std::string& name) { return claim(name); }, [this] { opened(); }};
  }

 private:
  logging::LoggerManager& m_logManager;
  const int m_level;
  WalletFileClaim m_claim;
  std::string m_walletFile;
};

int runInteractive(const po::variables_map& vm, logging::LoggerManager& logManager, logging::LoggerHandle& logger,
                   platform_system::Dispatcher& dispatcher, const Currency& currency,
                   ConsoleWalletServices services, WalletFileUse& walletFile) {
  services.walletFile = walletFile.gate();
  auto target = std::make_shared<StopTarget>();
  // From the start, so that Ctrl-C at a prompt (with the terminal's echo off
  // for a password, say) ends the program through the same orderly path.
  common::setConsoleExitHandler([target] { target->stop(); });

  int status = 1;
  {
    morvantis_wallet wallet(dispatcher, currency, logManager, std::move(services));
    target->set(&wallet);
    if (!wallet.init(vm)) {
      if (wallet.exit_requested()) {
        status = 0;
      } else {
        logger(logging::ERROR, logging::BRIGHT_RED) << "Failed to initialize wallet";
      }
    } else {
      std::vector<std::string> command = common::getOptionValue(vm, arg_command);
      // A script that gave the command learns from the status that it failed.
      bool commandFailed = false;
      if (!command.empty()) {
        try {
          commandFailed = !wallet.run_command_line(command);
        } catch (const std::exception& e) {
          logger(logging::ERROR, logging::BRIGHT_RED) << "Error: " << e.what();
          commandFailed = true;
        }
      }
      wallet.run();
      const bool closed = wallet.deinit();
      if (closed) {
        logger(logging::INFO, logging::YELLOW) << "Wallet closed";
      } else {
        logger(logging::ERROR, logging::BRIGHT_RED) << "Failed to close wallet";
      }
      // A transaction that went out stays sent whatever the store at exit
      // did (its line says so): a script that retried would pay again.
      status = commandFailed || (!closed && !wallet.sent_transaction()) ? 1 : 0;
    }
    target->set(nullptr);
  }
  return status;
}

}  // namespace

std::string walletVersionText() { return common::PROJECT_VERSION_LONG; }

std::string walletTitle() { return "MorvantisV Wallet v" + walletVersionText(); }

common::JsonValue makeLogConfiguration(int level, const std::string& logFile) {
  common::JsonValue configuration(common::JsonValue::OBJECT);
  configuration.insert("globalLevel", static_cast<common::JsonValue::Integer>(level));
  common::JsonValue& loggers = configuration.insert("loggers", common::JsonValue(common::JsonValue::ARRAY));

  common::JsonValue& console = loggers.append(common::JsonValue(common::JsonValue::OBJECT));
  console.insert("type", "console");
  console.insert("level", static_cast<common::JsonValue::Integer>(logging::TRACE));
  console.insert("pattern", "");

  if (!logFile.empty()) {
    common::JsonValue& file = loggers.append(common::JsonValue(common::JsonValue::OBJECT));
    file.insert("type", "file");
    file.insert("filename", logFile);
    file.insert("level", static_cast<common::JsonValue::Integer>(logging::TRACE));
  }
  return configuration;
}

int runWalletProgram(int argc, char* argv[], const WalletProgramHooks& hooks) {
  po::options_description generalOptions("General options");
  common::addOption(generalOptions, common::arg_help);
  common::addOption(generalOptions, common::arg_version);
  po::options_description walletOptions("Wallet options");
  addWalletOptions(walletOptions);
  if (hooks.addRpcOptions) hooks.addRpcOptions(walletOptions);
  po::positional_options_description positional;
  positional.add(arg_command.name.c_str(), -1);
  po::options_description allOptions;
  allOptions.add(generalOptions).add(walletOptions);

  logging::LoggerManager logManager;
  logging::LoggerHandle logger(logManager, "morvantiswallet");

  try {
    platform_system::Dispatcher dispatcher;
    po::variables_map vm;

    bool informationOnly = false;
    bool parsed = common::runOptionParser(allOptions, [&] {
      po::store(po::command_line_parser(argc, argv).options(generalOptions).allow_unregistered().run(), vm);
      if (common::getOptionValue(vm, common::arg_help)) {
        informationOnly = true;
        std::cout << walletTitle() << std::endl;
        std::cout << kUsage;
        std::cout << allOptions << std::endl;
        std::cout << morvantis_wallet::usage_text(false);
        return false;
      }
      if (common::getOptionValue(vm, common::arg_version)) {
        informationOnly = true;
        std::cout << walletTitle() << std::endl;
        return false;
      }
      po::store(po::command_line_parser(argc, argv).options(walletOptions).positional(positional).run(), vm);
      po::notify(vm);
      return true;
    });
    if (!parsed) return informationOnly ? 0 : 1;

    const int level = common::hasOptionValue(vm, arg_log_level)
                          ? static_cast<int>(common::getOptionValue(vm, arg_log_level))
                          : kDefaultLogLevel;
    // Held until the mode's final save is done. A wallet file named here is
    // claimed before anything else happens (an existing one once it is
    // found), so a process refused it prints its one line and nothing more;
    // a name from the start menu is claimed as soon as it is typed.
    WalletFileUse walletFile(logManager, level);
    const bool rpcMode = vm.count("rpc-bind-port") != 0 && !vm["rpc-bind-port"].empty();
    const std::string existing = common::getOptionValue(vm, arg_wallet_file);
    const std::string created = rpcMode ? std::string() : common::getOptionValue(vm, arg_generate_new_wallet);
    if (!existing.empty() && walletFileFound(existing) && !walletFile.claim(existing)) return 1;
    if (existing.empty() && !created.empty() && !walletFile.claim(created)) return 1;
    logger(logging::INFO, logging::BRIGHT_GREEN) << walletTitle();

    const Currency currency = CurrencyBuilder(logManager).testnet(common::getOptionValue(vm, arg_testnet)).currency();

    if (rpcMode) {
      if (!hooks.runRpcMode) {
        logger(logging::ERROR, logging::BRIGHT_RED) << "RPC mode is not built yet";
        return 1;
      }
      return hooks.runRpcMode(vm, logManager, logger, dispatcher, currency, walletFile.gate());
    }
    return runInteractive(vm, logManager, logger, dispatcher, currency, hooks.services, walletFile);
  } catch (const std::exception& e) {
    logger(logging::ERROR, logging::BRIGHT_RED) << "Exception: " << e.what();
    std::cerr << "Exception: " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace cn
