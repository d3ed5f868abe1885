// The node proxy against an in-process fake daemon: every node call with its
// answers and failures, the poll on a fake clock and what it tells the
// observers, hostile answers, and stopping while the daemon hangs.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>

#include "chain_answers.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "fake_daemon.h"
#include "node_client/node_errors.h"
#include "node_client/node_rpc_proxy.h"
#include "transactions/transaction_api.h"

namespace {

using namespace node_test;
using cn::INode;
using cn::NodeRpcProxy;
using cn::error::NodeError;

const char kHeader[] = "json_rpc:getlastblockheader";
const char kInfo[] = "/getinfo";
const char kPool[] = "/get_pool_changes_lite.bin";

std::error_code code(NodeError error) { return cn::error::make_error_code(error); }
std::error_code canceled() { return std::make_error_code(std::errc::operation_canceled); }

class NodeRpcProxyTest : public ::testing::Test {
protected:
  void SetUp() override { proxy = makeProxy(daemon.port()); }

  std::unique_ptr<NodeRpcProxy> makeProxy(uint16_t port) {
    auto made = std::make_unique<NodeRpcProxy>("127.0.0.1", port);
    made->setPollClock(&clock);
    made->addObserver(&observer);
    made->addProxyObserver(&observer);
    return made;
  }

  // Starts the proxy and waits for the first poll cycle to end in a sleep.
  void start(NodeRpcProxy& node) {
    size_t sleeps = clock.sleeps().size();
    Completion initialized;
    node.init(initialized.callback());
    ASSERT_EQ(std::error_code(), initialized.wait());
    ASSERT_TRUE(clock.waitForSleeps(sleeps + 1));
  }
  void start() { start(*proxy); }

  // The daemon's chain starts with the block the tag names.
  void daemonFollows(uint8_t genesisTag) {
    auto state = daemon.state();
    state.genesisHash = node_test::hashOf(genesisTag);
    daemon.setState(state);
  }
  // The proxy checks every new connection's block 0 against the wallet's,
  // 0x01, and the daemon's is the tag's.
  void checkNetworkWith(uint8_t daemonGenesisTag) {
    daemonFollows(daemonGenesisTag);
    proxy->setGenesisBlockHash(node_test::hashOf(0x01));
  }

  // A relay whose first sending is cut before any answer (its connection
  // closed once whileCut ran) and whose second is answered "Not relayed".
  std::error_code relayCutOnce(const std::function<void()>& whileCut = {}) {
    auto relays = std::make_shared<std::atomic<int>>(0);
    daemon.answer("/sendrawtransaction", [relays](const cn::HttpRequest&) {
      if ((*relays)++ == 0) return Answer{cn::HttpStatus::status200, "", true};
      return Answer{cn::HttpStatus::status200, R"({"status":"Not relayed"})"};
    });
    const size_t before = daemon.requestCount("/sendrawtransaction");
    Completion done;
    proxy->relayTransaction(chainTransaction(0), done.callback());
    EXPECT_TRUE(eventually([&] { return daemon.requestCount("/sendrawtransaction") > before; }));
    if (whileCut) whileCut();
    daemon.releaseHanging();
    return done.wait();
  }

  // One more poll cycle.
  void poll() {
    size_t sleeps = clock.sleeps().size();
    clock.advance(NodeRpcProxy::kPollInterval);
    ASSERT_TRUE(clock.waitForSleeps(sleeps + 1));
  }

  FakeDaemon daemon;
  FakePollClock clock;
  RecordingObserver observer;
  std::unique_ptr<NodeRpcProxy> proxy;
};

std::error_code getOutputIndexes(INode& node, size_t outputCount, std::vector<uint32_t>& indexes) {
  Completion done;
  node.getOutputIndexes(node_test::hashOf(1), outputCount, indexes, done.callback());
  return done.wait();
}

std::error_code relay(INode& node) {
  Completion done;
  node.relayTransaction(chainTransaction(0), done.callback());
  return done.wait();
}

cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response indexesAnswer(std::vector<uint64_t> indexes,
                                                                       std::string status = "OK") {
  cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response answer;
  answer.o_indexes = std::move(indexes);
  answer.status = std::move(status);
  return answer;
}

TEST_F(NodeRpcProxyTest, LifecycleAndImmediateAnswers) {
  using Call = std::function<void(INode&, const INode::Callback&)>;
  std::vector<uint32_t> indexes{777};
  std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs;
  std::vector<cn::block_complete_entry> blocks;
  std::vector<cn::WalletBlockShortEntry> shortBlocks;
  std::vector<std::unique_ptr<cn::ITransactionReader>> added;
  std::vector<crypto::Hash> deleted;
  uint32_t height = 5;
  bool flag = true;
  INode::ReservedArgument none;
  const std::vector<std::pair<std::string, Call>> requests = {
      {"relay", [](INode& n, auto cb) { n.relayTransaction(chainTransaction(0), cb); }},
      {"random", [&](INode& n, auto cb) { n.getRandomOutputs({1}, 1, outs, cb); }},
      {"blocks", [&](INode& n, auto cb) { n.getBlocks(knownIds(3), blocks, height, cb); }},
      {"indexes", [&](INode& n, auto cb) { n.getOutputIndexes(node_test::hashOf(1), 1, indexes, cb); }},
      {"lite", [&](INode& n, auto cb) { n.queryBlocksLite(knownIds(3), 0, shortBlocks, height, cb); }},
      {"pool", [&](INode& n, auto cb) { n.getPoolChangesLite({}, {}, flag, added, deleted, cb); }},
      {"synchronized", [&](INode& n, auto cb) { n.isSynchronized(flag, cb); }},
  };
  const std::vector<std::pair<std::string, Call>> reserved = {
      {"reserved1", [&](INode& n, auto cb) { n.reservedRequest1(none, none, none, cb); }},
      {"reserved2", [&](INode& n, auto cb) { n.reservedRequest2(none, none, none, none, none, cb); }},
      {"reserved3", [&](INode& n, auto cb) { n.reservedRequest3(none, none, cb); }},
      {"reserved4", [&](INode& n, auto cb) { n.reservedRequest4(none, none, cb); }},
      {"reserved5", [&](INode& n, auto cb) { n.reservedRequest5(none, none, cb); }},
      {"reserved6", [&](INode& n, auto cb) { n.reservedRequest6(none, none, cb); }},
      {"reserved7", [&](INode& n, auto cb) { n.reservedRequest7(none, none, none, none, none, cb); }},
  };
  auto expectAll = [&](const std::vector<std::pair<std::string, Call>>& calls, std::error_code expected) {
    for (const auto& [name, call] : calls) {
      Completion done;
      call(*proxy, done.callback());
      // Immediate answers come on this thread, before the call returns.
      EXPECT_EQ(1u, done.count()) << name;
      EXPECT_EQ(expected, done.wait()) << name;
    }
  };

  EXPECT_TRUE(proxy->shutdown());  // never initialised
  expectAll(requests, code(NodeError::NotInitialized));
  expectAll(reserved, code(NodeError::NotInitialized));
  EXPECT_EQ((std::vector<uint32_t>{777}), indexes);  // outputs untouched
  EXPECT_EQ(5u, height);

  start();
  Completion again;
  proxy->init(again.callback());
  EXPECT_EQ(code(NodeError::AlreadyInitialized), again.wait());
  size_t traffic = daemon.requestCount(kHeader) + daemon.requestCount(kInfo) + daemon.requestCount(kPool);
  expectAll(reserved, std::error_code());
  EXPECT_EQ(traffic, daemon.requestCount(kHeader) + daemon.requestCount(kInfo) + daemon.requestCount(kPool));

  EXPECT_TRUE(proxy->shutdown());
  EXPECT_TRUE(proxy->shutdown());
  expectAll(requests, code(NodeError::NotInitialized));
  EXPECT_EQ(1700000000u, proxy->localTopTimestamp());  // kept until the next worker polls

  // A second worker after shutdown; its first exchange reports the connection
  // the first worker's end reported lost.
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({}))});
  start();
  EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 0, indexes));
  auto events = observer.events();
  EXPECT_EQ((std::vector<std::string>{"local 7", "network 9", "peers 3", "disconnected", "local 7", "network 9",
                                      "peers 3", "connected"}),
            events);
}

