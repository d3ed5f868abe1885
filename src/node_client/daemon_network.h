// What the wallet says of a daemon whose chain starts with another genesis
// block than its own network's (NodeRpcProxy's daemonOnOtherNetwork).
#pragma once

#include <string>

#include "crypto/types.h"

namespace logging {
class ILogger;
}

namespace cn {

class Currency;

// One line: the daemon's address, the network it follows (named when it is
// this currency's other network, with the flag that would use it) and that
// the wallet does not synchronise from it.
std::string otherNetworkDaemonText(const Currency& currency, logging::ILogger& logger, const std::string& daemonAddress,
                                   const crypto::Hash& daemonGenesisBlockHash);

}  // namespace cn
