// The RPC server frame: the URI table and exact matching, the busy gate on
// main and test networks, the JSON-RPC envelope errors, the cross-origin
// rule of "enable-cors", unreadable bodies, a throwing handler, heavy
// requests beside light ones, the settings and the two options, and the body
// limit of each URI.
#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <tuple>

#include "common/string_tools.h"
#include "http/http_parser.h"
#include "platform/fiber_group.h"
#include "platform/worker_call.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_streambuf.h"
#include "rpc/rpc_server_config.h"
#include "reserve_proof_maker.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_test;
using cn::HttpStatus;

// A request body each URI reads, so that only routing decides the answer.
std::string bodyFor(const std::string& url) {
  // The method is one that is served while busy, and "[]" fits its array params, so this body
  // serves the busy test as well as the routing one.
  if (url == "/json_rpc") return R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})";
  // The length test comes first because size() - 4 is unsigned: for "/" it would wrap to a huge
  // position and compare() would throw std::out_of_range.
  if (url.size() > 4 && url.compare(url.size() - 4, 4, ".bin") == 0) {
    // This body carries none of the block ids that the block queries read, so the two requests
    // can't stand in for one another.
    if (url == "/get_o_indexes.bin") return kvText(cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request{});
    if (url == "/get_pool_changes.bin" || url == "/get_pool_changes_lite.bin") {
      return kvText(cn::COMMAND_RPC_GET_POOL_CHANGES::request{});
    }
    return kvText(cn::COMMAND_RPC_QUERY_BLOCKS::request{});  // block_ids (and a timestamp) for the others
  }
  // An empty body reads as a request with its defaults on a JSON URI, so nothing has to be built
  // for those.
  return "";
}

// The eighteen routes that several tests loop over. A route added to the server must be added here
// too, or these loops pass without ever asking for it; the ones also served while busy go into
// kUrisWhileBusy as well.
const std::vector<std::string> kUris = {
    "/getblocks.bin",   "/queryblocks.bin",   "/queryblockslite.bin",  "/get_o_indexes.bin",
    "/getrandom_outs.bin", "/get_pool_changes.bin", "/get_pool_changes_lite.bin", "/getinfo",
    "/getheight",       "/gettransactions",   "/sendrawtransaction",   "/feeaddress",
    "/peers",           "/getpeers",          "/get_raw_transactions_by_heights", "/getrawtransactionspool",
    "/getrandom_outs",  "/json_rpc"};

// Served while a main-network node is still catching up.
const std::set<std::string> kUrisWhileBusy = {"/getinfo", "/getheight", "/feeaddress", "/peers", "/getpeers",
                                              "/get_raw_transactions_by_heights", "/getrawtransactionspool",
                                              "/json_rpc"};

// Every method with params it reads, and whether it is served while busy.
const std::vector<std::tuple<std::string, std::string, bool>> kMethods = {
    {"f_blocks_list_json", R"({"height":0})", false},
    {"f_block_json", R"({"hash":"00"})", false},
    {"f_transaction_json", R"({"hash":"00"})", false},
    {"f_on_transactions_pool_json", "", false},
    {"check_tx_proof", R"({})", false},
    {"check_reserve_proof", R"({})", false},
    {"getblockcount", "[]", true},
    {"getblockhash", "[0]", true},
    {"getblockbyheight", R"({"blockHeight":0})", true},
    {"on_getblockhash", "[0]", false},
    {"getblocktemplate", R"({})", false},
    {"getcurrencyid", "", true},
    {"submitblock", R"(["00"])", false},
    {"getlastblockheader", "", false},
    {"getblockheaderbyhash", R"({"hash":"00"})", false},
    {"getblocktimestamp", R"({"height":0})", true},
    {"getblockheaderbyheight", R"({"height":0})", false},
    {"getrawtransactionspool", "", true},
    {"getrawtransactionsbyheights", R"({"heights":[0]})", true},
};

// One request over a connection's stream, and its answer.
cn::HttpResponse exchangeOn(std::iostream& stream, const std::string& url, const std::string& body) {
  // Request and response are new on each call, and nothing is closed here, so a caller may pass
  // the same stream again to see whether the connection goes on serving.
  cn::HttpRequest request;
  request.setUrl(url);
  request.setBody(body);
  // The flush pushes the buffered request out before the wait for the answer; without it both ends
  // could wait for each other.
  stream << request << std::flush;
  cn::HttpResponse response;
  cn::HttpParser(cn::HttpLimits::client()).receiveResponse(stream, response);
  return response;
}

class FrameTest : public ServerTest {
 protected:
  // URIs must answer 200, but methods need only avoid the busy error: some params in kMethods,
  // such as the hash "00", are too short to be served, and such a method answers with an error of
  // its own.
  void expectNothingRefused() {
    for (const std::string& url : kUris) {
      EXPECT_EQ(post(*server, url, bodyFor(url)).getStatus(), HttpStatus::status200) << url;
    }
    for (const auto& method : kMethods) {
      EXPECT_NE(outcomeOf(callMethod(*server, std::get<0>(method), std::get<1>(method))), "-9 Core is busy")
          << std::get<0>(method);
    }
  }
};

