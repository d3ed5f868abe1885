// The wallet program: its command line, logging, the currency and the choice
// of mode (the interactive console wallet, or the JSON-RPC server when
// "rpc-bind-port" is given). The program's main supplies what this library
// cannot link itself: the JSON-RPC mode, and the stand-ins of tests.
//
// Exit status: 0 after help, version, a normal exit and the user's choice to
// leave at start-up; 1 after a parse error, every failure and a command
// given on the command line that failed (a command that needs the chain and
// could not synchronise among them). A session that sent a transaction ends
// 0 even when the store at exit fails.
//
// One process per wallet file (wallet/wallet_file_lock.h), in either mode:
// a wallet file open in another process is refused with one line and status
// 1. An existing wallet file is found before it is locked; a name that is
// never opened or made leaves no file behind. The log file lies beside the
// wallet file ("w.wallet" logs to "w.log"), from when the wallet is open or
// made; until then the program logs to the console only.
#pragma once

#include <functional>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/json_value.h"
#include "console_wallet/morvantis_wallet.h"
#include "currency/currency.h"
#include "logging/logger_manager.h"
#include "logging/logger_ref.h"

namespace platform_system {
class Dispatcher;
}

namespace cn {

struct WalletProgramHooks {
  using RpcMode =
      std::function<int(const boost::program_options::variables_map&, logging::LoggerManager&, logging::LoggerHandle&,
                        platform_system::Dispatcher&, const Currency&, const WalletFileGate&)>;

  ConsoleWalletServices services;
  // Registers the JSON-RPC mode's options, "rpc-bind-port" among them.
  std::function<void(boost::program_options::options_description&)> addRpcOptions;
  // Runs the JSON-RPC mode and returns the exit status; empty: not built.
  RpcMode runRpcMode;
};

// "1.0.9.MorvantisV(1.0.9-g" + seven hex digits of the source revision + ")".
std::string walletVersionText();
// "MorvantisV Wallet v" + the version.
std::string walletTitle();

// Console lines without prefix and the log file (none for an empty name),
// both passing every level; the global level alone decides.
common::JsonValue makeLogConfiguration(int level, const std::string& logFile);

int runWalletProgram(int argc, char* argv[], const WalletProgramHooks& hooks);

}  // namespace cn
