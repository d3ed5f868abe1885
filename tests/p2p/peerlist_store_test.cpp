// The white and gray peer lists: which addresses may be stored, moves
// between the lists, eviction of the oldest entries, the head that is sent
// to peers, index order, and what a stored list reads back as.
#include <gtest/gtest.h>

#include "common/memory_input_stream.h"
#include "common/string_tools.h"
#include "common/vector_output_stream.h"
#include "p2p/p2p_network.h"
#include "p2p/peerlist_store.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

using namespace cn;

namespace {

// "a.b.c.d" with the first octet in the lowest byte, as the lists keep it.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  // Each octet is widened to 32 bits before its shift: a plain uint8_t would be promoted to a
  // signed int, and an octet of 128 or more shifted by 24 would not fit in it. For example, ip(1,
  // 2, 3, 4) gives 0x04030201.
  return uint32_t(a) | uint32_t(b) << 8 | uint32_t(c) << 16 | uint32_t(d) << 24;
}

PeerlistEntry entry(uint32_t address, uint32_t port, uint64_t id, uint64_t lastSeen) {
  return PeerlistEntry{NetworkAddress{address, port}, id, lastSeen};
}

// Copies the white list out of the store. get_full_lists takes the gray vector first and the white
// one second; both have the same type, so swapped arguments would compile and quietly test the
// wrong list.
std::vector<PeerlistEntry> white(const PeerlistStore& store) {
  std::vector<PeerlistEntry> gray, white;
  store.get_full_lists(gray, white);
  return white;
}

std::vector<PeerlistEntry> gray(const PeerlistStore& store) {
  std::vector<PeerlistEntry> gray, white;
  store.get_full_lists(gray, white);
  return gray;
}

// Takes a non-const reference because serialize is one non-const member that serves reading and
// writing alike, as in the Record type further down.
template <typename T>
BinaryArray toBinaryArrayForTest(T& value) {
  BinaryArray bytes;
  common::VectorOutputStream stream(bytes);
  BinaryOutputStreamSerializer writer(stream);
  value.serialize(writer);
  return bytes;
}

}  // namespace

// Runs each row against both lists, with a new store every time, so that no row can be helped or
// hidden by an entry of the row before.
TEST(PeerlistStore, OnlyReachableAddressesAreStored) {
  struct Row {
    uint32_t address;
    uint32_t port;
    bool allowLocal;
    bool stored;
  };
  const Row rows[] = {
      {ip(1, 2, 3, 4), 42000, false, true},
      {ip(127, 0, 0, 1), 42000, true, false},     // loopback, always
      {ip(192, 168, 1, 5), 42000, false, false},  // private ...
      {ip(192, 168, 1, 5), 42000, true, true},    // ... unless allowed
      {ip(10, 1, 2, 3), 42000, false, false},
      {ip(172, 16, 0, 1), 42000, false, false},
      {ip(172, 32, 0, 1), 42000, false, true},  // just outside 172.16/12
      {ip(0, 1, 2, 3), 42000, true, false},     // 0.0.0.0/8
      {ip(224, 0, 0, 1), 42000, true, false},   // multicast
      {ip(239, 255, 255, 255), 42000, true, false},
      {ip(240, 0, 0, 1), 42000, true, false},  // reserved
      {ip(255, 255, 255, 255), 42000, true, false},
      {ip(223, 255, 255, 255), 42000, true, true},
      {ip(1, 2, 3, 4), 0, true, false},  // port 0
      {ip(1, 2, 3, 4), 65536, true, false},
      {ip(1, 2, 3, 4), 65535, true, true},
  };
  for (const Row& row : rows) {
    for (bool toWhite : {true, false}) {
      PeerlistStore store;
      store.init(row.allowLocal);
      PeerlistEntry e = entry(row.address, row.port, 1, 100);
      // Appending returns true even for an address that is refused, so the return value says
      // nothing about storage. The count read afterwards is what tells a stored entry from a
      // dropped one.
      EXPECT_TRUE(toWhite ? store.append_with_peer_white(e) : store.append_with_peer_gray(e));
      uint64_t count = toWhite ? store.get_white_peers_count() : store.get_gray_peers_count();
      EXPECT_EQ(row.stored ? 1u : 0u, count) << toString(e.adr) << (toWhite ? " white" : " gray");
    }
  }
}

