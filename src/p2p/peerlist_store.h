// The two bounded peer lists of a node: white (peers this node talked to
// itself) and gray (addresses other peers reported), each unique by address
// and ordered by the time a peer was last seen.
//
// The operations keep these invariants: an address is in at most one list;
// neither list holds a loopback address, a reserved one (0.0.0.0/8,
// 224.0.0.0/4, 240.0.0.0/4), a port of 0 (or above 65535), or a private address unless local
// addresses are allowed; each list is trimmed to its limit, oldest first.
// Adding an address that may not be stored is not an error (true, no
// change). Not thread-safe: the node server uses it on its dispatcher's
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>

#include "p2p/p2p_protocol_types.h"
#include "serialization/i_serializer.h"

namespace cn {

class PeerlistStore {
 public:
  struct ByAddress {};
  struct ByTime {};

  using Container = boost::multi_index_container<
      PeerlistEntry,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<boost::multi_index::tag<ByAddress>,
                                             boost::multi_index::member<PeerlistEntry, NetworkAddress,
                                                                        &PeerlistEntry::adr>>,
          boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTime>,
                                                 boost::multi_index::member<PeerlistEntry, uint64_t,
                                                                            &PeerlistEntry::last_seen>>>>;

  class Peerlist {
   public:
    Peerlist(Container& peers, size_t maxSize) : m_peers(peers), m_maxSize(maxSize) {}

    size_t count() const { return m_peers.size(); }
    // Position i counted from the most recently seen entry.
    bool get(PeerlistEntry& entry, size_t index) const;
    // Erases the entries seen longest ago until the list fits its limit.
    void trim();

   private:
    Container& m_peers;
    size_t m_maxSize;
  };

  PeerlistStore();
  PeerlistStore(const PeerlistStore&) = delete;
  PeerlistStore& operator=(const PeerlistStore&) = delete;

  bool init(bool allowLocalIp);
  // Loopback never; private only when local addresses are allowed.
  bool is_ip_allowed(uint32_t ip) const;
  // is_ip_allowed, and no reserved range and no port 0.
  bool is_address_storable(const NetworkAddress& address) const;

  bool append_with_peer_white(const PeerlistEntry& entry);
  bool append_with_peer_gray(const PeerlistEntry& entry);
  bool set_peer_just_seen(uint64_t peerId, uint32_t ip, uint32_t port, uint64_t now);
  bool merge_peerlist(const std::vector<PeerlistEntry>& entries);

  // Most recent white entries first, never one with last_seen 0; the walk
  // stops after the entry that had more than depth entries before it, so up
  // to depth + 2 entries are given.
  bool get_peerlist_head(std::vector<PeerlistEntry>& entries, uint32_t depth) const;
  // Both lists, most recent first.
  bool get_full_lists(std::vector<PeerlistEntry>& gray, std::vector<PeerlistEntry>& white) const;
  bool get_white_peer_by_index(PeerlistEntry& entry, size_t index) const;
  bool get_gray_peer_by_index(PeerlistEntry& entry, size_t index) const;
  uint64_t get_white_peers_count() const { return m_white.size(); }
  uint64_t get_gray_peers_count() const { return m_gray.size(); }
  void clear();

  Peerlist& getWhite() { return m_whitePeerlist; }
  Peerlist& getGray() { return m_grayPeerlist; }

  // "version" (1), then "whitelist" and "graylist" in ascending address
  // order. On reading, another version skips both lists; an address seen
  // twice in one list keeps its first entry; reserved addresses and port 0
  // are dropped.
  void serialize(ISerializer& s);

 private:
  bool m_allowLocalIp = false;
  Container m_gray;
  Container m_white;
  Peerlist m_whitePeerlist;
  Peerlist m_grayPeerlist;
};

// One line per entry: id in hex, a tab, the address, " \tlast_seen: " and
// the entry's age. Only the first id is padded to eight digits.
std::string print_peerlist_to_string(const std::vector<PeerlistEntry>& entries, uint64_t now);

}  // namespace cn
