// The record of one socket operation, on the waiting fiber's stack, shared
// by the TCP classes and the dispatcher's event loop.
#pragma once

#include <cstddef>

namespace platform_system {

struct FiberContext;

struct IoOperation {
  enum class Direction { read, write };

  // Makes the system call; true when the operation is finished (result or
  // error recorded), false when it must wait for the socket's readiness.
  using Attempt = bool (*)(IoOperation&);

  IoOperation(int socket, Direction direction, Attempt attempt, void* buffer, std::size_t size)
      : socket(socket), direction(direction), attempt(attempt), buffer(buffer), size(size) {}

  int socket;
  Direction direction;
  Attempt attempt;
  void* buffer;
  std::size_t size;
  FiberContext* context = nullptr;
  bool completed = false;    // its completion is queued or was taken
  bool aborted = false;      // cancelled by an interrupt or by closing the socket
  bool interrupted = false;  // the interrupt procedure ran
  bool started = false;      // for connect: the connect call was made
  bool ownerGone = false;    // the object that started it was destroyed or moved over
  int error = 0;
  std::size_t transferred = 0;
  int acceptedSocket = -1;
};

}  // namespace platform_system
