// The sizes the protocol handler allows its notifications and keeps its own
// to: an objects answer as large as the blocks this node asked for, once per
// request, and a pool answer cut into notifications a peer takes.
#include <gtest/gtest.h>

#include "fake_core.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/p2p_network.h"
#include "p2p_support.h"
#include "test_chain.h"

using namespace cn;
using namespace p2p_test;

namespace {

// Runs a protocol handler without sockets: the endpoint below takes the server's place and appends
// what the handler relays or sends to one list, in sending order. The fixture joins it to a fake
// core, and the tests push encoded messages in through handle_command, then read that list.
// takeBodyLimit is asked in between, because its answer depends on the requests recorded in the
// peer's context.
class RecordingEndpoint : public IP2pEndpoint {
 public:
  void relay_to_all_peers(uint32_t command, const BinaryArray& body, const ConnectionId*) override {
    sent.emplace_back(command, body);
  }
  bool notify_peer(uint32_t command, const BinaryArray& body, const ConnectionId&) override {
    sent.emplace_back(command, body);
    return true;
  }
  uint64_t get_connections_count() override { return 0; }
  void for_each_connection(const std::function<void(CryptoNoteConnectionContext&, uint64_t)>&) override {}
  void relay_from_other_thread(uint32_t, const BinaryArray&) override {}

  std::vector<std::pair<uint32_t, BinaryArray>> sent;
};

class NotificationLimitsTest : public ::testing::Test {
 protected:
  // The handler is given the dispatcher, core, endpoint and log, so they are declared before it:
  // members are built in declaration order and destroyed in reverse, which lets them outlive it.
  NotificationLimitsTest()
      : core(qova_test::testCurrency(true)), handler(core.getCurrency(), dispatcher, core, &endpoint, log) {}

  // The bytes expected for one block: twice the size allowed at a height well ahead of this chain,
  // plus one overhead. The core's height is read at each call, so mining between calls could
  // change the result.
  uint64_t perBlock() {
    return 2 * core.getCurrency().maxBlockSizeAt(core.height() - 1 + CHAIN_ENTRY_MAX_IDS + 2 * SYNC_BLOCKS_PER_REQUEST) +
           NOTIFICATION_OVERHEAD;
  }

  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  FakeCore core;
  RecordingEndpoint endpoint;
  CryptoNoteProtocolHandler handler;
};

TEST_F(NotificationLimitsTest, AnObjectsAnswerMayCarryWhatEachRequestAskedFor) {
  FakeCore peerChain(qova_test::testCurrency(true));
  peerChain.mine(10);
  CryptoNoteConnectionContext peer;
  peer.m_state = CryptoNoteConnectionContext::state_synchronizing;
  EXPECT_EQ(P2P_SMALL_BODY_LIMIT, handler.takeBodyLimit(NOTIFY_RESPONSE_GET_OBJECTS::ID, peer));

  // The node asks for the chain; an entry of ten unknown ids makes it ask
  // for those ten.
  handler.startSynchronization(peer);
  NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
  entry.total_height = 11;
  entry.m_block_ids = peerChain.ids();
  bool handled = false;
  BinaryArray out;
  handler.handle_command(true, NOTIFY_RESPONSE_CHAIN_ENTRY::ID, LevinChannel::encode(entry), out, peer, handled);
  // Entry 0 was sent by startSynchronization and entry 1 by the handling of the chain entry. The
  // assertion stops the test before sent[1] could be read out of range.
  ASSERT_EQ(2u, endpoint.sent.size());
  ASSERT_EQ(NOTIFY_REQUEST_GET_OBJECTS::ID, endpoint.sent[1].first);

  // Ten blocks' worth plus a single overhead for the whole answer. Asking also uses up the
  // recorded request, so the same question on the next line falls back to the small limit.
  EXPECT_EQ(10 * perBlock() + NOTIFICATION_OVERHEAD, handler.takeBodyLimit(NOTIFY_RESPONSE_GET_OBJECTS::ID, peer));
  EXPECT_EQ(P2P_SMALL_BODY_LIMIT, handler.takeBodyLimit(NOTIFY_RESPONSE_GET_OBJECTS::ID, peer));

  // A request of the full batch size may be answered with the largest frame.
  peer.m_objectRequests.push_back(SYNC_BLOCKS_PER_REQUEST);
  EXPECT_EQ(std::min<uint64_t>(LEVIN_MAX_BODY_SIZE, SYNC_BLOCKS_PER_REQUEST * perBlock() + NOTIFICATION_OVERHEAD),
            handler.takeBodyLimit(NOTIFY_RESPONSE_GET_OBJECTS::ID, peer));
  // An announced block needs no earlier request and gets the allowance of one block. A ping,
  // checked next, gets 0.
  EXPECT_EQ(perBlock(), handler.takeBodyLimit(NOTIFY_NEW_BLOCK::ID, peer));
  EXPECT_EQ(0u, handler.takeBodyLimit(COMMAND_PING::ID, peer));
}

TEST_F(NotificationLimitsTest, APoolAnswerComesInNotificationsOfOneBlockEach) {
  const uint64_t blockSize = core.getCurrency().maxBlockSizeAt(core.height() - 1);
  std::vector<Transaction> large;
  for (uint64_t i = 0; i < 5; ++i) {
    Transaction transaction = makeTransaction(100 + i);
    // Three such transactions exceed one block, since the other fields add to the thirds. With a
    // block size of 3000, each extra is 1000 bytes and three blobs come to more than 3000.
    transaction.extra.assign(static_cast<size_t>(blockSize / 3), static_cast<uint8_t>(i));
    core.addToPool(transaction);
    large.push_back(transaction);
  }
  CryptoNoteConnectionContext peer;
  peer.m_state = CryptoNoteConnectionContext::state_normal;
  peer.m_peer_version = 1;
  bool handled = false;
  BinaryArray out;
  handler.handle_command(true, NOTIFY_REQUEST_TX_POOL::ID, LevinChannel::encode(NOTIFY_REQUEST_TX_POOL::request()),
                         out, peer, handled);

  std::vector<std::string> received;
  for (const auto& sent : endpoint.sent) {
    ASSERT_EQ(NOTIFY_NEW_TRANSACTIONS::ID, sent.first);
    EXPECT_LE(sent.second.size(), handler.takeBodyLimit(NOTIFY_NEW_TRANSACTIONS::ID, peer));
    NOTIFY_NEW_TRANSACTIONS::request notification;
    ASSERT_TRUE(LevinChannel::decode(sent.second, notification));
    uint64_t bytes = 0;
    for (const std::string& blob : notification.txs) bytes += blob.size();
    // Counts the transaction blobs alone; the encoded body around them is held to takeBodyLimit
    // above.
    EXPECT_LE(bytes, blockSize);
    received.insert(received.end(), notification.txs.begin(), notification.txs.end());
  }
  // Two transactions fit in a notification and a third does not, so five travel as 2 + 2 + 1.
  EXPECT_EQ(3u, endpoint.sent.size());
  // Equal counts keep the indexing below in range. The comparison then also requires the order in
  // which the transactions entered the pool.
  ASSERT_EQ(large.size(), received.size());
  for (size_t i = 0; i < large.size(); ++i) {
    BinaryArray blob = blobOf(large[i]);
    EXPECT_EQ(std::string(blob.begin(), blob.end()), received[i]);
  }
}

}  // namespace