TEST_F(NodeRpcProxyTest, PollsEveryFiveSecondsOnTheClockAndNotifiesChangesOnce) {
  start();
  EXPECT_EQ((std::vector<std::chrono::milliseconds>{NodeRpcProxy::kPollInterval}), clock.sleeps());
  EXPECT_EQ(std::chrono::milliseconds(5000), NodeRpcProxy::kPollInterval);
  EXPECT_EQ((std::vector<std::string>{"local 7", "network 9", "peers 3"}), observer.events());
  EXPECT_EQ(7u, proxy->localTopHeight());
  EXPECT_EQ(7u, proxy->localBlockCount());
  EXPECT_EQ(9u, proxy->networkTopHeight());
  EXPECT_EQ(10u, proxy->networkBlockCount());
  EXPECT_EQ(3u, proxy->peerCount());
  EXPECT_EQ(1700000000u, proxy->localTopTimestamp());

  // The poll's requests: JSON-RPC without an id or extra headers, JSON with
  // its content type, and the tail learnt in the same cycle.
  auto header = daemon.requests(kHeader).at(0);
  EXPECT_EQ(R"({"jsonrpc":"2.0","method":"getlastblockheader","params":{}})", header.getBody());
  EXPECT_EQ(0u, header.getHeaders().count("content-type"));
  auto info = daemon.requests(kInfo).at(0);
  EXPECT_EQ("{}", info.getBody());
  EXPECT_EQ("application/json", info.getHeaders().at("content-type"));
  EXPECT_EQ(0u, info.getHeaders().count("authorization"));
  auto pool = decodeKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request>(daemon.requests(kPool).at(0).getBody());
  EXPECT_EQ(daemon.state().topHash, pool.tailBlockId);

  // Nothing is due before the period is over: advancing posts no wake-up.
  clock.advance(NodeRpcProxy::kPollInterval - std::chrono::milliseconds(1));
  EXPECT_EQ(1u, daemon.requestCount(kHeader));
  EXPECT_EQ(1u, clock.sleeps().size());
  clock.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(clock.waitForSleeps(2));
  EXPECT_EQ(2u, daemon.requestCount(kHeader));
  EXPECT_EQ(2u, daemon.requestCount(kInfo));
  EXPECT_EQ(2u, daemon.requestCount(kPool));
  EXPECT_EQ(3u, observer.events().size());  // same state, no news

  // A new top block below the network's: only the local height moves. The
  // pool query names the tail learnt in the same cycle.
  auto state = daemon.state();
  state.topHash = node_test::hashOf(0xB0);
  state.topHeight = 8;
  daemon.setState(state);
  poll();
  EXPECT_EQ("local 8", observer.events().back());
  EXPECT_EQ(4u, observer.events().size());
  EXPECT_EQ(3u, daemon.requestCount(kPool));  // the tail was current at once

  // The same height with another block is news; the network's height and the
  // peers move on too, each told once, in this order.
  state.topHash = node_test::hashOf(0xC0);
  state.lastKnownBlockIndex = 12;
  state.outgoingConnections = 4;
  daemon.setState(state);
  poll();
  auto events = observer.events();
  EXPECT_EQ((std::vector<std::string>(events.begin() + 4, events.end())),
            (std::vector<std::string>{"local 8", "network 12", "peers 5"}));

  // A network height below the local one reads as the local one.
  state.lastKnownBlockIndex = 2;
  daemon.setState(state);
  poll();
  EXPECT_EQ("network 8", observer.events().back());
}

