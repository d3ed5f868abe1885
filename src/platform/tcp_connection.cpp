/*
 * Turns non-blocking socket calls into reads and writes that suspend only the calling fiber. Each
 * builds an operation record on its own stack, and waitFor hands it to the dispatcher and sleeps
 * until it is finished or cancelled. Socket errors travel back in the record and are thrown by the
 * caller. A null dispatcher marks an object that owns no socket, which is how moved-from objects
 * skip closing.
 */
#include "platform/tcp_connection.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "platform/error_text.h"
#include "platform/interrupted_exception.h"
#include "platform/io_operation.h"

namespace platform_system {

namespace {

// Only a socket with nothing to read yields false and so a further wait. Zero bytes, the peer's
// close, counts as finished, as does an error.
bool attemptReceive(IoOperation& operation) {
  for (;;) {
    ssize_t received = recv(operation.socket, operation.buffer, operation.size, 0);
    if (received >= 0) {
      operation.transferred = static_cast<std::size_t>(received);
      return true;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    }
    operation.error = errno;
    return true;
  }
}

bool attemptSend(IoOperation& operation) {
  // Keeps sending until everything is taken, so a write normally reports
  // the whole size; an error after some progress reports the progress.
  while (operation.transferred < operation.size) {
    // The count lives in the record, so a later attempt resumes where the last stopped: with 600
    // of 1000 bytes taken, it sends the 400 from offset 600.
    ssize_t sent = send(operation.socket, static_cast<const char*>(operation.buffer) + operation.transferred,
                        operation.size - operation.transferred, MSG_NOSIGNAL);
    if (sent >= 0) {
      operation.transferred += static_cast<std::size_t>(sent);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    }
    // After some progress the error is left out, since the caller would otherwise throw and lose
    // the count.
    if (operation.transferred == 0) {
      operation.error = errno;
    }
    return true;
  }
  return true;
}

std::size_t waitFor(Dispatcher& dispatcher, IoOperation& operation) {
  dispatcher.startOperation(operation);
  // Read only after startOperation, because the record is constructed with a null context.
  FiberContext* context = operation.context;
  // The procedure refers to a record on this stack, so it has to be cleared once the fiber
  // resumes, before the frame goes away.
  context->interruptProcedure = [&dispatcher, &operation] { dispatcher.cancelOperation(operation); };
  dispatcher.dispatch();
  // The connection may be gone by now (closed while we waited): touch only
  // the operation record and our own context.
  context->interruptProcedure = nullptr;
  if (operation.aborted) {
    throw InterruptedException();
  }
  return operation.transferred;
}

}  // namespace

TcpConnection::TcpConnection() : dispatcher(nullptr), socket(-1) {}

TcpConnection::TcpConnection(Dispatcher& dispatcher, int socket) : dispatcher(&dispatcher), socket(socket) {
  // Writes come whole (the stream buffer batches them); holding back a tail
  // segment until the peer's delayed acknowledgement would add tens of
  // milliseconds to every request and reply.
  int noDelay = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept : dispatcher(other.dispatcher), socket(other.socket) {
  other.dispatcher = nullptr;
  other.socket = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) {
  if (this != &other) {
    int closeError = 0;
    if (dispatcher != nullptr) {
      // A close error is kept until the new socket has been taken over, so that a throw still
      // leaves this object owning it and the source empty.
      closeError = dispatcher->closeSocket(socket);
    }
    dispatcher = other.dispatcher;
    socket = other.socket;
    other.dispatcher = nullptr;
    other.socket = -1;
    if (closeError != 0) {
      throwSystemError("TcpConnection::operator=", "close", closeError);
    }
  }
  return *this;
}

TcpConnection::~TcpConnection() {
  if (dispatcher != nullptr) {
    dispatcher->closeSocket(socket);
  }
}

std::size_t TcpConnection::read(uint8_t* data, std::size_t size) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }
  IoOperation operation(socket, IoOperation::Direction::read, attemptReceive, data, size);
  std::size_t transferred = waitFor(*dispatcher, operation);
  if (operation.error != 0) {
    throwSystemError("TcpConnection::read", "recv", operation.error);
  }
  return transferred;
}

std::size_t TcpConnection::write(const uint8_t* data, std::size_t size) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }
  // Handled apart because attemptSend would finish at once on a size of 0 without touching the
  // socket.
  if (size == 0) {
    if (shutdown(socket, SHUT_WR) == -1) {
      throwSystemError("TcpConnection::write", "shutdown", errno);
    }
    return 0;
  }
  // The record has one untyped buffer for both directions; attemptSend only reads from it.
  IoOperation operation(socket, IoOperation::Direction::write, attemptSend, const_cast<uint8_t*>(data), size);
  std::size_t transferred = waitFor(*dispatcher, operation);
  if (operation.error != 0) {
    throwSystemError("TcpConnection::write", "send", operation.error);
  }
  return transferred;
}

std::size_t TcpConnection::writeWithoutWaiting(const uint8_t* data, std::size_t size) {
  std::size_t transferred = 0;
  while (transferred < size) {
    ssize_t sent = send(socket, data + transferred, size - transferred, MSG_NOSIGNAL);
    if (sent >= 0) {
      transferred += static_cast<std::size_t>(sent);
    } else if (errno != EINTR) {
      // A full socket ends the loop with the count so far, possibly 0. Any other error is thrown
      // only when nothing was sent; otherwise the partial count is returned.
      if ((errno == EAGAIN || errno == EWOULDBLOCK) || transferred != 0) {
        break;
      }
      throwSystemError("TcpConnection::write", "send", errno);
    }
  }
  return transferred;
}

std::pair<Ipv4Address, uint16_t> TcpConnection::getPeerAddress() const {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == -1) {
    throwSystemError("TcpConnection::getPeerAddress", "getpeername", errno);
  }
  return {Ipv4Address(ntohl(address.sin_addr.s_addr)), ntohs(address.sin_port)};
}

}  // namespace platform_system
