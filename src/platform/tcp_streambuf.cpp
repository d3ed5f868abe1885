/*
 * Translates between the character areas of std::streambuf and the partial reads and writes of a
 * connection. Reading refills the get area only once it is used up. Writing collects bytes until
 * the area is full or flushed, and whatever the connection did not take moves to the front, so
 * bytes leave in the order they were put.
 */
#include "platform/tcp_streambuf.h"

#include <cstring>
#include <exception>

#include "platform/interrupted_exception.h"

namespace platform_system {

TcpStreambuf::TcpStreambuf(TcpConnection& connection) : connection(connection) {
  // An empty get area makes the first read call underflow.
  setg(readBuffer.data(), readBuffer.data(), readBuffer.data());
  setp(writeBuffer.data(), writeBuffer.data() + writeBuffer.size());
}

TcpStreambuf::~TcpStreambuf() {
  // Only what the connection takes at once: waiting here for a peer that
  // never reads would hang whoever destroys the stream, stop paths included.
  std::size_t count = static_cast<std::size_t>(pptr() - pbase());
  if (count != 0) {
    try {
      connection.writeWithoutWaiting(reinterpret_cast<const uint8_t*>(pbase()), count);
    } catch (const std::exception&) {
    }
  }
}

TcpStreambuf::int_type TcpStreambuf::underflow() {
  if (gptr() < egptr()) {
    return traits_type::to_int_type(*gptr());
  }
  std::size_t count;
  // Cleared for each new read, so the flag tells of the latest one only.
  interrupted = false;
  try {
    count = connection.read(reinterpret_cast<uint8_t*>(readBuffer.data()), readBuffer.size());
  } catch (const InterruptedException&) {
    interrupted = true;
    return traits_type::eof();
  } catch (const std::exception&) {
    return traits_type::eof();
  }
  if (count == 0) {
    return traits_type::eof();
  }
  setg(readBuffer.data(), readBuffer.data(), readBuffer.data() + count);
  return traits_type::to_int_type(*gptr());
}

TcpStreambuf::int_type TcpStreambuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) {
    return traits_type::eof();
  }
  // A partial write is enough here: if 300 of 1024 bytes are taken, 724 stay and the new character
  // goes after them.
  if (pptr() == epptr() && !flushWriteArea(false)) {
    return traits_type::eof();
  }
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

int TcpStreambuf::sync() {
  return flushWriteArea(true) ? 0 : -1;
}

// With finishing set, writes on until all is sent and counts a remainder as failure; without it,
// one write that does not throw is a success.
bool TcpStreambuf::flushWriteArea(bool finishing) {
  std::size_t count = static_cast<std::size_t>(pptr() - pbase());
  if (count == 0) {
    return true;
  }
  std::size_t written = 0;
  try {
    written = connection.write(reinterpret_cast<const uint8_t*>(pbase()), count);
    if (written != count && finishing) {
      while (written < count) {
        std::size_t more = connection.write(reinterpret_cast<const uint8_t*>(pbase()) + written, count - written);
        // A write that takes nothing ends the loop instead of spinning; the remainder is kept and
        // sync returns -1.
        if (more == 0) {
          break;
        }
        written += more;
      }
    }
  } catch (const std::exception&) {
    // Keep what was not yet sent, in order, for a later attempt.
    keepUnwritten(written, count);
    return false;
  }
  keepUnwritten(written, count);
  return written == count || !finishing;
}

void TcpStreambuf::keepUnwritten(std::size_t written, std::size_t count) {
  std::size_t rest = count - written;
  // The two ranges may overlap, hence memmove.
  if (rest != 0 && written != 0) {
    std::memmove(writeBuffer.data(), writeBuffer.data() + written, rest);
  }
  // setp puts the write position back at the start, so pbump must then step over the kept bytes.
  setp(writeBuffer.data(), writeBuffer.data() + writeBuffer.size());
  pbump(static_cast<int>(rest));
}

}  // namespace platform_system