TEST_F(FrameTest, EveryUriIsRoutedAndOnlyExactUrisMatch) {
  // The test currency keeps the busy gate out of the way, so a status other than 200 below can
  // only come from routing or from the handler.
  TestNode core(qova_test::testCurrency(true));
  makeServer(core);
  for (const std::string& url : kUris) {
    cn::HttpResponse response = post(*server, url, bodyFor(url));
    EXPECT_EQ(response.getStatus(), HttpStatus::status200) << url << ": " << response.getBody();
    // A 200 with nothing in it would not show that a handler had filled in the reply.
    EXPECT_FALSE(response.getBody().empty()) << url;
  }
  // One byte off, case, a trailing slash, a query: none is a route.
  for (const std::string url : {"/GETINFO", "/getInfo", "/getinfo/", "/getinf", "/getinfoo", "getinfo", "/getinfo?x=1",
                                "/json_rpc/", "/Json_rpc", "/getblocks.BIN", "/getblocks.bi", "", "/"}) {
    // No body is sent, and the answer is still 404 and not 400, so the route is settled before the
    // body is looked at.
    cn::HttpResponse response = post(*server, url);
    EXPECT_EQ(response.getStatus(), HttpStatus::status404) << url;
    EXPECT_EQ(response.getBody(), "Requested url is not found\n") << url;
  }
}

TEST_F(FrameTest, BusyGateRefusesWorkOnAMainNetworkNodeThatIsNotSynchronised) {
  // The false flag picks the main network, where the synchronised flag counts; TestnetIsNeverBusy
  // makes the same setup with true and expects no refusal.
  TestNode core(qova_test::testCurrency(false));
  makeServer(core);
  p2p.synchronized = false;
  for (const std::string& url : kUris) {
    cn::HttpResponse response = post(*server, url, bodyFor(url));
    // "/json_rpc" is among the served URIs although many of its methods are refused: the gate for
    // those is applied per method, as the second loop checks.
    if (kUrisWhileBusy.count(url)) {
      EXPECT_EQ(response.getStatus(), HttpStatus::status200) << url;
    } else {
      // A refused URI answers with an HTTP status and plain text, while a refused method gives the
      // same words inside a JSON-RPC error with code -9.
      EXPECT_EQ(response.getStatus(), HttpStatus::status500) << url;
      EXPECT_EQ(response.getBody(), "Core is busy") << url;
    }
  }
  for (const auto& method : kMethods) {
    std::string outcome = outcomeOf(callMethod(*server, std::get<0>(method), std::get<1>(method)));
    if (std::get<2>(method)) {
      // Being served does not have to mean success here: an error other than the busy one also
      // shows that the request got past the gate.
      EXPECT_NE(outcome, "-9 Core is busy") << std::get<0>(method);
    } else {
      EXPECT_EQ(outcome, "-9 Core is busy") << std::get<0>(method);
    }
  }

  // The server is not rebuilt, so this also shows that the flag is read anew for requests and not
  // remembered from the start.
  p2p.synchronized = true;
  expectNothingRefused();
}

TEST_F(FrameTest, TestnetIsNeverBusy) {
  TestNode core(qova_test::testCurrency(true));
  makeServer(core);
  // The same flag that closes the gate on the main network is set here, so that the network alone
  // makes the difference.
  p2p.synchronized = false;
  EXPECT_TRUE(server->isCoreReady());
  expectNothingRefused();
}