TEST_F(NodeRpcProxyTest, PollsAgainAtOnceOnlyWhileTheChainMovesOn) {
  struct Case {
    std::string name;
    std::vector<crypto::Hash> tops;  // the top hash before each header answer; empty: stays
    bool alwaysBehind;               // pool answers never current
    size_t cyclesBeforeSleep;
  };
  const std::vector<Case> cases = {
      {"moved on once", {node_test::hashOf(0xA0), node_test::hashOf(0xA1)}, false, 2},
      {"stubborn daemon, same top", {}, true, 2},
      {"top changes every time", {}, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDaemon fake;
    FakePollClock fakeClock;
    NodeRpcProxy node("127.0.0.1", fake.port());
    node.setPollClock(&fakeClock);

    int headers = 0;
    auto base = fake.state();
    fake.answer(kHeader, [&, base](const cn::HttpRequest&) {
      auto now = base;
      ++headers;
      if (c.name == "top changes every time") now.topHash = node_test::hashOf(static_cast<uint8_t>(headers));
      cn::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response header;
      header.block_header.hash = common::podToHex(now.topHash);
      header.block_header.height = now.topHeight;
      header.status = "OK";
      return Answer{cn::HttpStatus::status200, jsonRpcResultBody(header)};
    });
    int pools = 0;
    fake.answer(kPool, [&](const cn::HttpRequest&) {
      cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::response changes;
      // "moved on once": the first pool answer says the tail is not the top.
      changes.isTailBlockActual = !c.alwaysBehind && pools++ > 0;
      changes.status = "OK";
      return Answer{cn::HttpStatus::status200, toKv(changes)};
    });

    Completion initialized;
    node.init(initialized.callback());
    ASSERT_EQ(std::error_code(), initialized.wait());
    ASSERT_TRUE(fakeClock.waitForSleeps(1));
    EXPECT_EQ(c.cyclesBeforeSleep, fake.requestCount(kPool));
    EXPECT_EQ(c.cyclesBeforeSleep, fake.requestCount(kHeader));
    EXPECT_EQ(c.cyclesBeforeSleep, fake.requestCount(kInfo));
    node.shutdown();
  }
}

TEST_F(NodeRpcProxyTest, PoolChangesAreTrackedAndToldOncePerChange) {
  auto state = daemon.state();
  state.pool = {prefixInfo(chainTransaction(0)),
                prefixInfo(chainTransaction(1))};
  daemon.setState(state);
  start();
  EXPECT_EQ("pool", observer.events().back());

  // Known ids go back to the daemon; no change, no notification.
  poll();
  auto requests = daemon.requests(kPool);
  auto sent = decodeKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request>(requests.back().getBody());
  EXPECT_EQ(2u, sent.knownTxsIds.size());
  EXPECT_EQ(state.topHash, sent.tailBlockId);
  EXPECT_EQ(4u, observer.events().size());

  state.pool.pop_back();
  daemon.setState(state);
  poll();
  EXPECT_EQ("pool", observer.events().back());
  poll();
  sent = decodeKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request>(daemon.requests(kPool).back().getBody());
  EXPECT_EQ((std::vector<crypto::Hash>{state.pool[0].txHash}), sent.knownTxsIds);
  EXPECT_EQ(5u, observer.events().size());
}

// The pool poll's share of its known ids is halved only after the daemon
// refused the query for its size (on its head, as a daemon refuses a body
// over its limit): the next lists half, what it leaves out comes back as
// added, and answered polls list them all again. A refused connection, a
// time-out or a daemon of another network say nothing of the size and
// leave the share.
TEST_F(NodeRpcProxyTest, OnlyARefusalForItsSizeHalvesThePoolPollsShare) {
  auto state = daemon.state();
  for (size_t i = 0; i < 4; ++i) state.pool.push_back(prefixInfo(chainTransaction(i)));
  daemon.setState(state);
  checkNetworkWith(0x01);
  proxy->setExchangeDeadline(300ms);
  start();
  auto listed = [&] {
    return decodeKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request>(daemon.requests(kPool).back().getBody())
        .knownTxsIds.size();
  };
  poll();  // the first poll learnt the pool
  ASSERT_EQ(4u, listed());
  auto bodyWith = [&](size_t ids) {
    cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request query;
    query.tailBlockId = state.topHash;
    query.knownTxsIds.assign(ids, node_test::hashOf(1));
    return toKv(query).size();
  };

  struct Case {
    std::string name;
    std::function<void()> fail, mend;
    std::vector<size_t> listedAfter;  // by the polls once mended
  };
  const std::vector<Case> cases = {
      {"refused for its size", [&] { daemon.limitBody(kPool, bodyWith(3)); },
       [&] { daemon.limitBody(kPool, bodyWith(4)); }, {2, 4}},
      {"connection refused", [&] { daemon.setListening(false); }, [&] { daemon.setListening(true); }, {4, 4}},
      {"time-out", [&] { daemon.answer(kPool, Answer{cn::HttpStatus::status200, "", true}); },
       [&] {
         daemon.reset(kPool);
         daemon.releaseHanging();
       },
       {4, 4}},
      // Found on the next connection, which the daemon's restart makes.
      {"another network",
       [&] {
         daemonFollows(0x02);
         daemon.setListening(false);
         daemon.setListening(true);
       },
       [&] { daemonFollows(0x01); }, {4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail();
    poll();
    c.mend();
    std::vector<size_t> sizes;
    for (size_t i = 0; i < c.listedAfter.size(); ++i) {
      const size_t queries = daemon.requestCount(kPool);
      poll();
      ASSERT_LT(queries, daemon.requestCount(kPool));
      sizes.push_back(listed());
    }
    EXPECT_EQ(c.listedAfter, sizes);
  }

  // A caller's list far over what the daemon takes: the daemon answers on
  // the head and closes while the body is still going out; that answer is
  // the result, and the next exchange has a connection again.
  daemon.limitBody(kPool, 100);
  bool tailIsTop = false;
  std::vector<std::unique_ptr<cn::ITransactionReader>> added;
  std::vector<crypto::Hash> deleted;
  Completion refused;
  proxy->getPoolChangesLite(std::vector<crypto::Hash>(cn::RPC_MAX_KNOWN_POOL_TRANSACTIONS, node_test::hashOf(2)),
                            state.topHash, tailIsTop, added, deleted, refused.callback());
  EXPECT_EQ(code(NodeError::RequestTooLarge), refused.wait());
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({}))});
  std::vector<uint32_t> indexes;
  EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 0, indexes));
}

