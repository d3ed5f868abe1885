// Pieces of the console wallet's start-up that stand on their own.
#pragma once

#include <cstdint>
#include <string>

namespace cn {

// The daemon's RPC port when none is given.
constexpr uint16_t kDefaultDaemonRpcPort = 43000;

// The "fee_address" string of a "/feeaddress" reply; false for anything
// else (other members are ignored).
bool parseFeeAddressReply(const std::string& body, std::string& feeAddress);

// The file beside a new wallet that holds its address.
std::string addressFileName(const std::string& name);
// Writes the text (no line end) atomically; false, with the operating
// system's reason, when it could not.
bool storeAddressFile(const std::string& path, const std::string& address, std::string& reason);

}  // namespace cn