TEST_F(FrameTest, JsonRpcEnvelope) {
  TestNode core(qova_test::testCurrency(true));
  makeServer(core);
  // Replies are compared as whole texts, which pins the member order too: error, id, jsonrpc,
  // result. An id comes back as it was sent, be it a string, null or an object, and is left out
  // when the request had none or could not be parsed. The count of 1 is a chain holding just its
  // genesis block.
  struct Case {
    const char* name;
    std::string body;
    std::string reply;  // the whole reply text
  } cases[] = {
      {"not JSON", "{not json", R"({"error":{"code":-32700,"message":"Parse error"},"jsonrpc":"2.0"})"},
      {"empty body", "", R"({"error":{"code":-32700,"message":"Parse error"},"jsonrpc":"2.0"})"},
      {"no method", R"({"id":3})", R"({"error":{"code":-32600,"message":"Invalid request"},"jsonrpc":"2.0"})"},
      {"not an object", "[1,2]", R"({"error":{"code":-32600,"message":"Invalid request"},"jsonrpc":"2.0"})"},
      {"unknown method", R"({"id":"x","method":"nosuch"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":"x","jsonrpc":"2.0"})"},
      {"method name by case", R"({"id":null,"method":"GetBlockCount"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":null,"jsonrpc":"2.0"})"},
      {"no id", R"({"method":"getblockcount","params":[]})",
       R"({"jsonrpc":"2.0","result":{"count":1,"status":"OK"}})"},
      {"object id", R"({"id":{"a":[1]},"method":"getblockcount","params":{}})",
       R"({"id":{"a":[1]},"jsonrpc":"2.0","result":{"count":1,"status":"OK"}})"},
      {"array params missing", R"({"id":1,"method":"getblockcount"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"count":1,"status":"OK"}})"},
      {"params null", R"({"id":1,"method":"getblockcount","params":null})",
       R"({"id":1,"jsonrpc":"2.0","result":{"count":1,"status":"OK"}})"},
      {"array params missing where one is needed", R"({"id":1,"method":"getblockhash"})",
       R"({"error":{"code":-1,"message":"Wrong parameters, expected height"},"id":1,"jsonrpc":"2.0"})"},
      {"array params as an object with members", R"({"id":1,"method":"getblockcount","params":{"a":1}})",
       R"({"error":{"code":-32603,"message":"JsonValue type is not ARRAY"},"id":1,"jsonrpc":"2.0"})"},
      {"element of the wrong type", R"({"id":1,"method":"getblockhash","params":["0"]})",
       R"({"error":{"code":-32603,"message":"JsonValue type is not INTEGER"},"id":1,"jsonrpc":"2.0"})"},
      {"object params missing", R"({"id":1,"method":"f_block_json"})",
       R"({"error":{"code":-1,"message":"Failed to parse hex representation of block hash. Hex = ."},"id":1,"jsonrpc":"2.0"})"},
      {"object params missing where none is needed", R"({"id":1,"method":"getlastblockheader"})", ""},
      {"params of the wrong type", R"({"id":1,"method":"getblocktimestamp","params":{"height":"x"}})",
       R"({"error":{"code":-32603,"message":"JsonValue type is not INTEGER"},"id":1,"jsonrpc":"2.0"})"},
      {"no params where none are read", R"({"id":1,"method":"getcurrencyid","params":"ignored"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"currency_id_blob":")" +
           common::podToHex(core.getCurrency().genesisBlockHash()) + R"("}})"},
  };
  for (const auto& c : cases) {
    cn::HttpResponse response = post(*server, "/json_rpc", c.body);
    EXPECT_EQ(response.getStatus(), HttpStatus::status200) << c.name;
    // An empty reply marks a case whose text depends on the chain's last block, so only the kind
    // of answer is checked: a result and not an error.
    if (c.reply.empty()) {
      EXPECT_EQ(outcomeOf(common::JsonValue::parse(response.getBody())), "result") << c.name;
    } else {
      EXPECT_EQ(response.getBody(), c.reply) << c.name;
    }
    // Checked for the failing cases as well, since a client parses the error envelope in the same
    // way as a result.
    EXPECT_EQ(response.getHeaders().at("Content-Type"), "application/json") << c.name;
  }
}

TEST_F(FrameTest, EveryMethodServesARequestWithoutParamsOrNamesWhatItNeeds) {
  TestNode core(qova_test::testCurrency(true));
  makeServer(core);
  // Without params a method reads its defaults (height 0 and so on); one
  // that cannot do without a parameter says which.
  const std::map<std::string, std::string> outcomes = {
      {"f_blocks_list_json", "result"},
      {"f_block_json", "-1 Failed to parse hex representation of block hash. Hex = ."},
      {"f_transaction_json", "-1 Failed to parse hex representation of transaction hash. Hex = ."},
      {"f_on_transactions_pool_json", "result"},
      {"check_tx_proof", "-1 Failed to parse txid"},
      {"check_reserve_proof", "-1 Failed to parse address ."},
      {"getblockcount", "result"},
      {"getblockhash", "-1 Wrong parameters, expected height"},
      {"getblockbyheight", "result"},
      {"on_getblockhash", "-1 Wrong parameters, expected height"},
      {"getblocktemplate", "-4 Failed to parse wallet address"},
      {"getcurrencyid", "result"},
      {"submitblock", "-1 Wrong param"},
      {"getlastblockheader", "result"},
      {"getblockheaderbyhash", "-1 Failed to parse hex representation of block hash. Hex = ."},
      {"getblocktimestamp", "result"},
      {"getblockheaderbyheight", "result"},
      {"getrawtransactionspool", "result"},
      {"getrawtransactionsbyheights", "result"},
  };
  // The sizes are compared before the loop so that a method added to kMethods without an outcome
  // stops the test here with a clear message, and not by at() throwing below.
  ASSERT_EQ(outcomes.size(), kMethods.size());
  for (const auto& method : kMethods) {
    // The name also decides the third form of params: four methods read an array and get "[]", the
    // others get "{}". A new method that reads an array has to join that condition.
    const std::string& name = std::get<0>(method);
    // Left out, null and empty params are the same.
    for (const std::string params : {"", "null", name == "getblockhash" || name == "on_getblockhash" ||
                                                         name == "submitblock" || name == "getblockcount"
                                                     ? "[]"
                                                     : "{}"}) {
      EXPECT_EQ(outcomeOf(callMethod(*server, name, params)), outcomes.at(name)) << name << " " << params;
    }
  }
}