TEST_F(NodeRpcProxyTest, FailedPollsLeaveTheCacheAndWaitForThePeriod) {
  start();
  auto before = observer.events();

  // The daemon's header method fails: "/getinfo" still updates what it gives.
  auto state = daemon.state();
  state.topHash = node_test::hashOf(0xD0);
  state.outgoingConnections = 7;
  daemon.setState(state);
  daemon.answer(kHeader, Answer{cn::HttpStatus::status500, ""});
  poll();
  EXPECT_EQ(7u, proxy->localTopHeight());
  EXPECT_EQ("peers 8", observer.events().back());

  // A header that names no block ends the poll before "/getinfo".
  cn::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response header;
  header.block_header.hash = "not a hash";
  header.status = "OK";
  daemon.answer(kHeader, Answer{cn::HttpStatus::status200, jsonRpcResultBody(header)});
  size_t infos = daemon.requestCount(kInfo);
  poll();
  EXPECT_EQ(infos, daemon.requestCount(kInfo));
  // So does a height that does not fit 32 bits.
  header.block_header.hash = common::podToHex(state.topHash);
  header.block_header.height = uint64_t(1) << 32;
  daemon.answer(kHeader, Answer{cn::HttpStatus::status200, jsonRpcResultBody(header)});
  poll();
  EXPECT_EQ(infos, daemon.requestCount(kInfo));
  EXPECT_EQ(7u, proxy->localTopHeight());

  // A busy daemon answers the method with an error and no result.
  daemon.answer(kHeader, Answer{cn::HttpStatus::status200,
                                R"({"jsonrpc":"2.0","error":{"code":-9,"message":"Core is busy"}})"});
  poll();
  EXPECT_EQ(7u, proxy->localTopHeight());
  EXPECT_LT(infos, daemon.requestCount(kInfo));
}

TEST_F(NodeRpcProxyTest, UnreachableDaemonIsToldOnceAndPolledEveryPeriod) {
  auto unreachable = makeProxy(1);  // nothing listens on port 1
  start(*unreachable);
  EXPECT_EQ((std::vector<std::string>{"disconnected"}), observer.events());
  std::vector<uint32_t> indexes{777};
  EXPECT_EQ(code(NodeError::ConnectError), getOutputIndexes(*unreachable, 1, indexes));
  EXPECT_EQ((std::vector<uint32_t>{777}), indexes);
  poll();
  poll();
  EXPECT_EQ((std::vector<std::string>{"disconnected"}), observer.events());
  EXPECT_EQ(0u, unreachable->localTopHeight());
  EXPECT_EQ(3u, clock.sleeps().size());  // one sleep per cycle: it never spins
  unreachable->shutdown();
  EXPECT_EQ((std::vector<std::string>{"disconnected", "disconnected"}), observer.events());
}

const char kGenesis[] = "json_rpc:getblockhash";

TEST_F(NodeRpcProxyTest, ADaemonOfAnotherNetworkIsToldOnceAndGivesNothing) {
  checkNetworkWith(0x6E);
  start();
  EXPECT_EQ((std::vector<std::string>{"other network 110"}), observer.events());
  std::vector<uint32_t> indexes{777};
  EXPECT_EQ(code(NodeError::OtherNetwork), getOutputIndexes(*proxy, 1, indexes));
  EXPECT_EQ(code(NodeError::OtherNetwork), relay(*proxy));
  EXPECT_EQ((std::vector<uint32_t>{777}), indexes);
  for (const char* key : {kHeader, kInfo, kPool, "/get_o_indexes.bin", "/sendrawtransaction"}) {
    EXPECT_EQ(0u, daemon.requestCount(key)) << key;
  }
  // Asked again while it differs, told once, and no height taken from it.
  const size_t asked = daemon.requestCount(kGenesis);
  poll();
  EXPECT_LT(asked, daemon.requestCount(kGenesis));
  EXPECT_EQ(0u, proxy->localTopHeight());
  EXPECT_EQ((std::vector<std::string>{"other network 110"}), observer.events());

  // The daemon now follows the wallet's network: everything flows again.
  daemonFollows(0x01);
  poll();
  EXPECT_EQ(7u, proxy->localTopHeight());
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({}))});
  EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 0, indexes));
  EXPECT_EQ((std::vector<std::string>{"other network 110", "local 7", "network 9", "peers 3"}), observer.events());
}

TEST_F(NodeRpcProxyTest, BlockZeroIsAskedFirstOnEveryNewConnection) {
  checkNetworkWith(0x01);
  proxy->setExchangeDeadline(300ms);
  start();
  EXPECT_EQ(1u, daemon.requestCount(kGenesis));
  poll();
  EXPECT_EQ(1u, daemon.requestCount(kGenesis)) << "not again on the connection it checked";

  // An answer cut by the deadline closes the connection; the next exchange
  // opens a new one, perhaps to another daemon, and asks first.
  daemon.answer(kInfo, Answer{cn::HttpStatus::status200, "", true});
  poll();
  EXPECT_EQ(2u, daemon.requestCount(kGenesis));
  daemon.reset(kInfo);
  daemon.releaseHanging();
  std::vector<uint32_t> indexes;
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({}))});
  EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 0, indexes));
  EXPECT_EQ(2u, daemon.requestCount(kGenesis));
}

TEST_F(NodeRpcProxyTest, SynchronizedNeedsPeersAndTheNetworkWithinOneBlock) {
  struct Case {
    uint64_t peers;
    uint64_t localTop;
    uint32_t networkTop;
    bool synchronized;
  };
  const Case cases[] = {{0, 100, 100, false}, {1, 99, 100, true}, {1, 98, 100, false}, {2, 100, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.localTop);
    auto state = daemon.state();
    state.outgoingConnections = c.peers;
    state.incomingConnections = 0;
    state.topHeight = c.localTop;
    state.lastKnownBlockIndex = c.networkTop;
    daemon.setState(state);
    auto node = makeProxy(daemon.port());
    start(*node);
    bool synchronized = !c.synchronized;
    Completion done;
    node->isSynchronized(synchronized, done.callback());
    EXPECT_EQ(std::error_code(), done.wait());
    EXPECT_EQ(c.synchronized, synchronized);
  }
}

