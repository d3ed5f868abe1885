// Daemon addresses as a user gives them: "<host>:<port>", optionally after
// "http://" and before a path. The wallet speaks plain HTTP to its daemon,
// so any other scheme ("https://" and the like) is refused rather than
// silently spoken to without encryption.
#pragma once

#include <cstdint>
#include <string>

namespace cn {

// Host and port of the address; without a port the port is 80 and the host
// may be empty. False (host and port untouched, the reason in `error` when
// given) for another scheme than http, or a port that is not a number up to
// 65535.
bool parseDaemonAddress(const std::string& address, std::string& host, uint16_t& port,
                        std::string* error = nullptr);

// The host with an "http://" in front removed; throws std::invalid_argument
// for a host text that names another scheme.
std::string daemonHostWithoutScheme(const std::string& host);

}  // namespace cn