TEST_F(FrameTest, CrossOriginHeaderOnlyForListedOrigins) {
  TestNode core(qova_test::testCurrency(true));
  makeServer(core);
  const std::string listed = "https://explorer.example";
  struct Case {
    std::vector<std::string> cors;
    std::string origin;  // empty: no Origin header
    std::string allowed;  // expected header value; empty: no header
  } cases[] = {
      {{}, "", ""},
      {{}, listed, ""},
      {{listed}, "", ""},
      {{listed}, listed, listed},
      {{listed}, "https://other.example", ""},
      {{listed}, "https://explorer.example.evil", ""},
      {{listed}, "HTTPS://EXPLORER.EXAMPLE", ""},
      {{"https://a.example", listed}, listed, listed},
      {{"*"}, "", "*"},
      {{"*"}, "https://any.example", "*"},
  };
  for (const auto& c : cases) {
    // The same server takes a new list for every case, so the rows depend on a later call taking
    // the place of an earlier one. The last row leaves "*" in force for the checks after the loop.
    server->enableCors(c.cors);
    std::map<std::string, std::string> headers;
    // With an empty origin the header is left out altogether, which is what a caller that is not a
    // browser sends; an empty header would be a different request.
    if (!c.origin.empty()) headers["origin"] = c.origin;
    // One URI of each kind: plain JSON, JSON-RPC, binary and unknown. The rule must hold for the
    // 404 too, or a page could not read why its request failed.
    for (const std::string url : {"/getinfo", "/json_rpc", "/getblocks.bin", "/nosuch"}) {
      SCOPED_TRACE(url + std::string(" origin '") + c.origin + "', " + std::to_string(c.cors.size()) + " listed");
      cn::HttpResponse response = post(*server, url, bodyFor(url), headers);
      auto header = response.getHeaders().find("Access-Control-Allow-Origin");
      if (c.allowed.empty()) {
        EXPECT_EQ(header, response.getHeaders().end());
      } else {
        ASSERT_NE(header, response.getHeaders().end());
        EXPECT_EQ(header->second, c.allowed);
      }
      // An echoed origin makes the answer depend on it.
      EXPECT_EQ(response.getHeaders().count("Vary"), c.allowed.empty() || c.allowed == "*" ? 0u : 1u);
    }
  }

  // The other headers of JSON replies, and one content type.
  cn::HttpResponse json = post(*server, "/getheight");
  EXPECT_EQ(json.getHeaders().at("Access-Control-Allow-Headers"), "Origin, X-Requested-With, Content-Type, Accept");
  EXPECT_EQ(json.getHeaders().at("Access-Control-Allow-Methods"), "POST, GET");
  EXPECT_EQ(json.getHeaders().at("Content-Type"), "application/json");
  // Names that differ only in case are separate entries in this map, so a second content type set
  // under the lower-case spelling would show up here.
  EXPECT_EQ(json.getHeaders().count("content-type"), 0u);
  cn::HttpResponse binary = post(*server, "/getblocks.bin", bodyFor("/getblocks.bin"));
  EXPECT_EQ(binary.getHeaders().count("Access-Control-Allow-Methods"), 0u);
}

TEST_F(FrameTest, UnreadableBodiesAreRefusedWithoutRunningTheHandler) {
  // The fixture chain is used so that block queries have something to read. The number 4294967296
  // in the cases is 2^32, one more than a 32-bit height can hold, and must be refused rather than
  // cut down to 0.
  TestNode core(fixtureChain());
  makeServer(core);
  const std::pair<std::string, std::string> cases[] = {
      {"/getinfo", "{not json"},
      {"/getinfo", "[]"},
      {"/sendrawtransaction", R"({"tx_as_hex":5})"},
      {"/sendrawtransaction", "\"text\""},
      {"/get_raw_transactions_by_heights", R"({"heights":[4294967296]})"},
      {"/get_raw_transactions_by_heights", R"({"heights":{"a":1}})"},
      {"/gettransactions", R"({"txs_hashes":"00"})"},
      {"/getblocks.bin", ""},
      {"/getblocks.bin", "garbage"},
      {"/getblocks.bin", kvText(cn::COMMAND_RPC_GET_POOL_CHANGES::request{}).substr(0, 9)},
      // Absent keys keep their defaults and unknown ones are ignored, so
      // these two read.
      {"/get_o_indexes.bin", kvText(cn::COMMAND_RPC_QUERY_BLOCKS::request{})},
      {"/getblocks.bin", kvText(cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request{})},
  };
  // Refusals are counted in the loop and judged once after it; a case that is read instead is
  // simply not counted, whatever it answers.
  size_t refused = 0;
  for (const auto& c : cases) {
    cn::HttpResponse response = post(*server, c.first, c.second);
    if (response.getStatus() == HttpStatus::status400) {
      EXPECT_EQ(response.getBody(), "The request is malformed\n") << c.first;
      ++refused;
    }
  }
  // The last two read: an absent key keeps its default, an unknown one is ignored.
  EXPECT_EQ(refused, std::size(cases) - 2);
  EXPECT_TRUE(core.protocol.transactions.empty());

  // An empty body on a JSON URI is a request with every default.
  EXPECT_EQ(post(*server, "/getheight").getStatus(), HttpStatus::status200);
}

