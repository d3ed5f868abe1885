/*
 * Looks a host name up through getaddrinfo and returns one of the IPv4 addresses found, picked at
 * random so that repeated calls spread over them.
 */
#include "platform/ipv4_resolver.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/interrupted_exception.h"

namespace platform_system {

namespace {

std::string resolverErrorText(int code) {
  // getaddrinfo has its own codes; EAI_SYSTEM defers to errno.
  if (code == EAI_SYSTEM) {
    return "result=" + std::to_string(code) + ", " + std::string(gai_strerror(code)) + ": " +
           std::string(strerror(errno));
  }
  return "result=" + std::to_string(code) + ", " + gai_strerror(code);
}

}  // namespace

Ipv4Resolver::Ipv4Resolver(Dispatcher& dispatcher) : dispatcher(&dispatcher) {}

Ipv4Address Ipv4Resolver::resolve(const std::string& host) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  addrinfo hints = {};
  // Asking for IPv4 only is what makes the cast to sockaddr_in below valid; fixing type and
  // protocol keeps an address from being listed once per socket type.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* results = nullptr;
  int result = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (result != 0) {
    throw std::runtime_error("Ipv4Resolver::resolve, getaddrinfo failed, " + resolverErrorText(result));
  }

  std::size_t count = 0;
  for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
    ++count;
  }
  std::random_device device;
  std::mt19937 generator(device());
  // A successful lookup yields at least one entry, so count - 1 does not wrap. With three entries
  // the index is 0, 1 or 2.
  std::size_t index = std::uniform_int_distribution<std::size_t>(0, count - 1)(generator);

  addrinfo* chosen = results;
  for (std::size_t i = 0; i < index; ++i) {
    chosen = chosen->ai_next;
  }
  // Must be read before freeaddrinfo, which frees the entry it points into.
  uint32_t value = ntohl(reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(results);
  return Ipv4Address(value);
}

}  // namespace platform_system
