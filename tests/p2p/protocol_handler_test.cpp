// The protocol handler against a fake core and an endpoint that records what
// it is asked to send: connection states from sync data, the observed
// height and the peer count, relay of blocks and transactions, the pool
// exchange, and both sides of chain synchronisation with the checks that
// drop a misbehaving peer.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <boost/uuid/uuid_io.hpp>

#include "common/string_tools.h"
#include "fake_core.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/proof_of_work_batch.h"
#include "p2p_support.h"
#include "platform/dispatcher.h"
#include "test_chain.h"

using namespace cn;
using namespace p2p_test;

namespace {

using State = CryptoNoteConnectionContext::ConnectionState;

// One recorded call of the endpoint. The body is kept encoded, as it would go on the wire, and
// tests decode it when they need its fields.
struct Sent {
  uint32_t command;
  BinaryArray body;
  bool toAll;
  ConnectionId peer;  // the addressee, or the excluded connection of a relay
};

// Takes the place of the node server: outgoing messages are stored in the order of the calls and
// nothing is delivered. Tests look at the stored messages and feed the answers in by hand.
class RecordingEndpoint : public IP2pEndpoint {
 public:
  void relay_to_all_peers(uint32_t command, const BinaryArray& body, const ConnectionId* excluded) override {
    // A relay that excludes nobody is recorded with a value-initialised id. The fixture numbers
    // its connections from 1, so this differs from the ids the tests compare with.
    sent.push_back({command, body, true, excluded != nullptr ? *excluded : ConnectionId{}});
  }
  bool notify_peer(uint32_t command, const BinaryArray& body, const ConnectionId& connection) override {
    sent.push_back({command, body, false, connection});
    // Runs inside the handler's own call, before it returns, so a test can observe the core at the
    // very moment of sending. The reference given to it lasts until the next message is recorded,
    // since growing the vector may move its elements.
    if (onNotify) onNotify(sent.back());
    return true;
  }
  uint64_t get_connections_count() override { return connections.size(); }
  void for_each_connection(const std::function<void(CryptoNoteConnectionContext&, uint64_t)>& f) override {
    for (CryptoNoteConnectionContext* context : connections) f(*context, 1);
  }
  // Called from threads other than the dispatcher's, hence the lock and a list of its own. Keeping
  // it apart from sent lets a test prove which of the two routes a relay took.
  void relay_from_other_thread(uint32_t command, const BinaryArray& body) override {
    std::lock_guard<std::mutex> lock(mutex);
    fromOtherThreads.push_back({command, body, true, ConnectionId{}});
  }

  // The pointers lead into sent, so they, and references taken from them, become invalid once
  // another message is recorded or the list is cleared. Call this again after each delivery.
  std::vector<const Sent*> of(uint32_t command) const {
    std::vector<const Sent*> found;
    for (const Sent& s : sent) {
      if (s.command == command) found.push_back(&s);
    }
    return found;
  }

  // Not owned: the fixture's contexts keep the objects alive. Tests may clear this list to
  // simulate that no peers are left while still using the contexts themselves.
  std::vector<CryptoNoteConnectionContext*> connections;
  std::vector<Sent> sent;
  std::function<void(const Sent&)> onNotify;
  std::mutex mutex;
  std::vector<Sent> fromOtherThreads;
};

template <typename T>
T decodeAs(const BinaryArray& body) {
  T value;
  // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed decode the
  // test goes on with whatever the value holds; the first reported failure is the one to look at.
  EXPECT_TRUE(LevinChannel::decode(body, value));
  return value;
}

std::string str(const BinaryArray& blob) { return std::string(blob.begin(), blob.end()); }

// Builds a block as it travels between peers: the serialized block and, beside it, the blobs of
// its transactions. The two are independent here, so a test can pair a block with transactions
// that it does not list.
block_complete_entry entryOf(const Block& block, const std::vector<Transaction>& txs = {}) {
  block_complete_entry entry;
  entry.block = str(toBinaryArray(block));
  for (const Transaction& tx : txs) entry.txs.push_back(str(blobOf(tx)));
  return entry;
}

class ProtocolHandlerTest : public ::testing::Test {
 protected:
  // The handler is given the dispatcher, core, endpoint and log of this fixture. They must stay
  // declared before it, because members are constructed in order of declaration and destroyed in
  // reverse.
  ProtocolHandlerTest() : core(qova_test::testCurrency(true)), handler(core.getCurrency(), dispatcher, core, &endpoint, log) {}

  // Makes a connection in the wanted state without any handshake and registers it with the
  // endpoint. Numbering follows the count: the first gets id byte 1 and port 4001, the second 2
  // and 4002.
  CryptoNoteConnectionContext& connection(State state, uint8_t version = 1) {
    // Each context has its own allocation, so references returned earlier stay valid when the
    // vector grows.
    contexts.emplace_back(new CryptoNoteConnectionContext);
    CryptoNoteConnectionContext& context = *contexts.back();
    context.m_connection_uuid.data[0] = static_cast<uint8_t>(contexts.size());
    context.m_remote_address = 0x0100007F;
    context.m_remote_port = 4000 + static_cast<uint32_t>(contexts.size());
    context.m_state = state;
    context.m_peer_version = version;
    endpoint.connections.push_back(&context);
    return context;
  }

  // Encodes the request and passes it through handle_command, so decoding and dispatch by command
  // id are tested along with the handler itself. The type N cannot be deduced from the arguments
  // and has to be named by the caller.
  template <typename N>
  int deliver(const typename N::request& request, CryptoNoteConnectionContext& context) {
    bool handled = false;
    BinaryArray out;
    int result = handler.handle_command(true, N::ID, LevinChannel::encode(request), out, context, handled);
    EXPECT_TRUE(handled);
    return result;
  }

  // The height is a count of blocks that includes genesis, one more than the height of the top
  // block: a core that mined 5 blocks reports 6.
  CoreSyncData syncOf(const FakeCore& other) {
    CoreSyncData data;
    data.current_height = other.height();
    data.top_id = other.tailId();
    return data;
  }

  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  FakeCore core;
  RecordingEndpoint endpoint;
  CryptoNoteProtocolHandler handler;
  std::vector<std::unique_ptr<CryptoNoteConnectionContext>> contexts;
};

}  // namespace

TEST_F(ProtocolHandlerTest, SyncDataMovesTheConnectionState) {
  // Counting genesis, the three chains have heights 6, 3 and 9. The top of the shorter one must be
  // a block this core knows, and the top of the longer one must be unknown to it, since that is
  // what tells the two outcomes apart.
  core.mine(5);
  FakeCore behind(qova_test::testCurrency(true));
  behind.mine(2);
  FakeCore ahead(qova_test::testCurrency(true));
  ahead.mine(8);

  struct Row {
    State from;
    bool initial;
    const FakeCore* peer;
    State to;
    bool heightTaken;
  };
  // Before the handshake, sync data that is not the initial one is ignored altogether, height
  // included. While synchronising the height is taken but the state stays, so a running sync is
  // not restarted. An idle or normal connection goes by whether the peer's top block is known.
  const Row rows[] = {
      {State::state_befor_handshake, false, &ahead, State::state_befor_handshake, false},
      {State::state_befor_handshake, true, &behind, State::state_pool_sync_required, true},
      {State::state_befor_handshake, true, &ahead, State::state_sync_required, true},
      {State::state_synchronizing, false, &behind, State::state_synchronizing, true},
      {State::state_synchronizing, false, &ahead, State::state_synchronizing, true},
      {State::state_idle, false, &behind, State::state_normal, true},
      {State::state_idle, false, &ahead, State::state_sync_required, true},
      {State::state_normal, false, &ahead, State::state_sync_required, true},
  };
  for (const Row& row : rows) {
    CryptoNoteConnectionContext& context = connection(row.from);
    EXPECT_TRUE(handler.process_payload_sync_data(syncOf(*row.peer), context, row.initial));
    EXPECT_EQ(row.to, context.m_state) << get_protocol_state_string(row.from) << (row.initial ? " initial" : "");
    // A new context starts with height 0, so 0 here means that the peer's data was not taken.
    EXPECT_EQ(row.heightTaken ? row.peer->height() : 0u, context.m_remote_blockchain_height);
  }
  // Two handshakes: two peers. The first with a known top block made the
  // node synchronised, once.
  EXPECT_EQ(2u, handler.getPeerCount());
  EXPECT_TRUE(handler.isSynchronized());
  EXPECT_EQ(1, core.onSynchronizedCalls);
  EXPECT_EQ(1u, log.count("You are now synchronized with the Morvantis network"));

  // A third handshake with a known top block: the node is synchronised already, so neither the
  // core's callback nor the notice may come a second time.
  CryptoNoteConnectionContext& again = connection(State::state_befor_handshake);
  handler.process_payload_sync_data(syncOf(behind), again, true);
  EXPECT_EQ(1, core.onSynchronizedCalls);
  EXPECT_EQ(1u, log.count("You are now synchronized"));
}

