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

private:
  Dispatcher* dispatcher;
};

}  // namespace platform_system
