// Where peers listen and what this node remembers of them. Addresses keep
// the wire order of the protocol: the first dotted octet in the lowest byte.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>

#include "common/string_tools.h"
#include "serialization/i_serializer.h"

namespace cn {

struct NetworkAddress {
  uint32_t ip = 0;
  uint32_t port = 0;

  void serialize(ISerializer& s) {
    s(ip, "ip");
    s(port, "port");
  }
};

// By ip as an unsigned 32-bit value, then by port.
inline bool operator<(const NetworkAddress& a, const NetworkAddress& b) {
  return std::tie(a.ip, a.port) < std::tie(b.ip, b.port);
}
inline bool operator==(const NetworkAddress& a, const NetworkAddress& b) { return a.ip == b.ip && a.port == b.port; }
inline bool operator!=(const NetworkAddress& a, const NetworkAddress& b) { return !(a == b); }

// Between the peer order of an address (first octet lowest) and the host
// order of platform_system::Ipv4Address (first octet highest); the same
// byte swap serves both ways.
inline uint32_t swapIpOctets(uint32_t ip) {
  return ((ip & 0xFF) << 24) | ((ip & 0xFF00) << 8) | ((ip >> 8) & 0xFF00) | (ip >> 24);
}

// Dotted address, ":", decimal port.
inline std::string toString(const NetworkAddress& address) {
  return common::ipAddressToText(address.ip) + ":" + std::to_string(address.port);
}
inline std::ostream& operator<<(std::ostream& stream, const NetworkAddress& address) {
  return stream << toString(address);
}

struct PeerlistEntry {
  NetworkAddress adr;
  uint64_t id = 0;
  uint64_t last_seen = 0;  // Unix seconds in this node's clock; 0 = never

  void serialize(ISerializer& s) {
    s(adr, "adr");
    s(id, "id");
    s(last_seen, "last_seen");
  }
};

inline bool operator==(const PeerlistEntry& a, const PeerlistEntry& b) {
  return a.adr == b.adr && a.id == b.id && a.last_seen == b.last_seen;
}

struct ConnectionEntry {
  NetworkAddress adr;
  uint64_t id = 0;
  bool is_income = false;
};

}  // namespace cn
