/*
 * Packs peer and connection lists into one byte string of fixed-size, little-endian records and
 * unpacks them again. Both public functions supply a record size and a pair of pack and unpack
 * lambdas to serializePacked, which picks the direction from the serializer. The two lambdas of a
 * pair must agree on field order and widths, and these must add up to the record size.
 */
#include "p2p/p2p_protocol_definitions.h"

#include <stdexcept>

namespace cn {

namespace {

// 4 bytes of ip, 4 of port, 8 of id and 8 of last_seen.
constexpr size_t PEERLIST_ENTRY_SIZE = 24;
// As above, but with a single flag byte in place of last_seen: 4 + 4 + 8 + 1.
constexpr size_t CONNECTION_ENTRY_SIZE = 17;

// Lowest byte first: 42000 (0xA410) in width 4 becomes 10 A4 00 00. Bits above the width are
// dropped.
void putUint(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<char>(value >> (8 * i)));
  }
}

uint64_t getUint(const std::string& in, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) {
    // The cast to uint8_t comes first because char may be signed: 0xA4 would otherwise extend to
    // set all the higher bits.
    value |= static_cast<uint64_t>(static_cast<uint8_t>(in[offset + i])) << (8 * i);
  }
  return value;
}

// Packs on writing; on reading, checks the length and unpacks entry by entry.
template <typename Entry, typename Pack, typename Unpack>
void serializePacked(std::vector<Entry>& list, size_t entrySize, common::StringView name, ISerializer& s,
                     Pack pack, Unpack unpack) {
  std::string bytes;
  if (s.direction() == SerializerDirection::Output) {
    bytes.reserve(list.size() * entrySize);
    for (const Entry& entry : list) {
      pack(bytes, entry);
    }
    s.value(bytes, name);
    return;
  }
  // Cleared before reading, so an absent field leaves an empty list and not the caller's old
  // entries.
  list.clear();
  if (!s.value(bytes, name)) {
    return;
  }
  // Keeps getUint, which does not check bounds, inside the string: 48 bytes make two peer entries,
  // while 50 leave a remainder of 2 and throw.
  if (bytes.size() % entrySize != 0) {
    throw std::runtime_error("Invalid blob size given!");
  }
  for (size_t offset = 0; offset < bytes.size(); offset += entrySize) {
    list.push_back(unpack(bytes, offset));
  }
}

}  // namespace

void serializePeerlist(std::vector<PeerlistEntry>& list, common::StringView name, ISerializer& s) {
  serializePacked(
      list, PEERLIST_ENTRY_SIZE, name, s,
      [](std::string& out, const PeerlistEntry& e) {
        putUint(out, e.adr.ip, 4);
        putUint(out, e.adr.port, 4);
        putUint(out, e.id, 8);
        putUint(out, e.last_seen, 8);
      },
      [](const std::string& in, size_t offset) {
        PeerlistEntry e;
        e.adr.ip = static_cast<uint32_t>(getUint(in, offset, 4));
        e.adr.port = static_cast<uint32_t>(getUint(in, offset + 4, 4));
        e.id = getUint(in, offset + 8, 8);
        e.last_seen = getUint(in, offset + 16, 8);
        return e;
      });
}

void serializeConnectionList(std::vector<ConnectionEntry>& list, common::StringView name, ISerializer& s) {
  serializePacked(
      list, CONNECTION_ENTRY_SIZE, name, s,
      [](std::string& out, const ConnectionEntry& e) {
        putUint(out, e.adr.ip, 4);
        putUint(out, e.adr.port, 4);
        putUint(out, e.id, 8);
        putUint(out, e.is_income ? 1 : 0, 1);
      },
      [](const std::string& in, size_t offset) {
        ConnectionEntry e;
        e.adr.ip = static_cast<uint32_t>(getUint(in, offset, 4));
        e.adr.port = static_cast<uint32_t>(getUint(in, offset + 4, 4));
        e.id = getUint(in, offset + 8, 8);
        // Any nonzero byte reads as true, though writing produces just 0 or 1.
        e.is_income = in[offset + 16] != 0;
        return e;
      });
}

}  // namespace cn