// The notice says what a stop saves, in the start banner's words, and not
// that only "exit" or "save" keeps the chain.
TEST_F(ProtocolHandlerTest, TheSynchronisedNoticeSaysWhatAStopSaves) {
  core.mine(3);
  handler.process_payload_sync_data(syncOf(core), connection(State::state_befor_handshake), true);
  ASSERT_TRUE(handler.isSynchronized());
  // The captured message keeps its line breaks and is searched as one piece, so this pins the
  // complete wording, breaks included, and that it was logged once.
  EXPECT_EQ(1u, log.count("You are now synchronized with the Morvantis network. You may now start morvantisvwallet.\n"
                          "Note: \"exit\", Ctrl-C, SIGTERM and SIGHUP stop the daemon and save its progress; a "
                          "daemon killed otherwise keeps its blocks but loses its transaction pool and peer lists.\n"
                          "Use \"help\" command to see the list of available commands."))
      << log.all();
  EXPECT_FALSE(log.contains("saved only after")) << log.all();
  EXPECT_FALSE(log.contains("synchronize the blockchain again")) << log.all();
}

// A connection is counted when its initial sync data is processed, not when it opens, and
// uncounted on close only if it had been counted.
TEST_F(ProtocolHandlerTest, PeerCountCountsHandshakedConnectionsUntilTheyClose) {
  struct Observer : IProtocolObserver {
    std::vector<size_t> counts;
    std::vector<uint32_t> heights;
    void connectedPeersChanged(size_t count) override { counts.push_back(count); }
    void observedHeightChanged(uint32_t height) override { heights.push_back(height); }
  } observer;
  EXPECT_TRUE(handler.addObserver(&observer));
  // Registering the same observer twice is refused; otherwise each change would be reported to it
  // twice and the list of counts below would not match.
  EXPECT_FALSE(handler.addObserver(&observer));

  CryptoNoteConnectionContext& a = connection(State::state_befor_handshake);
  CryptoNoteConnectionContext& refused = connection(State::state_befor_handshake);
  CryptoNoteConnectionContext& early = connection(State::state_befor_handshake);
  handler.process_payload_sync_data(syncOf(core), a, true);
  EXPECT_EQ(1u, handler.getPeerCount());

  // A handshake refused before its sync data was taken, and one that closes
  // before any handshake, leave the count alone.
  refused.m_state = State::state_shutdown;
  handler.onConnectionClosed(refused);
  handler.onConnectionClosed(early);
  EXPECT_EQ(1u, handler.getPeerCount());
  handler.onConnectionClosed(a);
  EXPECT_EQ(0u, handler.getPeerCount());
  // Two changes and no more: up to 1 with the handshake of the first connection, down to 0 with
  // its close. The two closes in between changed nothing and must not be reported.
  EXPECT_EQ((std::vector<size_t>{1, 0}), observer.counts);
  // The observer is a local of this test while the handler belongs to the fixture and outlives it,
  // so it has to be removed before the body ends.
  EXPECT_TRUE(handler.removeObserver(&observer));
  EXPECT_FALSE(handler.removeObserver(&observer));
}

TEST_F(ProtocolHandlerTest, ObservedHeightFollowsThePeers) {
  core.mine(9);  // 10 blocks, top height 9
  CryptoNoteConnectionContext& a = connection(State::state_normal);
  CryptoNoteConnectionContext& b = connection(State::state_normal);
  CoreSyncData data;
  // The top id stays one the core knows while the claimed heights vary, so the observed height can
  // be driven without building chains and without starting a sync.
  data.top_id = core.tailId();

  data.current_height = 50;
  handler.process_payload_sync_data(data, a, false);
  EXPECT_EQ(50u, handler.getObservedHeight());
  data.current_height = 30;
  handler.process_payload_sync_data(data, b, false);
  EXPECT_EQ(50u, handler.getObservedHeight());
  // The peer that held the maximum drops back: recomputed over the others.
  data.current_height = 20;
  handler.process_payload_sync_data(data, a, false);
  // The first peer fell from 50 to 20, so the maximum over both is now the 30 of the second. A
  // maximum that could only grow would still say 50.
  EXPECT_EQ(30u, handler.getObservedHeight());

  // Closing: the others still count; with nobody left the local chain is
  // the measure, top height + 1, or the top height for a normal connection.
  handler.onConnectionClosed(a);
  EXPECT_EQ(30u, handler.getObservedHeight());
  // The endpoint's list is what the recomputation walks through, so emptying it makes the closing
  // connection the last one.
  endpoint.connections.clear();
  handler.onConnectionClosed(b);
  // The core holds 10 blocks. A closing connection in the normal state leaves the top height, 9;
  // the idle one below leaves top height + 1, which is 10.
  EXPECT_EQ(9u, handler.getObservedHeight());
  CryptoNoteConnectionContext& c = connection(State::state_idle);
  // Creating the connection put it on the endpoint's list, so the list has to be emptied again
  // before the close.
  endpoint.connections.clear();
  handler.onConnectionClosed(c);
  EXPECT_EQ(10u, handler.getObservedHeight());
}

TEST_F(ProtocolHandlerTest, CommandsOutsideTheProtocolAreNotHandled) {
  CryptoNoteConnectionContext& context = connection(State::state_normal);
  // Starts as true so that the check below proves the handler itself cleared it for a command it
  // does not know.
  bool handled = true;
  BinaryArray out;
  EXPECT_EQ(0, handler.handle_command(true, 2005, BinaryArray(), out, context, handled));
  EXPECT_FALSE(handled);
  try {
    // Three bytes that are no valid body: a known command with a broken body is reported by an
    // exception that names the command, not through the handled flag or the result.
    handler.handle_command(true, NOTIFY_NEW_BLOCK::ID, BinaryArray{1, 2, 3}, out, context, handled);
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ("Failed to load_from_binary in command 2001", error.what());
  }
}

