// Node servers on 127.0.0.1 in one process, with fake cores: the handshake
// in both directions and its refusals, the commands and their reply codes,
// timed sync with peer lists, the limits a hostile peer meets (frame sizes
// before the handshake, the handshake deadline, connection caps, the write
// queue, unasked replies), signed statistics requests, the state file, the
// UPnP option and start-up failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include <boost/filesystem.hpp>

#include "common/string_tools.h"
#include "common/version.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "fake_core.h"
#include "p2p/p2p_network.h"
#include "p2p_support.h"
#include "test_chain.h"

using namespace cn;
using namespace p2p_test;

namespace {

class SettableClock : public ITimeProvider {
 public:
  uint64_t now() override { return value != 0 ? value : static_cast<uint64_t>(std::time(nullptr)) + offset; }
  uint64_t value = 0;
  int64_t offset = 0;
};

class RecordingMapper : public IPortMapper {
 public:
  void addPortMapping(uint32_t port, logging::LoggerHandle&) override { ports.push_back(port); }
  std::vector<uint32_t> ports;
};

size_t connectionsOf(TestNode& node) { return node.server().get_connections_count(); }

P2pConnectionContext* onlyConnection(TestNode& node) {
  CryptoNoteConnectionContext* found = nullptr;
  node.server().for_each_connection([&](CryptoNoteConnectionContext& context, uint64_t) { found = &context; });
  return static_cast<P2pConnectionContext*>(found);
}

uint64_t peerIdOfOnlyConnection(TestNode& node) {
  uint64_t id = 0;
  node.server().for_each_connection([&](CryptoNoteConnectionContext&, uint64_t peerId) { id = peerId; });
  return id;
}

TrustProof signedProof(uint64_t peerId, uint64_t time, const crypto::PublicKey& key, const crypto::SecretKey& secret) {
  TrustProof proof;
  proof.peer_id = peerId;
  proof.time = time;
  uint8_t message[16];
  for (int i = 0; i < 8; ++i) {
    message[i] = static_cast<uint8_t>(peerId >> (8 * i));
    message[8 + i] = static_cast<uint8_t>(time >> (8 * i));
  }
  crypto::generate_signature(crypto::fast_hash(message, sizeof(message)), key, secret, proof.sign);
  return proof;
}

class NodeServerTest : public ::testing::Test {
 protected:
  NodeServerTest() : coreA(qova_test::testCurrency(true)), coreB(qova_test::testCurrency(true)) {}

  TestNode& node(FakeCore& core) {
    nodes.push_back(std::make_unique<TestNode>(dispatcher, log, core));
    return *nodes.back();
  }

  // B dials A only.
  void connectPair(TestNode& a, TestNode& b) {
    ASSERT_TRUE(a.start()) << log.all();
    b.config.setExclusiveNodes({loopback(a.port())});
    ASSERT_TRUE(b.start()) << log.all();
    ASSERT_TRUE(eventually(dispatcher, [&] {
      return peerIdOfOnlyConnection(a) != 0 && peerIdOfOnlyConnection(b) != 0;
    })) << log.all();
  }

  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  FakeCore coreA;
  FakeCore coreB;
  // Before the nodes, which use them until they are destroyed.
  SettableClock clockA;
  SettableClock clockB;
  RecordingMapper mapper;
  std::vector<std::unique_ptr<TestNode>> nodes;
};

// Stops the nodes as it goes out of scope. Declared after the clocks a test
// lends its nodes, it runs while those clocks still exist; the fixture would
// stop the nodes only after the test body, whose clocks are gone by then.
struct StopBeforeClocks {
  std::vector<TestNode*> nodes;
  ~StopBeforeClocks() {
    for (TestNode* node : nodes) node->stop();
  }
};

}  // namespace

TEST_F(NodeServerTest, HandshakeBothWays) {
  TestNode& a = node(coreA);
  TestNode& b = node(coreB);
  connectPair(a, b);

  EXPECT_EQ(b.server().getPeerId(), peerIdOfOnlyConnection(a));
  EXPECT_EQ(a.server().getPeerId(), peerIdOfOnlyConnection(b));
  EXPECT_EQ(0u, a.server().get_outgoing_connections_count());
  EXPECT_EQ(1u, b.server().get_outgoing_connections_count());
  EXPECT_EQ(1u, a.handler().getPeerCount());
  EXPECT_EQ(1u, b.handler().getPeerCount());
  // Same chain on both: both sides are synchronised and normal.
  EXPECT_TRUE(eventually(dispatcher, [&] {
    return onlyConnection(a)->m_state == CryptoNoteConnectionContext::state_normal &&
           onlyConnection(b)->m_state == CryptoNoteConnectionContext::state_normal;
  }));
  EXPECT_TRUE(a.handler().isSynchronized());
  EXPECT_TRUE(log.contains("COMMAND_HANDSHAKE INVOKED OK"));

  // B's loop keeps one connection to its exclusive node, not more.
  sleepFor(dispatcher, 500ms);
  EXPECT_EQ(1u, connectionsOf(a));

  ASSERT_TRUE(b.stop());
  EXPECT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 0; }));
  EXPECT_EQ(0u, a.handler().getPeerCount());
}

TEST_F(NodeServerTest, HandshakesThatAreRefused) {
  TestNode& a = node(coreA);
  ASSERT_TRUE(a.start());
  NetworkId otherNetwork = P2P_NETWORK_ID;  // the main network, not the testnet of the nodes
  struct Row {
    const char* what;
    uint64_t peerId;
    uint8_t version;
    const NetworkId* network;
    const char* logged;
  };
  const Row rows[] = {
      {"wrong network", 5, 1, &otherNetwork, "WRONG NETWORK AGENT CONNECTED! id="},
      {"version 0", 5, 0, nullptr, "UNSUPPORTED NETWORK AGENT VERSION CONNECTED! version=0"},
      {"peer id 0", 0, 1, nullptr, "COMMAND_HANDSHAKE came with peer id 0"},
  };
  for (const Row& row : rows) {
    RawPeer peer(dispatcher, a.port());
    peer.send(COMMAND_HANDSHAKE::ID, LevinChannel::encode(peer.handshakeRequest(row.peerId, row.version, row.network)),
              true);
    EXPECT_TRUE(peer.closedWithin(5000ms)) << row.what;
    EXPECT_TRUE(log.contains(row.logged)) << row.what << "\n" << log.all();
  }
  EXPECT_EQ(0u, a.handler().getPeerCount());

  // Version 2 is taken, with a warning.
  RawPeer newer(dispatcher, a.port());
  COMMAND_HANDSHAKE::response response;
  ASSERT_TRUE(newer.handshake(response, newer.handshakeRequest(6, 2)));
  EXPECT_TRUE(log.contains("Warning, your software may be out of date. Please upgrare to the latest version."));
  EXPECT_EQ(a.server().getPeerId(), response.node_data.peer_id);
  EXPECT_EQ(1, response.node_data.version);

  // A second handshake on one connection: it would count the peer twice.
  newer.send(COMMAND_HANDSHAKE::ID, LevinChannel::encode(newer.handshakeRequest(6)), true);
  EXPECT_TRUE(newer.closedWithin(5000ms));
  EXPECT_TRUE(log.contains("double COMMAND_HANDSHAKE?"));
  EXPECT_TRUE(eventually(dispatcher, [&] { return a.handler().getPeerCount() == 0; }));
}

