/*
 * Offers the RPC listen address as two command-line options and keeps the chosen values:
 * initOptions has to add them to the description before parsing, so that init can take both from
 * the result.
 */
#include "rpc/rpc_server_config.h"

#include "common/command_line.h"

namespace cn {
namespace {

const char kDefaultBindIp[] = "127.0.0.1";
constexpr uint16_t kDefaultBindPort = 43000;

const common::OptionDescriptor<std::string> arg_rpc_bind_ip = {"rpc-bind-ip", "", kDefaultBindIp};
const common::OptionDescriptor<uint16_t> arg_rpc_bind_port = {"rpc-bind-port", "", kDefaultBindPort};

}  // namespace

// Starts from the same constants the options carry, so getBindAddress gives a usable address even
// before init.
RpcServerConfig::RpcServerConfig() : bindIp(kDefaultBindIp), bindPort(kDefaultBindPort) {}

void RpcServerConfig::initOptions(boost::program_options::options_description& options) {
  common::addOption(options, arg_rpc_bind_ip);
  common::addOption(options, arg_rpc_bind_port);
}

void RpcServerConfig::init(const boost::program_options::variables_map& options) {
  bindIp = common::getOptionValue(options, arg_rpc_bind_ip);
  bindPort = common::getOptionValue(options, arg_rpc_bind_port);
}

std::string RpcServerConfig::getBindAddress() const { return bindIp + ":" + std::to_string(bindPort); }

}  // namespace cn
