// What a peer's frames may cost a node: each command's body limit, the
// deadline of a frame that has started, and the bound on the bodies all
// connections hold at once.
#include <gtest/gtest.h>

#include "fake_core.h"
#include "p2p/p2p_network.h"
#include "p2p_support.h"
#include "platform/fiber_group.h"
#include "platform/timer.h"
#include "test_chain.h"
#include "live_heap.h"


using namespace cn;
using namespace p2p_test;
using qova_test::liveHeapBytes;

namespace {

std::string requestHeader(uint64_t bodySize, uint32_t command) {
  return levinHeaderBytes(bodySize, command, LEVIN_FLAG_REQUEST, 0);
}

// A notification document of exactly `size` bytes that decodes as any
// notification without members: one padding string the readers never ask
// for.
std::string paddedDocument(size_t size) {
  const std::string head = std::string("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9) + "\x04" + "\x03pad\x0a";
  size_t length = size - head.size() - 4;
  std::string data = head;
  uint32_t packed = static_cast<uint32_t>(length << 2 | 2);
  data.append(reinterpret_cast<const char*>(&packed), 4);
  data.append(length, 'p');
  return data;
}

class FrameLimitsTest : public ::testing::Test {
 protected:
  FrameLimitsTest() : core(qova_test::testCurrency(true)), node(dispatcher, log, core) {}

  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  FakeCore core;
  TestNode node;
};

TEST_F(FrameLimitsTest, EachCommandHasTheBodyLimitOfWhatItCarries) {
  ASSERT_TRUE(node.start());
  const uint64_t blockLimit =
      2 * core.getCurrency().maxBlockSizeAt(core.height() - 1 + CHAIN_ENTRY_MAX_IDS + 2 * SYNC_BLOCKS_PER_REQUEST) +
      4096;
  struct Row {
    uint32_t command;
    uint64_t limit;
  };
  const Row rows[] = {
      {NOTIFY_NEW_BLOCK::ID, blockLimit},
      {NOTIFY_NEW_TRANSACTIONS::ID, blockLimit},
      {NOTIFY_REQUEST_GET_OBJECTS::ID, 2 * 1000 * 32 + 4096},
      {NOTIFY_RESPONSE_GET_OBJECTS::ID, P2P_SMALL_BODY_LIMIT},  // not asked for
      {NOTIFY_REQUEST_CHAIN::ID, P2P_SMALL_BODY_LIMIT},
      {NOTIFY_RESPONSE_CHAIN_ENTRY::ID, 10000 * 32 + 4096},
      {NOTIFY_REQUEST_TX_POOL::ID, 16384 * 32 + 4096},
      {COMMAND_TIMED_SYNC::ID, P2P_SMALL_BODY_LIMIT},
      {COMMAND_PING::ID, P2P_SMALL_BODY_LIMIT},
      {2005, P2P_SMALL_BODY_LIMIT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    // One byte over: refused from the header.
    {
      log.clear();
      RawPeer peer(dispatcher, node.port());
      ASSERT_TRUE(peer.handshake());
      peer.sendBytes(requestHeader(row.limit + 1, row.command));
      EXPECT_TRUE(peer.closedWithin(5000ms));
      EXPECT_TRUE(log.contains("Levin packet size is too big")) << log.all();
    }
    // At the limit: read and handed to its handler (which may still refuse
    // a document without the members it needs).
    {
      log.clear();
      RawPeer peer(dispatcher, node.port());
      ASSERT_TRUE(peer.handshake());
      peer.sendBytes(requestHeader(row.limit, row.command) + paddedDocument(row.limit));
      peer.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
      LevinFrame frame;
      peer.readUntil(COMMAND_PING::ID, frame);
      EXPECT_FALSE(log.contains("Levin packet size is too big"));
    }
  }
  // Before the handshake everything is small.
  RawPeer early(dispatcher, node.port());
  early.sendBytes(requestHeader(P2P_SMALL_BODY_LIMIT + 1, NOTIFY_NEW_BLOCK::ID));
  EXPECT_TRUE(early.closedWithin(5000ms));
}

TEST_F(FrameLimitsTest, AStartedFrameMustArriveByItsDeadline) {
  node.limits.frameDeadlineFloor = 1000ms;
  node.limits.frameFloorBytesPerSecond = 1024 * 1024;
  ASSERT_TRUE(node.start());
  const size_t size = 1024 * 1024;
  std::string document = paddedDocument(size);

  // All of a frame but its last byte, then nothing: cut at 1 s plus 1 s for
  // its size.
  RawPeer stalled(dispatcher, node.port());
  ASSERT_TRUE(stalled.handshake());
  auto started = std::chrono::steady_clock::now();
  stalled.sendBytes(requestHeader(size, NOTIFY_NEW_TRANSACTIONS::ID) + document.substr(0, size - 1));
  EXPECT_TRUE(stalled.closedWithin(6000ms));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 1900ms);
  EXPECT_TRUE(log.contains("frame not received in time, stopping connection"));

  // The same frame sent in pieces over half a second is taken, and a peer
  // may stay quiet between frames as long as it likes.
  RawPeer steady(dispatcher, node.port());
  ASSERT_TRUE(steady.handshake());
  steady.sendBytes(requestHeader(size, NOTIFY_NEW_TRANSACTIONS::ID));
  for (size_t done = 0; done < size; done += size / 8) {
    steady.sendBytes(document.substr(done, size / 8));
    sleepFor(dispatcher, 50ms);
  }
  sleepFor(dispatcher, 2000ms);
  steady.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  LevinFrame frame;
  EXPECT_TRUE(steady.readUntil(COMMAND_PING::ID, frame)) << log.all();
  EXPECT_EQ(1u, log.count("frame not received in time"));
}

// Peers that each start a large body and stall hold no more than the bound
// together; the others wait unread until one goes.
TEST_F(FrameLimitsTest, BodiesOfAllConnectionsStayUnderOneBound) {
  const size_t size = 1536 * 1024;
  node.limits.frameBytesLimit = 2 * size;
  node.limits.frameDeadlineFloor = 60000ms;
  ASSERT_TRUE(node.start());
  std::string document = paddedDocument(size);

  // Warm up the paths the node keeps allocations of.
  {
    RawPeer warm(dispatcher, node.port());
    ASSERT_TRUE(warm.handshake());
    warm.sendBytes(requestHeader(size, NOTIFY_NEW_BLOCK::ID) + document);
    warm.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
    LevinFrame frame;
    ASSERT_TRUE(warm.readUntil(COMMAND_PING::ID, frame));
  }
  ASSERT_TRUE(eventually(dispatcher, [&] { return node.server().get_connections_count() == 0; }));
  // Built before the count starts: the peers live in this process too.
  const std::string start = requestHeader(size, NOTIFY_NEW_BLOCK::ID) + document.substr(0, size - size / 3);
  const std::string rest = document.substr(size - size / 3);
  const int peers = 6;
  std::vector<std::unique_ptr<RawPeer>> stalled;
  for (int i = 0; i < peers; ++i) {
    stalled.push_back(std::make_unique<RawPeer>(dispatcher, node.port()));
    ASSERT_TRUE(stalled.back()->handshake());
  }
  size_t before = liveHeapBytes();

  // Each peer sends two thirds of its body, then the rest once told to.
  platform_system::Event go(dispatcher);
  platform_system::FiberGroup senders(dispatcher);
  for (auto& owned : stalled) {
    RawPeer* peer = owned.get();
    senders.spawn([&, peer] {
      peer->sendBytes(start);
      while (!go.get()) go.wait();
      peer->sendBytes(rest);
      peer->send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
    });
  }
  sleepFor(dispatcher, 1500ms);
  EXPECT_LE(node.server().heldFrameBytes(), 2 * size);
  // Two bodies of two thirds each have arrived; the other four wait unread.
  EXPECT_LT(liveHeapBytes() - before, 3 * size) << "six stalled bodies";

  // As bodies finish and are handled, the waiting ones come in turn.
  go.set();
  size_t finished = 0;
  for (auto& peer : stalled) {
    LevinFrame frame;
    if (peer->readUntil(COMMAND_PING::ID, frame, 20000ms)) ++finished;
    EXPECT_LE(node.server().heldFrameBytes(), 2 * size);
  }
  EXPECT_EQ(static_cast<size_t>(peers), finished) << log.all();
  senders.wait();
  for (auto& peer : stalled) peer->connection = platform_system::TcpConnection();
  ASSERT_TRUE(eventually(dispatcher, [&] { return node.server().get_connections_count() == 0; }));
  EXPECT_EQ(0u, node.server().heldFrameBytes());
}

}  // namespace