// A URI handler that throws: 500 with a short text, the reason logged with
// its control bytes escaped, and the connection goes on serving.
TEST_F(FrameTest, ThrowingUriHandlerAnswers500AndKeepsTheConnection) {
  TestNode core(fixtureChain());
  makeServer(core);
  // A real socket is needed here, because the point is what happens to the connection after the
  // handler has thrown.
  uint16_t port = startOnFreePort(*server);

  // The buffer refers to the connection and the stream to the buffer, so they are declared in this
  // order and destroyed in the reverse one.
  platform_system::TcpConnection connection =
      platform_system::TcpConnector(dispatcher).connect(platform_system::Ipv4Address("127.0.0.1"), port);
  platform_system::TcpStreambuf buffer(connection);
  std::iostream stream(&buffer);
  auto exchange = [&](const std::string& url, const std::string& body) { return exchangeOn(stream, url, body); };

  // The range runs backwards: 5 - 10 is -5, which as a 32-bit unsigned number is 4294967296 - 5 =
  // 4294967291. That is far over the limit of 1000, so the handler throws, and the log line below
  // carries the same number.
  cn::HttpResponse failed = exchange("/get_raw_transactions_by_heights", R"({"heights":[10,5],"range":true})");
  EXPECT_EQ(failed.getStatus(), HttpStatus::status500);
  // The caller gets a fixed text; the reason, with its numbers, goes to the log alone.
  EXPECT_EQ(failed.getBody(), "Internal server error is occurred\n");
  EXPECT_TRUE(log.contains("RpcServer DEBUG Request to /get_raw_transactions_by_heights failed: Error: Requested "
                           "blocks count: 4294967291 exceeded max limit of 1000"))
      << log.all();

  // ESC followed by "[31m" would turn a terminal red if it were logged raw. The log must hold a
  // backslash and the letters x1b in its place, hence the doubled backslashes in the expected
  // text.
  core.failBlockQuery = "broken \x1b[31mred\x1f";
  EXPECT_EQ(exchange("/getinfo", "").getStatus(), HttpStatus::status500);
  EXPECT_TRUE(log.contains("Request to /getinfo failed: broken \\x1b[31mred\\x1f")) << log.all();
  // The node must stop failing before the next request, which is there to show that the connection
  // has survived two failures and not to fail a third time.
  core.failBlockQuery.clear();

  cn::HttpResponse next = exchange("/getheight", "");
  EXPECT_EQ(next.getStatus(), HttpStatus::status200);
  // The fixture chain has 40 blocks, so a right height shows that the answer belongs to this
  // request and is not left over from an earlier one.
  EXPECT_EQ(common::JsonValue::parse(next.getBody()).member("height").getInteger(), 40);
  server->stop();
}

// What costs more the more a caller sends runs beside the rest: sent first,
// each of these is still at work when a light request sent after it has
// been answered. A large body of a light method is read beside them too.
TEST_F(FrameTest, HeavyRequestsRunBesideLightOnes) {
  TestNode core(fixtureChain());
  makeServer(core);
  // An id that is really in the chain, so that "/gettransactions" has to find and return a
  // transaction for it, a thousand times over.
  const std::string id = common::podToHex(cn::getObjectHash(fixtureChain().block(1).block.miner_tx));
  std::string ids;
  // The first id gets no comma before it. With quotes an id takes 66 bytes, so the list comes to
  // 1000 * 66 + 999 = 66,999 bytes.
  for (int i = 0; i < 1000; ++i) ids += (i == 0 ? "\"" : ",\"") + id + "\"";
  auto method = [](const std::string& name, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":1,"method":")" + name + R"(","params":)" + params + "}";
  };
  // The last request is a light method made large: blanks after "[]" mean nothing in JSON, so the
  // body grows by WORKER_CALL_MIN_INPUT bytes while the answer stays the same.
  const std::pair<std::string, std::string> heavy[] = {
      {"/gettransactions", R"({"txs_hashes":[)" + ids + "]}"},
      {"/get_raw_transactions_by_heights", R"({"heights":[0,40],"range":true})"},
      {"/json_rpc", method("getrawtransactionsbyheights", R"({"heights":[0,40],"range":true})")},
      {"/json_rpc", method("check_tx_proof", "{}")},
      {"/json_rpc", method("check_reserve_proof", "{}")},
      {"/json_rpc", method("getblockcount", "[]" + std::string(platform_system::WORKER_CALL_MIN_INPUT, ' '))},
  };
  for (const auto& request : heavy) {
    // Both fibers append here by reference, so it is declared before the group and outlives it.
    std::vector<std::string> finished;
    platform_system::FiberGroup group(dispatcher);
    // Spawned first on purpose. If the heavy request held up the dispatcher until it was done, it
    // would also finish first and the order below would be reversed.
    group.spawn([&] {
      EXPECT_EQ(post(*server, request.first, request.second).getStatus(), HttpStatus::status200) << request.first;
      finished.push_back("heavy");
    });
    group.spawn([&] {
      EXPECT_NE(post(*server, "/json_rpc", method("getblockcount", "[]")).getBody().find(R"("count":40)"),
                std::string::npos);
      finished.push_back("light");
    });
    // Both fibers must have ended before the order is read; until then the list may be short.
    group.wait();
    // Only the first 80 bytes of the body go into the message, because some of these requests are
    // tens of thousands of bytes long.
    EXPECT_EQ(finished, (std::vector<std::string>{"light", "heavy"})) << request.second.substr(0, 80);
  }
}