TEST_F(NodeServerTest, NodesOfAnotherNetworkRefuseEachOther) {
  TestNode& a = node(coreA);
  TestNode& b = node(coreB);
  b.config.setTestnet(false);  // the main network's id; the other node runs testnet
  ASSERT_TRUE(a.start());
  b.config.setExclusiveNodes({loopback(a.port())});
  ASSERT_TRUE(b.start());
  EXPECT_TRUE(eventually(dispatcher, [&] { return log.contains("Failed to HANDSHAKE with peer 127.0.0.1:"); }));
  EXPECT_TRUE(log.contains("WRONG NETWORK AGENT CONNECTED! id=")) << log.all();
  EXPECT_EQ(0u, a.handler().getPeerCount());
  EXPECT_EQ(0u, b.handler().getPeerCount());
  EXPECT_EQ(0u, b.server().get_connections_count());
}

TEST_F(NodeServerTest, OutgoingHandshakeChecksTheReply) {
  TestNode& b = node(coreB);
  // A listener that answers every handshake with the reply under test.
  uint16_t port = 0;
  platform_system::TcpListener listener = platform_test::listenOnFreePort(dispatcher, port);
  COMMAND_HANDSHAKE::response reply;
  platform_system::FiberGroup fakes(dispatcher);
  std::vector<std::unique_ptr<platform_system::TcpConnection>> accepted;
  fakes.spawn([&] {
    try {
      for (;;) {
        accepted.push_back(std::make_unique<platform_system::TcpConnection>(listener.accept()));
        platform_system::TcpConnection& connection = *accepted.back();
        fakes.spawn([&] {
          try {
            LevinFrame frame;
            while (LevinChannel(connection).readFrame(frame)) {
              if (frame.command == COMMAND_HANDSHAKE::ID) {
                LevinChannel(connection).sendReply(frame.command, LevinChannel::encode(reply), 1);
              }
            }
          } catch (const std::exception&) {
          }
        });
      }
    } catch (const std::exception&) {
    }
  });

  COMMAND_HANDSHAKE::request base = RawPeer::handshakeRequest(88, 1);
  reply.node_data = base.node_data;
  reply.payload_data.current_height = 1;
  reply.payload_data.top_id = coreB.tailId();

  struct Row {
    const char* what;
    uint8_t version;
    uint64_t peerId;
    bool network;
    const char* logged;
  };
  const Row rows[] = {
      {"version 0", 0, 88, true, "COMMAND_HANDSHAKE Failed, peer is wrong version! (0)"},
      {"wrong network", 1, 88, false, "COMMAND_HANDSHAKE Failed, wrong network!"},
      {"peer id 0", 1, 0, true, "COMMAND_HANDSHAKE Failed, peer id 0"},
      {"version 3", 3, 88, true, "COMMAND_HANDSHAKE Warning, your software may be out of date."},
  };
  b.config.setExclusiveNodes({loopback(port)});
  ASSERT_TRUE(b.start());
  for (const Row& row : rows) {
    reply.node_data.version = row.version;
    reply.node_data.peer_id = row.peerId;
    reply.node_data.network_id = row.network ? base.node_data.network_id : P2P_NETWORK_ID;
    EXPECT_TRUE(eventually(dispatcher, [&] { return log.contains(row.logged); })) << row.what;
  }
  // Version 3 is only a warning: the connection stands.
  EXPECT_TRUE(eventually(dispatcher, [&] { return b.server().get_outgoing_connections_count() == 1; }));
  ASSERT_TRUE(b.stop());
  fakes.interrupt();
  fakes.wait();
}

TEST_F(NodeServerTest, CommandsAndReplyCodes) {
  TestNode& a = node(coreA);
  ASSERT_TRUE(a.start());
  RawPeer peer(dispatcher, a.port());

  // Ping and the peer id need no handshake (the back ping of other nodes).
  peer.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  LevinFrame frame;
  ASSERT_TRUE(peer.read(frame));
  EXPECT_TRUE(frame.isResponse);
  EXPECT_EQ(1, frame.returnCode);
  COMMAND_PING::response pong;
  ASSERT_TRUE(LevinChannel::decode(frame.body, pong));
  EXPECT_EQ("OK", pong.status);
  EXPECT_EQ(a.server().getPeerId(), pong.peer_id);

  peer.send(COMMAND_GET_PEER_ID::ID, LevinChannel::encode(COMMAND_GET_PEER_ID::request()), true);
  ASSERT_TRUE(peer.read(frame));
  COMMAND_GET_PEER_ID::response id;
  ASSERT_TRUE(LevinChannel::decode(frame.body, id));
  EXPECT_EQ(a.server().getPeerId(), id.my_id);

  // A request nobody handles: an empty reply with -6, and the connection
  // stays.
  peer.send(1007, LevinChannel::encode(EmptyPayload()), true);
  ASSERT_TRUE(peer.read(frame));
  EXPECT_EQ(1007u, frame.command);
  EXPECT_TRUE(frame.isResponse);
  EXPECT_EQ(LEVIN_ERROR_UNKNOWN_COMMAND, frame.returnCode);
  EXPECT_TRUE(frame.body.empty());
  peer.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  ASSERT_TRUE(peer.read(frame));
  EXPECT_EQ(COMMAND_PING::ID, frame.command);

  // A body that is not the command's payload closes the connection.
  peer.send(COMMAND_PING::ID, BinaryArray{1, 2, 3}, true);
  EXPECT_TRUE(peer.closedWithin(5000ms));
  EXPECT_TRUE(log.contains("Failed to load_from_binary in command 1003"));
}