TEST_F(ProtocolHandlerTest, NewBlockIsActedOnOnlyInTheNormalState) {
  FakeCore source(qova_test::testCurrency(true));
  // Mined on a separate core that starts from the same genesis, so the block fits on this core's
  // top without the core having it yet.
  Block block = source.mine(1).back();
  NOTIFY_NEW_BLOCK::request request;
  request.b = entryOf(block);
  // Two blocks, genesis and the new one. The peer's claimed height is noted in each state below,
  // even where the block itself is left alone.
  request.current_blockchain_height = 2;
  request.hop = 3;

  for (State state : {State::state_synchronizing, State::state_idle, State::state_befor_handshake}) {
    CryptoNoteConnectionContext& context = connection(state);
    deliver<NOTIFY_NEW_BLOCK>(request, context);
    EXPECT_EQ(2u, context.m_remote_blockchain_height);
    EXPECT_EQ(state, context.m_state);
  }
  EXPECT_EQ(2u, handler.getObservedHeight());
  // None of the three deliveries reached the chain: it still consists of genesis alone.
  EXPECT_EQ(1u, core.height());

  // Accepted: relayed with one hop more to all but the sender.
  CryptoNoteConnectionContext& sender = connection(State::state_normal);
  deliver<NOTIFY_NEW_BLOCK>(request, sender);
  EXPECT_EQ(2u, core.height());
  ASSERT_EQ(1u, endpoint.of(NOTIFY_NEW_BLOCK::ID).size());
  const Sent& relay = *endpoint.of(NOTIFY_NEW_BLOCK::ID)[0];
  EXPECT_TRUE(relay.toAll);
  EXPECT_EQ(sender.m_connection_uuid, relay.peer);
  // The request came in with 3 hops and must go out with 4. The relay is encoded anew, so the
  // counter has to be read back from the body.
  EXPECT_EQ(4u, decodeAs<NOTIFY_NEW_BLOCK::request>(relay.body).hop);
  EXPECT_EQ(State::state_normal, sender.m_state);
}

TEST_F(ProtocolHandlerTest, NewBlockFailuresDropThePeerAndOrphansStartASync) {
  FakeCore source(qova_test::testCurrency(true));
  std::vector<Block> blocks = source.mine(2);
  Transaction bad = makeTransaction(1, INVALID_TRANSACTION_MARK);

  // A bad transaction: the block is not even looked at.
  CryptoNoteConnectionContext& first = connection(State::state_normal);
  NOTIFY_NEW_BLOCK::request request;
  // The block lists the bad transaction, so the entry passes the check that its transactions are
  // the block's own. What drops the peer is then the verification of the transaction itself.
  request.b = entryOf(makeBlock(core.tailId(), 1, {getObjectHash(bad)}), {bad});
  deliver<NOTIFY_NEW_BLOCK>(request, first);
  EXPECT_EQ(State::state_shutdown, first.m_state);
  EXPECT_EQ(0u, core.blocksHandedIn);
  EXPECT_TRUE(log.contains("transaction verification failed, dropping connection; blob of ")) << log.all();

  // A refused block.
  core.refuseBlock(getBlockHash(blocks[0]));
  CryptoNoteConnectionContext& second = connection(State::state_normal);
  request.b = entryOf(blocks[0]);
  deliver<NOTIFY_NEW_BLOCK>(request, second);
  EXPECT_EQ(State::state_shutdown, second.m_state);
  EXPECT_TRUE(endpoint.of(NOTIFY_NEW_BLOCK::ID).empty());

  // A block without a known parent: a chain request to that peer.
  CryptoNoteConnectionContext& third = connection(State::state_normal);
  // Its parent is the block refused just before, so this core does not have it. Nothing is held
  // against the peer: the node assumes that it is behind and asks for the chain in between.
  request.b = entryOf(blocks[1]);
  deliver<NOTIFY_NEW_BLOCK>(request, third);
  EXPECT_EQ(State::state_synchronizing, third.m_state);
  ASSERT_EQ(1u, endpoint.of(NOTIFY_REQUEST_CHAIN::ID).size());
  const Sent& chainRequest = *endpoint.of(NOTIFY_REQUEST_CHAIN::ID)[0];
  EXPECT_FALSE(chainRequest.toAll);
  EXPECT_EQ(third.m_connection_uuid, chainRequest.peer);
  // The request carries the node's own summary of its chain, from which the peer can find the last
  // block both have in common.
  EXPECT_EQ(core.buildChainSummary(), decodeAs<NOTIFY_REQUEST_CHAIN::request>(chainRequest.body).block_ids);
}

TEST_F(ProtocolHandlerTest, NewBlockHandsInOnlyTheTransactionsTheBlockLists) {
  FakeCore source(qova_test::testCurrency(true));
  Transaction listed = makeTransaction(1);
  Transaction stray = makeTransaction(2);
  Block block = source.mine(1, 0, {listed}).back();
  // Follows on this core's top and lists no transactions, so the block itself gives no reason to
  // refuse the entry; the transaction sent along with it does.
  Block empty = makeBlock(core.tailId(), 1);

  struct Case {
    const char* name;
    std::string block;
    std::vector<Transaction> txs;
  };
  // Four ways to send transactions under cover of a block. If the transactions were handed to the
  // core before they were compared with the block's list, the stray one would end up in the pool
  // even though the peer is dropped.
  std::vector<Case> hostile = {
      {"block that does not parse", "not a block", {stray}},
      {"transactions the block does not list", str(toBinaryArray(empty)), {stray}},
      {"one listed, one more", str(toBinaryArray(block)), {listed, stray}},
      {"another in the listed one's place", str(toBinaryArray(block)), {stray}},
  };
  for (const Case& c : hostile) {
    SCOPED_TRACE(c.name);
    CryptoNoteConnectionContext& peer = connection(State::state_normal);
    NOTIFY_NEW_BLOCK::request request;
    request.b.block = c.block;
    for (const Transaction& tx : c.txs) request.b.txs.push_back(str(blobOf(tx)));
    deliver<NOTIFY_NEW_BLOCK>(request, peer);
    EXPECT_EQ(State::state_shutdown, peer.m_state);
    // Both counters have to stay at zero: the comparison comes before the first transaction or
    // block is given to the core. In the third case this also keeps out the transaction that the
    // block does list.
    EXPECT_EQ(0u, core.poolSize());
    EXPECT_EQ(0u, core.blocksHandedIn);
  }

  // The block with exactly its transactions goes in.
  CryptoNoteConnectionContext& honest = connection(State::state_normal);
  NOTIFY_NEW_BLOCK::request request;
  request.b = entryOf(block, {listed});
  deliver<NOTIFY_NEW_BLOCK>(request, honest);
  EXPECT_EQ(State::state_normal, honest.m_state);
  EXPECT_EQ(source.tailId(), core.tailId());
  EXPECT_EQ(1u, endpoint.of(NOTIFY_NEW_BLOCK::ID).size());
}

TEST_F(ProtocolHandlerTest, BlockThatSwitchesTheChainAsksForThePeersPool) {
  FakeCore rival(qova_test::testCurrency(true));
  // The second argument sets the two chains apart, so they share genesis and nothing after it.
  // This core has two blocks on top of it and the rival three, and the rival's branch is delivered
  // one block at a time.
  core.mine(2, 1);
  std::vector<Block> branch = rival.mine(3, 2);
  CryptoNoteConnectionContext& peer = connection(State::state_normal);
  for (const Block& block : branch) {
    NOTIFY_NEW_BLOCK::request request;
    request.b = entryOf(block);
    deliver<NOTIFY_NEW_BLOCK>(request, peer);
  }
  EXPECT_EQ(rival.tailId(), core.tailId());
  // One pool request for three blocks. Blocks that only extend a side branch do not cause one; the
  // switch does, since it can change which transactions are still waiting.
  EXPECT_EQ(1u, endpoint.of(NOTIFY_REQUEST_TX_POOL::ID).size());
}

