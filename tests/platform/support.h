// Helpers shared by the platform tests: free loopback ports, descriptor
// counts, and running a body as a fiber with a bounded wait.
#pragma once

#include <dirent.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "platform/dispatcher.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_listener.h"

namespace platform_test {

inline const platform_system::Ipv4Address kLoopback(0x7F000001);

// A port the system just handed out on 127.0.0.1 and took back.
inline uint16_t pickPort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7F000001);
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(probe);
    throw std::runtime_error("no free port");
  }
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// A listener on a free loopback port; the port goes to *port.
inline platform_system::TcpListener listenOnFreePort(platform_system::Dispatcher& dispatcher, uint16_t& port) {
  for (int attempt = 0;; ++attempt) {
    port = pickPort();
    try {
      return platform_system::TcpListener(dispatcher, kLoopback, port);
    } catch (const std::runtime_error&) {
      if (attempt == 20) {
        throw;
      }
    }
  }
}

inline int openDescriptorCount() {
  int count = 0;
  DIR* directory = opendir("/proc/self/fd");
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(directory);
  return count - 1;  // the directory's own descriptor
}

// A raw client socket connected to 127.0.0.1:port (blocking), for playing
// the peer without a dispatcher.
inline int rawConnect(uint16_t port) {
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(0x7F000001);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(client);
    return -1;
  }
  return client;
}

// The descriptor of this process's socket listening on 127.0.0.1:port, or -1.
inline int listeningDescriptor(uint16_t port) {
  for (int descriptor = 0; descriptor < 4096; ++descriptor) {
    int listening = 0;
    socklen_t size = sizeof(listening);
    sockaddr_in address = {};
    socklen_t length = sizeof(address);
    if (getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0 &&
        getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
      return descriptor;
    }
  }
  return -1;
}

// Bounded wait for a descriptor to become readable, without consuming anything.
inline bool waitUntilReadable(int descriptor) {
  if (descriptor == -1) {
    return false;
  }
  pollfd entry = {descriptor, POLLIN, 0};
  return poll(&entry, 1, 5000) == 1;
}

}  // namespace platform_test
