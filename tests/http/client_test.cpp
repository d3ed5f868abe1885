// The wallet's HTTP client against a scripted loopback server: the bytes it
// sends, the status lines it accepts, failures that close the connection,
// reconnecting, the exchange deadline, the larger body limit, and the two
// command functions.
#include <gtest/gtest.h>

#include <istream>
#include <system_error>

#include "http/http_commands.h"
#include "platform/tcp_streambuf.h"
#include "support.h"

namespace {

using namespace http_test;
using cn::HttpClient;
using cn::HttpRequest;
using cn::HttpResponse;
using cn::HttpStatus;

// Accepts connections and runs the script on each in a fiber of its own.
class ScriptedServer {
public:
  using Script = std::function<void(platform_system::TcpConnection&)>;

  ScriptedServer(platform_system::Dispatcher& dispatcher, Script script)
      : m_script(std::move(script)), m_fibers(dispatcher) {
    port = onFreePort([&](uint16_t p) {
      m_listener = platform_system::TcpListener(dispatcher, platform_system::Ipv4Address("127.0.0.1"), p);
    });
    m_fibers.spawn([this] { acceptLoop(); });
  }
  ~ScriptedServer() {
    m_fibers.interrupt();
    m_fibers.wait();
  }

  uint16_t port = 0;
  int accepted = 0;

private:
  void acceptLoop() {
    for (;;) {
      platform_system::TcpConnection connection = m_listener.accept();
      ++accepted;
      m_fibers.spawn([this, c = std::make_shared<platform_system::TcpConnection>(std::move(connection))] {
        m_script(*c);
      });
    }
  }