TEST_F(ProtocolHandlerTest, NewTransactionsRelayOnlyWhatShouldGoOn) {
  Transaction good = makeTransaction(1);
  Transaction local = makeTransaction(2, UNRELAYED_TRANSACTION_MARK);
  Transaction bad = makeTransaction(3, INVALID_TRANSACTION_MARK);

  CryptoNoteConnectionContext& syncing = connection(State::state_synchronizing);
  NOTIFY_NEW_TRANSACTIONS::request request;
  request.txs = {str(blobOf(good))};
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, syncing);
  // A node that is still synchronising with this peer takes none of its transactions, not even a
  // valid one.
  EXPECT_EQ(0u, core.poolSize());

  CryptoNoteConnectionContext& peer = connection(State::state_normal);
  request.txs = {str(blobOf(good)), str(blobOf(local))};
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, peer);
  // Both are accepted into the pool, but the core marks one as not to be relayed, so the message
  // that goes out is a reduced one and not a copy of what came in.
  EXPECT_EQ(2u, core.poolSize());
  ASSERT_EQ(1u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  const Sent& relay = *endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID)[0];
  EXPECT_EQ(peer.m_connection_uuid, relay.peer);
  EXPECT_EQ(std::vector<std::string>{str(blobOf(good))}, decodeAs<NOTIFY_NEW_TRANSACTIONS::request>(relay.body).txs);

  // Nothing left to relay; and a peer that sends an invalid one is dropped.
  request.txs = {str(blobOf(local))};
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, peer);
  request.txs = {str(blobOf(makeTransaction(4))), str(blobOf(bad))};
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, peer);
  // Still the one relay from before. The first of the two deliveries had nothing left to pass on;
  // in the second, the invalid transaction drops the peer and the valid one ahead of it is not
  // relayed either.
  EXPECT_EQ(1u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  EXPECT_EQ(State::state_shutdown, peer.m_state);
  EXPECT_TRUE(log.contains("Tx verification failed, dropping connection; blob of ")) << log.all();
}

TEST_F(ProtocolHandlerTest, TransactionsRefusedForTheNodesOwnViewAreOnlyNotRelayed) {
  // A double spend racing its twin, an input not known here yet: the sender
  // may be honest. The transaction is not relayed, the connection stays, and
  // the rest of the notification is still taken.
  Transaction conflicting = makeTransaction(5, CONFLICTING_TRANSACTION_MARK);
  Transaction good = makeTransaction(6);
  CryptoNoteConnectionContext& peer = connection(State::state_normal);
  NOTIFY_NEW_TRANSACTIONS::request request;
  // The conflicting transaction comes first, so the other one reaches the pool only if the handler
  // continues after a refusal instead of leaving the loop.
  request.txs = {str(blobOf(conflicting)), str(blobOf(good))};
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, peer);
  EXPECT_EQ(State::state_normal, peer.m_state);
  EXPECT_EQ(1u, core.poolSize());
  ASSERT_EQ(1u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  EXPECT_EQ(std::vector<std::string>{str(blobOf(good))},
            decodeAs<NOTIFY_NEW_TRANSACTIONS::request>(endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID)[0]->body).txs);
  EXPECT_TRUE(log.contains("Tx refused, not relayed"));

  // A blob that does not parse is no honest node's: dropped.
  request.txs = {str(blobOf(makeTransaction(7))), std::string(40, '\x03')};
  // Here one blob is no transaction at all. That does not depend on what this node has seen so
  // far, so it ends the connection, unlike the conflict above.
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, peer);
  EXPECT_EQ(State::state_shutdown, peer.m_state);
}

TEST_F(ProtocolHandlerTest, CopiesOfABlobInANotificationAreHandledOnce) {
  // Thousands of copies must not cost thousands of checks; the verdicts and
  // the relay are those of the first copy.
  const std::string good = str(blobOf(makeTransaction(8)));
  const std::string conflicting = str(blobOf(makeTransaction(9, CONFLICTING_TRANSACTION_MARK)));
  const std::string other = str(blobOf(makeTransaction(10)));
  CryptoNoteConnectionContext& peer = connection(State::state_normal);
  NOTIFY_NEW_TRANSACTIONS::request request;
  // With the two added after the loop this makes 2002 blobs, of which three are different.
  for (int i = 0; i < 1000; ++i) {
    request.txs.push_back(conflicting);
    request.txs.push_back(good);
  }
  request.txs.push_back(other);
  request.txs.push_back(good);
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, peer);
  // One call for each distinct blob: the conflicting one, the good one and the last new one. A
  // refused blob is remembered as well, or its copies would each be checked again.
  EXPECT_EQ(3u, core.transactionsHandedIn);
  EXPECT_EQ(State::state_normal, peer.m_state);
  ASSERT_EQ(1u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  // The relay keeps the order in which the blobs first appeared and holds each of them once; the
  // conflicting one is left out.
  EXPECT_EQ((std::vector<std::string>{good, other}),
            decodeAs<NOTIFY_NEW_TRANSACTIONS::request>(endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID)[0]->body).txs);

  // A copy of a blob that drops the peer drops it as the first did.
  request.txs = {str(blobOf(makeTransaction(11))), std::string(40, '\x03'), std::string(40, '\x03')};
  deliver<NOTIFY_NEW_TRANSACTIONS>(request, peer);
  // Two more than before: the new transaction and the first of the two broken blobs. The second
  // copy does not reach the core.
  EXPECT_EQ(5u, core.transactionsHandedIn);
  EXPECT_EQ(State::state_shutdown, peer.m_state);
}