TEST_F(NodeServerTest, NothingOfTheProtocolBeforeTheHandshake) {
  TestNode& a = node(coreA);
  ASSERT_TRUE(a.start());
  for (uint32_t command : {NOTIFY_NEW_BLOCK::ID, NOTIFY_NEW_TRANSACTIONS::ID, NOTIFY_REQUEST_GET_OBJECTS::ID,
                           NOTIFY_RESPONSE_GET_OBJECTS::ID, NOTIFY_REQUEST_CHAIN::ID,
                           NOTIFY_RESPONSE_CHAIN_ENTRY::ID, NOTIFY_REQUEST_TX_POOL::ID}) {
    RawPeer peer(dispatcher, a.port());
    NOTIFY_REQUEST_CHAIN::request request;
    request.block_ids = {coreA.tailId()};
    peer.send(command, LevinChannel::encode(request), false);
    EXPECT_TRUE(peer.closedWithin(5000ms)) << command;
  }
  // Nor the node's commands but the handshake, ping and peer id: a timed
  // sync would hand out the sync data and the peer list.
  for (uint32_t command : {COMMAND_TIMED_SYNC::ID, COMMAND_GET_STAT_INFO::ID, COMMAND_GET_NETWORK_STATE::ID}) {
    RawPeer peer(dispatcher, a.port());
    peer.send(command, LevinChannel::encode(COMMAND_TIMED_SYNC::request()), true);
    EXPECT_TRUE(peer.closedWithin(5000ms)) << command;
  }
  EXPECT_EQ(10u, log.count("before the handshake, dropping connection"));
  EXPECT_EQ(0u, coreA.blocksHandedIn);

  // A frame above the small limit before the handshake closes it too; after
  // the handshake a frame of a command nobody serves (2005) is read up to
  // the same limit and ignored.
  RawPeer early(dispatcher, a.port());
  early.send(2005, BinaryArray(P2P_PRE_HANDSHAKE_BODY_LIMIT + 1, 'x'), false);
  EXPECT_TRUE(early.closedWithin(5000ms));
  EXPECT_TRUE(log.contains("Levin packet size is too big"));
  RawPeer late(dispatcher, a.port());
  ASSERT_TRUE(late.handshake());
  late.send(2005, BinaryArray(P2P_SMALL_BODY_LIMIT, 'x'), false);
  late.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  LevinFrame frame;
  EXPECT_TRUE(late.readUntil(COMMAND_PING::ID, frame));
}

TEST_F(NodeServerTest, HandshakeDeadlineAndConnectionCaps) {
  TestNode& a = node(coreA);
  a.limits.handshakeDeadline = 300ms;
  a.limits.maxIncomingConnections = 3;
  ASSERT_TRUE(a.start());

  RawPeer idle(dispatcher, a.port());
  EXPECT_TRUE(idle.closedWithin(3000ms));
  EXPECT_TRUE(log.contains("no handshake in time, stopping connection"));
  // A handshaked connection is not subject to it.
  RawPeer honest(dispatcher, a.port());
  ASSERT_TRUE(honest.handshake());
  EXPECT_FALSE(honest.closedWithin(800ms));

  std::vector<std::unique_ptr<RawPeer>> crowd;
  for (int i = 0; i < 2; ++i) crowd.push_back(std::make_unique<RawPeer>(dispatcher, a.port()));
  ASSERT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 3; }));
  RawPeer tooMany(dispatcher, a.port());
  EXPECT_TRUE(tooMany.closedWithin(2000ms));
  EXPECT_TRUE(log.contains("refused, too many connections"));
  EXPECT_FALSE(honest.closedWithin(100ms));
}

TEST_F(NodeServerTest, PerAddressCap) {
  TestNode& a = node(coreA);
  a.limits.maxIncomingConnectionsPerAddress = 2;
  a.limits.loopbackExemptFromAddressLimit = false;
  ASSERT_TRUE(a.start());
  RawPeer first(dispatcher, a.port());
  RawPeer second(dispatcher, a.port());
  ASSERT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 2; }));
  RawPeer third(dispatcher, a.port());
  EXPECT_TRUE(third.closedWithin(2000ms));
  EXPECT_EQ(2u, connectionsOf(a));
}

// A full incoming table makes room for an address holding fewer
// connections than the address holding the most: one of that address's
// connections goes, one without a handshake first, else its newest. Equals
// never close each other.
TEST_F(NodeServerTest, AFullIncomingTableMakesRoomForAnAddressHoldingFewer) {
  TestNode& a = node(coreA);
  a.limits.maxIncomingConnections = 6;
  a.limits.loopbackExemptFromAddressLimit = false;
  ASSERT_TRUE(a.start());
  std::vector<std::unique_ptr<RawPeer>> peers;
  auto arrive = [&](const std::string& source, bool handshake) {
    size_t before = connectionsOf(a);
    peers.push_back(std::make_unique<RawPeer>(dispatcher, a.port(), source));
    if (handshake) {
      EXPECT_TRUE(peers.back()->handshake());
    }
    EXPECT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == before + 1; }));
    return peers.back().get();
  };
  RawPeer* most[4];
  most[0] = arrive("127.0.4.1", true);
  most[1] = arrive("127.0.4.1", false);
  most[2] = arrive("127.0.4.1", true);
  most[3] = arrive("127.0.4.1", true);
  arrive("127.0.4.2", true);
  arrive("127.0.4.2", true);

  struct Step {
    RawPeer* closed;  // null: the newcomer is refused
  };
  for (const Step& step : {Step{most[1]}, Step{most[3]}, Step{nullptr}}) {
    peers.push_back(std::make_unique<RawPeer>(dispatcher, a.port(), "127.0.4.3"));
    RawPeer& newcomer = *peers.back();
    if (step.closed != nullptr) {
      EXPECT_TRUE(step.closed->closedWithin(3000ms));
      cn::COMMAND_HANDSHAKE::response response;
      EXPECT_TRUE(newcomer.handshake(response, RawPeer::handshakeRequest(100 + peers.size())));
    } else {
      EXPECT_TRUE(newcomer.closedWithin(3000ms));
    }
    EXPECT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 6; }));
  }
  EXPECT_EQ(2u, log.count("reached, closed for one from 127.0.4.3, its address holding the most"));
  for (RawPeer* kept : {most[0], most[2]}) {
    EXPECT_FALSE(kept->closedWithin(200ms));
  }
}