TEST_F(FrameTest, SettingsAndOptions) {
  TestNode core(qova_test::testCurrency(true));
  makeServer(core);
  // A key is 32 bytes, so exactly 64 hex digits. The three refusals are a text that is too short,
  // one of the right length with a letter that is not a hex digit, and one a byte too long.
  EXPECT_FALSE(server->setViewKey("00"));
  EXPECT_FALSE(server->setViewKey(std::string(64, 'g')));
  EXPECT_FALSE(server->setViewKey(std::string(66, '0')));
  EXPECT_TRUE(log.contains("RpcServer INFO - rpcserver - Could not parse private view key")) << log.all();
  EXPECT_TRUE(server->setViewKey(std::string(64, 'a')));

  // Before an address is set the member is present and empty, so a caller need not tell a missing
  // key from an unset address.
  EXPECT_EQ(postJson(*server, "/feeaddress").toString(), R"({"fee_address":"","status":"OK"})");
  const qova_test::TestAccount account = qova_test::TestAccount::fromSeed(7);
  const std::string address = core.getCurrency().accountAddressAsString(account.address);
  // The address goes in both as text and parsed; the text is what "/feeaddress" and "/getinfo"
  // give back.
  EXPECT_TRUE(server->setFeeAddress(address, account.address));
  EXPECT_EQ(postJson(*server, "/feeaddress").toString(), R"({"fee_address":")" + address + R"(","status":"OK"})");
  EXPECT_EQ(postJson(*server, "/getinfo").member("fee_address").getString(), address);

  cn::RpcServerConfig defaults;
  EXPECT_EQ(defaults.getBindAddress(), "127.0.0.1:43000");
  boost::program_options::options_description options;
  cn::RpcServerConfig::initOptions(options);
  // Capturing starts after the first call, so the two messages belong to the second one, which
  // finds both options already there.
  testing::internal::CaptureStderr();
  cn::RpcServerConfig::initOptions(options);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Argument already exists: rpc-bind-ip\nArgument already exists: rpc-bind-port\n");
  // The first entry stands for the program name and is skipped by the parser; the 5 passed below
  // is the number of entries including it.
  const char* argv[] = {"morvantisvd", "--rpc-bind-ip", "127.0.0.2", "--rpc-bind-port", "43010"};
  boost::program_options::variables_map values;
  boost::program_options::store(boost::program_options::parse_command_line(5, argv, options), values);
  cn::RpcServerConfig config;
  config.init(values);
  EXPECT_EQ(config.getBindAddress(), "127.0.0.2:43010");

  // A port ends at 65535, so these are one too many, one below zero, and a number with a letter
  // after it. Parsing and storing are both inside the check, so it does not matter which of them
  // throws.
  for (const char* bad : {"65536", "-1", "80x"}) {
    const char* badArgv[] = {"morvantisvd", "--rpc-bind-port", bad};
    boost::program_options::variables_map badValues;
    EXPECT_THROW(boost::program_options::store(boost::program_options::parse_command_line(3, badArgv, options),
                                               badValues),
                 boost::program_options::error)
        << bad;
  }
}

// A proof text as a wallet writes one of that many outputs, every index as
// wide as a varint gets: only its length matters here.
std::string widestReserveProofText(size_t outputs) {
  cn::ReserveProof proof;
  proof.proofs.resize(outputs);
  // A varint holds 7 bits a byte, so a full 64-bit value takes 10 bytes, the widest there is. A
  // smaller index would make the text shorter than the length the limit is worked out from.
  for (cn::ReserveProofEntry& entry : proof.proofs) entry.index_in_tx = UINT64_MAX;
  return rpc_test::reserveProofText(proof);
}

std::string jsonRpcBody(const std::string& method, const std::string& params) {
  // The limit test looks for the id's text to find where to insert padding, so the id and that
  // search have to change together.
  return R"({"jsonrpc":"2.0","id":"a caller's id","method":")" + method + R"(","params":)" + params + "}";
}

