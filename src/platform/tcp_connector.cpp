/*
 * Opens outgoing TCP connections, optionally from a given local address, suspending only the
 * calling fiber. The socket is created non-blocking, registered with the dispatcher and then
 * connected through an operation that waits for writability. On success the socket passes to the
 * returned TcpConnection; on each failure after its creation it is closed before the throw.
 */
#include "platform/tcp_connector.h"

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/error_text.h"
#include "platform/interrupted_exception.h"
#include "platform/io_operation.h"

namespace platform_system {

namespace {

constexpr const char* kMethod = "TcpConnector::connect";

// Runs in two phases told apart by the started flag: the first call issues the connect, and later
// ones, once the socket is ready, fetch its outcome from SO_ERROR.
bool attemptConnect(IoOperation& operation) {
  if (!operation.started) {
    operation.started = true;
    int result = ::connect(operation.socket, static_cast<const sockaddr*>(operation.buffer),
                           static_cast<socklen_t>(operation.size));
    if (result == 0) {
      return true;
    }
    // An interrupted connect goes on in the background, like one in progress.
    if (errno == EINPROGRESS || errno == EINTR) {
      return false;
    }
    operation.error = errno;
    return true;
  }

  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(operation.socket, SOL_SOCKET, SO_ERROR, &error, &length) == -1) {
    operation.error = errno;
    return true;
  }
  if (error != 0) {
    operation.error = error;
    return true;
  }
  // Writability without an error can only mean connected; make sure.
  sockaddr_in peer = {};
  socklen_t peerLength = sizeof(peer);
  // Without a peer yet this is false, so the operation goes on waiting.
  return getpeername(operation.socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

}  // namespace

TcpConnector::TcpConnector(Dispatcher& dispatcher) : dispatcher(&dispatcher) {}

TcpConnection TcpConnector::connect(const Ipv4Address& address, uint16_t port) {
  return connectFrom(address, port, nullptr);
}

TcpConnection TcpConnector::connect(const Ipv4Address& address, uint16_t port, const Ipv4Address& source) {
  return connectFrom(address, port, &source);
}

TcpConnection TcpConnector::connectFrom(const Ipv4Address& address, uint16_t port, const Ipv4Address* source) {
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  int connecting = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (connecting == -1) {
    throwSystemError(kMethod, "socket", errno);
  }
  if (source != nullptr) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    // The port stays 0, which lets the system pick one.
    local.sin_addr.s_addr = htonl(source->value());
    if (::bind(connecting, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == -1) {
      // Saved first, as close may overwrite errno.
      int error = errno;
      close(connecting);
      throwSystemError(kMethod, "bind", error);
    }
  }
  if (!dispatcher->watchSocket(connecting)) {
    int error = errno;
    close(connecting);
    throwSystemError(kMethod, "epoll_ctl", error);
  }

  sockaddr_in peer = {};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(port);
  peer.sin_addr.s_addr = htonl(address.value());
  // The peer address is on this stack too and stays valid because the fiber remains in this
  // function until the operation ends.
  IoOperation operation(connecting, IoOperation::Direction::write, attemptConnect, &peer, sizeof(peer));
  dispatcher->startOperation(operation);
  FiberContext* context = operation.context;
  // A local copy, so that nothing after the suspension reads this connector object.
  Dispatcher* owner = dispatcher;
  context->interruptProcedure = [owner, &operation] { owner->cancelOperation(operation); };
  owner->dispatch();
  context->interruptProcedure = nullptr;

  if (operation.aborted) {
    // Once watched, the socket is closed through the dispatcher, not by a plain close.
    int closeError = owner->closeSocket(connecting);
    if (closeError != 0) {
      throwSystemError(kMethod, "close", closeError);
    }
    throw InterruptedException();
  }
  if (operation.error != 0) {
    // The close result is ignored here so that the connect error is the one reported.
    owner->closeSocket(connecting);
    throwSystemError(kMethod, "connect", operation.error);
  }
  return TcpConnection(*owner, connecting);
}

}  // namespace platform_system