// Each step uses a new id, from 1 to 5, for the same address, so the id left in a list shows which
// of the calls had the last word.
TEST(PeerlistStore, AddressLivesInOneListOnly) {
  PeerlistStore store;
  store.init(false);
  PeerlistEntry a = entry(ip(1, 1, 1, 1), 1000, 1, 100);
  ASSERT_TRUE(store.append_with_peer_gray(a));
  // Seen again by gray: replaced, not doubled.
  ASSERT_TRUE(store.append_with_peer_gray(entry(ip(1, 1, 1, 1), 1000, 2, 200)));
  ASSERT_EQ(1u, store.get_gray_peers_count());
  EXPECT_EQ(2u, gray(store)[0].id);

  // Gray to white moves it.
  ASSERT_TRUE(store.set_peer_just_seen(3, ip(1, 1, 1, 1), 1000, 300));
  EXPECT_EQ(0u, store.get_gray_peers_count());
  ASSERT_EQ(1u, store.get_white_peers_count());
  EXPECT_EQ(entry(ip(1, 1, 1, 1), 1000, 3, 300), white(store)[0]);

  // A white address reported by a peer changes nothing.
  ASSERT_TRUE(store.merge_peerlist({entry(ip(1, 1, 1, 1), 1000, 4, 400)}));
  // The reported entry has the later time, 400 against 300, and still neither enters the gray list
  // nor updates the white entry, which keeps id 3.
  EXPECT_EQ(0u, store.get_gray_peers_count());
  EXPECT_EQ(3u, white(store)[0].id);

  // Another port of the same address is another peer.
  ASSERT_TRUE(store.append_with_peer_gray(entry(ip(1, 1, 1, 1), 1001, 5, 400)));
  EXPECT_EQ(1u, store.get_gray_peers_count());
}

TEST(PeerlistStore, FullListsEvictTheOldest) {
  PeerlistStore store;
  store.init(false);
  for (uint32_t i = 0; i < P2P_LOCAL_WHITE_PEERLIST_LIMIT; ++i) {
    // The counter is spread over the last two octets to make every address distinct: i = 300 gives
    // 1.0.1.44. The last seen time grows with i, so the first entry inserted is also the oldest.
    store.append_with_peer_white(entry(ip(1, 0, i >> 8, i & 0xFF), 1000, i + 1, 1000 + i));
  }
  ASSERT_EQ(P2P_LOCAL_WHITE_PEERLIST_LIMIT, store.get_white_peers_count());
  store.append_with_peer_white(entry(ip(2, 0, 0, 1), 1000, 5000, 5000));
  ASSERT_EQ(P2P_LOCAL_WHITE_PEERLIST_LIMIT, store.get_white_peers_count());
  std::vector<PeerlistEntry> list = white(store);
  EXPECT_EQ(5000u, list.front().id);
  EXPECT_EQ(1001u, list.back().last_seen);  // the entry seen at 1000 went

  // Among equals, the one inserted first goes first.
  PeerlistStore ties;
  ties.init(false);
  std::vector<PeerlistEntry> reported;
  // The loop runs up to and including the limit, which makes one entry too many, so exactly one
  // has to go. All share the last seen time 7, leaving insertion order as the tie-break: id 1 must
  // be the one missing.
  for (uint32_t i = 0; i <= P2P_LOCAL_GRAY_PEERLIST_LIMIT; ++i) {
    reported.push_back(entry(ip(3, 0, i >> 8, i & 0xFF), 1000, i + 1, 7));
  }
  ASSERT_TRUE(ties.merge_peerlist(reported));
  ASSERT_EQ(P2P_LOCAL_GRAY_PEERLIST_LIMIT, ties.get_gray_peers_count());
  for (const PeerlistEntry& e : gray(ties)) EXPECT_NE(1u, e.id);
}

TEST(PeerlistStore, HeadIsTheMostRecentSeenWhiteEntries) {
  PeerlistStore store;
  store.init(false);
  for (uint32_t i = 0; i < 300; ++i) {
    store.append_with_peer_white(entry(ip(1, 0, i >> 8, i & 0xFF), 1000, i + 1, 1000 + i));
  }
  store.append_with_peer_white(entry(ip(9, 9, 9, 9), 1000, 9999, 0));  // never seen
  // Its last seen time is later than that of any white entry, so if gray entries could reach the
  // head, this one would stand at its front.
  store.append_with_peer_gray(entry(ip(8, 8, 8, 8), 1000, 8888, 99999));

  std::vector<PeerlistEntry> head;
  ASSERT_TRUE(store.get_peerlist_head(head, P2P_DEFAULT_PEERS_IN_HANDSHAKE));
  ASSERT_EQ(P2P_MAX_PEERS_IN_LIST, head.size());  // 252 for a depth of 250
  // The latest white entry was made with i = 299, hence 1000 + 299. The strict comparison below
  // also rules out duplicates in the head, as the times of these entries are all different.
  EXPECT_EQ(1299u, head.front().last_seen);
  for (size_t i = 1; i < head.size(); ++i) EXPECT_GT(head[i - 1].last_seen, head[i].last_seen);
  for (const PeerlistEntry& e : head) {
    EXPECT_NE(0u, e.last_seen);
    EXPECT_NE(8888u, e.id);
  }

  PeerlistEntry first;
  ASSERT_TRUE(store.get_white_peer_by_index(first, 0));
  // Index 0 is the most recently seen entry: i = 299 was given id 300. The white list holds 300
  // entries plus the one never seen, so 300 is the last valid index and 301 must be refused.
  EXPECT_EQ(300u, first.id);
  EXPECT_FALSE(store.get_white_peer_by_index(first, 301));
  ASSERT_TRUE(store.get_gray_peer_by_index(first, 0));
  EXPECT_EQ(8888u, first.id);
  EXPECT_FALSE(store.get_gray_peer_by_index(first, 1));
}