TEST_F(NodeRpcProxyTest, EveryRequestWithTheDaemonsAnswer) {
  start();
  const auto& chain = fixtureChain();

  // Relay: the transaction goes out as lower-case hex of its blob.
  daemon.answer("/sendrawtransaction", Answer{cn::HttpStatus::status200, R"({"status":"OK"})"});
  EXPECT_EQ(std::error_code(), relay(*proxy));
  auto sent = common::JsonValue::parse(daemon.requests("/sendrawtransaction").back().getBody());
  EXPECT_EQ(common::toHex(cn::toBinaryArray(chainTransaction(0))), sent.member("tx_as_hex").getString());

  // Random outputs: one entry per amount; fewer outputs than asked pass
  // (the chain may not have more), and the request names what was asked.
  uint64_t amount = commonAmount();
  cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response outsAnswer;
  outsAnswer.outs = {{amount, chainOutputs(amount, 4)}, {amount, chainOutputs(amount, 2)}};
  outsAnswer.status = "OK";
  daemon.answer("/getrandom_outs.bin", Answer{cn::HttpStatus::status200, toKv(outsAnswer)});
  std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs;
  Completion random;
  proxy->getRandomOutputs({amount, amount}, 4, outs, random.callback());
  ASSERT_EQ(std::error_code(), random.wait());
  ASSERT_EQ(2u, outs.size());
  EXPECT_EQ(4u, outs[0].outs.size());
  EXPECT_EQ(chainOutputs(amount, 2)[1].public_key, outs[1].outs[1].public_key);
  auto asked = decodeKv<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request>(
      daemon.requests("/getrandom_outs.bin").back().getBody());
  EXPECT_EQ((std::vector<uint64_t>{amount, amount}), asked.amounts);
  EXPECT_EQ(4u, asked.outs_count);

  // Full blocks: handed over as blobs, starting at the shared block.
  daemon.answer("/getblocks.bin", Answer{cn::HttpStatus::status200, toKv(blocksAnswer(10, 14))});
  std::vector<cn::block_complete_entry> blocks;
  uint32_t startHeight = 0;
  Completion full;
  proxy->getBlocks(knownIds(10), blocks, startHeight, full.callback());
  ASSERT_EQ(std::error_code(), full.wait());
  EXPECT_EQ(10u, startHeight);
  ASSERT_EQ(5u, blocks.size());
  EXPECT_EQ(blockBlob(14), blocks[4].block);

  // Output indexes: one per output.
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({4, 0, 4294967295u}))});
  std::vector<uint32_t> indexes{9, 9, 9, 9};
  ASSERT_EQ(std::error_code(), getOutputIndexes(*proxy, 3, indexes));
  EXPECT_EQ((std::vector<uint32_t>{4, 0, 4294967295u}), indexes);
  auto txid = decodeKv<cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request>(
      daemon.requests("/get_o_indexes.bin").back().getBody());
  EXPECT_EQ(node_test::hashOf(1), txid.txid);

  // Blocks lite: the shared block as an id, then decoded blocks with their
  // transaction prefixes, appended to what the caller holds.
  daemon.answer("/queryblockslite.bin", Answer{cn::HttpStatus::status200, toKv(blocksLiteAnswer(29, 31))});
  std::vector<cn::WalletBlockShortEntry> shortBlocks(1);
  Completion lite;
  proxy->queryBlocksLite(knownIds(29), 1234, shortBlocks, startHeight, lite.callback());
  ASSERT_EQ(std::error_code(), lite.wait());
  EXPECT_EQ(29u, startHeight);
  ASSERT_EQ(4u, shortBlocks.size());
  EXPECT_FALSE(shortBlocks[1].hasBlock);
  EXPECT_EQ(chain.block(29).id, shortBlocks[1].blockHash);
  EXPECT_TRUE(shortBlocks[2].hasBlock);
  EXPECT_EQ(chain.block(30).id, cn::getBlockHash(shortBlocks[2].block));
  ASSERT_EQ(chain.block(30).transactions.size(), shortBlocks[2].transactions.size());
  EXPECT_EQ(cn::getObjectHash(chain.block(30).transactions[0]), shortBlocks[2].transactions[0].txHash);
  EXPECT_EQ(chain.block(30).transactions[0].vin.size(), shortBlocks[2].transactions[0].txPrefix.vin.size());
  auto query = decodeKv<cn::COMMAND_RPC_QUERY_BLOCKS_LITE::request>(
      daemon.requests("/queryblockslite.bin").back().getBody());
  EXPECT_EQ(knownIds(29), query.block_ids);
  EXPECT_EQ(1234u, query.timestamp);

  // Pool changes: readers of the added prefixes appended, deleted ids
  // replaced; what the caller learns does not enter the poll's own set.
  cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::response changes;
  changes.isTailBlockActual = true;
  changes.addedTxs = {prefixInfo(chainTransaction(0)), prefixInfo(chainTransaction(1))};
  changes.deletedTxsIds = {node_test::hashOf(9)};
  changes.status = "OK";
  daemon.answer(kPool, Answer{cn::HttpStatus::status200, toKv(changes)});
  bool tailIsTop = false;
  std::vector<std::unique_ptr<cn::ITransactionReader>> added;
  added.push_back(cn::createTransactionPrefix(chainTransaction(2), node_test::hashOf(2)));
  std::vector<crypto::Hash> deleted{node_test::hashOf(1), node_test::hashOf(2)};
  Completion pool;
  proxy->getPoolChangesLite({node_test::hashOf(9)}, node_test::hashOf(0xA0), tailIsTop, added, deleted,
                            pool.callback());
  ASSERT_EQ(std::error_code(), pool.wait());
  EXPECT_TRUE(tailIsTop);
  EXPECT_EQ((std::vector<crypto::Hash>{node_test::hashOf(9)}), deleted);
  ASSERT_EQ(3u, added.size());
  EXPECT_EQ(changes.addedTxs[0].txHash, added[1]->getTransactionHash());
  EXPECT_EQ(cn::getTransactionPrefixHash(chainTransaction(1)), added[2]->getPrefixHash());
  auto poolQuery = decodeKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request>(daemon.requests(kPool).back().getBody());
  EXPECT_EQ((std::vector<crypto::Hash>{node_test::hashOf(9)}), poolQuery.knownTxsIds);
  EXPECT_EQ(node_test::hashOf(0xA0), poolQuery.tailBlockId);
  daemon.reset(kPool);
  poll();
  poolQuery = decodeKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request>(daemon.requests(kPool).back().getBody());
  EXPECT_TRUE(poolQuery.knownTxsIds.empty());

  // A failed pool query leaves the caller's lists alone.
  daemon.answer(kPool, Answer{cn::HttpStatus::status200, "\x01"});
  Completion failed;
  proxy->getPoolChangesLite({}, {}, tailIsTop, added, deleted, failed.callback());
  EXPECT_EQ(code(NodeError::NetworkError), failed.wait());
  EXPECT_EQ(3u, added.size());
  EXPECT_EQ(1u, deleted.size());

  // The connection held throughout, and nothing of this was poll news.
  EXPECT_EQ((std::vector<std::string>{"local 7", "network 9", "peers 3"}), observer.events());
}

