/*
 * Converts between dotted text and a 32-bit value, and tests address ranges by mask. Parsing goes
 * left to right over one position, which readOctet leaves just past the digits it took.
 */
#include "platform/ipv4_address.h"

#include <stdexcept>

namespace platform_system {

namespace {

bool isDigit(const std::string& text, std::size_t position) {
  return position < text.size() && text[position] >= '0' && text[position] <= '9';
}

}  // namespace

Ipv4Address::Ipv4Address(uint32_t value) : address(value) {}

Ipv4Address::Ipv4Address(const std::string& dottedDecimal) {
  std::size_t position = 0;
  uint32_t value = readOctet(dottedDecimal, position);
  for (int i = 0; i < 3; ++i) {
    if (position >= dottedDecimal.size() || dottedDecimal[position] != '.') {
      throw std::runtime_error("Invalid Ipv4 address string");
    }
    ++position;
    value = value << 8 | readOctet(dottedDecimal, position);
  }
  // Catches what follows a valid fourth octet, such as the last digit of "1.2.3.2551".
  if (position != dottedDecimal.size()) {
    throw std::runtime_error("Invalid Ipv4 address string");
  }
  address = value;
}

uint8_t Ipv4Address::readOctet(const std::string& text, std::size_t& position) {
  if (!isDigit(text, position)) {
    throw std::runtime_error("Unable to read value from string");
  }
  unsigned value = static_cast<unsigned>(text[position++] - '0');
  if (isDigit(text, position)) {
    // A lone "0" passes; "01" is refused here.
    if (value == 0) {
      throw std::runtime_error("Unable to read value from string");
    }
    value = value * 10 + static_cast<unsigned>(text[position++] - '0');
    if (isDigit(text, position)) {
      unsigned last = static_cast<unsigned>(text[position] - '0');
      // Checked before the third digit is added: 25 then 5 gives 255, 25 then 6 fails, so the
      // result fits a byte.
      if (value > 25 || (value == 25 && last > 5)) {
        throw std::runtime_error("Unable to read value from string");
      }
      value = value * 10 + last;
      ++position;
    }
  }
  return static_cast<uint8_t>(value);
}

std::string Ipv4Address::dottedText() const {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool Ipv4Address::isLoopback() const {
  return (address & 0xFF000000) == 0x7F000000;
}

bool Ipv4Address::isPrivate() const {
  // The middle mask keeps twelve bits, so 172.16 to 172.31 match and 172.32 does not.
  return (address & 0xFF000000) == 0x0A000000 || (address & 0xFFF00000) == 0xAC100000 ||
         (address & 0xFFFF0000) == 0xC0A80000;
}

}  // namespace platform_system
