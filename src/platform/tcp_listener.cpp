/*
 * Opens a non-blocking listening socket, registers it with the dispatcher and lets a fiber wait in
 * accept for the next connection. The waiting operation lives on the accepting fiber's stack while
 * the listener keeps only a pointer to it. Moving or destroying the listener marks that operation
 * ownerGone, so the resumed fiber knows not to touch the object again. Accepted sockets are
 * registered with the same dispatcher before they are wrapped in a TcpConnection.
 */
#include "platform/tcp_listener.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/error_text.h"
#include "platform/interrupted_exception.h"
#include "platform/io_operation.h"
#include "platform/timer.h"

namespace platform_system {

namespace {

constexpr uint64_t kFirstBackoffMs = 100;
constexpr uint64_t kLastBackoffMs = 1000;

// Returns true once the operation is finished, with either acceptedSocket or error filled in, and
// false when no connection is pending and the attempt has to be repeated later.
bool attemptAccept(IoOperation& operation) {
  for (;;) {
    int accepted = accept4(operation.socket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (accepted != -1) {
      operation.acceptedSocket = accepted;
      return true;
    }
    // A connection that died in the backlog is not this listener's failure.
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return false;
    }
    // Other errors, such as EMFILE when the process is out of descriptors, finish the operation,
    // and accept reports them.
    operation.error = errno;
    return true;
  }
}

}  // namespace

TcpListener::TcpListener() : dispatcher(nullptr), socket(-1) {}

TcpListener::TcpListener(Dispatcher& dispatcher, const Ipv4Address& address, uint16_t port)
    : dispatcher(&dispatcher), socket(-1) {
  const char* method = "TcpListener::TcpListener";
  int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listening == -1) {
    throwSystemError(method, "socket", errno);
  }
  // Saves errno before close can overwrite it. The socket must be closed here because a
  // constructor that throws never runs the destructor.
  auto fail = [&](const char* call) {
    int error = errno;
    close(listening);
    throwSystemError(method, call, error);
  };

  int reuse = 1;
  if (setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) == -1) {
    fail("setsockopt");
  }
  sockaddr_in bound = {};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(port);
  bound.sin_addr.s_addr = htonl(address.value());
  if (bind(listening, reinterpret_cast<sockaddr*>(&bound), sizeof(bound)) == -1) {
    fail("bind");
  }
  if (listen(listening, SOMAXCONN) == -1) {
    fail("listen");
  }
  if (!dispatcher.watchSocket(listening)) {
    fail("epoll_ctl");
  }
  socket = listening;
}

// A wait in progress does not move along: it is detached from the old object, and the new one
// starts with no pending accept.
TcpListener::TcpListener(TcpListener&& other) noexcept
    : dispatcher(other.dispatcher), socket(other.socket), backoffMs(other.backoffMs) {
  other.releaseAcceptOperation();
  other.dispatcher = nullptr;
  other.socket = -1;
}

// The operation belongs to the stack frame of accept, so it is only flagged and forgotten here,
// never freed.
void TcpListener::releaseAcceptOperation() {
  if (acceptOperation != nullptr) {
    acceptOperation->ownerGone = true;
    acceptOperation = nullptr;
  }
}

TcpListener& TcpListener::operator=(TcpListener&& other) {
  if (this != &other) {
    releaseAcceptOperation();
    other.releaseAcceptOperation();
    // The close error is held back until the move is complete, so when this throws, the object
    // already owns the new socket and other is empty.
    int closeError = 0;
    if (dispatcher != nullptr) {
      closeError = dispatcher->closeSocket(socket);
    }
    dispatcher = other.dispatcher;
    socket = other.socket;
    backoffMs = other.backoffMs;
    other.dispatcher = nullptr;
    other.socket = -1;
    if (closeError != 0) {
      throwSystemError("TcpListener::operator=", "close", closeError);
    }
  }
  return *this;
}

// Detaches a waiting accept before the socket is closed. A close error is dropped, since a
// destructor must not throw.
TcpListener::~TcpListener() {
  releaseAcceptOperation();
  if (dispatcher != nullptr) {
    dispatcher->closeSocket(socket);
  }
}

uint16_t TcpListener::getLocalPort() const {
  sockaddr_in bound = {};
  socklen_t size = sizeof(bound);
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &size) == -1) {
    throwSystemError("TcpListener::getLocalPort", "getsockname", errno);
  }
  return ntohs(bound.sin_port);
}

TcpConnection TcpListener::accept() {
  // An interruption that came earlier is reported before any operation is started.
  if (dispatcher->takeInterruptFlag()) {
    throw InterruptedException();
  }

  IoOperation operation(socket, IoOperation::Direction::read, attemptAccept, nullptr, 0);
  // Copied to the stack because this may be gone once dispatch returns.
  Dispatcher* owner = dispatcher;
  owner->startOperation(operation);
  acceptOperation = &operation;
  FiberContext* context = operation.context;
  context->interruptProcedure = [owner, &operation] { owner->cancelOperation(operation); };
  owner->dispatch();
  // The procedure refers to the local operation, so it must be cleared before this frame ends.
  context->interruptProcedure = nullptr;
  // The listener may have been destroyed or moved over while we waited, even
  // after the accept itself finished: past this point only a listener that
  // is still ours is touched.
  TcpListener* self = operation.ownerGone ? nullptr : this;
  if (self != nullptr) {
    self->acceptOperation = nullptr;
  }
  if (operation.aborted) {
    throw InterruptedException();
  }

  if (operation.error != 0) {
    // Back off before reporting, so a caller that retries at once does not
    // spin. The wait is interruptible and touches nothing of the listener
    // afterwards.
    uint64_t backoff = kFirstBackoffMs;
    if (self != nullptr) {
      // Failures in a row wait 100, 200, 400, 800 and then 1000 ms, as 1600 is cut to the limit.
      // If the listener is gone, the wait is 100 ms.
      self->backoffMs = self->backoffMs == 0 ? kFirstBackoffMs : std::min(self->backoffMs * 2, kLastBackoffMs);
      backoff = self->backoffMs;
    }
    // An interruption during this wait throws InterruptedException in place of the accept error.
    Timer(*owner).sleep(std::chrono::milliseconds(backoff));
    throwSystemError("TcpListener::accept", "accept4", operation.error);
  }
  if (self != nullptr) {
    self->backoffMs = 0;
  }
  // Nothing owns the accepted socket yet, so a failed registration has to close it here, again
  // saving errno first.
  if (!owner->watchSocket(operation.acceptedSocket)) {
    int error = errno;
    close(operation.acceptedSocket);
    throwSystemError("TcpListener::accept", "epoll_ctl", error);
  }
  return TcpConnection(*owner, operation.acceptedSocket);
}

}  // namespace platform_system