  Script m_script;
  platform_system::TcpListener m_listener;
  platform_system::FiberGroup m_fibers;
};

// Reads requests with the server-side parser and answers each with the next
// canned text; afterwards keeps reading until the client goes away.
ScriptedServer::Script answering(std::vector<std::string> answers, std::vector<HttpRequest>* seen = nullptr,
                                 bool hangUp = false) {
  return [answers, seen, hangUp](platform_system::TcpConnection& connection) {
    platform_system::TcpStreambuf buffer(connection);
    std::istream stream(&buffer);
    for (const auto& answer : answers) {
      HttpRequest request;
      cn::HttpParser().receiveRequest(stream, request);
      if (seen) seen->push_back(request);
      sendAll(connection, answer);
    }
    if (!hangUp) receive(connection);
  };
}

HttpRequest simpleRequest(const std::string& url = "/getinfo") {
  HttpRequest request;
  request.setUrl(url);
  return request;
}

class HttpClientTest : public ::testing::Test {
protected:
  platform_system::Dispatcher dispatcher;
};

TEST_F(HttpClientTest, StatusLineTable) {
  struct Case {
    std::string answer;
    std::string outcome;  // "status N", "code N" or "runtime_error"
    std::string body = "";
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", "status 0", "{}"},
      {"HTTP/1.1 200 Ok\r\nServer: x\r\n\r\n", "status 0"},
      {"HTTP/1.0 401 Unauthorized\r\nContent-Length: 3\r\n\r\nno!", "status 1", "no!"},
      {"HTTP/1.1 401 x\r\n\r\n", "status 1"},
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "status 2"},
      {"HTTP/1.1 500 Internal Server Error\r\nA: b\r\n\r\n", "status 3"},
      {"HTTP/1.1 200 ok\r\n\r\n", "code 3"},
      {"HTTP/1.1 404 Not found\r\n\r\n", "code 3"},
      {"HTTP/1.1 302 Found\r\n\r\n", "code 3"},
      {"HTTP/1.1 200 OK\rX\r\n\r\n", "runtime_error"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", "code 2"},
      {"HTTP/1.1 200 OK\r\n: x\r\n\r\n", "code 4"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "invalid_argument"},
      {"HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n", "status 4"},
      {"HTTP/1.1 501 Not Implemented\r\nConnection: close\r\n\r\n", "status 5"},
      // A chunked answer is an error, never an empty success.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "code 8"},
      {"HTTP/1.1 200 OK\nContent-Length: 2\n\n{}", "code 9"},
      {"HTTP/1.1 200 OK\r\nContent-Length : 2\r\n\r\n{}", "code 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    // The server closes after its answer, so a short body ends the stream.
    ScriptedServer server(dispatcher, [&](platform_system::TcpConnection& connection) {
      platform_system::TcpStreambuf buffer(connection);
      std::istream stream(&buffer);
      HttpRequest request;
      cn::HttpParser().receiveRequest(stream, request);
      sendAll(connection, c.answer);
    });
    HttpClient client(dispatcher, "127.0.0.1", server.port);
    HttpResponse response;
    std::string outcome;
    try {
      client.request(simpleRequest(), response);
      outcome = "status " + std::to_string(static_cast<uint32_t>(response.getStatus()));
    } catch (const std::system_error& e) {
      outcome = "code " + std::to_string(e.code().value());
    } catch (const std::runtime_error&) {
      outcome = "runtime_error";
    } catch (const std::invalid_argument&) {
      outcome = "invalid_argument";
    }
    EXPECT_EQ(outcome, c.outcome);
    if (outcome.compare(0, 6, "status") == 0) {
      EXPECT_EQ(response.getBody(), c.body);
      EXPECT_TRUE(client.isConnected());  // whatever the status, the connection stays
    } else {
      EXPECT_FALSE(client.isConnected());  // a failed exchange closes it
    }
  }
}

TEST_F(HttpClientTest, KeepsTheConnectionAndReconnectsAfterAFailure) {
  std::vector<HttpRequest> seen;
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  // First connection: two answers, then the server hangs up mid-answer.
  // Later connections: plain answers.
  int connections = 0;
  ScriptedServer server(dispatcher, [&](platform_system::TcpConnection& connection) {
    if (++connections == 1) {
      answering({ok, ok, "HTTP/1.1 200 OK\r\nContent-Len"}, &seen, true)(connection);
    } else {
      answering({ok, ok}, &seen)(connection);
    }
  });
  HttpClient client(dispatcher, "127.0.0.1", server.port);
  EXPECT_FALSE(client.isConnected());
  for (int i = 0; i < 2; ++i) {
    HttpResponse response;
    client.request(simpleRequest("/" + std::to_string(i)), response);
    EXPECT_EQ(response.getBody(), "ok");
    EXPECT_TRUE(client.isConnected());
  }
  EXPECT_EQ(server.accepted, 1);

  HttpResponse broken;
  EXPECT_THROW(client.request(simpleRequest("/2"), broken), std::system_error);
  EXPECT_FALSE(client.isConnected());

  HttpResponse again;
  client.request(simpleRequest("/3"), again);
  EXPECT_EQ(again.getBody(), "ok");
  EXPECT_TRUE(client.isConnected());
  EXPECT_EQ(server.accepted, 2);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].getUrl(), "/3");
  EXPECT_EQ(seen[3].getHeaders().at("host"), "127.0.0.1");
}