TEST_F(NodeServerTest, TimedSyncExchangesPeerLists) {
  clockA.offset = 30;  // A's clock runs 30 s ahead
  TestNode& a = node(coreA);
  TestNode& b = node(coreB);
  a.config.setAllowLocalIp(true);
  b.config.setAllowLocalIp(true);
  a.beforeInit = [&](NodeServer& server) { server.setTimeProvider(clockA); };
  b.beforeInit = [&](NodeServer& server) { server.setTimeProvider(clockB); };
  StopBeforeClocks stopFirst{{&a, &b}};
  a.limits.timedSyncInterval = 200ms;
  b.limits.timedSyncInterval = 200ms;
  connectPair(a, b);
  EXPECT_EQ(0u, b.server().get_peerlist_store().get_gray_peers_count());
  // Stopped clocks: a second that ends between A's reading and B's would
  // shift the delta by one.
  clockB.value = static_cast<uint64_t>(std::time(nullptr));
  clockA.value = clockB.value + 30;

  // A learns of peers after the handshake; B hears of them on a timed sync,
  // moved onto its own clock.
  uint64_t aNow = clockA.now();
  for (uint8_t i = 1; i <= 3; ++i) {
    a.server().get_peerlist_store().append_with_peer_white(
        PeerlistEntry{NetworkAddress{uint32_t(10) | uint32_t(i) << 24, 42000}, 100u + i, aNow - 100});
  }
  ASSERT_TRUE(eventually(dispatcher, [&] { return b.server().get_peerlist_store().get_gray_peers_count() == 3; }))
      << log.all();
  std::vector<PeerlistEntry> gray, white;
  b.server().get_peerlist_store().get_full_lists(gray, white);
  for (const PeerlistEntry& e : gray) {
    EXPECT_EQ(aNow - 100 - 30, e.last_seen);
  }
  EXPECT_TRUE(log.contains("REMOTE PEERLIST: TIME_DELTA: -30")) << log.all();
}

TEST_F(NodeServerTest, PeerListsFromOthersAreCutAndCheckedForTheFuture) {
  TestNode& a = node(coreA);
  a.config.setAllowLocalIp(true);
  ASSERT_TRUE(a.start());
  RawPeer peer(dispatcher, a.port());
  ASSERT_TRUE(peer.handshake());
  // Ask for a timed sync reply the node never asked for: refused.
  COMMAND_TIMED_SYNC::response unasked;
  unasked.local_time = static_cast<uint64_t>(std::time(nullptr));
  unasked.local_peerlist = {PeerlistEntry{NetworkAddress{0x0100000A, 1000}, 1, unasked.local_time}};
  peer.sendReply(COMMAND_TIMED_SYNC::ID, LevinChannel::encode(unasked));
  EXPECT_TRUE(peer.closedWithin(5000ms));
  EXPECT_TRUE(log.contains("COMMAND_TIMED_SYNC reply that was not asked for"));
  EXPECT_EQ(0u, a.server().get_peerlist_store().get_gray_peers_count());

  // A node's own handshake reply is a list this node asked for: at most as
  // many entries as it sends itself are taken, none from the future.
  TestNode& b = node(coreB);
  b.config.setAllowLocalIp(true);
  uint16_t port = 0;
  platform_system::TcpListener listener = platform_test::listenOnFreePort(dispatcher, port);
  COMMAND_HANDSHAKE::response reply;
  reply.node_data = RawPeer::handshakeRequest(55).node_data;
  reply.payload_data.current_height = 1;
  reply.payload_data.top_id = coreB.tailId();
  for (uint32_t i = 0; i < 1000; ++i) {
    reply.local_peerlist.push_back(
        PeerlistEntry{NetworkAddress{10u | (i & 0xFF) << 16 | (i >> 8) << 24, 1000}, i + 1, reply.node_data.local_time});
  }
  platform_system::FiberGroup fake(dispatcher);
  fake.spawn([&] {
    try {
      platform_system::TcpConnection connection = listener.accept();
      LevinFrame frame;
      while (LevinChannel(connection).readFrame(frame)) {
        if (frame.command == COMMAND_HANDSHAKE::ID) {
          LevinChannel(connection).sendReply(frame.command, LevinChannel::encode(reply), 1);
        }
      }
    } catch (const std::exception&) {
    }
  });
  b.config.setExclusiveNodes({loopback(port)});
  ASSERT_TRUE(b.start());
  ASSERT_TRUE(eventually(dispatcher, [&] { return b.server().get_peerlist_store().get_gray_peers_count() != 0; }));
  EXPECT_EQ(P2P_MAX_PEERS_IN_LIST, b.server().get_peerlist_store().get_gray_peers_count());
  ASSERT_TRUE(b.stop());
  fake.interrupt();
  fake.wait();
}

TEST_F(NodeServerTest, WriteQueueOverflowClosesTheConnection) {
  TestNode& a = node(coreA);
  ASSERT_TRUE(a.start());
  RawPeer reader(dispatcher, a.port());  // never reads again
  ASSERT_TRUE(reader.handshake());
  ASSERT_TRUE(eventually(dispatcher, [&] { return peerIdOfOnlyConnection(a) != 0; }));
  ConnectionId id = onlyConnection(a)->m_connection_uuid;
  BinaryArray megabyte(1024 * 1024, 'q');
  for (int i = 0; i < 80 && connectionsOf(a) == 1; ++i) {
    a.server().notify_peer(2005, megabyte, id);
  }
  EXPECT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 0; }));
  EXPECT_TRUE(log.contains("Write queue overflows. Interrupt connection"));
  EXPECT_FALSE(a.server().notify_peer(2005, megabyte, id));  // gone
}

