// morvantisvwallet: the console wallet, or the wallet's JSON-RPC server when
// "rpc-bind-port" is given.
#include <stdexcept>

#include "console_wallet/wallet_program.h"
#include "wallet_rpc/wallet_rpc_mode.h"
#include "wallet_rpc/wallet_rpc_server.h"

namespace {

std::unique_ptr<cn::IWalletLegacy> makeWalletEngine(const cn::Currency&, cn::INode&, logging::ILogger&) {
  throw std::runtime_error("the wallet engine is not part of this build");
}

}  // namespace

// Both ways of running share one factory: the console gets makeWalletEngine through
// hooks.services, the RPC mode through the lambda below. The value runWalletProgram returns
// becomes the exit code of the process.
int wallet_main(int argc, char* argv[]) {
  cn::WalletProgramHooks hooks;
  hooks.services.makeWallet = makeWalletEngine;
  hooks.addRpcOptions = tools::wallet_rpc_server::add_options;
  hooks.runRpcMode = [](const boost::program_options::variables_map& vm, logging::LoggerManager& logManager,
                        logging::LoggerHandle& logger, platform_system::Dispatcher& dispatcher,
                        const cn::Currency& currency) {
    // The factory is handed over by name because runWalletRpcMode takes it as an argument of its
    // own and is given no view of hooks.services.
    return tools::runWalletRpcMode(vm, logManager, logger, dispatcher, currency, makeWalletEngine);
  };
  return cn::runWalletProgram(argc, argv, hooks);
}

int main(int argc, char* argv[]) { return wallet_main(argc, argv); }
