// Opens outgoing TCP connections. connect suspends only the calling fiber
// and is interruptible; every failure path closes the socket it created.
// A refused or failed connection throws std::runtime_error
// "TcpConnector::connect, connect failed, " + errorText of the real error.
#pragma once

#include <cstdint>

#include "platform/dispatcher.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connection.h"

namespace platform_system {

class TcpConnector {
public:
  explicit TcpConnector(Dispatcher& dispatcher);

  TcpConnection connect(const Ipv4Address& address, uint16_t port);
  // From the given local address (any port): tests that stand for peers of
  // several addresses on loopback.
  TcpConnection connect(const Ipv4Address& address, uint16_t port, const Ipv4Address& source);

private:
  TcpConnection connectFrom(const Ipv4Address& address, uint16_t port, const Ipv4Address* source);

  Dispatcher* dispatcher;
};

}  // namespace platform_system