// What the answer's "status" and its transport make of a request, for the
// key-value binary and the JSON forms.
TEST_F(NodeRpcProxyTest, StatusAndTransportFailures) {
  start();
  struct Case {
    std::string name;
    Answer binary;  // for "/get_o_indexes.bin"
    Answer json;    // for "/sendrawtransaction"
    std::error_code expected;
  };
  auto ok = [](std::string status) {
    return Answer{cn::HttpStatus::status200, toKv(indexesAnswer({1}, status))};
  };
  auto jsonStatus = [](std::string status) {
    return Answer{cn::HttpStatus::status200, R"({"status":")" + status + R"("})"};
  };
  const std::vector<Case> cases = {
      {"OK", ok("OK"), jsonStatus("OK"), {}},
      {"BUSY", ok("BUSY"), jsonStatus("BUSY"), code(NodeError::NodeBusy)},
      {"Failed", ok("Failed"), jsonStatus("Failed"), code(NodeError::InternalNodeError)},
      {"Not relayed", ok("Not relayed"), jsonStatus("Not relayed"), code(NodeError::InternalNodeError)},
      {"lower case", ok("ok"), jsonStatus("ok"), code(NodeError::InternalNodeError)},
      {"trailing space", ok("OK "), jsonStatus("OK "), code(NodeError::InternalNodeError)},
      {"no status", ok(""), jsonStatus(""), code(NodeError::InternalNodeError)},
      {"garbage body", Answer{cn::HttpStatus::status200, "\x01garbage"},
       Answer{cn::HttpStatus::status200, "{garbage"}, code(NodeError::NetworkError)},
      {"core busy", Answer{cn::HttpStatus::status500, "Core is busy"}, Answer{cn::HttpStatus::status500, "Core is busy"},
       code(NodeError::NetworkError)},
      {"nothing", Answer{cn::HttpStatus::status404, ""}, Answer{cn::HttpStatus::status404, ""},
       code(NodeError::NetworkError)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.answer("/get_o_indexes.bin", c.binary);
    daemon.answer("/sendrawtransaction", c.json);
    std::vector<uint32_t> indexes{777};
    EXPECT_EQ(c.expected, getOutputIndexes(*proxy, 1, indexes));
    EXPECT_EQ(c.expected, relay(*proxy));
    if (c.expected) {
      EXPECT_EQ((std::vector<uint32_t>{777}), indexes);
    }
  }

  // The binary form decodes whatever the HTTP status; an empty JSON body
  // leaves the status empty.
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status500, toKv(indexesAnswer({1}))});
  std::vector<uint32_t> indexes;
  EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 1, indexes));
  daemon.answer("/sendrawtransaction", Answer{cn::HttpStatus::status200, ""});
  EXPECT_EQ(code(NodeError::InternalNodeError), relay(*proxy));
}

// The daemon took the relay and closed the kept connection before it
// answered; the client sends it again on a new connection, and the daemon,
// which has the transaction in its pool by then, answers "Not relayed". The
// send went out: success, not failure. (A first sending answered so is a
// failure, as StatusAndTransportFailures shows.)
TEST_F(NodeRpcProxyTest, ARelaySentAgainThatFindsItsTransactionInThePoolSucceeded) {
  start();
  EXPECT_EQ(std::error_code(), relayCutOnce());
  const auto sent = daemon.requests("/sendrawtransaction");
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(sent[0].getBody(), sent[1].getBody());
}

// The second sending goes over a new connection, which may reach another
// daemon: its block 0 is asked before the answer counts.
TEST_F(NodeRpcProxyTest, ARequestSentAgainCountsOnlyOnceTheNewConnectionIsChecked) {
  checkNetworkWith(0x01);
  start();
  ASSERT_EQ(1u, daemon.requestCount(kGenesis));
  EXPECT_EQ(code(NodeError::OtherNetwork), relayCutOnce([&] { daemonFollows(0x02); }));
  EXPECT_EQ(2u, daemon.requestCount("/sendrawtransaction"));
  EXPECT_EQ(2u, daemon.requestCount(kGenesis));
}

// The check of the new connection that fails on its way (a reset, a
// time-out) tells nothing of the daemon's network: the resent relay's
// answer stands, and the next exchange checks again.
TEST_F(NodeRpcProxyTest, ACheckThatFailsOnItsWayLeavesTheResentRequestsAnswer) {
  checkNetworkWith(0x01);
  proxy->setExchangeDeadline(1000ms);
  start();
  const std::vector<std::pair<std::string, Answer>> checks = {
      // Before the reset: the fake's hanging answers go at once after it.
      {"time-out", Answer{cn::HttpStatus::status200, "", false, 3000ms}},
      {"reset", Answer{cn::HttpStatus::status200, "", true}},
  };
  for (const auto& [name, check] : checks) {
    SCOPED_TRACE(name);
    daemon.answer(kGenesis, check);
    const size_t asked = daemon.requestCount(kGenesis);
    EXPECT_EQ(std::error_code(), relayCutOnce());
    EXPECT_LT(asked, daemon.requestCount(kGenesis));

    daemon.reset(kGenesis);
    daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({}))});
    std::vector<uint32_t> indexes;
    const size_t before = daemon.requestCount(kGenesis);
    EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 0, indexes));
    EXPECT_EQ(before + 1, daemon.requestCount(kGenesis));
  }
}

