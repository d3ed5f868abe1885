// The node-server command payloads as key-value binary documents: round
// trips, the packed peer and connection lists with their length checks,
// absent keys, and the exact bytes of a packed entry.
#include <gtest/gtest.h>

#include "p2p/levin_protocol.h"
#include "p2p/p2p_protocol_definitions.h"

using namespace cn;

namespace {

// Encodes payloads to bytes and decodes them again, comparing fields, raw bytes or the refusal.
// The helper here writes a document with a single binary string under a chosen key and decodes it
// into the target, so a test can supply lengths that no packed list would have. The two holders
// give a bare list a serialize method, which serves both directions and lets the list pass through
// LevinChannel like a payload. Decoding through the channel reports failure as false, while
// driving the reader directly lets the exception through.
template <typename T>
bool decodeOne(const std::string& name, const std::string& bytes, T& value) {
  struct One {
    std::string name;
    std::string bytes;
    void serialize(ISerializer& s) { s.value(bytes, name); }
  } one{name, bytes};
  return LevinChannel::decode(LevinChannel::encode(one), value);
}

struct PeerlistHolder {
  std::vector<PeerlistEntry> list;
  void serialize(ISerializer& s) { serializePeerlist(list, "local_peerlist", s); }
};

struct ConnectionsHolder {
  std::vector<ConnectionEntry> list;
  void serialize(ISerializer& s) { serializeConnectionList(list, "connections_list", s); }
};

}  // namespace

// Sets the first and last bytes of the network id and the last byte of the top id, so a shortened
// or shifted array would show. Two peer entries also make the step from one packed entry to the
// next count.
TEST(P2pPayloads, HandshakeSurvivesARoundTrip) {
  COMMAND_HANDSHAKE::response in;
  in.node_data.network_id.data[0] = 0x9b;
  in.node_data.network_id.data[15] = 0xa5;
  in.node_data.version = 1;
  in.node_data.peer_id = 0x1122334455667788ULL;
  in.node_data.local_time = 1700000000;
  in.node_data.my_port = 42000;
  in.payload_data.current_height = 12345;
  in.payload_data.top_id.data[31] = 7;
  in.local_peerlist = {PeerlistEntry{NetworkAddress{0x0403020A, 42000}, 99, 1700000000},
                       PeerlistEntry{NetworkAddress{0x0100000A, 1}, 98, 1}};

  COMMAND_HANDSHAKE::response out;
  ASSERT_TRUE(LevinChannel::decode(LevinChannel::encode(in), out));
  EXPECT_EQ(in.node_data.network_id, out.node_data.network_id);
  EXPECT_EQ(1, out.node_data.version);
  EXPECT_EQ(in.node_data.peer_id, out.node_data.peer_id);
  EXPECT_EQ(in.node_data.local_time, out.node_data.local_time);
  EXPECT_EQ(42000u, out.node_data.my_port);
  EXPECT_EQ(12345u, out.payload_data.current_height);
  EXPECT_EQ(in.payload_data.top_id, out.payload_data.top_id);
  EXPECT_EQ(in.local_peerlist, out.local_peerlist);
}

TEST(P2pPayloads, AbsentKeysReadAsZero) {
  // A handshake without "version" reads as version 0, also over a value
  // that held one.
  struct WithoutVersion {
    // enterObject and leaveObject must pair up: they place peer_id inside node_data, where the
    // real request looks for it. payload_data is missing as well, and decoding still succeeds.
    void serialize(ISerializer& s) {
      s.enterObject("node_data");
      uint64_t id = 5;
      s(id, "peer_id");
      s.leaveObject();
    }
  };
  COMMAND_HANDSHAKE::request request;
  // A value other than zero beforehand proves that decoding overwrites the field instead of
  // leaving it alone.
  request.node_data.version = 9;
  ASSERT_TRUE(LevinChannel::decode(LevinChannel::encode(WithoutVersion()), request));
  EXPECT_EQ(0, request.node_data.version);
  EXPECT_EQ(5u, request.node_data.peer_id);

  COMMAND_PING::response ping;
  ASSERT_TRUE(LevinChannel::decode(LevinChannel::encode(EmptyPayload()), ping));
  EXPECT_EQ("", ping.status);
  // A zero-length body is not a document.
  EXPECT_FALSE(LevinChannel::decode(BinaryArray(), ping));
}