// A daemon short of room closes connections its clients keep. A request
// that finds its kept connection closed before any byte of an answer came
// (at once, or after the daemon read it) goes once more, on a new
// connection. One whose answer began, one whose second sending fails too and
// one cut by the deadline are not sent again.
TEST_F(HttpClientTest, AKeptConnectionClosedBeforeAnyAnswerGetsTheRequestOnceMore) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  struct Case {
    std::string name;
    // What the connections do in the order they are made: answers to the
    // requests read, "" answering nothing, then the connection is closed
    // (or, after "keep", kept open).
    std::vector<std::vector<std::string>> connections;
    bool answered;  // the second request
    int accepted;
    std::vector<std::string> seen;  // the URLs the server read, in order
  };
  const std::vector<Case> cases = {
      {"closed after its answer", {{ok}, {ok, ok, "keep"}}, true, 2, {"/first", "/second"}},
      {"closed after reading the request", {{ok, ""}, {ok, ok, "keep"}}, true, 2, {"/first", "/second", "/second"}},
      {"closed once the answer began", {{ok, "HTTP/1.1 200 OK\r\nContent-Len"}}, false, 1, {"/first", "/second"}},
      {"the new connection closes too", {{ok}, {""}}, false, 2, {"/first", "/second"}},
      {"silent until the deadline", {{ok, "", "keep"}}, false, 1, {"/first", "/second"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HttpRequest> seen;
    size_t connection = 0;
    ScriptedServer server(dispatcher, [&](platform_system::TcpConnection& tcp) {
      std::vector<std::string> script =
          connection < c.connections.size() ? c.connections[connection] : std::vector<std::string>{};
      ++connection;
      bool keep = !script.empty() && script.back() == "keep";
      if (keep) script.pop_back();
      answering(script, &seen, !keep)(tcp);
    });
    HttpClient client(dispatcher, "127.0.0.1", server.port);
    HttpResponse first;
    client.request(simpleRequest("/first"), first);
    EXPECT_FALSE(client.lastRequestResent());
    // The first connection's close, where it comes, is in before the next request.
    platform_system::Timer(dispatcher).sleep(std::chrono::milliseconds(50));
    const bool silent = c.connections.front().back() == "keep";
    client.setExchangeDeadline(std::chrono::milliseconds(silent ? 300 : 10000));

    HttpResponse second;
    bool answered = true;
    try {
      client.request(simpleRequest("/second"), second);
    } catch (const std::exception&) {
      answered = false;
    }
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(server.accepted, c.accepted);
    std::vector<std::string> urls;
    for (const HttpRequest& request : seen) urls.push_back(request.getUrl());
    EXPECT_EQ(urls, c.seen);
    if (answered) {
      EXPECT_EQ(second.getBody(), "ok");
      EXPECT_TRUE(client.lastRequestResent());
      // The new connection is kept, and the next request goes on it once.
      HttpResponse third;
      client.request(simpleRequest("/third"), third);
      EXPECT_FALSE(client.lastRequestResent());
      EXPECT_EQ(server.accepted, c.accepted);
    } else {
      EXPECT_FALSE(client.isConnected());
    }
  }

  // A connection just made that closes before answering: nothing more.
  int accepted = 0;
  ScriptedServer closing(dispatcher, [&](platform_system::TcpConnection& tcp) {
    ++accepted;
    answering({""}, nullptr, true)(tcp);
  });
  HttpClient client(dispatcher, "127.0.0.1", closing.port);
  HttpResponse response;
  EXPECT_THROW(client.request(simpleRequest(), response), std::system_error);
  EXPECT_EQ(accepted, 1);
}

// A server that answers on a request's head and closes while its body is
// still coming (as a daemon refuses a body over its limit) has answered:
// that answer ends the exchange once any of it came, also when the write
// failed, and the request is not sent again.
TEST_F(HttpClientTest, AnAnswerOnTheHeadEndsAnExchangeWhoseBodyWasCutShort) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string refusal = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";
  for (const std::string& answer : {refusal, refusal.substr(0, 20)}) {
    SCOPED_TRACE(answer);
    ScriptedServer server(dispatcher, [&](platform_system::TcpConnection& tcp) {
      platform_system::TcpStreambuf buffer(tcp);
      std::istream stream(&buffer);
      HttpRequest first;
      cn::HttpParser().receiveRequest(stream, first);
      sendAll(tcp, ok);
      for (std::string line; std::getline(stream, line) && line != "\r";) {
      }
      sendAll(tcp, answer);
      // Closed over the unread body: the connection is reset.
    });
    HttpClient client(dispatcher, "127.0.0.1", server.port);
    HttpResponse first;
    client.request(simpleRequest("/first"), first);

    HttpRequest large = simpleRequest("/large");
    large.setBody(std::string(16 * 1024 * 1024, 'x'));
    HttpResponse response;
    bool answered = true;
    try {
      client.request(large, response);
    } catch (const std::exception&) {
      answered = false;
    }
    EXPECT_EQ(answer == refusal, answered);
    if (answered) {
      EXPECT_EQ(HttpStatus::status413, response.getStatus());
    }
    EXPECT_FALSE(client.lastRequestResent());
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(1, server.accepted);
  }
}

