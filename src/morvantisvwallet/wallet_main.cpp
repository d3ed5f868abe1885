// morvantisvwallet: the console wallet, or the wallet's JSON-RPC server when
// "rpc-bind-port" is given.
#include "console_wallet/wallet_program.h"
#include "wallet/wallet_legacy.h"
#include "wallet_rpc/wallet_rpc_mode.h"
#include "wallet_rpc/wallet_rpc_server.h"

namespace {

// Handed to the RPC mode as a factory; the caller owns the engine it gets back.
std::unique_ptr<cn::IWalletLegacy> makeWalletEngine(const cn::Currency& currency, cn::INode& node,
                                                    logging::ILogger& logger) {
  return std::unique_ptr<cn::IWalletLegacy>(new cn::WalletLegacy(currency, node, logger));
}

}  // namespace

int wallet_main(int argc, char* argv[]) {
  // Both hooks must be set before runWalletProgram is called; the local object lives until that
  // call returns.
  cn::WalletProgramHooks hooks;
  hooks.addRpcOptions = tools::wallet_rpc_server::add_options;
  // Captures nothing: it forwards its arguments, adds makeWalletEngine and passes the result code
  // back.
  hooks.runRpcMode = [](const boost::program_options::variables_map& vm, logging::LoggerManager& logManager,
                        logging::LoggerHandle& logger, platform_system::Dispatcher& dispatcher,
                        const cn::Currency& currency, const cn::WalletFileGate& walletFile) {
    return tools::runWalletRpcMode(vm, logManager, logger, dispatcher, currency, makeWalletEngine, walletFile);
  };
  // The program's result becomes the exit code of the process through main.
  return cn::runWalletProgram(argc, argv, hooks);
}

int main(int argc, char* argv[]) { return wallet_main(argc, argv); }
