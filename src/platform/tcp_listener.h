// A listening TCP socket of a dispatcher (SO_REUSEADDR). accept suspends
// only the calling fiber and is interruptible. An accept failure that is not
// an interruption is reported after a wait (100 ms, doubling up to 1 s while
// failures go on), so a caller that retries at once does not spin.
// Failures throw std::runtime_error "TcpListener::<method>, <call> failed, ".
#pragma once

#include <cstdint>

#include "platform/dispatcher.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connection.h"

namespace platform_system {

class TcpListener {
public:
  TcpListener();
  TcpListener(Dispatcher& dispatcher, const Ipv4Address& address, uint16_t port);
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  TcpListener(TcpListener&& other) noexcept;
  // Closes the socket this object held first.
  TcpListener& operator=(TcpListener&& other);
  ~TcpListener();

  TcpConnection accept();
  // The port the socket is bound to: the one the system chose for port 0.
  uint16_t getLocalPort() const;

private:
  // Tells a waiting accept that this object is no longer its listener.
  void releaseAcceptOperation();

  Dispatcher* dispatcher;
  int socket;
  uint64_t backoffMs = 0;
  IoOperation* acceptOperation = nullptr;
};

}  // namespace platform_system