TEST_F(HttpClientTest, ConnectFailureIsAConnectException) {
  uint16_t port;
  {
    // A port that was just listening and is now closed refuses connections.
    ScriptedServer server(dispatcher, [](platform_system::TcpConnection&) {});
    port = server.port;
  }
  HttpClient client(dispatcher, "127.0.0.1", port);
  HttpResponse response;
  EXPECT_THROW(client.request(simpleRequest(), response), cn::ConnectException);
  EXPECT_FALSE(client.isConnected());
}

TEST_F(HttpClientTest, DisconnectWhenNotConnectedIsHarmless) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer server(dispatcher, answering({ok}));
  HttpClient client(dispatcher, "127.0.0.1", server.port);
  client.disconnect();  // never connected
  EXPECT_FALSE(client.isConnected());
  HttpResponse response;
  client.request(simpleRequest(), response);
  EXPECT_TRUE(client.isConnected());
  client.disconnect();
  client.disconnect();  // already closed
  EXPECT_FALSE(client.isConnected());
}

TEST_F(HttpClientTest, ExchangeDeadline) {
  // One server that never answers, one that answers half and stalls.
  ScriptedServer silent(dispatcher, answering({}));
  ScriptedServer stalling(dispatcher, answering({"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nabc"}));
  for (uint16_t port : {silent.port, stalling.port}) {
    HttpClient client(dispatcher, "127.0.0.1", port);
    client.setExchangeDeadline(std::chrono::milliseconds(150));
    HttpResponse response;
    auto start = std::chrono::steady_clock::now();
    try {
      client.request(simpleRequest(), response);
      ADD_FAILURE() << "answered";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::errc::timed_out) << e.what();
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(140));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
    EXPECT_FALSE(client.isConnected());
  }

  // An exchange that ends in time leaves no interrupt behind for the
  // caller's next blocking operation.
  // A loaded machine may need longer than a short deadline for the exchange
  // itself, so the deadline grows until one exchange ends in time.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  ScriptedServer quick(dispatcher, answering({ok}));
  HttpClient client(dispatcher, "127.0.0.1", quick.port);
  HttpResponse response;
  std::chrono::milliseconds deadline(100);
  for (;; deadline *= 2) {
    ASSERT_LE(deadline, std::chrono::milliseconds(10000));
    client.setExchangeDeadline(deadline);
    try {
      client.request(simpleRequest(), response);
      break;
    } catch (const std::system_error& e) {
      ASSERT_EQ(e.code(), std::errc::timed_out) << e.what();
    }
  }
  platform_system::Timer(dispatcher).sleep(deadline + std::chrono::milliseconds(100));  // would throw if interrupted
  EXPECT_EQ(response.getBody(), "ok");
}

TEST_F(HttpClientTest, ReadsBodiesAboveTheServerLimit) {
  const std::string body(cn::HttpLimits::kServerMaxBody + 1, 'z');
  ScriptedServer server(dispatcher, answering({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                               "\r\n\r\n" + body}));
  HttpClient client(dispatcher, "127.0.0.1", server.port);
  HttpResponse response;
  client.request(simpleRequest(), response);
  EXPECT_EQ(response.getBody().size(), body.size());
  EXPECT_TRUE(response.getBody() == body);
}

struct EmptyRecord {
  void serialize(cn::ISerializer&) {}
};

struct InfoRecord {
  std::string status = "unset";
  uint64_t height = 0;
  void serialize(cn::ISerializer& s) {
    s(status, "status");
    s(height, "height");
  }
};