TEST(PeerlistStore, StoredListsReadBack) {
  PeerlistStore store;
  store.init(true);
  // The higher address goes in first, so the address order expected in the bytes below differs
  // from the order of insertion.
  store.append_with_peer_white(entry(ip(5, 5, 5, 5), 1, 10, 100));
  store.append_with_peer_white(entry(ip(1, 1, 1, 1), 2, 11, 200));
  store.append_with_peer_gray(entry(ip(10, 0, 0, 1), 3, 12, 300));

  BinaryArray bytes;
  {
    common::VectorOutputStream stream(bytes);
    BinaryOutputStreamSerializer writer(stream);
    store.serialize(writer);
  }
  // Version, then each list as a count and entries of four varints (ip,
  // port, id, last seen) in address order.
  auto varint = [](uint64_t value) {
    std::string text = common::varintToString(value);
    return BinaryArray(text.begin(), text.end());
  };
  // The version 1 and the white count 2 take one byte each. The expected bytes are built by hand
  // instead of by the serializer, so a change of the stored format fails here even if writing and
  // reading still agree with each other.
  BinaryArray expected = {1, 2};
  for (const PeerlistEntry& e : {entry(ip(1, 1, 1, 1), 2, 11, 200), entry(ip(5, 5, 5, 5), 1, 10, 100)}) {
    for (uint64_t field : {uint64_t(e.adr.ip), uint64_t(e.adr.port), e.id, e.last_seen}) {
      BinaryArray v = varint(field);
      expected.insert(expected.end(), v.begin(), v.end());
    }
  }
  expected.push_back(1);
  for (uint64_t field : {uint64_t(ip(10, 0, 0, 1)), uint64_t(3), uint64_t(12), uint64_t(300)}) {
    BinaryArray v = varint(field);
    expected.insert(expected.end(), v.begin(), v.end());
  }
  EXPECT_EQ(expected, bytes);

  PeerlistStore loaded;
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  BinaryInputStreamSerializer reader(stream);
  loaded.serialize(reader);
  // The reader has to use up every byte; a field left unread would go unnoticed by the list
  // comparisons alone.
  EXPECT_TRUE(stream.atEnd());
  EXPECT_EQ(white(store), white(loaded));
  EXPECT_EQ(gray(store), gray(loaded));
}

TEST(PeerlistStore, LoadingKeepsTheFirstOfTwinsAndDropsWhatCannotBeAPeer) {
  // Writes the same three fields in the same order as a stored list but checks nothing, which
  // makes it possible to produce bytes with twins and impossible peers that a store would not hold
  // itself.
  struct Record {
    std::vector<PeerlistEntry> white;
    std::vector<PeerlistEntry> gray;
    uint8_t version = 1;
    void serialize(ISerializer& s) {
      s(version, "version");
      s(white, "whitelist");
      s(gray, "graylist");
    }
  };
  Record record;
  // Of the four white records one survives: the second repeats the address and port of the first,
  // the third is multicast and the fourth has port 0. The twin is the more recent of the two, and
  // the first still wins.
  record.white = {entry(ip(1, 1, 1, 1), 7, 1, 100), entry(ip(1, 1, 1, 1), 7, 2, 200),
                  entry(ip(224, 0, 0, 9), 7, 3, 300), entry(ip(2, 2, 2, 2), 0, 4, 400)};
  record.gray = {entry(ip(3, 3, 3, 3), 7, 5, 500)};
  BinaryArray bytes = toBinaryArrayForTest(record);

  PeerlistStore loaded;
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  BinaryInputStreamSerializer reader(stream);
  loaded.serialize(reader);
  ASSERT_EQ(1u, loaded.get_white_peers_count());
  EXPECT_EQ(1u, white(loaded)[0].id);
  EXPECT_EQ(1u, loaded.get_gray_peers_count());

  // Another version skips both lists without an error.
  record.version = 2;
  // This replaces the buffer that the first input stream was reading from, so that stream must not
  // be used from here on.
  bytes = toBinaryArrayForTest(record);
  PeerlistStore skipped;
  common::MemoryInputStream other(bytes.data(), bytes.size());
  BinaryInputStreamSerializer otherReader(other);
  skipped.serialize(otherReader);
  EXPECT_EQ(0u, skipped.get_white_peers_count() + skipped.get_gray_peers_count());
}