// Answers that do not fit the request never reach the caller: each is a node
// error, and the caller's outputs keep what they held.
TEST_F(NodeRpcProxyTest, HostileAnswersAreRefused) {
  start();
  uint64_t amount = commonAmount();
  auto outsWith = [&](std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs) {
    cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response answer;
    answer.outs = std::move(outs);
    answer.status = "OK";
    return toKv(answer);
  };
  auto badKey = chainOutputs(amount, 3);
  badKey[1].public_key = notAPoint();

  auto lite = [](std::function<void(cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response&)> change) {
    auto answer = blocksLiteAnswer(20, 24);
    change(answer);
    return toKv(answer);
  };
  auto full = [](std::function<void(cn::COMMAND_RPC_GET_BLOCKS::response&)> change) {
    auto answer = blocksAnswer(20, 24);
    change(answer);
    return toKv(answer);
  };

  struct Case {
    std::string name;
    std::string url;
    std::string body;
    NodeError expected;
  };
  const std::vector<Case> cases = {
      {"fewer output indexes than outputs", "/get_o_indexes.bin", toKv(indexesAnswer({1, 2})),
       NodeError::WrongOutputIndexCount},
      {"more output indexes than outputs", "/get_o_indexes.bin", toKv(indexesAnswer({1, 2, 3, 4})),
       NodeError::WrongOutputIndexCount},
      {"no output indexes", "/get_o_indexes.bin", toKv(indexesAnswer({})), NodeError::WrongOutputIndexCount},
      {"output index beyond 32 bits", "/get_o_indexes.bin", toKv(indexesAnswer({1, uint64_t(1) << 32, 3})),
       NodeError::ValueOutOfRange},
      {"fewer amounts than asked", "/getrandom_outs.bin", outsWith({{amount, chainOutputs(amount, 3)}}),
       NodeError::WrongRandomOutputs},
      {"no amounts at all", "/getrandom_outs.bin", outsWith({}), NodeError::WrongRandomOutputs},
      {"another amount", "/getrandom_outs.bin",
       outsWith({{amount, chainOutputs(amount, 3)}, {amount + 1, chainOutputs(amount, 3)}}),
       NodeError::WrongRandomOutputs},
      {"more outputs than asked", "/getrandom_outs.bin",
       outsWith({{amount, chainOutputs(amount, 3)}, {amount, chainOutputs(amount, 4)}}),
       NodeError::WrongRandomOutputs},
      {"output key not a point", "/getrandom_outs.bin",
       outsWith({{amount, chainOutputs(amount, 3)}, {amount, badKey}}), NodeError::InvalidOutputKey},
      {"lite: starts above the known blocks", "/queryblockslite.bin",
       lite([](auto& a) { a.items.erase(a.items.begin()); }), NodeError::BlocksNotConnected},
      {"lite: a block missing in between", "/queryblockslite.bin",
       lite([](auto& a) { a.items.erase(a.items.begin() + 2); }), NodeError::BlocksNotConnected},
      {"lite: an id that is not its block's", "/queryblockslite.bin",
       lite([](auto& a) { a.items[3].blockId = node_test::hashOf(3); }), NodeError::BlocksNotConnected},
      {"lite: blocks out of order", "/queryblockslite.bin",
       lite([](auto& a) { std::swap(a.items[1], a.items[2]); }), NodeError::BlocksNotConnected},
      {"lite: start height beyond 32 bits", "/queryblockslite.bin",
       lite([](auto& a) { a.startHeight = uint64_t(1) << 32; }), NodeError::ValueOutOfRange},
      {"blocks: starts above the known blocks", "/getblocks.bin",
       full([](auto& a) { a.blocks.erase(a.blocks.begin()); }), NodeError::BlocksNotConnected},
      {"blocks: a block missing in between", "/getblocks.bin",
       full([](auto& a) { a.blocks.erase(a.blocks.begin() + 2); }), NodeError::BlocksNotConnected},
      {"blocks: start height beyond 32 bits", "/getblocks.bin",
       full([](auto& a) { a.start_height = uint64_t(1) << 40; }), NodeError::ValueOutOfRange},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    daemon.answer(c.url, Answer{cn::HttpStatus::status200, c.body});
    Completion done;
    std::vector<uint32_t> indexes{777};
    std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> outs(1);
    std::vector<cn::WalletBlockShortEntry> shortBlocks;
    std::vector<cn::block_complete_entry> blocks(1);
    uint32_t startHeight = 777;
    if (c.url == "/get_o_indexes.bin") {
      proxy->getOutputIndexes(node_test::hashOf(1), 3, indexes, done.callback());
    } else if (c.url == "/getrandom_outs.bin") {
      proxy->getRandomOutputs({amount, amount}, 3, outs, done.callback());
    } else if (c.url == "/queryblockslite.bin") {
      proxy->queryBlocksLite(knownIds(20), 0, shortBlocks, startHeight, done.callback());
    } else {
      proxy->getBlocks(knownIds(20), blocks, startHeight, done.callback());
    }
    EXPECT_EQ(code(c.expected), done.wait());
    EXPECT_NE("Unknown error", code(c.expected).message());
    EXPECT_EQ((std::vector<uint32_t>{777}), indexes);
    EXPECT_EQ(1u, outs.size());
    EXPECT_EQ(1u, blocks.size());
    // A refused answer is never taken whole; blocks-lite keeps what came
    // before the fault.
    EXPECT_LT(shortBlocks.size(), 5u);
    if (c.url == "/getblocks.bin" || c.expected == NodeError::ValueOutOfRange) {
      EXPECT_EQ(777u, startHeight);
    }
  }
}

TEST_F(NodeRpcProxyTest, CorruptBlockBlobKeepsTheEntriesBeforeIt) {
  start();
  auto answer = blocksLiteAnswer(20, 24);
  answer.items[2].block.pop_back();
  daemon.answer("/queryblockslite.bin", Answer{cn::HttpStatus::status200, toKv(answer)});
  std::vector<cn::WalletBlockShortEntry> shortBlocks;
  uint32_t startHeight = 0;
  Completion done;
  proxy->queryBlocksLite(knownIds(20), 0, shortBlocks, startHeight, done.callback());
  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), done.wait());
  EXPECT_EQ(20u, startHeight);
  ASSERT_EQ(2u, shortBlocks.size());
  EXPECT_EQ(fixtureChain().block(21).id, shortBlocks[1].blockHash);

  // The same blob in a full-block answer.
  auto full = blocksAnswer(20, 24);
  full.blocks[2].block.pop_back();
  daemon.answer("/getblocks.bin", Answer{cn::HttpStatus::status200, toKv(full)});
  std::vector<cn::block_complete_entry> blocks;
  Completion fullDone;
  proxy->getBlocks(knownIds(20), blocks, startHeight, fullDone.callback());
  EXPECT_EQ(std::make_error_code(std::errc::invalid_argument), fullDone.wait());
  EXPECT_TRUE(blocks.empty());
}