// Each URI's limit holds the largest request its callers send: a pool query
// listing as many known ids as a wallet sends, a chain summary of a 32-bit
// chain, the most amounts and ids the handlers take (JSON pretty-printed),
// a transaction and a block as large as the chain takes next in hex, and
// "check_reserve_proof" of a wallet of 20,000 unspent outputs. Each limit is
// at most what that request needs with its frame; one byte over is refused
// with 413 on the head alone, and the largest requests are served.
TEST_F(FrameTest, EachUriTakesTheLargestRequestItsCallersSend) {
  TestNode core(fixtureChain());
  makeServer(core);
  uint16_t port = startOnFreePort(*server);
  // Asks with the URL alone, as the server must be able to decide before it has read any of the
  // body.
  auto limitOf = [&](const std::string& uri) {
    cn::HttpRequest head;
    head.setUrl(uri);
    return server->bodyLimit(head);
  };
  // The chain's height is its number of blocks, so it is also the index of the block that comes
  // next, whose size limit is the one wanted.
  const uint64_t block = core.getCurrency().maxBlockSizeAt(core.getCurrentBlockchainHeight());

  // The proof's text: 20,000 entries of 234 bytes at most, a 3-byte count and
  // a 64-byte signature make 4,680,067 bytes, 9,360,134 in hex, 12,870,185 in
  // Base58, 12,870,199 with the header.
  EXPECT_EQ(cn::reserveProofTextLength(cn::RPC_MAX_RESERVE_PROOF_OUTPUTS), 12870199u);
  const std::string proof = widestReserveProofText(cn::RPC_MAX_RESERVE_PROOF_OUTPUTS);
  EXPECT_EQ(proof.size(), cn::reserveProofTextLength(cn::RPC_MAX_RESERVE_PROOF_OUTPUTS));
  // A second, small size checks the length formula where the count takes one byte instead of
  // three.
  EXPECT_EQ(widestReserveProofText(3).size(), cn::reserveProofTextLength(3));

  cn::COMMAND_RPC_GET_POOL_CHANGES::request pool;
  for (uint32_t i = 0; i < cn::RPC_MAX_KNOWN_POOL_TRANSACTIONS; ++i) {
    crypto::Hash id{};
    // The counter in the first bytes makes the ids differ from one another. None of them is in the
    // node's pool, so the server has to report the whole list as gone.
    std::memcpy(id.data, &i, sizeof(i));
    id.data[31] = 0x99;
    pool.knownTxsIds.push_back(id);
  }
  // Naming the chain's top block, index 39 of 40, is what makes isTailBlockActual true in the
  // replies below.
  pool.tailBlockId = core.getBlockIdByHeight(core.getCurrentBlockchainHeight() - 1);
  cn::COMMAND_RPC_QUERY_BLOCKS::request summary;
  // The chain summary is only measured against the limits and never sent, so the number of ids
  // matters and not what they are.
  summary.block_ids.assign(cn::RPC_MAX_CHAIN_SUMMARY_IDS, crypto::Hash{});
  summary.timestamp = UINT64_MAX;
  cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request amounts;
  amounts.amounts.assign(cn::RPC_MAX_RANDOM_OUTPUT_AMOUNTS, UINT64_MAX);
  amounts.outs_count = UINT64_MAX;
  cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request indexes;
  // Pretty-printed lists, as a script's JSON library writes them.
  auto prettyList = [](const std::string& key, size_t count, const std::string& item) {
    std::string text = "{\n    \"" + key + "\": [\n";
    // Indentation counts towards the limit: a 64-digit id takes 8 blanks, 66 bytes with its
    // quotes, a comma and a line break, 76 in all, against 67 in a compact list.
    for (size_t i = 0; i < count; ++i) text += "        " + item + (i + 1 < count ? ",\n" : "\n");
    return text + "    ]\n}";
  };
  // Hex doubles the size: two digits for each byte of the largest block. The same text serves as
  // the transaction and as the block.
  const std::string hexBlock(2 * block, 'a');
  const std::string address = core.getCurrency().accountAddressAsString(fixtureChain().account().address);

  struct Case {
    std::string uri;
    std::string body;
  };
  // The order matters in one place: the request for "check_reserve_proof" is picked out below as
  // cases[12], so a case added before it shifts that index.
  const std::vector<Case> cases = {
      {"/get_pool_changes.bin", kvText(pool)},
      {"/get_pool_changes_lite.bin", kvText(pool)},
      {"/getblocks.bin", kvText(cn::COMMAND_RPC_GET_BLOCKS::request{summary.block_ids})},
      {"/queryblocks.bin", kvText(summary)},
      {"/queryblockslite.bin", kvText(summary)},
      {"/get_o_indexes.bin", kvText(indexes)},
      {"/getrandom_outs.bin", kvText(amounts)},
      {"/getrandom_outs", prettyList("amounts", cn::RPC_MAX_RANDOM_OUTPUT_AMOUNTS, std::to_string(UINT64_MAX))},
      {"/gettransactions",
       prettyList("txs_hashes", cn::RPC_MAX_TRANSACTIONS_BY_ID, "\"" + std::string(64, 'f') + "\"")},
      {"/get_raw_transactions_by_heights",
       prettyList("heights", cn::RPC_MAX_RAW_TRANSACTION_BLOCKS, std::to_string(UINT32_MAX))},
      {"/sendrawtransaction", R"({"tx_as_hex":")" + hexBlock + R"("})"},
      {"/json_rpc", jsonRpcBody("submitblock", "[\"" + hexBlock + "\"]")},
      {"/json_rpc", jsonRpcBody("check_reserve_proof", R"({"address":")" + address +
                                                           R"(","message":"my reserve","signature":")" + proof +
                                                           R"("})")},
      {"/getinfo", "{}"},
      {"/getrawtransactionspool", "{}"},
  };
  std::map<std::string, size_t> largest;
  for (const Case& c : cases) {
    EXPECT_LE(c.body.size(), limitOf(c.uri)) << c.uri;
    // "/json_rpc" has two cases, so the larger is kept: the upper bound below has to be measured
    // against the request that really needs the room.
    largest[c.uri] = std::max(largest[c.uri], c.body.size());
  }
  // The other side of the bound: a limit may be at most twice the largest request plus one frame.
  // For "/getinfo", whose body is 2 bytes, that is 4 bytes plus the frame.
  for (const auto& [uri, size] : largest) EXPECT_LE(limitOf(uri), 2 * size + cn::RPC_JSON_FRAME_ALLOWANCE) << uri;

  auto connect = [&] {
    return platform_system::TcpConnector(dispatcher).connect(platform_system::Ipv4Address("127.0.0.1"), port);
  };
  auto exchangeOver = [&](const std::string& uri, const std::string& body) {
    // A connection of its own for each exchange, so that one request leaves nothing behind for the
    // next.
    platform_system::TcpConnection connection = connect();
    platform_system::TcpStreambuf buffer(connection);
    std::iostream stream(&buffer);
    return exchangeOn(stream, uri, body);
  };

  // Unknown URIs take a frame, so that a small body still gets its 404.
  std::vector<std::string> uris = kUris;
  uris.push_back("/no_such_uri");
  EXPECT_EQ(limitOf("/no_such_uri"), cn::RPC_JSON_FRAME_ALLOWANCE);
  for (const std::string& uri : uris) {
    platform_system::TcpConnection connection = connect();
    platform_system::TcpStreambuf buffer(connection);
    std::iostream stream(&buffer);
    // Written by hand so that a length can be announced without any body following it. The server
    // has to refuse on the length alone; if it waited for the body, the read below would never get
    // its answer.
    stream << "POST " << uri << " HTTP/1.1\r\nContent-Length: " << limitOf(uri) + 1 << "\r\n\r\n" << std::flush;
    cn::HttpResponse refused;
    cn::HttpParser(cn::HttpLimits::client()).receiveResponse(stream, refused);
    EXPECT_EQ(refused.getStatus(), HttpStatus::status413) << uri;
  }
  EXPECT_EQ(exchangeOver("/no_such_uri", "{}").getStatus(), HttpStatus::status404);

  // Served at full size: every listed id is reported gone from the pool; a
  // body padded to the limit is read.
  for (const char* uri : {"/get_pool_changes_lite.bin", "/get_pool_changes.bin"}) {
    cn::HttpResponse answer = exchangeOver(uri, kvText(pool));
    ASSERT_EQ(answer.getStatus(), HttpStatus::status200) << uri;
    // Both replies are read with the lite type, so the checks keep to members that the two kinds
    // share.
    auto changes = fromKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::response>(answer.getBody());
    EXPECT_EQ(changes.status, "OK") << uri;
    EXPECT_TRUE(changes.isTailBlockActual) << uri;
    std::sort(changes.deletedTxsIds.begin(), changes.deletedTxsIds.end());
    // A copy is sorted, because the order of the reply does not matter and the request itself is
    // sent again unchanged for the second URI.
    std::vector<crypto::Hash> listed = pool.knownTxsIds;
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(changes.deletedTxsIds, listed) << uri;
  }
  std::string padded = cases[12].body;
  // The blanks go between "id": and its value, where JSON allows them, so the request means the
  // same at its new size. The subtraction is unsigned and relies on the limit being no smaller
  // than the body, as expected for every case above.
  padded.insert(padded.find("\"a caller"), std::string(limitOf("/json_rpc") - padded.size(), ' '));
  ASSERT_EQ(padded.size(), limitOf("/json_rpc"));
  cn::HttpResponse checked = exchangeOver("/json_rpc", padded);
  EXPECT_EQ(checked.getStatus(), HttpStatus::status200);
  // Entries copied from one another prove nothing.
  EXPECT_EQ(common::JsonValue::parse(checked.getBody()).member("result").toString(),
            R"({"good":false,"spent":0,"total":0})");
  server->stop();
}

}  // namespace
