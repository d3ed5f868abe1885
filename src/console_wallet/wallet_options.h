// The wallet program's command-line options, shared by the console wallet's
// start-up and the wallet's JSON-RPC mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/command_line.h"

namespace cn {
namespace wallet_options {

extern const common::OptionDescriptor<std::string> arg_wallet_file;
extern const common::OptionDescriptor<std::string> arg_generate_new_wallet;
// No default: absent unless given (an empty value is a password too).
extern const common::OptionDescriptor<std::string> arg_password;
extern const common::OptionDescriptor<std::string> arg_daemon_address;
extern const common::OptionDescriptor<std::string> arg_daemon_host;
extern const common::OptionDescriptor<uint16_t> arg_daemon_port;
// Also the positional option: words that are not options.
extern const common::OptionDescriptor<std::vector<std::string>> arg_command;
// No default: absent unless given.
extern const common::OptionDescriptor<uint32_t> arg_log_level;
extern const common::OptionDescriptor<bool> arg_testnet;

// Registers the wallet options above, in this order.
void addWalletOptions(boost::program_options::options_description& description);

}  // namespace wallet_options
}  // namespace cn