TEST_F(NodeServerTest, RefusalsAreWrittenBeforeTheClose) {
  TestNode& a = node(coreA);
  a.limits.writeTimeout = 500ms;
  ASSERT_TRUE(a.start());
  LevinFrame frame;

  // Another network's handshake: its empty reply, then the end of the stream.
  NetworkId other = P2P_NETWORK_ID;
  other.data[5] ^= 1;
  RawPeer stranger(dispatcher, a.port());
  stranger.send(COMMAND_HANDSHAKE::ID, LevinChannel::encode(RawPeer::handshakeRequest(5, 1, &other)), true);
  ASSERT_TRUE(stranger.read(frame, 5000ms));
  EXPECT_TRUE(frame.isResponse);
  EXPECT_EQ(COMMAND_HANDSHAKE::ID, frame.command);
  COMMAND_HANDSHAKE::response refused;
  ASSERT_TRUE(LevinChannel::decode(frame.body, refused));
  EXPECT_EQ(0u, refused.node_data.peer_id);  // nothing of the node
  EXPECT_TRUE(stranger.closedWithin(5000ms));

  // A statistics request whose proof fails.
  RawPeer asker(dispatcher, a.port());
  ASSERT_TRUE(asker.handshake());
  COMMAND_GET_STAT_INFO::request request;
  request.tr.peer_id = a.server().getPeerId();
  request.tr.time = static_cast<uint64_t>(std::time(nullptr));
  asker.send(COMMAND_GET_STAT_INFO::ID, LevinChannel::encode(request), true);
  ASSERT_TRUE(asker.readUntil(COMMAND_GET_STAT_INFO::ID, frame, 5000ms));
  COMMAND_GET_STAT_INFO::response empty;
  ASSERT_TRUE(LevinChannel::decode(frame.body, empty));
  EXPECT_TRUE(empty.version.empty());
  EXPECT_TRUE(asker.closedWithin(5000ms));

  // A timed sync before the handshake: the reply of a command not served,
  // then the close.
  RawPeer early(dispatcher, a.port());
  early.send(COMMAND_TIMED_SYNC::ID, LevinChannel::encode(COMMAND_TIMED_SYNC::request()), true);
  ASSERT_TRUE(early.read(frame, 5000ms));
  EXPECT_EQ(LEVIN_ERROR_UNKNOWN_COMMAND, frame.returnCode);
  EXPECT_TRUE(frame.body.empty());
  EXPECT_TRUE(early.closedWithin(5000ms));
  ASSERT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 0; }));

  // A peer that reads nothing while much is queued for it: the close waits
  // for the queue no longer than the write deadline.
  RawPeer sink(dispatcher, a.port());
  ASSERT_TRUE(sink.handshake());
  ASSERT_TRUE(eventually(dispatcher, [&] { return peerIdOfOnlyConnection(a) != 0; }));
  ConnectionId id = onlyConnection(a)->m_connection_uuid;
  for (int i = 0; i < 32; ++i) a.server().notify_peer(2005, BinaryArray(1024 * 1024, 'q'), id);
  sink.send(COMMAND_GET_STAT_INFO::ID, LevinChannel::encode(request), true);
  EXPECT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 0; }, 5000ms));
  EXPECT_TRUE(log.contains("write operation timed out"));
}

TEST_F(NodeServerTest, WriteQueueTakesExactlyItsLimit) {
  // The limit counts frame bytes, headers included, until they are written.
  const size_t header = LEVIN_HEADER_SIZE;
  uint64_t total = 0;
  P2pConnectionContext context(dispatcher, log, platform_system::TcpConnection(), 1000);
  context.countUnsentIn(total);
  EXPECT_TRUE(context.pushMessage(OutgoingMessage{OutgoingMessage::Notify, 2002, BinaryArray(600 - header), 0}));
  EXPECT_TRUE(context.pushMessage(OutgoingMessage{OutgoingMessage::Notify, 2002, BinaryArray(400 - header), 0}));
  EXPECT_FALSE(context.isStopped());
  EXPECT_EQ(1000u, context.unsentBytes());
  EXPECT_EQ(1000u, total);
  // Taken by the writer, a message counts until it is written.
  OutgoingMessage message;
  ASSERT_TRUE(context.takeMessage(message));
  EXPECT_EQ(1000u, context.unsentBytes());
  context.wrote(600);
  context.wroteMessage(message);
  ASSERT_TRUE(context.takeMessage(message));
  context.wrote(400);
  context.wroteMessage(message);
  EXPECT_EQ(0u, context.unsentBytes());
  EXPECT_EQ(0u, total);
  EXPECT_TRUE(context.pushMessage(OutgoingMessage{OutgoingMessage::Notify, 2002, BinaryArray(1000 - header), 0}));
  EXPECT_FALSE(context.pushMessage(OutgoingMessage{OutgoingMessage::Notify, 2002, BinaryArray(1), 0}));
  EXPECT_TRUE(context.isStopped());
  EXPECT_FALSE(context.takeMessage(message));  // stopped: what was queued goes with it
  EXPECT_EQ(0u, total);
  EXPECT_EQ(64u * 1024 * 1024, P2P_WRITE_QUEUE_LIMIT);
}

TEST_F(NodeServerTest, WriteQueueBoundsMessagesWithoutBodies) {
  // A peer that never reads and sends requests no handler takes is answered
  // with empty replies: each still costs a frame, so the queue holds no more
  // of them than frame headers that fit its limit.
  P2pConnectionContext context(dispatcher, log, platform_system::TcpConnection(), 1000);
  const size_t fit = 1000 / LEVIN_HEADER_SIZE;
  for (size_t i = 0; i < fit; ++i) {
    ASSERT_TRUE(context.pushMessage(OutgoingMessage{OutgoingMessage::Reply, 1007, BinaryArray(), -6})) << i;
  }
  EXPECT_FALSE(context.pushMessage(OutgoingMessage{OutgoingMessage::Reply, 1007, BinaryArray(), -6}));
  EXPECT_TRUE(context.isStopped());
}

// A peer that asks and never reads costs the node one answer: its next chain
// request waits until the last answer is written. Once it reads, it is
// served again.
TEST_F(NodeServerTest, AChainRequestWaitsWhileTheLastAnswerIsUnsent) {
  coreA.mine(1000);
  TestNode& a = node(coreA);
  ASSERT_TRUE(a.start());
  RawPeer peer(dispatcher, a.port());
  ASSERT_TRUE(peer.handshake());
  ASSERT_TRUE(eventually(dispatcher, [&] { return peerIdOfOnlyConnection(a) != 0; }));
  NOTIFY_REQUEST_CHAIN::request request;
  request.block_ids = {coreA.getBlockIdByHeight(0)};  // answered with all 1,000 ids
  const BinaryArray body = LevinChannel::encode(request);
  const size_t requests = 4000;
  size_t sent = 0;
  platform_system::FiberGroup sender(dispatcher);
  sender.spawn([&] {
    try {
      for (; sent < requests; ++sent) peer.send(NOTIFY_REQUEST_CHAIN::ID, body, false);
    } catch (const std::exception&) {
    }
  });
  sleepFor(dispatcher, 1500ms);
  // What the sockets' buffers took is answered, and no more.
  size_t answered = coreA.chainContinuations;
  EXPECT_LT(answered, requests / 10) << sent << " sent";
  EXPECT_LT(a.server().unsentBytes(), 2 * 1000 * sizeof(crypto::Hash));
  sleepFor(dispatcher, 500ms);
  EXPECT_EQ(answered, coreA.chainContinuations);

  LevinFrame frame;
  for (size_t i = 0; i < answered + 100; ++i) ASSERT_TRUE(peer.readUntil(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, frame)) << i;
  EXPECT_GE(coreA.chainContinuations, answered + 100);
  peer.connection = platform_system::TcpConnection();
  sender.wait();
}

