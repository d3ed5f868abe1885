// An IPv4 address in host byte order (first dotted octet most significant).
// The text constructor accepts exactly four decimal octets 0-255 without
// leading zeros, joined by single dots, and throws std::runtime_error
// otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace platform_system {

class Ipv4Address {
public:
  explicit Ipv4Address(uint32_t value);
  explicit Ipv4Address(const std::string& dottedDecimal);

  uint32_t value() const { return address; }
  std::string dottedText() const;
  bool isLoopback() const;
  // 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16.
  bool isPrivate() const;

private:
  static uint8_t readOctet(const std::string& text, std::size_t& position);

  uint32_t address;
};

}  // namespace platform_system