TEST_F(NodeRpcProxyTest, ShutdownEndsHangingExchangesAtOnce) {
  start();
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, "", true});
  Completion request;
  std::vector<uint32_t> indexes{777};
  proxy->getOutputIndexes(node_test::hashOf(1), 1, indexes, request.callback());
  ASSERT_TRUE(eventually([&] { return daemon.requestCount("/get_o_indexes.bin") == 1; }));
  // A second request waits for the connection the first one holds.
  Completion queued;
  proxy->getOutputIndexes(node_test::hashOf(1), 1, indexes, queued.callback());

  auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(proxy->shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - began, NodeRpcProxy::kPollInterval);
  EXPECT_EQ(canceled(), request.wait(0ms));
  EXPECT_EQ(canceled(), queued.wait(0ms));
  EXPECT_EQ((std::vector<uint32_t>{777}), indexes);

  // The poll hanging is no different.
  daemon.answer(kHeader, Answer{cn::HttpStatus::status200, "", true});
  Completion initialized;
  proxy->init(initialized.callback());
  ASSERT_EQ(std::error_code(), initialized.wait());
  ASSERT_TRUE(eventually([&] { return daemon.requestCount(kHeader) == 2; }));
  began = std::chrono::steady_clock::now();
  EXPECT_TRUE(proxy->shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - began, NodeRpcProxy::kPollInterval);
}

TEST_F(NodeRpcProxyTest, ExchangeDeadlineCutsAHangingAnswer) {
  proxy->setExchangeDeadline(300ms);
  start();
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, "", true});
  std::vector<uint32_t> indexes;
  EXPECT_EQ(code(NodeError::NetworkError), getOutputIndexes(*proxy, 1, indexes));
  // The next exchange gets a fresh connection.
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({5}))});
  EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 1, indexes));
  EXPECT_EQ((std::vector<uint32_t>{5}), indexes);
}

size_t threadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.compare(0, 8, "Threads:") == 0) return std::stoul(line.substr(8));
  }
  return 0;
}

// The lowest descriptor number a new descriptor would get.
int lowestFreeDescriptor() {
  int probe = dup(0);
  close(probe);
  return probe;
}
// With no descriptor left, the worker cannot build its dispatcher: init
// reports that, and the proxy stays usable.
TEST_F(NodeRpcProxyTest, WorkerThatCannotStartReportsItAndLeavesNothingBehind) {
  // One normal run first: the sanitizers check each dynamic type once, and
  // that check itself needs descriptors, so the calls the failure path
  // shares with it must not be their first.
  start();
  EXPECT_TRUE(proxy->shutdown());
  size_t threads = threadCount();
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  Completion initialized;
  proxy->init(initialized.callback());
  std::error_code failure = initialized.wait();
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));

  EXPECT_TRUE(failure);
  EXPECT_NE(code(NodeError::AlreadyInitialized), failure);
  std::vector<uint32_t> indexes;
  EXPECT_EQ(code(NodeError::NotInitialized), getOutputIndexes(*proxy, 1, indexes));
  EXPECT_TRUE(eventually([&] { return threadCount() == threads; }));
  EXPECT_TRUE(proxy->shutdown());

  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({}))});
  start();
  EXPECT_EQ(std::error_code(), getOutputIndexes(*proxy, 0, indexes));
}

// An observer that throws out of the poll ends the worker; the proxy then
// refuses requests instead of posting to a dispatcher that is gone.
TEST_F(NodeRpcProxyTest, WorkerEndedByAnObserverIsNotUsedAfterwards) {
  struct Throwing : cn::INodeObserver {
    void localTopHeightUpdated(uint32_t) override { throw std::runtime_error("observer failed"); }
  } throwing;
  proxy->addObserver(&throwing);
  Completion initialized;
  proxy->init(initialized.callback());
  ASSERT_EQ(std::error_code(), initialized.wait());
  ASSERT_TRUE(eventually([&] {
    auto events = observer.events();
    return !events.empty() && events.back() == "disconnected";
  }));
  std::vector<uint32_t> indexes;
  EXPECT_EQ(code(NodeError::NotInitialized), getOutputIndexes(*proxy, 1, indexes));
  bool synchronized = false;
  Completion sync;
  proxy->isSynchronized(synchronized, sync.callback());
  EXPECT_EQ(code(NodeError::NotInitialized), sync.wait());
  EXPECT_TRUE(proxy->shutdown());
  proxy->removeObserver(&throwing);
  start();
}

TEST_F(NodeRpcProxyTest, ShutdownOnTheWorkerIsRefused) {
  start();
  std::error_code refused;
  Completion done;
  std::vector<uint32_t> indexes;
  daemon.answer("/get_o_indexes.bin", Answer{cn::HttpStatus::status200, toKv(indexesAnswer({}))});
  auto callback = done.callback();
  proxy->getOutputIndexes(node_test::hashOf(1), 0, indexes, [&, callback](std::error_code error) {
    try {
      proxy->shutdown();
    } catch (const std::system_error& e) {
      refused = e.code();
    }
    callback(error);
  });
  EXPECT_EQ(std::error_code(), done.wait());
  EXPECT_EQ(std::make_error_code(std::errc::resource_deadlock_would_occur), refused);
  EXPECT_TRUE(proxy->shutdown());
}

TEST(NodeRpcProxyAddress, OnlyPlainHttpIsSpoken) {
  EXPECT_NO_THROW(NodeRpcProxy("127.0.0.1", 43000));
  EXPECT_NO_THROW(NodeRpcProxy("http://127.0.0.1", 43000));
  EXPECT_THROW(NodeRpcProxy("https://127.0.0.1", 43000), std::invalid_argument);
}

}  // namespace
