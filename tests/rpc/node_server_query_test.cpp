// The RPC server over the P2P node itself: "/peers", "/getpeers" and the
// counts of "/getinfo" from a node server and its protocol handler, and the
// busy gate from the handler's synchronised flag on the main network. The
// node server is set up on 127.0.0.1 and never run, so it dials nobody.
#include "../platform/support.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/node_server.h"
#include "rpc/node_server_query.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_test;

// The parts are built one on another: the handler on the node, the node server on the handler, the
// query on the node server, and the RPC server on the query. They are made in start and not in the
// constructor because the TestNode differs from test to test.
class NodeServerQueryTest : public ::testing::Test {
 protected:
  void start(TestNode& node) {
    handler = std::make_unique<cn::CryptoNoteProtocolHandler>(node.getCurrency(), dispatcher, node, nullptr, log);
    nodeServer = std::make_unique<cn::NodeServer>(dispatcher, *handler, log);
    // The node server needs the handler when it is made, so the handler can only learn of the node
    // server afterwards; this closes the circle.
    handler->set_p2p_endpoint(nodeServer.get());
    config.setBindIp("127.0.0.1");
    config.setBindPort(platform_test::pickPort());
    config.setConfigFolder(folder.string());
    config.setTestnet(node.getCurrency().isTestnet());
    config.setExclusiveNodes({cn::NetworkAddress{0x0100007f, 1}});
    ASSERT_TRUE(nodeServer->init(config)) << log.all();
    query = std::make_unique<cn::NodeServerQuery>(*nodeServer);
    server = std::make_unique<cn::RpcServer>(dispatcher, log, node, *query);
  }
  // Takes things down from the outside in: the server goes first since it asks the others. The
  // handler's pointer is cleared before the node server it points to is destroyed. The null checks
  // cover a start that did not get that far.
  void TearDown() override {
    server.reset();
    if (nodeServer) nodeServer->deinit();
    if (handler) handler->set_p2p_endpoint(nullptr);
    nodeServer.reset();
    handler.reset();
    boost::system::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    boost::filesystem::remove_all(folder, ignored);
  }

  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
  // Each percent sign becomes a random hex digit, so runs side by side do not share a folder.
  boost::filesystem::path folder =
      boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-rpc-p2p-%%%%-%%%%");
  cn::NodeServerConfig config;
  std::unique_ptr<cn::CryptoNoteProtocolHandler> handler;
  std::unique_ptr<cn::NodeServer> nodeServer;
  std::unique_ptr<cn::NodeServerQuery> query;
  std::unique_ptr<cn::RpcServer> server;
};

TEST_F(NodeServerQueryTest, PeersAndCountsFromTheNodeServer) {
  TestNode node(fixtureChain());
  start(node);
  cn::PeerlistStore& peers = nodeServer->get_peerlist_store();
  for (uint32_t i = 1; i <= 3; ++i) {
    cn::PeerlistEntry entry;
    entry.adr = cn::NetworkAddress{0x04030200 + i, 42000 + i};  // i.2.3.4: the first octet is the low byte
    entry.id = i;
    // The last peer added was seen last, at 1003, so the expected list runs opposite to the order
    // of insertion.
    entry.last_seen = 1000 + i;
    ASSERT_TRUE(peers.append_with_peer_white(entry)) << i;
  }
  cn::PeerlistEntry gray;
  gray.adr = cn::NetworkAddress{0x08080808, 42000};
  gray.id = 9;
  peers.append_with_peer_gray(gray);

  // Most recently seen first; the gray list is not shown.
  const std::string expected = R"({"peers":["3.2.3.4:42003","2.2.3.4:42002","1.2.3.4:42001"],"status":"OK"})";
  EXPECT_EQ(postJson(*server, "/peers").toString(), expected);
  EXPECT_EQ(postJson(*server, "/getpeers").toString(), expected);

  common::JsonValue info = postJson(*server, "/getinfo");
  EXPECT_EQ(info.member("white_peerlist_size").getInteger(), 3);
  EXPECT_EQ(info.member("grey_peerlist_size").getInteger(), 1);
  EXPECT_EQ(info.member("outgoing_connections_count").getInteger(), 0);
  EXPECT_EQ(info.member("incoming_connections_count").getInteger(), 0);
  EXPECT_EQ(info.member("connections").size(), 0u);
  // The index is the observed height less one; a height of 0 or 1 gives 0, and the condition keeps
  // the unsigned subtraction from wrapping.
  EXPECT_EQ(static_cast<uint32_t>(info.member("last_known_block_index").getInteger()),
            handler->getObservedHeight() > 1 ? handler->getObservedHeight() - 1 : 0);
}

TEST_F(NodeServerQueryTest, MainNetworkNodeIsBusyUntilTheHandlerIsSynchronised) {
  TestNode node(qova_test::testCurrency(false));
  start(node);
  // The handler starts out unsynchronised, and the refusals below mean nothing unless that holds,
  // so the test stops here otherwise.
  ASSERT_FALSE(handler->isSynchronized());
  EXPECT_FALSE(server->isCoreReady());
  EXPECT_EQ(post(*server, "/getblocks.bin", kvText(cn::COMMAND_RPC_GET_BLOCKS::request{})).getBody(), "Core is busy");
  EXPECT_EQ(outcomeOf(callMethod(*server, "getlastblockheader")), "-9 Core is busy");
  EXPECT_EQ(outcomeOf(callMethod(*server, "getblockcount", "[]")), "result");
}

}  // namespace
