// morvantisvwallet: the console wallet, or the wallet's JSON-RPC server when
// "rpc-bind-port" is given.
#include "common/command_line.h"
#include "console_wallet/wallet_program.h"

namespace {

// The JSON-RPC mode's options, so that its port selects the mode even while
// the mode itself is not part of the program.
void addRpcOptions(boost::program_options::options_description& description) {
  static const common::OptionDescriptor<std::string> bindIp = {"rpc-bind-ip", "Specify ip to bind rpc server",
                                                               "127.0.0.1"};
  static const common::OptionDescriptor<uint16_t> bindPort = {
      "rpc-bind-port", "Starts wallet as rpc server for wallet operations, sets bind port for server", 0, true};
  static const common::OptionDescriptor<std::string> user = {
      "rpc-user", "Username to use the rpc server. If authorization is not required, leave it empty", ""};
  static const common::OptionDescriptor<std::string> password = {
      "rpc-password", "Password to use the rpc server. If authorization is not required, leave it empty", ""};
  common::addOption(description, bindIp);
  common::addOption(description, bindPort);
  common::addOption(description, user);
  common::addOption(description, password);
}

}  // namespace

int wallet_main(int argc, char* argv[]) {
  cn::WalletProgramHooks hooks;
  hooks.addRpcOptions = addRpcOptions;
  return cn::runWalletProgram(argc, argv, hooks);
}

int main(int argc, char* argv[]) { return wallet_main(argc, argv); }