// Past the bound of unsent bytes a peer's requests wait, not its
// notifications: one request is held while the notifications behind it are
// handled, and reading stops only when a second request comes behind it.
// Once the peer has taken enough, the requests are answered in turn.
TEST_F(NodeServerTest, PastTheUnsentBoundRequestsWaitAndNotificationsAreHandled) {
  coreA.mine(10);
  TestNode& a = node(coreA);
  a.limits.unsentPauseBytes = 1024 * 1024;
  ASSERT_TRUE(a.start());
  RawPeer peer(dispatcher, a.port());
  COMMAND_HANDSHAKE::request hello = RawPeer::handshakeRequest();
  hello.payload_data.current_height = coreA.height();
  hello.payload_data.top_id = coreA.tailId();
  COMMAND_HANDSHAKE::response answer;
  ASSERT_TRUE(peer.handshake(answer, hello));
  ASSERT_TRUE(eventually(dispatcher, [&] {
    P2pConnectionContext* context = onlyConnection(a);
    return context != nullptr && context->m_state == CryptoNoteConnectionContext::state_normal;
  }));
  ConnectionId id = onlyConnection(a)->m_connection_uuid;
  for (int i = 0; i < 8; ++i) a.server().notify_peer(2005, BinaryArray(1024 * 1024, 'q'), id);
  auto transactions = [](uint64_t seed) {
    NOTIFY_NEW_TRANSACTIONS::request request;
    BinaryArray blob = blobOf(makeTransaction(seed, UNRELAYED_TRANSACTION_MARK));
    request.txs = {std::string(blob.begin(), blob.end())};
    return LevinChannel::encode(request);
  };
  NOTIFY_REQUEST_CHAIN::request chain;
  chain.block_ids = {coreA.getBlockIdByHeight(0)};
  size_t before = coreA.chainContinuations;

  peer.send(NOTIFY_REQUEST_CHAIN::ID, LevinChannel::encode(chain), false);
  peer.send(NOTIFY_NEW_TRANSACTIONS::ID, transactions(1), false);
  ASSERT_TRUE(eventually(dispatcher, [&] { return coreA.transactionsHandedIn == 1; }, 5000ms));
  peer.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  peer.send(NOTIFY_NEW_TRANSACTIONS::ID, transactions(2), false);
  sleepFor(dispatcher, 1000ms);
  EXPECT_EQ(1u, coreA.transactionsHandedIn);
  EXPECT_EQ(before, coreA.chainContinuations);
  EXPECT_GT(a.server().unsentBytes(), 1024u * 1024);

  LevinFrame frame;
  EXPECT_TRUE(peer.readUntil(NOTIFY_RESPONSE_CHAIN_ENTRY::ID, frame, 20000ms));
  EXPECT_EQ(before + 1, coreA.chainContinuations);
  EXPECT_TRUE(peer.readUntil(COMMAND_PING::ID, frame));
  EXPECT_TRUE(eventually(dispatcher, [&] { return coreA.transactionsHandedIn == 2; }));
}

// Two nodes that each have far more queued for the other than the bound
// keep reading each other's relays: both ways drain, nothing times out, and
// the link is the one they started with.
TEST_F(NodeServerTest, TwoNodesRelayingBothWaysPastTheBoundKeepTheirLink) {
  TestNode& a = node(coreA);
  TestNode& b = node(coreB);
  for (TestNode* each : {&a, &b}) {
    each->limits.unsentPauseBytes = 256 * 1024;
    each->limits.writeTimeout = 4000ms;
  }
  connectPair(a, b);
  ConnectionId linkA = onlyConnection(a)->m_connection_uuid;
  ConnectionId linkB = onlyConnection(b)->m_connection_uuid;
  // 36 relays of about 1 MB each way, every transaction a new one.
  const size_t relays = 36;
  const size_t perRelay = 100;
  auto relay = [&](TestNode& node, uint64_t first) {
    NOTIFY_NEW_TRANSACTIONS::request request;
    for (uint64_t seed = first; seed < first + perRelay; ++seed) {
      Transaction transaction = makeTransaction(seed, UNRELAYED_TRANSACTION_MARK);
      transaction.extra.assign(10000, static_cast<uint8_t>(seed));
      BinaryArray blob = blobOf(transaction);
      request.txs.emplace_back(blob.begin(), blob.end());
    }
    node.server().relay_to_all_peers(NOTIFY_NEW_TRANSACTIONS::ID, LevinChannel::encode(request), nullptr);
  };
  size_t handedInA = coreA.transactionsHandedIn;
  size_t handedInB = coreB.transactionsHandedIn;
  for (size_t i = 0; i < relays; ++i) {
    relay(a, 1000000 + i * perRelay);
    relay(b, 2000000 + i * perRelay);
  }
  EXPECT_GT(a.server().unsentBytes(), 30u * 1000 * 1000);
  EXPECT_GT(b.server().unsentBytes(), 30u * 1000 * 1000);
  EXPECT_TRUE(eventually(dispatcher, [&] {
    return coreA.transactionsHandedIn - handedInA == relays * perRelay &&
           coreB.transactionsHandedIn - handedInB == relays * perRelay;
  }, 60000ms)) << coreA.transactionsHandedIn - handedInA << " and " << coreB.transactionsHandedIn - handedInB
               << " of " << relays * perRelay << " arrived";
  EXPECT_FALSE(log.contains("write operation timed out"));
  ASSERT_EQ(1u, connectionsOf(a));
  ASSERT_EQ(1u, connectionsOf(b));
  EXPECT_EQ(linkA, onlyConnection(a)->m_connection_uuid);
  EXPECT_EQ(linkB, onlyConnection(b)->m_connection_uuid);
  EXPECT_TRUE(eventually(dispatcher, [&] { return a.server().unsentBytes() + b.server().unsentBytes() == 0; }));
}