TEST_F(HttpClientTest, JsonCommandBytesAndAnswers) {
  std::string received;
  auto reply = [&](const std::string& answer) {
    return [&received, answer](platform_system::TcpConnection& connection) {
      const std::string expected =
          "POST /getinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
          "Content-Type: application/json\r\n\r\n{}";
      received = receive(connection, expected.size());
      sendAll(connection, answer);
      receive(connection);
    };
  };
  {
    ScriptedServer server(dispatcher, reply("HTTP/1.1 200 OK\r\nContent-Length: 29\r\n\r\n{\"height\":12,\"status\":\"OK\"}  "));
    HttpClient client(dispatcher, "127.0.0.1", server.port);
    InfoRecord info;
    cn::invokeJsonCommand(client, "/getinfo", EmptyRecord{}, info);
    EXPECT_EQ(received,
              "POST /getinfo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
              "Content-Type: application/json\r\n\r\n{}");
    EXPECT_EQ(info.status, "OK");
    EXPECT_EQ(info.height, 12u);
  }
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"HTTP/1.1 404 Not Found\r\n\r\n", "HTTP status: 2"},
      {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\n{}", "HTTP status: 3"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{x}", "Failed to parse JSON response"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]", "Failed to parse JSON response"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n{\"height\":\"a\"}", "Failed to parse JSON response"},
  };
  for (const auto& f : failures) {
    ScriptedServer server(dispatcher, reply(f.first));
    HttpClient client(dispatcher, "127.0.0.1", server.port);
    InfoRecord info;
    try {
      cn::invokeJsonCommand(client, "/getinfo", EmptyRecord{}, info);
      ADD_FAILURE() << f.first;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), f.second);
    }
    EXPECT_TRUE(client.isConnected());  // the exchange itself succeeded
  }
  // An empty 200 body leaves the record as constructed.
  ScriptedServer server(dispatcher, reply("HTTP/1.1 200 OK\r\n\r\n"));
  HttpClient client(dispatcher, "127.0.0.1", server.port);
  InfoRecord info;
  cn::invokeJsonCommand(client, "/getinfo", EmptyRecord{}, info);
  EXPECT_EQ(info.status, "unset");
}

TEST_F(HttpClientTest, AuthorizationHeaderOfTheCommands) {
  std::vector<HttpRequest> seen;
  const std::string ok = "HTTP/1.1 200 OK\r\n\r\n";
  ScriptedServer server(dispatcher, answering({ok, ok, ok}, &seen));
  HttpClient client(dispatcher, "127.0.0.1", server.port);
  InfoRecord info;
  cn::invokeJsonCommand(client, "/a", EmptyRecord{}, info, "user", "");
  cn::invokeJsonCommand(client, "/b", EmptyRecord{}, info, "", "");
  cn::invokeJsonCommand(client, "/c", EmptyRecord{}, info, "u", "p");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].getHeaders().at("authorization"), "Basic dXNlcjo=");  // "user:"
  EXPECT_EQ(seen[1].getHeaders().count("authorization"), 0u);
  EXPECT_EQ(seen[2].getHeaders().at("authorization"), "Basic dTpw");
}

TEST_F(HttpClientTest, BinaryCommandRoundTripAndGarbage) {
  InfoRecord sent;
  sent.status = "OK";
  sent.height = 1234567;
  cn::KVBinaryOutputStreamSerializer writer;
  serialize(sent, writer);
  std::string kv;
  common::StringOutputStream kvStream(kv);
  writer.dump(kvStream);

  std::vector<HttpRequest> seen;
  auto answer = [](const std::string& body, const std::string& status = "200 OK") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // The status is not examined: a 500 with a good body decodes too.
  ScriptedServer server(dispatcher,
                        answering({answer(kv), answer(kv, "500 Internal Server Error"), answer("garbage"), answer("")},
                                  &seen));
  HttpClient client(dispatcher, "127.0.0.1", server.port);
  for (int i = 0; i < 2; ++i) {
    InfoRecord got;
    cn::invokeBinaryCommand(client, "/getblocks.bin", sent, got);
    EXPECT_EQ(got.status, "OK");
    EXPECT_EQ(got.height, 1234567u);
  }
  for (int i = 0; i < 2; ++i) {
    InfoRecord got;
    try {
      cn::invokeBinaryCommand(client, "/getblocks.bin", sent, got);
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Failed to parse binary response");
    }
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].getBody(), kv);  // the request record went out as key-value binary
  EXPECT_EQ(seen[0].getHeaders().count("content-type"), 0u);
}

}  // namespace
