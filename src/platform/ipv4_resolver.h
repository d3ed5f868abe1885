// Name to IPv4 address. Resolution is synchronous: it blocks the
// dispatcher's thread, and so every fiber of it, until the system answers.
#pragma once

#include <string>

#include "platform/dispatcher.h"
#include "platform/ipv4_address.h"

namespace platform_system {

class Ipv4Resolver {
public:
  explicit Ipv4Resolver(Dispatcher& dispatcher);

  // One of the name's addresses, chosen at random on every call; throws
  // std::runtime_error "Ipv4Resolver::resolve, getaddrinfo failed, ...".
  Ipv4Address resolve(const std::string& host);

private:
  Dispatcher* dispatcher;
};

}  // namespace platform_system