TEST(P2pPayloads, PackedListsCheckTheirLength) {
  // An entry takes 24 bytes: address 4, port 4, id 8, last seen 8. The 48 bytes therefore make two
  // entries, and the second stays all zero.
  std::string two(48, '\0');
  two[0] = 10;    // 10.0.0.0
  two[4] = 0x10;  // port 16
  two[8] = 1;     // id 1
  two[16] = 2;    // last seen 2
  PeerlistHolder peers;
  ASSERT_TRUE(decodeOne("local_peerlist", two, peers));
  ASSERT_EQ(2u, peers.list.size());
  EXPECT_EQ(10u, peers.list[0].adr.ip);
  EXPECT_EQ(16u, peers.list[0].adr.port);
  EXPECT_EQ(1u, peers.list[0].id);
  EXPECT_EQ(2u, peers.list[0].last_seen);
  // 50 is two entries and 2 bytes over; a remainder makes the whole list fail rather than yield
  // the two complete entries.
  EXPECT_FALSE(decodeOne("local_peerlist", std::string(50, '\0'), peers));

  // A connection entry takes 17 bytes, with the incoming flag in the last one, at offset 16. The
  // 18 bytes tried below leave one over and are refused.
  std::string one(17, '\0');
  one[0] = 1;
  one[16] = 1;
  ConnectionsHolder connections;
  ASSERT_TRUE(decodeOne("connections_list", one, connections));
  ASSERT_EQ(1u, connections.list.size());
  EXPECT_TRUE(connections.list[0].is_income);
  EXPECT_FALSE(decodeOne("connections_list", std::string(18, '\0'), connections));

  // "Invalid blob size given!" is the reason.
  try {
    // decodeOne would turn the exception into false, so this part runs the reader itself to see
    // the message. The 25 bytes are one entry and 1 over.
    PeerlistHolder target;
    struct One {
      void serialize(ISerializer& s) {
        std::string bytes(25, '\0');
        s.value(bytes, "local_peerlist");
      }
    };
    BinaryArray body = LevinChannel::encode(One());
    // The stream is given a pointer into body, which stays in scope until the reader has finished.
    common::MemoryInputStream stream(body.data(), body.size());
    KVBinaryInputStreamSerializer reader(stream);
    target.serialize(reader);
    FAIL() << "a 25-byte list was taken";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Invalid blob size given!", error.what());
  }
}

TEST(P2pPayloads, EmptyPeerListTravelsAsAnEmptyString) {
  PeerlistHolder empty;
  BinaryArray body = LevinChannel::encode(empty);
  std::string text(body.begin(), body.end());
  // 17 bytes: the name's length 0x0e (14), the 14 characters, the type byte and a zero length. The
  // count must be passed, since a plain literal would end at its final NUL. The letter l is no hex
  // digit, so it ends the first escape.
  EXPECT_NE(std::string::npos, text.find(std::string("\x0elocal_peerlist\x0a\x00", 17)));
  PeerlistHolder back;
  // Three entries beforehand show that reading an empty string clears the list.
  back.list.resize(3);
  ASSERT_TRUE(LevinChannel::decode(body, back));
  EXPECT_TRUE(back.list.empty());
}

TEST(P2pPayloads, PackedEntryBytesAreLittleEndian) {
  PeerlistHolder peers;
  // Differing bytes within the address, id and time expose any swap. The port 0xa410 is 42000 and
  // fills four bytes, the upper two zero.
  peers.list = {PeerlistEntry{NetworkAddress{0x04030201, 0x0000a410}, 0x0807060504030201ULL, 0x1817161514131211ULL}};
  BinaryArray body = LevinChannel::encode(peers);
  std::string text(body.begin(), body.end());
  const std::string entry("\x01\x02\x03\x04\x10\xa4\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08"
                          "\x11\x12\x13\x14\x15\x16\x17\x18",
                          24);
  // The list is the document's only field, so its single 24-byte entry ends the body.
  EXPECT_EQ(entry, text.substr(text.size() - 24));
}
