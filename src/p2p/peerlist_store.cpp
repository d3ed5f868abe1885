/*
 * Stores peers in two multi-index containers, each searched by address and walked by last_seen. An
 * address reported by another peer enters the gray list; set_peer_just_seen writes a peer to the
 * white list and takes its address out of the gray one. Both append methods filter through
 * is_address_storable and trim after an insert. The listing methods walk the time index backwards,
 * while serialize writes in the order of the address index.
 */
#include "p2p/peerlist_store.h"

#include <exception>
#include <iomanip>
#include <sstream>

#include "p2p/p2p_network.h"
#include "platform/ipv4_address.h"

namespace cn {

namespace {

// 0.0.0.0/8 names no host, 224.0.0.0/4 is multicast, 240.0.0.0/4 reserved
// (the broadcast address among them): nothing there can be a peer.
bool isReservedAddress(uint32_t ip) {
  uint8_t firstOctet = static_cast<uint8_t>(ip & 0xFF);
  return firstOctet == 0 || firstOctet >= 224;
}

// The time index ascends by last_seen, so the reverse walk starts at the newest entry. A visitor
// returns false to stop the walk.
template <typename Index, typename Visit>
void visitMostRecentFirst(const Index& index, Visit visit) {
  for (auto it = index.rbegin(); it != index.rend(); ++it) {
    if (!visit(*it)) {
      break;
    }
  }
}

std::vector<PeerlistEntry> inAddressOrder(const PeerlistStore::Container& peers) {
  const auto& byAddress = peers.get<PeerlistStore::ByAddress>();
  return std::vector<PeerlistEntry>(byAddress.begin(), byAddress.end());
}

}  // namespace

bool PeerlistStore::Peerlist::get(PeerlistEntry& entry, size_t index) const {
  if (index >= m_peers.size()) {
    return false;
  }
  const auto& byTime = m_peers.get<ByTime>();
  auto it = byTime.rbegin();
  // The iterator moves one step at a time, so the cost grows with index. For last_seen values 10,
  // 30 and 20, index 0 gives 30 and index 2 gives 10.
  std::advance(it, static_cast<std::ptrdiff_t>(index));
  entry = *it;
  return true;
}

void PeerlistStore::Peerlist::trim() {
  auto& byTime = m_peers.get<ByTime>();
  while (m_peers.size() > m_maxSize) {
    // The front of the time index has the smallest last_seen. An entry inserted just before can be
    // the one erased, if it is older than all the others.
    byTime.erase(byTime.begin());
  }
}

PeerlistStore::PeerlistStore()
    : m_whitePeerlist(m_white, P2P_LOCAL_WHITE_PEERLIST_LIMIT), m_grayPeerlist(m_gray, P2P_LOCAL_GRAY_PEERLIST_LIMIT) {}

bool PeerlistStore::init(bool allowLocalIp) {
  m_allowLocalIp = allowLocalIp;
  return true;
}

bool PeerlistStore::is_ip_allowed(uint32_t ip) const {
  platform_system::Ipv4Address address(swapIpOctets(ip));
  if (address.isLoopback()) {
    return false;
  }
  return m_allowLocalIp || !address.isPrivate();
}

bool PeerlistStore::is_address_storable(const NetworkAddress& address) const {
  return address.port != 0 && address.port <= 0xFFFF && !isReservedAddress(address.ip) && is_ip_allowed(address.ip);
}

bool PeerlistStore::append_with_peer_white(const PeerlistEntry& entry) {
  try {
    if (!is_address_storable(entry.adr)) {
      return true;
    }
    auto& white = m_white.get<ByAddress>();
    auto found = white.find(entry.adr);
    if (found == white.end()) {
      white.insert(entry);
      m_whitePeerlist.trim();
    } else {
      // replace also moves the entry to its new place in the time index. The size does not change,
      // so no trim is needed.
      white.replace(found, entry);
    }
    // Runs after an insert and a replace alike, so that a peer promoted to white does not stay
    // listed as gray.
    auto& gray = m_gray.get<ByAddress>();
    auto inGray = gray.find(entry.adr);
    if (inGray != gray.end()) {
      gray.erase(inGray);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool PeerlistStore::append_with_peer_gray(const PeerlistEntry& entry) {
  try {
    if (!is_address_storable(entry.adr)) {
      return true;
    }
    // A report from another peer must not overwrite what this node recorded itself, so a white
    // entry keeps its id and last_seen.
    if (m_white.get<ByAddress>().count(entry.adr) != 0) {
      return true;
    }
    auto& gray = m_gray.get<ByAddress>();
    auto found = gray.find(entry.adr);
    if (found == gray.end()) {
      gray.insert(entry);
      m_grayPeerlist.trim();
    } else {
      gray.replace(found, entry);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool PeerlistStore::set_peer_just_seen(uint64_t peerId, uint32_t ip, uint32_t port, uint64_t now) {
  PeerlistEntry entry;
  entry.adr.ip = ip;
  entry.adr.port = port;
  entry.id = peerId;
  entry.last_seen = now;
  return append_with_peer_white(entry);
}

bool PeerlistStore::merge_peerlist(const std::vector<PeerlistEntry>& entries) {
  for (const PeerlistEntry& entry : entries) {
    // The result is ignored: an entry that fails to be stored does not hold up the ones after it.
    append_with_peer_gray(entry);
  }
  m_grayPeerlist.trim();
  return true;
}

bool PeerlistStore::get_peerlist_head(std::vector<PeerlistEntry>& entries, uint32_t depth) const {
  uint32_t appended = 0;
  visitMostRecentFirst(m_white.get<ByTime>(), [&](const PeerlistEntry& entry) {
    // Zero is the smallest time, so in this walk only further entries with last_seen 0 can follow.
    if (entry.last_seen == 0) {
      return true;
    }
    entries.push_back(entry);
    // The old value of the counter is compared. With depth 1 the tests are 0 <= 1, 1 <= 1 and 2 <=
    // 1, so the walk ends after three entries.
    return appended++ <= depth;
  });
  return true;
}

bool PeerlistStore::get_full_lists(std::vector<PeerlistEntry>& gray, std::vector<PeerlistEntry>& white) const {
  visitMostRecentFirst(m_gray.get<ByTime>(), [&](const PeerlistEntry& entry) {
    gray.push_back(entry);
    return true;
  });
  visitMostRecentFirst(m_white.get<ByTime>(), [&](const PeerlistEntry& entry) {
    white.push_back(entry);
    return true;
  });
  return true;
}

bool PeerlistStore::get_white_peer_by_index(PeerlistEntry& entry, size_t index) const {
  return m_whitePeerlist.get(entry, index);
}

bool PeerlistStore::get_gray_peer_by_index(PeerlistEntry& entry, size_t index) const {
  return m_grayPeerlist.get(entry, index);
}

void PeerlistStore::clear() {
  m_white.clear();
  m_gray.clear();
}

void PeerlistStore::serialize(ISerializer& s) {
  uint8_t version = 1;
  s(version, "version");
  if (version != 1) {
    return;
  }
  if (s.direction() == SerializerDirection::Output) {
    std::vector<PeerlistEntry> white = inAddressOrder(m_white);
    std::vector<PeerlistEntry> gray = inAddressOrder(m_gray);
    s(white, "whitelist");
    s(gray, "graylist");
    return;
  }
  std::vector<PeerlistEntry> white;
  std::vector<PeerlistEntry> gray;
  s(white, "whitelist");
  s(gray, "graylist");
  auto keep = [](const PeerlistEntry& entry) {
    return entry.adr.port != 0 && entry.adr.port <= 0xFFFF && !isReservedAddress(entry.adr.ip);
  };
  for (const PeerlistEntry& entry : white) {
    if (keep(entry)) m_white.insert(entry);
  }
  for (const PeerlistEntry& entry : gray) {
    if (keep(entry)) m_gray.insert(entry);
  }
}

std::string print_peerlist_to_string(const std::vector<PeerlistEntry>& entries, uint64_t now) {
  std::stringstream text;
  // The width applies to the next output only: an id of 0xABC prints as 00000abc on the first line
  // and as abc on a later one.
  text << std::setfill('0') << std::setw(8);
  for (const PeerlistEntry& entry : entries) {
    // A last_seen ahead of now would wrap around in the unsigned subtraction, so its age is given
    // as 0.
    text << std::hex << entry.id << std::dec << "\t" << entry.adr << " \tlast_seen: "
         << common::formatTimeInterval(now > entry.last_seen ? now - entry.last_seen : 0) << std::endl;
  }
  return text.str();
}

}  // namespace cn