TEST_F(ProtocolHandlerTest, PoolExchange) {
  auto now = std::chrono::steady_clock::now();
  // The lambda reads the local variable by reference, so moving it forward moves the handler's
  // clock, and the one-minute limit is tested without waiting. Code that calls the clock must not
  // outlive this body.
  handler.setSteadyClock([&now] { return now; });
  Transaction a = makeTransaction(1);
  Transaction b = makeTransaction(2);
  core.addToPool(a);
  core.addToPool(b);

  CryptoNoteConnectionContext& old = connection(State::state_normal, 0);
  handler.requestPoolSync(old);
  EXPECT_TRUE(endpoint.sent.empty());  // version 0 peers are not asked

  CryptoNoteConnectionContext& peer = connection(State::state_normal);
  handler.requestPoolSync(peer);
  ASSERT_EQ(1u, endpoint.of(NOTIFY_REQUEST_TX_POOL::ID).size());
  // The request lists the ids the node already has, so the peer can answer with just what is
  // missing.
  EXPECT_EQ((std::vector<crypto::Hash>{getObjectHash(a), getObjectHash(b)}),
            decodeAs<NOTIFY_REQUEST_TX_POOL::request>(endpoint.sent.back().body).txs);

  NOTIFY_REQUEST_TX_POOL::request knows;
  knows.txs = {getObjectHash(a), getObjectHash(b)};
  deliver<NOTIFY_REQUEST_TX_POOL>(knows, peer);
  // The peer knows both transactions, so there is nothing to send. The request still uses up the
  // allowance of its address, as its next one below shows.
  EXPECT_TRUE(endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).empty());
  CryptoNoteConnectionContext& other = connection(State::state_normal);
  // This is 127.0.0.2. A different source address has its own allowance, so this request is
  // answered right after the other one.
  other.m_remote_address = 0x0200007F;
  knows.txs = {getObjectHash(b)};
  deliver<NOTIFY_REQUEST_TX_POOL>(knows, other);
  ASSERT_EQ(1u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  EXPECT_EQ(std::vector<std::string>{str(blobOf(a))},
            decodeAs<NOTIFY_NEW_TRANSACTIONS::request>(endpoint.sent.back().body).txs);
  EXPECT_FALSE(endpoint.sent.back().toAll);

  // One answer a minute per source address, whatever connection asks: each
  // may hold the whole pool, and a peer could reconnect and ask every few
  // milliseconds.
  knows.txs.clear();
  deliver<NOTIFY_REQUEST_TX_POOL>(knows, peer);
  deliver<NOTIFY_REQUEST_TX_POOL>(knows, other);
  CryptoNoteConnectionContext& again = connection(State::state_normal);  // from peer's address
  deliver<NOTIFY_REQUEST_TX_POOL>(knows, again);
  EXPECT_EQ(1u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  // One for each of the three requests above: both addresses have used their minute, and the new
  // connection inherits the limit of the address it comes from.
  EXPECT_EQ(3u, log.count("NOTIFY_REQUEST_TX_POOL again within a minute, ignored"));
  // One second short of the interval, the request is still ignored. One second later exactly the
  // full interval has passed, and that is enough. The ignored requests did not restart the
  // interval, or the last one would be refused as well.
  now += POOL_ANSWER_INTERVAL - std::chrono::seconds(1);
  deliver<NOTIFY_REQUEST_TX_POOL>(knows, again);
  EXPECT_EQ(1u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  now += std::chrono::seconds(1);
  deliver<NOTIFY_REQUEST_TX_POOL>(knows, again);
  ASSERT_EQ(2u, endpoint.of(NOTIFY_NEW_TRANSACTIONS::ID).size());
  EXPECT_EQ((std::vector<std::string>{str(blobOf(a)), str(blobOf(b))}),
            decodeAs<NOTIFY_NEW_TRANSACTIONS::request>(endpoint.sent.back().body).txs);
}

TEST_F(ProtocolHandlerTest, RelaysFromOtherThreadsGoThroughTheEndpointsBridge) {
  NOTIFY_NEW_BLOCK::request block;
  block.hop = 0;
  NOTIFY_NEW_TRANSACTIONS::request txs;
  // A blob that is no transaction is good enough here: a relay passes on what it is given without
  // parsing it.
  txs.txs = {"x"};
  // Another thread must not use the connections directly, as they belong to the dispatcher. Both
  // relay calls therefore have to end up in relay_from_other_thread.
  std::thread miner([&] {
    handler.relay_block(block);
    handler.relay_transactions(txs);
  });
  // Joined before the list is read, so the checks below need no lock.
  miner.join();
  ASSERT_EQ(2u, endpoint.fromOtherThreads.size());
  EXPECT_EQ(NOTIFY_NEW_BLOCK::ID, endpoint.fromOtherThreads[0].command);
  EXPECT_EQ(NOTIFY_NEW_TRANSACTIONS::ID, endpoint.fromOtherThreads[1].command);
  EXPECT_TRUE(endpoint.sent.empty());

  // Without a node server, relays go nowhere.
  handler.set_p2p_endpoint(nullptr);
  handler.relay_block(block);
  EXPECT_EQ(2u, endpoint.fromOtherThreads.size());
}

TEST_F(ProtocolHandlerTest, ServesChainRequests) {
  core.mine(20);
  struct Row {
    std::vector<crypto::Hash> ids;
    bool served;
  };
  // Ids run from the newest block down to genesis. A list without genesis at its end does not
  // prove that both nodes are on the same network, so it costs the peer its connection, as an
  // empty one does.
  const Row rows[] = {
      {{}, false},
      {{core.ids()[5], core.ids()[3]}, false},  // not ending with genesis
      {{core.ids()[5], core.ids()[0]}, true},
  };
  for (const Row& row : rows) {
    CryptoNoteConnectionContext& peer = connection(State::state_normal);
    NOTIFY_REQUEST_CHAIN::request request;
    request.block_ids = row.ids;
    deliver<NOTIFY_REQUEST_CHAIN>(request, peer);
    EXPECT_EQ(row.served ? State::state_normal : State::state_shutdown, peer.m_state);
  }
  ASSERT_EQ(1u, endpoint.of(NOTIFY_RESPONSE_CHAIN_ENTRY::ID).size());
  auto response = decodeAs<NOTIFY_RESPONSE_CHAIN_ENTRY::request>(endpoint.sent.back().body);
  // The answer begins at the newest block both have, height 5, and repeats its id. It runs up to
  // the top at 20, which makes 16 ids out of a total of 21 blocks.
  EXPECT_EQ(5u, response.start_height);
  EXPECT_EQ(21u, response.total_height);
  EXPECT_EQ(std::vector<crypto::Hash>(core.ids().begin() + 5, core.ids().end()), response.m_block_ids);
}

TEST_F(ProtocolHandlerTest, ServesObjectRequestsUpToTheLimit) {
  core.mine(3);
  // Tests the limit on blocks and on transactions separately, at the limit and one above it. The
  // id is the same one repeated, so the count alone decides; a chain of three blocks is enough.
  for (size_t count : {GET_OBJECTS_MAX_COUNT, GET_OBJECTS_MAX_COUNT + 1}) {
    for (bool ofBlocks : {true, false}) {
      CryptoNoteConnectionContext& peer = connection(State::state_normal);
      NOTIFY_REQUEST_GET_OBJECTS::request request;
      (ofBlocks ? request.blocks : request.txs).assign(count, core.ids()[1]);
      deliver<NOTIFY_REQUEST_GET_OBJECTS>(request, peer);
      EXPECT_EQ(count <= GET_OBJECTS_MAX_COUNT ? State::state_normal : State::state_shutdown, peer.m_state);
    }
  }
  // The two requests at the limit are answered, also the one whose ids are those of a block and
  // name no transaction. The loop asks for blocks first, so the first answer is the one with
  // blocks.
  EXPECT_EQ(2u, endpoint.of(NOTIFY_RESPONSE_GET_OBJECTS::ID).size());
  auto response = decodeAs<NOTIFY_RESPONSE_GET_OBJECTS::request>(endpoint.of(NOTIFY_RESPONSE_GET_OBJECTS::ID)[0]->body);
  // The same block is returned once for each time it was asked for: repeated ids are not merged.
  EXPECT_EQ(GET_OBJECTS_MAX_COUNT, response.blocks.size());
  EXPECT_EQ(4u, response.current_blockchain_height);
}

TEST_F(ProtocolHandlerTest, ChainEntriesAreCheckedBeforeObjectsAreRequested) {
  FakeCore peerChain(qova_test::testCurrency(true));
  peerChain.mine(10);
  // Cuts a piece out of the peer's chain: count ids from the given start height on. The total is
  // free to contradict the ids, which the rows below make use of.
  auto entry = [&](uint32_t start, uint32_t count, uint32_t total) {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request request;
    request.start_height = start;
    request.total_height = total;
    request.m_block_ids.assign(peerChain.ids().begin() + start, peerChain.ids().begin() + start + count);
    return request;
  };

  struct Row {
    const char* what;
    NOTIFY_RESPONSE_CHAIN_ENTRY::request request;
    State state;
    size_t objectsRequested;
  };
  // Starts at height 2, while this core has nothing but genesis, so there is no common block to
  // build on.
  NOTIFY_RESPONSE_CHAIN_ENTRY::request unknownFirst = entry(2, 5, 11);
  NOTIFY_RESPONSE_CHAIN_ENTRY::request tooMany = entry(0, 11, 11);
  // Filled up with repeated ids to one above the limit; the size alone must be enough to drop the
  // peer.
  tooMany.m_block_ids.resize(CHAIN_ENTRY_MAX_IDS + 1, peerChain.ids()[0]);
  // Eleven ids from height 0 end at height 10, which needs a total of at least 11. With a total of
  // 5 the peer contradicts itself. Where objects are requested there are 10 of them, as the first
  // id is the genesis both have.
  const Row rows[] = {
      {"empty", entry(0, 0, 11), State::state_shutdown, 0},
      {"unknown first id", unknownFirst, State::state_shutdown, 0},
      {"too many ids", tooMany, State::state_shutdown, 0},
      {"ends past the total", entry(0, 11, 5), State::state_shutdown, 10},
      {"good", entry(0, 11, 11), State::state_synchronizing, 10},
  };
  for (const Row& row : rows) {
    endpoint.sent.clear();
    CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
    // Marks a chain request as sent, without sending one. Without this the entry would be ignored
    // as not asked for, and none of the checks would be reached.
    peer.m_chain_requested = true;
    deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(row.request, peer);
    EXPECT_EQ(row.state, peer.m_state) << row.what;
    auto requests = endpoint.of(NOTIFY_REQUEST_GET_OBJECTS::ID);
    EXPECT_EQ(row.objectsRequested != 0 ? 1u : 0u, requests.size()) << row.what;
    if (!requests.empty()) {
      EXPECT_EQ(row.objectsRequested, decodeAs<NOTIFY_REQUEST_GET_OBJECTS::request>(requests[0]->body).blocks.size());
      // The same entry again was not asked for: ignored, nothing more is
      // requested.
      if (peer.m_state != State::state_shutdown) {
        size_t sent = endpoint.sent.size();
        // The first answer used up the mark set above, so a second one counts as unasked. It is
        // ignored and does not drop the peer.
        deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(row.request, peer);
        EXPECT_EQ(State::state_synchronizing, peer.m_state);
        EXPECT_EQ(sent, endpoint.sent.size());
      }
    }
  }
}

TEST_F(ProtocolHandlerTest, ChainEntriesNobodyAskedForAreIgnored) {
  FakeCore peerChain(qova_test::testCurrency(true));
  peerChain.mine(10);
  NOTIFY_RESPONSE_CHAIN_ENTRY::request entry;
  entry.total_height = 11;
  entry.m_block_ids = peerChain.ids();  // the shared genesis, then ten unknown ids

  // A peer in step with the node, one at rest, and one synchronising with
  // no chain request out: none of them asked, none gets an objects request.
  for (State state : {State::state_normal, State::state_idle, State::state_synchronizing}) {
    endpoint.sent.clear();
    CryptoNoteConnectionContext& peer = connection(state);
    deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(entry, peer);
    EXPECT_EQ(state, peer.m_state);
    EXPECT_TRUE(endpoint.sent.empty()) << state;
    // Besides sending nothing, the handler must not keep the ids: a list stored for later would
    // let a peer fill the node's queue without having been asked.
    EXPECT_TRUE(peer.m_needed_objects.empty()) << state;
  }
  EXPECT_EQ(3u, log.count("NOTIFY_RESPONSE_CHAIN_ENTRY that was not asked for, ignored"));

  // The node's own chain request makes the answer welcome.
  CryptoNoteConnectionContext& asked = connection(State::state_synchronizing);
  // Goes through the real request this time, which is what sets the mark that lets the same entry
  // in.
  handler.startSynchronization(asked);
  ASSERT_EQ(1u, endpoint.of(NOTIFY_REQUEST_CHAIN::ID).size());
  deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(entry, asked);
  ASSERT_EQ(1u, endpoint.of(NOTIFY_REQUEST_GET_OBJECTS::ID).size());
  // The entry has 11 ids and the shared genesis is left out of the request.
  EXPECT_EQ(10u, decodeAs<NOTIFY_REQUEST_GET_OBJECTS::request>(endpoint.of(NOTIFY_REQUEST_GET_OBJECTS::ID)[0]->body)
                     .blocks.size());
}

TEST_F(ProtocolHandlerTest, KnownIdsLeadToMoreIdsOrCompletion) {
  core.mine(10);
  auto entry = [&](uint32_t start, uint32_t count, uint32_t total) {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request request;
    request.start_height = start;
    request.total_height = total;
    request.m_block_ids.assign(core.ids().begin() + start, core.ids().begin() + start + count);
    return request;
  };
  // All known, the peer has more: ask for ids again.
  CryptoNoteConnectionContext& more = connection(State::state_synchronizing);
  more.m_chain_requested = true;
  // The five ids end at height 4 and the peer claims 20 blocks. Nothing is left to download from
  // this entry, but the chain goes on, so the next step is another chain request and not an
  // objects request.
  deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(entry(0, 5, 20), more);
  EXPECT_EQ(State::state_synchronizing, more.m_state);
  EXPECT_EQ(1u, endpoint.of(NOTIFY_REQUEST_CHAIN::ID).size());

  // All known and the peer's chain ends there: complete.
  CryptoNoteConnectionContext& done = connection(State::state_synchronizing);
  done.m_chain_requested = true;
  // The eleven ids end at height 10, the last of 11 blocks, and all of them are known: there is
  // nothing more to get from this peer. Completion leads to the normal state and a request for its
  // pool.
  deliver<NOTIFY_RESPONSE_CHAIN_ENTRY>(entry(0, 11, 11), done);
  EXPECT_EQ(State::state_normal, done.m_state);
  EXPECT_TRUE(log.contains("Synchronization complete"));
  EXPECT_TRUE(handler.isSynchronized());
  EXPECT_EQ(1u, endpoint.of(NOTIFY_REQUEST_TX_POOL::ID).size());

  // The peer's height and its last ids disagree (its chain ends at the
  // last id it listed, not after it): the final condition fails, and the
  // connection goes back to normal instead of synchronising for ever.
  CryptoNoteConnectionContext& stuck = connection(State::state_synchronizing);
  // A last id at height 10 belongs to a chain of 11 blocks, but the peer says 10. An empty answer
  // is enough to reach the final check, because nothing is outstanding on this connection.
  stuck.m_last_response_height = 10;
  NOTIFY_RESPONSE_GET_OBJECTS::request nothing;
  nothing.current_blockchain_height = 10;
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(nothing, stuck);
  EXPECT_TRUE(log.contains("request_missing_blocks final condition failed!"));
  EXPECT_EQ(State::state_normal, stuck.m_state);
}

TEST_F(ProtocolHandlerTest, ObjectResponsesAreCheckedAndAddedInOrder) {
  FakeCore source(qova_test::testCurrency(true));
  Transaction tx = makeTransaction(7);
  // Block 1 carries the transaction and the five after it are empty; with genesis that makes a
  // height of 7.
  source.mine(1, 0, {tx});
  source.mine(5);

  // Puts a connection in the state it would have after asking for these blocks, so that each case
  // can start at the answer.
  auto requestAll = [&](CryptoNoteConnectionContext& peer, uint32_t from, uint32_t to) {
    for (uint32_t h = from; h <= to; ++h) peer.m_requested_objects.insert(source.ids()[h]);
    peer.m_last_response_height = to;
    peer.m_remote_blockchain_height = source.height();
  };
  // Builds the peer's answer for a range of heights; block 1 is the one that needs its transaction
  // sent along.
  auto response = [&](uint32_t from, uint32_t to) {
    NOTIFY_RESPONSE_GET_OBJECTS::request r;
    r.current_blockchain_height = source.height();
    for (uint32_t h = from; h <= to; ++h) {
      r.blocks.push_back(entryOf(source.block(h), h == 1 ? std::vector<Transaction>{tx} : std::vector<Transaction>{}));
    }
    return r;
  };

  // An unrequested block, a missing one, a transaction that is not the
  // block's, and a block blob that does not parse: each drops the peer.
  {
    CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
    requestAll(peer, 1, 2);
    deliver<NOTIFY_RESPONSE_GET_OBJECTS>(response(1, 3), peer);
    EXPECT_EQ(State::state_shutdown, peer.m_state);
    EXPECT_TRUE(log.contains("wasn't requested, dropping connection"));
  }
  {
    CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
    requestAll(peer, 1, 3);
    deliver<NOTIFY_RESPONSE_GET_OBJECTS>(response(1, 2), peer);
    EXPECT_EQ(State::state_shutdown, peer.m_state);
    EXPECT_TRUE(log.contains("returned not all requested objects"));
  }
  {
    CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
    requestAll(peer, 1, 1);
    NOTIFY_RESPONSE_GET_OBJECTS::request swapped = response(1, 1);
    // The block is untouched and was asked for. The replacement transaction is valid too, so the
    // mismatch between the two is the one thing wrong.
    swapped.blocks[0].txs[0] = str(blobOf(makeTransaction(8)));
    deliver<NOTIFY_RESPONSE_GET_OBJECTS>(swapped, peer);
    EXPECT_EQ(State::state_shutdown, peer.m_state);
    EXPECT_TRUE(log.contains("transaction mismatch on NOTIFY_RESPONSE_GET_OBJECTS"));
    // The comparison comes before anything is added, so the chain is still genesis alone.
    EXPECT_EQ(1u, core.height());
  }
  {
    CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
    NOTIFY_RESPONSE_GET_OBJECTS::request garbage;
    garbage.blocks.push_back(block_complete_entry{std::string(500, '\x07'), {}});
    deliver<NOTIFY_RESPONSE_GET_OBJECTS>(garbage, peer);
    EXPECT_EQ(State::state_shutdown, peer.m_state);
    // Logged by size and first bytes, never whole.
    std::string head;
    // The log shows the first 64 bytes, two hex digits each. The line break expected right after
    // them and the check for a 65th byte prove that the output is cut there.
    for (int i = 0; i < 64; ++i) head += "07";
    EXPECT_TRUE(log.contains("blob of 500 bytes, first bytes " + head + "\r\n")) << log.all();
    EXPECT_FALSE(log.contains(head + "07"));
  }

  // A good batch: blocks and their transaction go in, mining is paused
  // around them, and the next batch was asked for before they went in (the
  // peer serves it meanwhile); the proof-of-work hashes of the batch reach
  // the memo in block order, each before its block.
  std::vector<std::pair<crypto::Hash, uint32_t>> memo;
  // The callback comes before its block is added, and the core's height is a count, so it equals
  // the height of the block that comes next: at the first call it is 1 and the hash must be that
  // of block 1. A callback after the block, or out of order, fails here.
  handler.setProofOfWorkMemo([&](const crypto::Hash& id, const crypto::Hash& proofOfWork) {
    crypto::SlowHashContext context;
    crypto::Hash expected;
    EXPECT_TRUE(getBlockPowHash(context, source.block(core.height()), expected));
    EXPECT_EQ(expected, proofOfWork);
    memo.emplace_back(id, core.height());
  });
  uint32_t heightAtRequest = 0;
  // Notes how long the chain is at the moment the next objects request goes out. The final value
  // alone could not tell whether it was sent before or after the blocks were added.
  endpoint.onNotify = [&](const Sent& sent) {
    if (sent.command == NOTIFY_REQUEST_GET_OBJECTS::ID) heightAtRequest = core.height();
  };
  CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
  requestAll(peer, 1, 3);
  peer.m_needed_objects = {source.ids()[4], source.ids()[5], source.ids()[6]};
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(response(1, 3), peer);
  EXPECT_EQ(State::state_synchronizing, peer.m_state) << log.all();
  EXPECT_EQ(4u, core.height());
  // Each pause must have its resume, however many there were; one left over would keep mining
  // stopped after the batch.
  EXPECT_EQ(core.pauseCalls, core.resumeCalls);
  EXPECT_LT(0, core.pauseCalls);
  ASSERT_EQ(1u, endpoint.of(NOTIFY_REQUEST_GET_OBJECTS::ID).size());
  EXPECT_EQ(3u, decodeAs<NOTIFY_REQUEST_GET_OBJECTS::request>(endpoint.sent.back().body).blocks.size());
  // Still genesis alone when the next three blocks were requested, although the chain has 4 blocks
  // by the end.
  EXPECT_EQ(1u, heightAtRequest);
  EXPECT_EQ((std::vector<std::pair<crypto::Hash, uint32_t>>{
                {source.ids()[1], 1}, {source.ids()[2], 2}, {source.ids()[3], 3}}),
            memo);
}

TEST_F(ProtocolHandlerTest, BlocksTheNodeHasAlreadyEndABatchEarly) {
  FakeCore source(qova_test::testCurrency(true));
  source.mine(6);
  // Now this core has blocks 1 and 2 of the other chain and its top is block 2, which decides both
  // cases below.
  for (uint32_t h = 1; h <= 2; ++h) core.push(source.block(h));

  // Builds an answer and at the same time marks its blocks as requested on the connection, so that
  // neither case fails for blocks nobody asked for.
  auto batch = [&](CryptoNoteConnectionContext& peer, uint32_t from, uint32_t to) {
    NOTIFY_RESPONSE_GET_OBJECTS::request r;
    r.current_blockchain_height = source.height();
    for (uint32_t h = from; h <= to; ++h) {
      r.blocks.push_back(entryOf(source.block(h)));
      peer.m_requested_objects.insert(source.ids()[h]);
    }
    peer.m_remote_blockchain_height = source.height();
    peer.m_last_response_height = to;
    return r;
  };

  // The second entry is known: idle, nothing added, not even the first.
  CryptoNoteConnectionContext& idle = connection(State::state_synchronizing);
  // Taken as a starting value because blocks 1 and 2 were already put into this core.
  size_t handedIn = core.blocksHandedIn;
  // Block 2, the second entry, is known. The connection goes idle even though blocks 3 and 4 of
  // the same batch are new; they are not taken from this answer.
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(batch(idle, 1, 4), idle);
  EXPECT_EQ(State::state_idle, idle.m_state);
  EXPECT_TRUE(idle.m_requested_objects.empty());
  EXPECT_EQ(handedIn, core.blocksHandedIn);
  // The answer to a request made ahead may still come: it is let go.
  NOTIFY_RESPONSE_GET_OBJECTS::request late;
  late.blocks.push_back(entryOf(source.block(5)));
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(late, idle);
  EXPECT_EQ(State::state_idle, idle.m_state);
  EXPECT_EQ(handedIn, core.blocksHandedIn);

  // The top block is the first entry (a batch is a piece of chain, so a
  // later one would make the second entry known): it is dismissed, the rest
  // goes in.
  CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
  // Blocks 2 to 5: the first is this core's top and the second is new. One of four is dismissed,
  // three go in, and the height grows from 3 to 6.
  NOTIFY_RESPONSE_GET_OBJECTS::request fromTop = batch(peer, 2, 5);
  handedIn = core.blocksHandedIn;
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(fromTop, peer);
  EXPECT_TRUE(log.contains("Found current top block in synced blocks, dismissing 1/4 blocks")) << log.all();
  EXPECT_EQ(handedIn + 3, core.blocksHandedIn);
  EXPECT_EQ(6u, core.height());
}

TEST_F(ProtocolHandlerTest, ConnectionTableAndStateNames) {
  CryptoNoteConnectionContext& a = connection(State::state_normal);
  a.m_incoming = true;
  connection(State::state_idle);
  handler.print_connections();
  EXPECT_TRUE(log.contains("Remote Host")) << log.all();
  EXPECT_TRUE(log.contains("[INC]127.0.0.1:4001")) << log.all();
  EXPECT_TRUE(log.contains("[OUT]127.0.0.1:4002")) << log.all();
  EXPECT_TRUE(log.contains("state_idle"));
  EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "127.0.0.1"}), handler.get_connection_addresses());
  // A value without a name must give a usable string, as the connection table prints whatever
  // state it finds.
  EXPECT_STREQ("unknown", get_protocol_state_string(static_cast<State>(7)));
  EXPECT_STREQ("state_befor_handshake", get_protocol_state_string(static_cast<State>(0)));
}