// The bytes unsent to all connections together have a bound: past it the
// connection holding the most, of the address holding the most, is closed,
// so that one address with many connections never pushes out the others.
TEST_F(NodeServerTest, UnsentBytesOfAllConnectionsHaveOneBound) {
  const uint64_t megabyte = 1024 * 1024;
  TestNode& a = node(coreA);
  a.limits.unsentBytesLimit = 40 * megabyte;
  ASSERT_TRUE(a.start());
  std::vector<ConnectionId> known;
  auto connected = [&](RawPeer& peer) {
    EXPECT_TRUE(peer.handshake());
    ConnectionId newest{};
    EXPECT_TRUE(eventually(dispatcher, [&] {
      a.server().for_each_connection([&](CryptoNoteConnectionContext& context, uint64_t peerId) {
        if (peerId != 0 && std::find(known.begin(), known.end(), context.m_connection_uuid) == known.end()) {
          newest = context.m_connection_uuid;
        }
      });
      return newest != ConnectionId{};
    }));
    known.push_back(newest);
    return newest;
  };
  auto unsentOf = [&](const ConnectionId& id) {
    uint64_t bytes = 0;
    a.server().for_each_connection([&](CryptoNoteConnectionContext& context, uint64_t) {
      if (context.m_connection_uuid == id) bytes = static_cast<P2pConnectionContext&>(context).unsentBytes();
    });
    return bytes;
  };
  const BinaryArray body(megabyte - LEVIN_HEADER_SIZE, 'q');
  RawPeer a1(dispatcher, a.port(), "127.0.0.2");
  RawPeer a2(dispatcher, a.port(), "127.0.0.2");
  RawPeer b(dispatcher, a.port(), "127.0.0.3");
  std::vector<ConnectionId> ids = {connected(a1), connected(a2), connected(b)};
  // First as much as the sockets' buffers take, then exactly: 12 MiB unsent
  // to each connection of the first address, 15 MiB to the single one of
  // the other.
  for (const ConnectionId& id : ids) {
    for (int i = 0; i < 6; ++i) a.server().notify_peer(2005, body, id);
  }
  sleepFor(dispatcher, 500ms);
  const uint64_t targets[] = {12 * megabyte, 12 * megabyte, 15 * megabyte};
  for (size_t i = 0; i < ids.size(); ++i) {
    while (unsentOf(ids[i]) + megabyte <= targets[i]) a.server().notify_peer(2005, body, ids[i]);
  }
  EXPECT_EQ(3u, connectionsOf(a));
  // The single connection grows past the bound: it holds the most of any
  // connection, yet its address holds less than the first address.
  for (int i = 0; i < 6 && !log.contains("closed to make room"); ++i) a.server().notify_peer(2005, body, ids[2]);
  EXPECT_TRUE(log.contains("bytes unsent, the most of all connections; closed to make room"));
  EXPECT_GT(unsentOf(ids[2]), 15 * megabyte);
  EXPECT_TRUE(eventually(dispatcher, [&] { return connectionsOf(a) == 2; }));
  EXPECT_EQ(1, a.server().notify_peer(2005, body, ids[0]) + a.server().notify_peer(2005, body, ids[1]));
  EXPECT_TRUE(a.server().notify_peer(2005, body, ids[2]));
  EXPECT_LE(a.server().unsentBytes(), a.limits.unsentBytesLimit + megabyte);
}

TEST_F(NodeServerTest, SignedStatisticsRequests) {
  crypto::PublicKey key;
  crypto::SecretKey secret;
  crypto::generate_key_pair(key, secret);
  SettableClock& clock = clockA;
  clock.value = 1800000000;
  TestNode& a = node(coreA);
  a.config.setStatTrustedKey(key);
  a.beforeInit = [&](NodeServer& server) { server.setTimeProvider(clock); };
  StopBeforeClocks stopFirst{{&a}};
  ASSERT_TRUE(a.start());
  uint64_t id = a.server().getPeerId();

  // True when a reply with content came and the connection stayed open.
  // Only a peer that made its handshake is asked for a proof at all.
  auto ask = [&](uint32_t command, const TrustProof& proof, LevinFrame& frame) {
    RawPeer peer(dispatcher, a.port());
    if (!peer.handshake()) return false;
    COMMAND_GET_STAT_INFO::request request;
    request.tr = proof;
    peer.send(command, LevinChannel::encode(request), true);
    if (!peer.readUntil(command, frame, 3000ms)) return false;
    bool answered = frame.isResponse && frame.body != LevinChannel::encode(EmptyPayload());
    bool closed = peer.closedWithin(answered ? 200ms : 3000ms);
    return answered && !closed;
  };

  LevinFrame frame;
  ASSERT_TRUE(ask(COMMAND_GET_STAT_INFO::ID, signedProof(id, clock.value - 86400, key, secret), frame)) << log.all();
  COMMAND_GET_STAT_INFO::response info;
  ASSERT_TRUE(LevinChannel::decode(frame.body, info));
  // The revision in it is a value of the build.
  EXPECT_EQ(common::PROJECT_VERSION_LONG, info.version);
  EXPECT_EQ(0u, info.version.rfind("1.0.9.MorvantisV(1.0.9-g", 0));
  EXPECT_EQ(1u, info.connections_count);
  EXPECT_EQ(1u, info.incoming_connections_count);
  EXPECT_EQ(1u, info.payload_info.blockchain_height);
  EXPECT_EQ(common::podToHex(coreA.tailId()), info.payload_info.top_block_id_str);

  // Each refusal answers with an empty reply and closes the connection.
  crypto::PublicKey otherKey;
  crypto::SecretKey otherSecret;
  crypto::generate_key_pair(otherKey, otherSecret);
  TrustProof garbage = signedProof(id, clock.value + 10, key, secret);
  std::memset(&garbage.sign, 0xff, sizeof(garbage.sign));  // no valid scalar at all
  struct Row {
    const char* what;
    TrustProof proof;
    const char* logged;
  };
  const Row rows[] = {
      {"another peer id", signedProof(id + 1, clock.value + 5, key, secret), "peer_id mismatch"},
      {"another key", signedProof(id, clock.value + 6, otherKey, otherSecret), "sign check failed"},
      {"not a signature", garbage, "sign check failed"},
      {"a day and a second late", signedProof(id, clock.value - 86401, key, secret), "local_time=1800000000"},
      {"far in the future", signedProof(id, ~uint64_t(0), key, secret), "proof_time=18446744073709551615"},
      {"same time as the last", signedProof(id, clock.value - 86400, key, secret), "last_stat_request_time="},
  };
  for (const Row& row : rows) {
    log.clear();
    EXPECT_FALSE(ask(COMMAND_GET_STAT_INFO::ID, row.proof, frame)) << row.what;
    EXPECT_TRUE(log.contains(row.logged)) << row.what << "\n" << log.all();
  }

  ASSERT_TRUE(ask(COMMAND_GET_NETWORK_STATE::ID, signedProof(id, clock.value + 86400, key, secret), frame));
  COMMAND_GET_NETWORK_STATE::response state;
  ASSERT_TRUE(LevinChannel::decode(frame.body, state));
  EXPECT_EQ(id, state.my_id);
  EXPECT_EQ(clock.value, state.local_time);
  ASSERT_FALSE(state.connections_list.empty());
  EXPECT_TRUE(state.connections_list.back().is_income);

  // A proof whose signature is not 64 bytes does not decode: closed.
  RawPeer malformed(dispatcher, a.port());
  ASSERT_TRUE(malformed.handshake());
  struct ShortSign {
    void serialize(ISerializer& s) {
      s.enterObject("tr");
      std::string sign(63, 'x');
      s.value(sign, "sign");
      s.leaveObject();
    }
  };
  malformed.send(COMMAND_GET_STAT_INFO::ID, LevinChannel::encode(ShortSign()), true);
  EXPECT_TRUE(malformed.closedWithin(3000ms));
  EXPECT_TRUE(log.contains("Failed to load_from_binary in command 1004"));
}

