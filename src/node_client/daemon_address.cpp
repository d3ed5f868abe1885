/*
 * Splits a daemon address into host and port by searching for separators, and strips the scheme
 * from a bare host. Both public functions share the scheme test and its message, but one reports a
 * refusal through its result and the other by throwing.
 */
#include "node_client/daemon_address.h"

#include <cctype>
#include <stdexcept>

#include "common/string_tools.h"

namespace cn {

namespace {

// An array, not a pointer: sizeof minus the terminating zero gives the 3 characters to skip.
const char kSchemeSeparator[] = "://";

bool isPlainHttp(const std::string& scheme) {
  if (scheme.size() != 4) return false;
  std::string lower;
  for (char c : scheme) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower == "http";
}

std::string unsupportedScheme(const std::string& scheme) {
  return "unsupported daemon address scheme \"" + common::escapeForLog(scheme) +
         "://\": the wallet talks to its daemon in plain HTTP only, so give \"http://<host>:<port>\" or "
         "\"<host>:<port>\"";
}

}  // namespace

bool parseDaemonAddress(const std::string& address, std::string& host, uint16_t& port, std::string* error) {
  size_t hostStart = 0;
  size_t separator = address.find(kSchemeSeparator);
  if (separator != std::string::npos) {
    std::string scheme = address.substr(0, separator);
    if (!isPlainHttp(scheme)) {
      if (error) *error = unsupportedScheme(scheme);
      return false;
    }
    hostStart = separator + sizeof(kSchemeSeparator) - 1;
  }

  size_t colon = address.find(':', hostStart);
  uint16_t parsedPort = 80;
  size_t hostEnd;
  if (colon != std::string::npos) {
    hostEnd = colon;
    size_t portEnd = address.find('/', colon + 1);
    std::string portText = address.substr(colon + 1, portEnd == std::string::npos ? std::string::npos : portEnd - colon - 1);
    try {
      // A failed conversion becomes a false result with a reason, so no exception for a bad port
      // leaves this function.
      parsedPort = common::fromString<uint16_t>(portText);
    } catch (const std::exception&) {
      if (error) *error = "the daemon port \"" + common::escapeForLog(portText) + "\" is not a number from 0 to 65535";
      return false;
    }
  } else {
    hostEnd = address.find('/', hostStart);
    if (hostEnd == std::string::npos) hostEnd = address.size();
  }

  // Written once nothing can be refused any more, which keeps both outputs untouched on failure.
  host = address.substr(hostStart, hostEnd - hostStart);
  port = parsedPort;
  return true;
}

std::string daemonHostWithoutScheme(const std::string& host) {
  size_t separator = host.find(kSchemeSeparator);
  if (separator == std::string::npos) return host;
  std::string scheme = host.substr(0, separator);
  if (!isPlainHttp(scheme)) throw std::invalid_argument(unsupportedScheme(scheme));
  return host.substr(separator + sizeof(kSchemeSeparator) - 1);
}

}  // namespace cn