TEST_F(ProtocolHandlerTest, BatchesAreHashedAsTheyArrive) {
  FakeCore source(qova_test::testCurrency(true));
  source.mine(4);
  std::vector<crypto::Hash> memo;
  handler.setProofOfWorkMemo([&](const crypto::Hash& id, const crypto::Hash&) { memo.push_back(id); });

  CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
  CryptoNoteConnectionContext& idle = connection(State::state_idle);
  // Blocks 1 to 3 are marked as requested while the answer built below also contains block 4,
  // which shows that the blocks are filtered one by one.
  for (uint32_t h = 1; h <= 3; ++h) peer.m_requested_objects.insert(source.ids()[h]);
  peer.m_last_response_height = 3;
  peer.m_remote_blockchain_height = 4;
  NOTIFY_RESPONSE_GET_OBJECTS::request response;
  response.current_blockchain_height = 5;
  for (uint32_t h = 1; h <= 4; ++h) response.blocks.push_back(entryOf(source.block(h)));
  BinaryArray body = LevinChannel::encode(response);

  // Only a batch the connection asked for, and only its requested blocks.
  handler.prepare(NOTIFY_NEW_BLOCK::ID, body, peer);
  handler.prepare(NOTIFY_RESPONSE_GET_OBJECTS::ID, body, idle);
  EXPECT_TRUE(peer.m_prehashed.empty());
  EXPECT_TRUE(idle.m_prehashed.empty());
  handler.prepare(NOTIFY_RESPONSE_GET_OBJECTS::ID, body, peer);
  ASSERT_EQ(1u, peer.m_prehashed.size());
  EXPECT_EQ(3u, peer.m_prehashed.front()->blocks.size());

  // The batch itself then takes its hashes from there.
  response.blocks.pop_back();
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(response, peer);
  EXPECT_EQ(4u, core.height());
  // The memo gets the hashes in block order, and the prepared batch is gone from the queue once it
  // has been used.
  EXPECT_EQ((std::vector<crypto::Hash>{source.ids()[1], source.ids()[2], source.ids()[3]}), memo);
  EXPECT_TRUE(peer.m_prehashed.empty());
}

