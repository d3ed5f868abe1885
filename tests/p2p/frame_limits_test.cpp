// What a peer's frames may cost a node: each command's body limit, the
// progress a frame that has started must make, and the bound on the bodies
// all connections hold at once, shared among source addresses.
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

TEST_F(FrameLimitsTest, AFrameIsCutWhenItStopsMakingProgress) {
  node.limits.frameStallWindow = 1000ms;
  node.limits.frameStallBytes = 4096;
  node.limits.frameDeadlineFloor = 500ms;
  node.limits.frameFloorBytesPerSecond = 64 * 1024;
  ASSERT_TRUE(node.start());
  const size_t size = 512 * 1024;
  const std::string document = paddedDocument(size);
  const std::string header = requestHeader(size, NOTIFY_NEW_TRANSACTIONS::ID);

  // All of a frame but its last byte at once, then nothing: cut once a
  // window passed without 4 KiB, although its rate so far is high.
  RawPeer stalled(dispatcher, node.port());
  ASSERT_TRUE(stalled.handshake());
  auto started = std::chrono::steady_clock::now();
  stalled.sendBytes(header + document.substr(0, size - 1));
  EXPECT_TRUE(stalled.closedWithin(6000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_TRUE(log.contains("frame makes no progress, stopping connection"));

  // 4 KiB every quarter second: progress in every window, but a quarter of
  // the floor rate.
  RawPeer trickling(dispatcher, node.port());
  ASSERT_TRUE(trickling.handshake());
  trickling.sendBytes(header);
  try {
    for (size_t done = 0; done < size && !log.contains("slower than the floor rate"); done += 4096) {
      trickling.sendBytes(document.substr(done, 4096));
      sleepFor(dispatcher, 250ms);
    }
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(log.contains("frame arrives slower than the floor rate, stopping connection"));
  EXPECT_TRUE(trickling.closedWithin(5000ms));

  // Pieces with pauses shorter than the window, above the floor rate: taken
  // however long the frame takes, and a peer may stay quiet between frames
  // as long as it likes.
  RawPeer steady(dispatcher, node.port());
  ASSERT_TRUE(steady.handshake());
  steady.sendBytes(header);
  for (size_t done = 0; done < size; done += size / 16) {
    steady.sendBytes(document.substr(done, size / 16));
    sleepFor(dispatcher, 200ms);
  }
  sleepFor(dispatcher, 2000ms);
  steady.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  LevinFrame frame;
  EXPECT_TRUE(steady.readUntil(COMMAND_PING::ID, frame)) << log.all();
  EXPECT_EQ(1u, log.count("frame makes no progress"));
  EXPECT_EQ(1u, log.count("slower than the floor rate"));
}

// Peers of three addresses each start two large bodies and stall. An
// address whose share is smaller than a body holds one at a time, and all of
// them together no more than the bound; the others wait unread until one
// goes, in turn.
TEST_F(FrameLimitsTest, BodiesOfAllConnectionsStayUnderOneBound) {
  const size_t size = 1536 * 1024;
  node.limits.frameBytesLimit = 2 * size;
  node.limits.frameDeadlineFloor = 60000ms;
  node.limits.frameStallWindow = 60000ms;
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
  const std::vector<std::string> addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  std::vector<std::unique_ptr<RawPeer>> stalled;
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(std::make_unique<RawPeer>(dispatcher, node.port(), addresses[i % 3]));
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
  EXPECT_EQ(2 * size, node.server().heldFrameBytes());
  for (uint32_t address : {0x0200007Fu, 0x0300007Fu, 0x0400007Fu}) {
    EXPECT_LE(node.server().heldFrameBytesOf(address), size);
  }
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
  EXPECT_EQ(stalled.size(), finished) << log.all();
  senders.wait();
  for (auto& peer : stalled) peer->connection = platform_system::TcpConnection();
  ASSERT_TRUE(eventually(dispatcher, [&] { return node.server().get_connections_count() == 0; }));
  EXPECT_EQ(0u, node.server().heldFrameBytes());
}

// Eight addresses hold the whole bound with two stalled bodies each. A large
// frame from an address holding nothing is still read at once: room is made
// by closing the newest body of an address holding the most. A frame whose
// address is at its share waits, and its wait is not its own slowness: it
// is not cut with the stalled bodies it waited behind, and its clocks start
// when they leave it room.
TEST_F(FrameLimitsTest, AnAddressHoldingNothingIsReadWhateverOthersHold) {
  const size_t size = 70 * 1024;
  node.limits.frameBytesLimit = 16 * size;  // a share of two bodies
  node.limits.frameStallWindow = 5000ms;
  node.limits.frameDeadlineFloor = 60000ms;
  ASSERT_TRUE(node.start());
  const std::string document = paddedDocument(size);
  const std::string header = requestHeader(size, NOTIFY_NEW_TRANSACTIONS::ID);
  std::vector<std::unique_ptr<RawPeer>> holders;
  for (int address = 1; address <= 8; ++address) {
    for (int body = 0; body < 2; ++body) {
      holders.push_back(std::make_unique<RawPeer>(dispatcher, node.port(), "127.0.1." + std::to_string(address)));
      ASSERT_TRUE(holders.back()->handshake());
      holders.back()->sendBytes(header + document.substr(0, 1000));
    }
  }
  ASSERT_TRUE(eventually(dispatcher, [&] { return node.server().heldFrameBytes() == 16 * size; }));
  RawPeer third(dispatcher, node.port(), "127.0.1.1");
  ASSERT_TRUE(third.handshake());
  auto waitedFrom = std::chrono::steady_clock::now();
  third.sendBytes(header + document.substr(0, 1000));

  RawPeer honest(dispatcher, node.port(), "127.0.2.1");
  ASSERT_TRUE(honest.handshake());
  auto asked = std::chrono::steady_clock::now();
  honest.sendBytes(header + document);
  honest.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  LevinFrame frame;
  EXPECT_TRUE(honest.readUntil(COMMAND_PING::ID, frame, 4000ms)) << log.all();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 3000ms);
  EXPECT_EQ(1u, log.count("its address holds the most of the frame bodies, closed to make room"));
  EXPECT_LE(node.server().heldFrameBytes(), 16 * size);

  EXPECT_TRUE(third.closedWithin(15000ms));
  EXPECT_GE(std::chrono::steady_clock::now() - waitedFrom, 8000ms);
  EXPECT_EQ(16u, log.count("frame makes no progress"));
}

// Two connections from one address, whose share is one body: the second
// body waits while the first arrives, for longer than the stall window. It
// is read once the first was handled, and neither is cut. A wait for room
// has a bound of its own.
TEST_F(FrameLimitsTest, AWaitForRoomHasItsOwnBound) {
  const size_t share = 256 * 1024;
  node.limits.frameBytesLimit = 8 * share;
  node.limits.frameStallWindow = 1000ms;
  node.limits.frameRoomWait = 4000ms;
  ASSERT_TRUE(node.start());
  const std::string large = paddedDocument(share);
  const std::string second = paddedDocument(70 * 1024);
  auto sendAtRate = [&](RawPeer& peer, size_t bytesPerSecond) {
    peer.sendBytes(requestHeader(share, NOTIFY_NEW_TRANSACTIONS::ID));
    for (size_t done = 0; done < share; done += 8192) {
      peer.sendBytes(large.substr(done, 8192));
      sleepFor(dispatcher, std::chrono::milliseconds(8192 * 1000 / bytesPerSecond));
    }
    peer.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
  };
  struct Case {
    size_t firstRate;  // bytes per second: the second waits share / firstRate
    bool secondTaken;
  };
  // A wait of 2 s, twice the stall window; then one of 6.4 s, past the bound.
  for (const Case& row : {Case{128 * 1024, true}, Case{40 * 1024, false}}) {
    SCOPED_TRACE(row.firstRate);
    log.clear();
    RawPeer first(dispatcher, node.port(), "127.0.3.1");
    RawPeer waiting(dispatcher, node.port(), "127.0.3.1");
    ASSERT_TRUE(first.handshake());
    ASSERT_TRUE(waiting.handshake());
    platform_system::FiberGroup sender(dispatcher);
    sender.spawn([&] { sendAtRate(first, row.firstRate); });
    ASSERT_TRUE(eventually(dispatcher, [&] { return node.server().heldFrameBytes() == share; }));
    auto asked = std::chrono::steady_clock::now();
    waiting.sendBytes(requestHeader(second.size(), NOTIFY_NEW_TRANSACTIONS::ID) + second);
    waiting.send(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
    LevinFrame frame;
    EXPECT_EQ(row.secondTaken, waiting.readUntil(COMMAND_PING::ID, frame, 15000ms)) << log.all();
    if (row.secondTaken) {
      EXPECT_GE(std::chrono::steady_clock::now() - asked, 1500ms);
    } else {
      EXPECT_GE(std::chrono::steady_clock::now() - asked, 3900ms);
      EXPECT_TRUE(log.contains("frame found no room for its body in time, stopping connection"));
    }
    sender.wait();
    EXPECT_TRUE(first.readUntil(COMMAND_PING::ID, frame, 15000ms)) << log.all();
    EXPECT_FALSE(log.contains("frame makes no progress")) << log.all();
  }
}

}  // namespace
