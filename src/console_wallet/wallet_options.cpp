/*
 * Defines the wallet program's option descriptors and registers them with Boost. runWalletProgram
 * first fills a description through addWalletOptions, then parses, and reads the values back
 * through the same descriptors, so a name is spelled only here.
 */
#include "console_wallet/wallet_options.h"

namespace cn {
namespace wallet_options {

const common::OptionDescriptor<std::string> arg_wallet_file = {"wallet-file", "Use wallet <arg>", ""};
const common::OptionDescriptor<std::string> arg_generate_new_wallet = {
    "generate-new-wallet", "Generate new wallet and save it to <arg>", ""};
// The final true marks an option without a default, as for set_log below; runWalletProgram tests
// whether set_log was given before reading it.
const common::OptionDescriptor<std::string> arg_password = {"password", "Wallet password", "", true};
const common::OptionDescriptor<std::string> arg_daemon_address = {
    "daemon-address", "Use daemon instance at <host>:<port>", ""};
const common::OptionDescriptor<std::string> arg_daemon_host = {
    "daemon-host", "Use daemon instance at host <arg> instead of localhost", ""};
const common::OptionDescriptor<uint16_t> arg_daemon_port = {
    "daemon-port", "Use daemon instance at port <arg> instead of default", 0};
// A vector, because runWalletProgram maps an unlimited number of positional words to this name.
const common::OptionDescriptor<std::vector<std::string>> arg_command = {"command", ""};
const common::OptionDescriptor<uint32_t> arg_log_level = {"set_log", "", 0, true};
const common::OptionDescriptor<bool> arg_testnet = {
    "testnet", "Used to deploy test nets. The daemon must be launched with --testnet flag", false};

// Must run before parsing; RPC options may be added to the same description afterwards.
void addWalletOptions(boost::program_options::options_description& description) {
  common::addOption(description, arg_wallet_file);
  common::addOption(description, arg_generate_new_wallet);
  common::addOption(description, arg_password);
  common::addOption(description, arg_daemon_address);
  common::addOption(description, arg_daemon_host);
  common::addOption(description, arg_daemon_port);
  common::addOption(description, arg_command);
  common::addOption(description, arg_log_level);
  common::addOption(description, arg_testnet);
}

}  // namespace wallet_options
}  // namespace cn
