// Where the RPC server listens: the "rpc-bind-ip" and "rpc-bind-port"
// options, by default 127.0.0.1:43000.
#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options.hpp>

namespace cn {

class RpcServerConfig {
 public:
  RpcServerConfig();

  // Registers both options; a name the description already has is reported
  // on standard error and not registered again.
  static void initOptions(boost::program_options::options_description& options);
  // Throws the option library's bad-cast error for an option that is absent
  // or of another type.
  void init(const boost::program_options::variables_map& options);

  // "127.0.0.1:43000"
  std::string getBindAddress() const;

  std::string bindIp;
  uint16_t bindPort;
};

}  // namespace cn
