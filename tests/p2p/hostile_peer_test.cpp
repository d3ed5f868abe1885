// A node under a hostile probe while an honest peer synchronises from it:
// bad frames, notifications and unasked replies before or without a
// handshake, 200 idle connections, a sender of one byte per second, and a
// handshaked peer that announces a block's largest body and trickles it. The bad
// connections are closed, the honest peer gets the whole chain and a new
// block, and the node's live heap is the same before and after.
#include <gtest/gtest.h>

#include "core_node.h"
#include "currency/format_utils.h"
#include "platform/fiber_group.h"
#include "platform/timer.h"
#include "live_heap.h"


using namespace cn;
using namespace p2p_test;
using qova_test::liveHeapBytes;

namespace {

std::string headerBytes(uint64_t bodySize, uint32_t command, uint64_t signature = LEVIN_FRAME_SIGNATURE) {
  return levinHeaderBytes(bodySize, command, LEVIN_FLAG_REQUEST, 0, 0, signature);
}

}  // namespace

TEST(HostilePeer, NodeKeepsServingItsHonestPeers) {
  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  TestClock clock;
  const qova_test::TestChain& kit = chainOf200Blocks();
  clock.value = kit.tip().block.timestamp + 60;
  CoreNode a(dispatcher, log, qova_test::testCurrency(true), clock);
  CoreNode b(dispatcher, log, qova_test::testCurrency(true), clock);
  ASSERT_TRUE(importChain(dispatcher, a.core, kit, 1));
  a.node->limits.handshakeDeadline = 2000ms;
  ASSERT_TRUE(a.start());
  uint16_t port = a.node->port();

  // Warm up every path once, so the heap measured below holds what the node
  // keeps, not what the first connection made it allocate for good.
  {
    RawPeer warm(dispatcher, port);
    ASSERT_TRUE(warm.handshake());
  }
  ASSERT_TRUE(eventually(dispatcher, [&] { return a.node->server().get_connections_count() == 0; }));
  log.clear();
  size_t heapBefore = liveHeapBytes();

  b.node->config.setExclusiveNodes({loopback(port)});
  ASSERT_TRUE(b.start());

  platform_system::FiberGroup probes(dispatcher);
  int closed = 0;
  auto probe = [&](std::function<void(RawPeer&)> attack, std::chrono::milliseconds within) {
    probes.spawn([&, attack, within] {
      try {
        RawPeer peer(dispatcher, port);
        attack(peer);
        if (peer.closedWithin(within)) ++closed;
      } catch (const std::exception&) {
        ++closed;  // reset by the node
      }
    });
  };

  probe([](RawPeer& peer) { peer.sendBytes(headerBytes(0, 1003, 0x0101010101012102ULL)); }, 5000ms);
  probe([](RawPeer& peer) { peer.sendBytes(headerBytes(200000000, COMMAND_HANDSHAKE::ID)); }, 5000ms);
  probe([](RawPeer& peer) { peer.sendBytes(headerBytes(LEVIN_MAX_BODY_SIZE, COMMAND_HANDSHAKE::ID)); }, 5000ms);
  probe(
      [&](RawPeer& peer) {
        NOTIFY_REQUEST_GET_OBJECTS::request request;
        request.blocks = {kit.block(5).id};
        peer.send(NOTIFY_REQUEST_GET_OBJECTS::ID, LevinChannel::encode(request), false);
      },
      5000ms);
  probe(
      [&](RawPeer& peer) {
        ASSERT_TRUE(peer.handshake());
        COMMAND_TIMED_SYNC::response unasked;
        unasked.local_time = static_cast<uint64_t>(std::time(nullptr));
        peer.sendReply(COMMAND_TIMED_SYNC::ID, LevinChannel::encode(unasked));
      },
      5000ms);
  // One byte a second of a handshake: the deadline closes it.
  probe(
      [&](RawPeer& peer) {
        BinaryArray body = LevinChannel::encode(RawPeer::handshakeRequest(99));
        std::string frame = headerBytes(body.size(), COMMAND_HANDSHAKE::ID) + std::string(body.begin(), body.end());
        platform_system::Timer timer(dispatcher);
        for (size_t i = 0; i < frame.size(); ++i) {
          peer.sendBytes(frame.substr(i, 1));
          timer.sleep(1000ms);
        }
      },
      15000ms);
  for (int i = 0; i < 200; ++i) probe([](RawPeer&) {}, 10000ms);

  // A handshaked peer announces the largest body a block may take and sends
  // a little of it: the node holds what arrived, not what was announced.
  RawPeer trickle(dispatcher, port);
  ASSERT_TRUE(trickle.handshake());
  trickle.sendBytes(headerBytes(2000000, NOTIFY_NEW_BLOCK::ID) + std::string(1000, 'x'));

  EXPECT_TRUE(eventually(dispatcher, [&] { return a.node->server().get_connections_count() >= 200; }, 10000ms));
  EXPECT_LT(liveHeapBytes(), heapBefore + 4 * 1024 * 1024) << "200 idle connections and a trickle";

  // The honest peer synchronises meanwhile.
  EXPECT_TRUE(eventually(dispatcher, [&] { return b.core.getCurrentBlockchainHeight() == kit.blockCount(); },
                         60000ms))
      << log.all();
  EXPECT_TRUE(eventually(dispatcher, [&] { return closed == 206; }, 30000ms)) << closed;
  probes.wait();

  // And still hears of a new block.
  ASSERT_TRUE(mineOnTemplate(a.core, clock, kit.account().address));
  uint32_t top = 0;
  crypto::Hash tip;
  a.core.getChainTail(top, tip);
  EXPECT_TRUE(eventually(dispatcher, [&] { return b.core.hasBlock(tip); }, 5000ms));

  trickle.connection = platform_system::TcpConnection();
  ASSERT_TRUE(b.node->stop());
  ASSERT_TRUE(eventually(dispatcher, [&] { return a.node->server().get_connections_count() == 0; }));
  EXPECT_TRUE(log.contains("Levin signature mismatch"));
  EXPECT_TRUE(log.contains("Levin packet size is too big"));
  EXPECT_TRUE(log.contains("before the handshake, dropping connection"));
  EXPECT_TRUE(log.contains("COMMAND_TIMED_SYNC reply that was not asked for"));
  EXPECT_TRUE(log.contains("no handshake in time"));
  log.clear();
  EXPECT_LT(liveHeapBytes(), heapBefore + 1024 * 1024) << "after the probe";
}
