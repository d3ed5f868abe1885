// The wallet server over real loopback connections: its options and their
// defaults, the port the system chose, Basic authorization missing, wrong and
// right, any method and content type served while a foreign Origin (which a
// browser sends with every cross-site request) is refused, with no
// cross-origin header on any reply; the body limit; and the stop signal from
// another thread.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <thread>

#include "common/base64.h"
#include "rpc_test_support.h"

namespace {

using namespace wallet_rpc_test;
namespace po = boost::program_options;

// Runs the server behind a real loopback socket and talks to it in raw HTTP. runServer parses
// options as a command line would, starts server.run on a fiber and waits for a bound port; send
// then opens a connection, writes one request and splits the reply. Client and server share the
// fixture's dispatcher, so the server gets to run while the test waits on it. A started server
// must be stopped and its fiber finished before the fixture goes, which the fixture's destructor
// does unless the test already has.
po::variables_map parseOptions(const std::vector<std::string>& arguments) {
  po::options_description description;
  tools::wallet_rpc_server::add_options(description);
  // The parser skips the first entry as the program name, so without it the first option would be
  // lost.
  std::vector<const char*> argv{"wallet"};
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  po::variables_map vm;
  po::store(po::parse_command_line(int(argv.size()), argv.data(), description), vm);
  po::notify(vm);
  return vm;
}

struct Reply {
  std::string statusLine;
  std::string headers;
  std::string body;
};

Reply parseReply(const std::string& text) {
  Reply reply;
  size_t lineEnd = text.find("\r\n");
  size_t headersEnd = text.find("\r\n\r\n");
  if (lineEnd == std::string::npos || headersEnd == std::string::npos) {
    // The raw text goes into the status line, so a failed comparison prints what was received.
    reply.statusLine = "no reply: " + text;
    return reply;
  }
  reply.statusLine = text.substr(0, lineEnd);
  // The length runs two past headersEnd - (lineEnd + 2), so the last header keeps its line break.
  // With lineEnd 15 and headersEnd 40 the part is 17 up to 42; with no headers at all it is empty.
  reply.headers = text.substr(lineEnd + 2, headersEnd - lineEnd);
  reply.body = text.substr(headersEnd + 4);
  return reply;
}

class WalletRpcTransport : public RpcServerFixture {
protected:
  // This runs before the base class destroys the server and dispatcher the fiber is using, and
  // also after a failed ASSERT has ended the test early.
  ~WalletRpcTransport() override {
    if (running) stopServer();
  }

  void runServer(const std::vector<std::string>& arguments) {
    ASSERT_TRUE(server.init(parseOptions(arguments)));
    fibers.spawn([this] {
      try {
        server.run();
      } catch (const std::exception& e) {
        // The exception is kept as text, because it happens on the fiber and the test can only
        // learn of it through runError.
        runError = e.what();
      }
    });
    // Set before the checks that follow, so the destructor still stops the server if one of them
    // fails.
    running = true;
    // The wait also ends on an error; otherwise a failed bind would show only as a port that never
    // came.
    ASSERT_TRUE(http_test::eventually(dispatcher, [&] { return server.boundPort() != 0 || !runError.empty(); }))
        << runError;
    ASSERT_EQ(runError, "");
  }

  void stopServer() {
    server.send_stop_signal();
    fibers.wait();
    running = false;
  }

  // One request on a connection of its own; the client closes its side so
  // the server closes after answering.
  Reply send(const std::string& method, const std::string& headers, const std::string& body) {
    platform_system::TcpConnection connection = http_test::connectTo(dispatcher, server.boundPort());
    std::string request = method + " /json_rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    // An empty body adds no Content-Length, which lets a caller put one of its own in the headers.
    if (!body.empty()) request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    http_test::sendAll(connection, request + "\r\n" + body);
    connection.write(nullptr, 0);
    return parseReply(http_test::receive(connection));
  }

  // This hides the fixture's post, which takes a body: here the first argument is header lines,
  // each ending in a line break.
  Reply post(const std::string& headers, const std::string& body = "{\"method\":\"getbalance\"}") {
    return send("POST", headers, body);
  }