TEST_F(NodeServerTest, StateFileKeepsPeerIdAndListsAcrossRestarts) {
  TemporaryFolder folder;
  uint64_t firstId = 0;
  {
    TestNode a(dispatcher, log, coreA, folder.path());
    a.config.setAllowLocalIp(true);
    ASSERT_TRUE(a.start());
    firstId = a.server().getPeerId();
    EXPECT_NE(0u, firstId);
    a.server().get_peerlist_store().append_with_peer_white(PeerlistEntry{NetworkAddress{0x0100000A, 1}, 9, 100});
    a.server().get_peerlist_store().append_with_peer_gray(PeerlistEntry{NetworkAddress{0x0200000A, 2}, 8, 50});
    ASSERT_TRUE(a.stop());
    ASSERT_TRUE(a.server().deinit());
  }
  std::string path = folder.path() + "/testnet_p2pstate.bin";
  ASSERT_TRUE(boost::filesystem::exists(path));
  // Written whole through a temporary file: nothing else is left beside it.
  EXPECT_EQ(1, std::distance(boost::filesystem::directory_iterator(folder.path()),
                             boost::filesystem::directory_iterator()));

  {
    TestNode again(dispatcher, log, coreA, folder.path());
    again.config.setAllowLocalIp(true);
    ASSERT_TRUE(again.start());
    EXPECT_EQ(firstId, again.server().getPeerId());
    EXPECT_EQ(1u, again.server().get_peerlist_store().get_white_peers_count());
    EXPECT_EQ(1u, again.server().get_peerlist_store().get_gray_peers_count());
  }

  std::string good;
  ASSERT_TRUE(common::loadFileToString(path, good));
  struct Row {
    const char* what;
    std::string content;
    const char* reason;
  };
  const Row rows[] = {
      {"version 2", std::string("\x02") + good.substr(1), "Unsupported version"},
      {"cut short", good.substr(0, good.size() - 3), "Failed to load config from file"},
      {"bytes after the state", good + "x", "bytes after the end of the state"},
      {"garbage", std::string(40, '\xff'), "Failed to load config from file"},
  };
  for (const Row& row : rows) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << row.content;
    log.clear();
    TestNode damaged(dispatcher, log, coreA, folder.path());
    damaged.config.setAllowLocalIp(true);
    ASSERT_TRUE(damaged.start()) << row.what;
    EXPECT_NE(firstId, damaged.server().getPeerId()) << row.what;
    EXPECT_EQ(0u, damaged.server().get_peerlist_store().get_white_peers_count()) << row.what;
    EXPECT_EQ(0u, damaged.server().get_peerlist_store().get_gray_peers_count()) << row.what;
    EXPECT_TRUE(log.contains(row.reason)) << row.what << "\n" << log.all();
    EXPECT_TRUE(log.contains("starting with empty peer lists and a new peer id")) << row.what;
  }
}

TEST_F(NodeServerTest, UpnpOnlyWhenAskedFor) {
  TestNode& quiet = node(coreA);
  quiet.beforeInit = [&](NodeServer& server) { server.setPortMapper(mapper); };
  ASSERT_TRUE(quiet.start());
  EXPECT_TRUE(mapper.ports.empty());
  EXPECT_FALSE(log.contains("Attempting to add IGD port mapping"));

  TestNode& mapped = node(coreB);
  mapped.config.setUpnp(true);
  mapped.beforeInit = [&](NodeServer& server) { server.setPortMapper(mapper); };
  ASSERT_TRUE(mapped.start());
  EXPECT_EQ(std::vector<uint32_t>{mapped.port()}, mapper.ports);
}

TEST_F(NodeServerTest, BindFailureStopsStartUpAndLeavesNothingRunning) {
  TestNode& a = node(coreA);
  ASSERT_TRUE(a.start());
  CryptoNoteProtocolHandler handler(coreB.getCurrency(), dispatcher, coreB, nullptr, log);
  {
    NodeServer server(dispatcher, handler, log);
    NodeServerConfig config;
    TemporaryFolder folder;
    config.setConfigFolder(folder.path());
    config.setBindIp("127.0.0.1");
    config.setBindPort(a.port());
    config.setTestnet(true);
    EXPECT_FALSE(server.init(config));
    EXPECT_TRUE(log.contains("Failed to bind on 127.0.0.1:" + std::to_string(a.port()))) << log.all();
  }
  // The running node is unharmed.
  RawPeer peer(dispatcher, a.port());
  EXPECT_TRUE(peer.handshake());
}
