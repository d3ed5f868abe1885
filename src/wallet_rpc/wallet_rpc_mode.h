// The wallet program's RPC mode: connect to a daemon, open the one wallet
// file named on the command line (converting an old keys file), serve it
// with the JSON-RPC server until Ctrl-C, then store it.
//
// The wallet program parses its options (the wallet options and those of
// wallet_rpc_server::add_options), configures logging and builds the
// currency, then hands over here when "rpc-bind-port" holds a value. Every
// failure is logged; the result is the process exit status.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <boost/program_options.hpp>

#include "logging/logger_manager.h"
#include "logging/logger_ref.h"
#include "platform/dispatcher.h"
#include "wallet/wallet_file_lock.h"

namespace cn {
class Currency;
class INode;
class IWalletLegacy;
}  // namespace cn

namespace tools {

// 0 once the wallet was served and stored, 1 on any failure; the engine is
// cn::WalletLegacy. The wallet file is found, then taken through the gate,
// then read; the gate hears once it is open.
int runWalletRpcMode(const boost::program_options::variables_map& vm, logging::LoggerManager& logManager,
                     logging::LoggerHandle& logger, platform_system::Dispatcher& dispatcher,
                     const cn::Currency& currency, const cn::WalletFileGate& walletFile = {});

// The same on an engine that the factory makes, on the currency, the node
// proxy and the logger (tests hand in an engine of their own).
using WalletEngineFactory =
    std::function<std::unique_ptr<cn::IWalletLegacy>(const cn::Currency&, cn::INode&, logging::ILogger&)>;
int runWalletRpcMode(const boost::program_options::variables_map& vm, logging::LoggerManager& logManager,
                     logging::LoggerHandle& logger, platform_system::Dispatcher& dispatcher,
                     const cn::Currency& currency, const WalletEngineFactory& makeEngine,
                     const cn::WalletFileGate& walletFile = {});

// Opens "<name>.wallet" (or the name itself, or converts "<name>.keys") into
// the engine; the name of the wallet file it opened. Throws
// std::runtime_error with the reason on every failure.
std::string openWalletOrConvertKeys(logging::LoggerHandle& logger, cn::IWalletLegacy& wallet, const std::string& name,
                                    const std::string& password);

// Stores the wallet file behind a backup, with log lines; throws
// std::runtime_error "error saving wallet file '<file>'" on failure.
void saveWalletAndLog(cn::IWalletLegacy& wallet, const std::string& walletFilename, logging::LoggerHandle& logger);

}  // namespace tools