  // A member of the derived class, so it is destroyed before the base's dispatcher it refers to.
  platform_system::FiberGroup fibers{dispatcher};
  bool running = false;
  std::string runError;
};

const std::string kJson = "Content-Type: application/json\r\n";

TEST_F(WalletRpcTransport, BindsLoopbackByDefaultAndLogsTheChosenPort) {
  runServer({"--rpc-bind-port=0"});
  EXPECT_NE(server.boundPort(), 0);
  EXPECT_TRUE(log.contains("WalletRpc INFO Wallet RPC server listening on 127.0.0.1:" +
                           std::to_string(server.boundPort())))
      << log.all();
  Reply reply = post(kJson);
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  // The request had no id, so the answer has none either.
  EXPECT_EQ(reply.body,
            "{\"jsonrpc\":\"2.0\",\"result\":{\"available_balance\":0,\"balance\":0,\"locked_amount\":0,"
            "\"unlocked_balance\":0}}");
}

TEST_F(WalletRpcTransport, OptionsAndTheirDefaults) {
  po::variables_map vm = parseOptions({"--rpc-bind-port=0"});
  EXPECT_EQ(vm["rpc-bind-ip"].as<std::string>(), "127.0.0.1");
  EXPECT_EQ(vm["rpc-user"].as<std::string>(), "");
  EXPECT_EQ(vm["rpc-password"].as<std::string>(), "");
  // The port is the one option without a default, which is why init fails below when it is left
  // out.
  EXPECT_EQ(parseOptions({}).count("rpc-bind-port"), 0u);
  // A port has to fit in 16 bits, at most 65535, so parsing itself rejects 70000.
  EXPECT_THROW(parseOptions({"--rpc-bind-port=70000"}), po::error);
  EXPECT_FALSE(server.init(parseOptions({})));
  EXPECT_TRUE(log.contains("WalletRpc ERROR Failed to process command line in wallet_rpc_server")) << log.all();

  po::options_description twice;
  tools::wallet_rpc_server::add_options(twice);
  // The buffer is put back before errors goes out of scope, or std::cerr would write into a
  // destroyed stream.
  std::streambuf* saved = std::cerr.rdbuf();
  std::ostringstream errors;
  std::cerr.rdbuf(errors.rdbuf());
  tools::wallet_rpc_server::add_options(twice);
  std::cerr.rdbuf(saved);
  EXPECT_EQ(errors.str(),
            "Argument already exists: rpc-bind-ip\nArgument already exists: rpc-bind-port\n"
            "Argument already exists: rpc-user\nArgument already exists: rpc-password\n");
  // Adding the options again reports each duplicate and skips it, so there are still four.
  EXPECT_EQ(twice.options().size(), 4u);
}

TEST_F(WalletRpcTransport, BasicAuthorization) {
  runServer({"--rpc-bind-port=0", "--rpc-user=alice", "--rpc-password=s3cret"});
  const std::string right = "Authorization: Basic " + common::base64Encode("alice:s3cret") + "\r\n";
  // Each refused case differs from the right header in one thing: header absent, password, user or
  // scheme.
  const std::pair<std::string, std::string> cases[] = {
      {"", "HTTP/1.1 401 Unauthorized"},
      {"Authorization: Basic " + common::base64Encode("alice:wrong") + "\r\n", "HTTP/1.1 401 Unauthorized"},
      {"Authorization: Basic " + common::base64Encode("bob:s3cret") + "\r\n", "HTTP/1.1 401 Unauthorized"},
      {"Authorization: Bearer " + common::base64Encode("alice:s3cret") + "\r\n", "HTTP/1.1 401 Unauthorized"},
      {right, "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    Reply reply = post(kJson + c.first);
    EXPECT_EQ(reply.statusLine, c.second) << c.first;
    EXPECT_EQ(reply.headers.find("Access-Control-Allow-Origin"), std::string::npos) << reply.headers;
  }
  // Authorised, from a foreign page: still refused.
  EXPECT_EQ(post(right + "Origin: http://evil.example\r\n").statusLine, "HTTP/1.1 403 Forbidden");
}

TEST_F(WalletRpcTransport, PasswordWithoutUserNeedsTheEmptyUserName) {
  runServer({"--rpc-bind-port=0", "--rpc-password=pw"});
  EXPECT_EQ(post(kJson).statusLine, "HTTP/1.1 401 Unauthorized");
  // A password alone switches authorization on, and the client must then send an empty user name
  // before the colon.
  EXPECT_EQ(post(kJson + "Authorization: Basic " + common::base64Encode(":pw") + "\r\n").statusLine,
            "HTTP/1.1 200 OK");
}

TEST_F(WalletRpcTransport, AnyMethodAndTypeIsServedButNotFromAForeignOrigin) {
  runServer({"--rpc-bind-port=0"});
  const std::string port = std::to_string(server.boundPort());
  struct Case {
    std::string method;
    std::string headers;
    std::string status;
  };
  const Case cases[] = {
      {"POST", kJson, "HTTP/1.1 200 OK"},
      {"POST", "Content-Type: Application/JSON; charset=utf-8\r\n", "HTTP/1.1 200 OK"},
      {"POST", kJson + "Origin: http://127.0.0.1:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"POST", kJson + "Origin: http://localhost:" + port + "\r\n", "HTTP/1.1 200 OK"},
      {"GET", "", "HTTP/1.1 200 OK"},
      {"PUT", kJson, "HTTP/1.1 200 OK"},
      {"POST", "", "HTTP/1.1 200 OK"},
      {"POST", "Content-Type: text/plain\r\n", "HTTP/1.1 200 OK"},
      {"POST", "Content-Type: application/x-www-form-urlencoded\r\n", "HTTP/1.1 200 OK"},
      {"OPTIONS", kJson + "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET", "Origin: http://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"POST", "Content-Type: application/x-www-form-urlencoded\r\nOrigin: http://evil.example\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"POST", kJson + "Origin: null\r\n", "HTTP/1.1 403 Forbidden"},
      {"POST", kJson + "Origin: http://127.0.0.1:" + std::to_string(server.boundPort() + 1) + "\r\n",
       "HTTP/1.1 403 Forbidden"},
      {"POST", kJson + "Origin: https://127.0.0.1:" + port + "\r\n", "HTTP/1.1 403 Forbidden"},
  };
  for (const Case& c : cases) {
    wallet.sent.clear();
    // optimize leaves a record in wallet.sent, so the count shows whether a refused request was
    // carried out all the same, which the status line alone would not.
    Reply reply = send(c.method, c.headers, "{\"method\":\"optimize\"}");
    EXPECT_EQ(reply.statusLine, c.status) << c.method << " " << c.headers;
    EXPECT_EQ(reply.headers.find("Access-Control-Allow-Origin"), std::string::npos) << reply.headers;
    bool served = c.status == "HTTP/1.1 200 OK";
    EXPECT_EQ(wallet.sent.size(), served ? 1u : 0u) << c.method << " " << c.headers;
    // One content type, whatever the answer.
    EXPECT_NE(reply.headers.find(served ? "Content-Type: application/json" : "Content-Type: text/plain"),
              std::string::npos)
        << reply.headers;
    // The search is case-sensitive, so this finds a second content type header added under the
    // lower-case spelling.
    EXPECT_EQ(reply.headers.find("content-type"), std::string::npos) << reply.headers;
  }
  EXPECT_TRUE(log.contains("WalletRpc WARNING Refused a request from origin http://evil.example")) << log.all();
}

TEST_F(WalletRpcTransport, BodiesAreLimitedToWhatTheLargestTransferTakes) {
  runServer({"--rpc-bind-port=0"});
  // Were the transaction size limit 100000 bytes, this would be 1600000 + 16384 = 1616384.
  const size_t limit = 16 * currency.transactionSizeLimit() + 16 * 1024;
  // Every path serves the same methods, so every path has the one limit.
  for (const char* uri : {"/json_rpc", "/", "/get_pool_changes.bin"}) {
    cn::HttpRequest head;
    head.setUrl(uri);
    EXPECT_EQ(server.bodyLimit(head), limit) << uri;
  }
  std::string body = "{\"method\":\"getbalance\"}";
  // JSON allows spaces after the value, so the padding brings a valid request to exactly the
  // limit, the largest size still accepted.
  body += std::string(limit - body.size(), ' ');
  EXPECT_EQ(post(kJson, body).statusLine, "HTTP/1.1 200 OK");
  // Refused on its head, before a byte of it is sent.
  EXPECT_EQ(send("POST", kJson + "Content-Length: " + std::to_string(limit + 1) + "\r\n", "").statusLine,
            "HTTP/1.1 413 Payload Too Large");
}

TEST_F(WalletRpcTransport, StopSignalFromAnotherThread) {
  runServer({"--rpc-bind-port=0"});
  // Read while the server is up, since the connection attempt at the end needs the port it used to
  // listen on.
  uint16_t port = server.boundPort();
  testing::internal::CaptureStdout();
  // The join only proves that the signal was sent; the server acts on it while fibers.wait lets
  // the dispatcher run.
  std::thread([this] { server.send_stop_signal(); }).join();
  fibers.wait();
  // Keeps the destructor from stopping a server that has already finished.
  running = false;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "wallet_rpc_server::send_stop_signal()\n");
  // Nothing listens any more.
  EXPECT_THROW(http_test::connectTo(dispatcher, port), std::runtime_error);
}

TEST_F(WalletRpcTransport, AStopStillQueuedWhenTheServerGoesDoesNothing) {
  auto other = std::make_unique<tools::wallet_rpc_server>(dispatcher, log, wallet, node, currency, "x.wallet");
  other->send_stop_signal();
  // The server goes while its stop is still queued on the dispatcher. Capture starts after that,
  // so it sees only what the yield sets off, and empty output shows that the stop did not act on
  // the destroyed server.
  other.reset();
  testing::internal::CaptureStdout();
  dispatcher.yield();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(WalletRpcTransport, APortInUseIsAnError) {
  runServer({"--rpc-bind-port=0"});
  tools::wallet_rpc_server second(dispatcher, log, wallet, node, currency, "x.wallet");
  // init only takes in the options and succeeds; the port is bound in run, so that is where the
  // conflict appears.
  ASSERT_TRUE(second.init(parseOptions({"--rpc-bind-port=" + std::to_string(server.boundPort())})));
  EXPECT_THROW(second.run(), std::runtime_error);
  // The same server can be initialised again. A host name passes init too, and run throws because
  // it can't bind to localhost given as a name.
  ASSERT_TRUE(second.init(parseOptions({"--rpc-bind-port=0", "--rpc-bind-ip=localhost"})));
  EXPECT_THROW(second.run(), std::runtime_error);
}

}  // namespace
