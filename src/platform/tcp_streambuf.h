// A standard stream buffer over a borrowed TcpConnection, with a 4096-byte
// get area and a 1024-byte put area. Connection failures and interruptions
// never leave it as exceptions: a failed read is end of stream (whether an
// interruption ended it is kept), a failed write makes overflow and sync
// fail (the stream sets badbit). The put area
// is sent when full, on sync (stream flush) and on destruction; the
// destructor sends only what the connection takes without waiting, so it
// never hangs on a peer that does not read.
#pragma once

#include <array>
#include <cstdint>
#include <streambuf>

#include "platform/tcp_connection.h"

namespace platform_system {

class TcpStreambuf : public std::streambuf {
public:
  explicit TcpStreambuf(TcpConnection& connection);
  TcpStreambuf(const TcpStreambuf&) = delete;
  TcpStreambuf& operator=(const TcpStreambuf&) = delete;
  ~TcpStreambuf() override;

  // The last read was cut short by an interruption of the reading fiber.
  bool readInterrupted() const { return interrupted; }

private:
  int_type overflow(int_type ch) override;
  int_type underflow() override;
  int sync() override;

  bool flushWriteArea(bool finishing);
  void keepUnwritten(std::size_t written, std::size_t count);

  TcpConnection& connection;
  std::array<char, 4096> readBuffer;
  std::array<char, 1024> writeBuffer;
  bool interrupted = false;
};

}  // namespace platform_system
