// One TCP connection of a dispatcher. Reads and writes suspend only the
// calling fiber and are interruptible; at most one read and one write may be
// in progress at a time (from two fibers). A read that returns 0 is the
// peer's orderly close. Failures throw std::runtime_error
// "TcpConnection::<method>, <call> failed, " + errorText; interruptions
// throw InterruptedException. Closing a connection while another fiber waits
// in it ends that wait with InterruptedException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/dispatcher.h"
#include "platform/ipv4_address.h"

namespace platform_system {

class TcpConnection {
public:
  TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  TcpConnection(TcpConnection&& other) noexcept;
  // Closes the socket this object held first.
  TcpConnection& operator=(TcpConnection&& other);
  ~TcpConnection();

  std::size_t read(uint8_t* data, std::size_t size);
  // Returns the count written, normally all of it; a size of 0 shuts down
  // the sending side and returns 0.
  std::size_t write(const uint8_t* data, std::size_t size);
  std::pair<Ipv4Address, uint16_t> getPeerAddress() const;

private:
  friend class TcpConnector;
  friend class TcpListener;
  friend class TcpStreambuf;

  // Takes a socket already registered with the dispatcher.
  TcpConnection(Dispatcher& dispatcher, int socket);
  // Sends what the socket takes without waiting; returns that count.
  std::size_t writeWithoutWaiting(const uint8_t* data, std::size_t size);

  Dispatcher* dispatcher;
  int socket;
};

}  // namespace platform_system
