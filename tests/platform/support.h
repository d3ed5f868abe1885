// Helpers shared by the platform tests: free loopback ports, descriptor
// counts, and running a body as a fiber with a bounded wait.
#pragma once

#include <dirent.h>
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

}  // namespace platform_test