TEST_F(ProtocolHandlerTest, BatchThatDoesNotConnectIsNeverHashed) {
  // Every proof of work of a batch is hashed in one of three places: ahead,
  // as the batch arrives (a prepared batch); for the chain's memo while the
  // batch is added; or by the core as it takes a block. None of them may see
  // a batch that is not a piece of chain on a block the node holds.
  FakeCore source(qova_test::testCurrency(true));
  source.mine(6);
  // Counts the hashes handed to the memo. Together with the prepared batches and the core's count
  // of blocks this covers the three places named above.
  size_t hashed = 0;
  handler.setProofOfWorkMemo([&](const crypto::Hash&, const crypto::Hash&) { ++hashed; });

  std::vector<Block> stray;  // a chain of its own on an id nobody has
  crypto::Hash previous{{0x5a, 0x5a}};
  for (uint32_t h = 1; h <= 128; ++h) {
    stray.push_back(makeBlock(previous, h, {}, 9));
    previous = getBlockHash(stray.back());
  }
  // Each row breaks the chain in another spot: at the parent of the first block, between two
  // blocks, and in the order of the blocks. In the second row block 4 is sent without its parent,
  // block 3.
  struct Row {
    const char* what;
    std::vector<Block> blocks;
  };
  const Row rows[] = {
      {"on an unknown block", stray},
      {"with a gap", {source.block(1), source.block(2), source.block(4)}},
      {"out of order", {source.block(2), source.block(1)}},
  };
  for (const Row& row : rows) {
    CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
    NOTIFY_RESPONSE_GET_OBJECTS::request response;
    response.current_blockchain_height = 200;
    for (const Block& block : row.blocks) {
      // Every block is marked as requested, so the check for unrequested blocks lets the batch
      // pass and the missing link is what stops it.
      peer.m_requested_objects.insert(getBlockHash(block));
      response.blocks.push_back(entryOf(block));
    }
    peer.m_last_response_height = static_cast<uint32_t>(row.blocks.size());
    peer.m_remote_blockchain_height = 200;
    handler.prepare(NOTIFY_RESPONSE_GET_OBJECTS::ID, LevinChannel::encode(response), peer);
    EXPECT_TRUE(peer.m_prehashed.empty()) << row.what;
    deliver<NOTIFY_RESPONSE_GET_OBJECTS>(response, peer);
    EXPECT_EQ(State::state_shutdown, peer.m_state) << row.what;
  }
  EXPECT_EQ(0u, hashed);
  EXPECT_EQ(0u, core.blocksHandedIn);
  // Mining was not even paused: the batch is refused before the work of adding it begins.
  EXPECT_EQ(0, core.pauseCalls);
  EXPECT_EQ(3u, log.count("does not follow"));

  // A batch that follows the one still being added is hashed ahead all the
  // same: the next batch of a sync arrives before the one before is in.
  CryptoNoteConnectionContext& peer = connection(State::state_synchronizing);
  auto batch = [&](uint32_t from, uint32_t to) {
    NOTIFY_RESPONSE_GET_OBJECTS::request response;
    response.current_blockchain_height = source.height();
    for (uint32_t h = from; h <= to; ++h) response.blocks.push_back(entryOf(source.block(h)));
    return response;
  };
  // Blocks 1 to 3 are outstanding and 4 to 6 are next in line, so delivering the first batch makes
  // the handler ask for the second.
  for (uint32_t h = 1; h <= 3; ++h) peer.m_requested_objects.insert(source.ids()[h]);
  for (uint32_t h = 4; h <= 6; ++h) peer.m_needed_objects.push_back(source.ids()[h]);
  peer.m_last_response_height = 6;
  peer.m_remote_blockchain_height = source.height();
  handler.prepare(NOTIFY_RESPONSE_GET_OBJECTS::ID, LevinChannel::encode(batch(1, 3)), peer);
  ASSERT_EQ(1u, peer.m_prehashed.size());
  size_t preparedAhead = 0;
  // Simulates a fast peer whose next batch arrives while the first is still being handled. The
  // core has none of blocks 1 to 3 yet, so block 4 can only be connected through the batch in
  // progress. Blocks 4 to 6 must already count as requested when the request goes out, or nothing
  // would be hashed.
  endpoint.onNotify = [&](const Sent& sent) {
    if (sent.command != NOTIFY_REQUEST_GET_OBJECTS::ID) return;
    handler.prepare(NOTIFY_RESPONSE_GET_OBJECTS::ID, LevinChannel::encode(batch(4, 6)), peer);
    preparedAhead = peer.m_prehashed.size();
  };
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(batch(1, 3), peer);
  // Removed before the next delivery: the callback must not run again for a later request, and it
  // refers to locals of this test.
  endpoint.onNotify = nullptr;
  // The batch in progress is still in the queue and the one after it has joined it.
  EXPECT_EQ(2u, preparedAhead);
  deliver<NOTIFY_RESPONSE_GET_OBJECTS>(batch(4, 6), peer);
  EXPECT_EQ(7u, core.height()) << log.all();
  // One hash for each of the six blocks across both batches, and the refused batches above added
  // none.
  EXPECT_EQ(6u, hashed);
  EXPECT_TRUE(peer.m_prehashed.empty());
}
