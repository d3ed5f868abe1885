// The HTTP server over loopback: exact response bytes to a real client
// (curl), Basic authorization with the exact 401 reply, keep-alive and
// pipelining, the refusal of ambiguous framing, the limits and the request
// deadline, the connection caps and whom they close, bodies shared among
// addresses and their floor rate, freed memory handed back in batches, and
// stop/destruction leaving no fiber or connection behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <sstream>
#include <stdexcept>
#include <tuple>

#include "common/memory_release.h"
#include "support.h"

namespace {

using namespace http_test;
using cn::HttpRequest;
using cn::HttpResponse;

const std::string kHeadersOk = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nContent-Type: application/json\r\n"
                               "Server: CryptoNote-based HTTP server\r\n\r\n{\"ok\":true}";

// One Content-Type, and the connection is closed after it.
const std::string k401 =
    "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Length: 22\r\nContent-Type: text/plain\r\n"
    "Server: CryptoNote-based HTTP server\r\nWWW-Authenticate: Basic realm=\"RPC\"\r\n\r\nAuthorization required";

const std::string k413 =
    "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 22\r\n"
    "Server: CryptoNote-based HTTP server\r\n\r\nThe body is too large\n";

void answerOk(const HttpRequest&, HttpResponse& response) { response.setBody("{\"ok\":true}"); }

std::string curl(platform_system::Dispatcher& dispatcher, uint16_t port, const std::string& arguments) {
  // --noproxy: never let a proxy setting send the request anywhere else.
  return runCommand(dispatcher, "curl -s -i --noproxy '*' --max-time 10 " + arguments + " http://127.0.0.1:" +
                                    std::to_string(port) + "/json_rpc 2>&1");
}

std::string request(const std::string& url, const std::string& body = "", const std::string& extra = "") {
  std::string text = "POST " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra;
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

class HttpServerTest : public ::testing::Test {
protected:
  platform_system::Dispatcher dispatcher;
  CapturingLogger log;
};

TEST_F(HttpServerTest, CurlGetsTheExactResponse) {
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort();
  EXPECT_EQ(curl(dispatcher, port, "-d '{\"method\":\"x\"}' -H 'X-Mixed-Case: Value'"), kHeadersOk);
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(server.lastRequest.getUrl(), "/json_rpc");
  EXPECT_EQ(server.lastRequest.getBody(), "{\"method\":\"x\"}");
  EXPECT_EQ(server.lastRequest.getHeaders().at("x-mixed-case"), "Value");
  EXPECT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 0; }));
  EXPECT_TRUE(log.contains("HttpServer DEBUG Incoming connection from 127.0.0.1:")) << log.all();
  EXPECT_TRUE(log.contains(" total=1")) << log.all();
}

TEST_F(HttpServerTest, BasicAuthorization) {
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort("user", "secret");
  EXPECT_EQ(curl(dispatcher, port, "-d x"), k401);
  EXPECT_EQ(curl(dispatcher, port, "-d x -u user:wrong"), k401);
  EXPECT_EQ(curl(dispatcher, port, "-d x -u user:secret"), kHeadersOk);
  EXPECT_EQ(server.requests, 1);
  EXPECT_TRUE(log.contains("HttpServer WARNING Authorization required 127.0.0.1:")) << log.all();

  // Each refused form gets a 401 and the connection is closed: what
  // follows on it is not read as a request.
  const std::string good = "dXNlcjpzZWNyZXQ=";  // user:secret
  for (const std::string& refused : {"Authorization: basic " + good, "Authorization: Basic " + good + "x",
                                     std::string("Authorization: Basic dXNlcjpzZWNyZXQ")}) {
    platform_system::TcpConnection connection = connectTo(dispatcher, port);
    sendAll(connection, request("/a", "", refused + "\r\n") + request("/d", "", "Authorization: Basic " + good + "\r\n"));
    connection.write(nullptr, 0);
    EXPECT_EQ(receiveUntilClosed(connection), k401) << refused;
  }
  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  sendAll(connection, request("/d", "", "Authorization: Basic " + good + "\r\n"));
  EXPECT_EQ(receive(connection, kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 2);
  EXPECT_EQ(server.lastRequest.getUrl(), "/d");
}

TEST_F(HttpServerTest, CredentialsOfPasswordOnlyAndNone) {
  TestServer passwordOnly(dispatcher, log, answerOk);
  uint16_t port = passwordOnly.startOnFreePort("", "pw");
  EXPECT_EQ(curl(dispatcher, port, "-d x -u :pw"), kHeadersOk);  // base64 of ":pw"
  EXPECT_EQ(curl(dispatcher, port, "-d x"), k401);

  TestServer open(dispatcher, log, answerOk);
  port = open.startOnFreePort("", "");
  EXPECT_EQ(curl(dispatcher, port, "-d x"), kHeadersOk);
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server(dispatcher, log, [](const HttpRequest& request, HttpResponse& response) {
    response.setBody(request.getUrl() + ":" + request.getBody());
  });
  uint16_t port = server.startOnFreePort();
  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  sendAll(connection, request("/one", "1") + request("/two") + request("/three", std::string(5000, '3')));
  connection.write(nullptr, 0);  // half-close: the answers still come, then the server closes

  std::string answers = receive(connection);
  auto body = [](const std::string& text) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) +
           "\r\nContent-Type: application/json\r\nServer: CryptoNote-based HTTP server\r\n\r\n" + text;
  };
  EXPECT_EQ(answers, body("/one:1") + body("/two:") + body("/three:" + std::string(5000, '3')));
  EXPECT_EQ(server.requests, 3);
  EXPECT_TRUE(eventually(dispatcher, [&] { return log.contains("Closing connection from 127.0.0.1:"); }));
}

TEST_F(HttpServerTest, ConnectionCountRisesAndFalls) {
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort();
  std::vector<platform_system::TcpConnection> clients;
  for (size_t i = 1; i <= 3; ++i) {
    clients.push_back(connectTo(dispatcher, port));
    EXPECT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == i; })) << i;
  }
  clients.pop_back();
  EXPECT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 2; }));
  clients.clear();
  EXPECT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 0; }));
}

TEST_F(HttpServerTest, HostileRequestsCloseTheConnectionWithoutReply) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"long header line", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n"},
      {"long request line", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n"},
      {"too many headers", "GET / HTTP/1.1\r\n" + [] {
         std::string lines;
         for (int i = 0; i < 101; ++i) lines += "h" + std::to_string(i) + ": v\r\n";
         return lines;
       }() + "\r\n"},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"},
      {"conflicting lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"},
      {"empty header name", "GET / HTTP/1.1\r\n: x\r\n\r\n"},
  };
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort();
  for (const auto& c : cases) {
    platform_system::TcpConnection connection = connectTo(dispatcher, port);
    sendAll(connection, c.second);
    EXPECT_EQ(receiveUntilClosed(connection), "") << c.first;
  }
  EXPECT_EQ(server.requests, 0);
  EXPECT_TRUE(log.contains("Connection error: The line is too long")) << log.all();
}

TEST_F(HttpServerTest, AmbiguousFramingIsAnsweredAndClosed) {
  auto refusal = [](const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nServer: CryptoNote-based HTTP server\r\n\r\n" + body;
  };
  const std::string badRequest = refusal("400 Bad Request", "The request is malformed\n");
  const std::string notImplemented = refusal("501 Not Implemented", "Transfer codings are not supported\n");
  // Each chunked body below holds a whole request of its own: read with an
  // empty body, its chunk data used to be served as the next request.
  const std::string smuggled = request("/smuggled");
  const std::string chunk = [&] {
    std::ostringstream size;
    size << std::hex << smuggled.size();
    return size.str() + "\r\n" + smuggled + "\r\n0\r\n\r\n";
  }();
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk, notImplemented},
      {"chunked and a length", "POST /a HTTP/1.1\r\nContent-Length: 0\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk,
       notImplemented},
      {"blank before the colon", "POST /a HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n" + chunk, badRequest},
      {"bare LF line ends", "POST /a HTTP/1.1\nHost: x\n\n" + smuggled, badRequest},
      {"bare LF after a header", "POST /a HTTP/1.1\r\nX: y\nContent-Length: 0\r\n\r\n" + smuggled, badRequest},
  };
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort();
  for (const auto& c : cases) {
    platform_system::TcpConnection connection = connectTo(dispatcher, port);
    sendAll(connection, std::get<1>(c));
    EXPECT_EQ(receiveUntilClosed(connection), std::get<2>(c)) << std::get<0>(c);
  }
  EXPECT_EQ(server.requests, 0) << server.lastRequest.getUrl();

  // A refusal after a good request on the same connection: the first is
  // answered, the rest is not read as requests.
  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  sendAll(connection, request("/first") + "POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunk);
  EXPECT_EQ(receiveUntilClosed(connection), kHeadersOk + notImplemented);
  EXPECT_EQ(server.requests, 1);
  EXPECT_EQ(server.lastRequest.getUrl(), "/first");
  // The server reads on until the client closes its side too.
  connection = platform_system::TcpConnection();
  EXPECT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 0; }));
}

TEST_F(HttpServerTest, ShortBodyEndsWithStreamEnded) {
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort();
  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  sendAll(connection, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  connection.write(nullptr, 0);
  EXPECT_EQ(receive(connection), "");
  EXPECT_TRUE(eventually(dispatcher, [&] { return log.contains("Connection error: The stream is ended"); }))
      << log.all();
}

TEST_F(HttpServerTest, FailingHandlerClosesWithoutReply) {
  TestServer server(dispatcher, log, [](const HttpRequest&, HttpResponse&) {
    throw std::runtime_error("handler broke");
  });
  uint16_t port = server.startOnFreePort();
  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  sendAll(connection, request("/x"));
  EXPECT_EQ(receiveUntilClosed(connection), "");
  EXPECT_TRUE(log.contains("HttpServer DEBUG Connection error: handler broke")) << log.all();
}

TEST_F(HttpServerTest, RequestDeadlineClosesSlowAndSilentClients) {
  const std::string big(32 * 1024 * 1024, 'b');
  TestServer server(dispatcher, log, [&](const HttpRequest& request, HttpResponse& response) {
    response.setBody(request.getUrl() == "/big" ? big : "{\"ok\":true}");
  });
  cn::HttpServerLimits limits;
  limits.requestDeadline = 150ms;
  limits.headDeadline = 150ms;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();

  // Silent after connecting, silent after half a request, idle after a
  // served request, and never reading a large answer: each is closed once
  // the deadline passes. No deadline starts before this moment.
  auto start = std::chrono::steady_clock::now();
  platform_system::TcpConnection silent = connectTo(dispatcher, port);
  platform_system::TcpConnection partial = connectTo(dispatcher, port);
  sendAll(partial, "POST / HTTP/1.1\r\nHost: x");
  platform_system::TcpConnection idle = connectTo(dispatcher, port);
  sendAll(idle, request("/"));
  platform_system::TcpConnection neverReads = connectTo(dispatcher, port);
  sendAll(neverReads, request("/big"));
  EXPECT_EQ(receive(silent), "");
  EXPECT_EQ(receive(partial), "");
  EXPECT_EQ(receive(idle), kHeadersOk);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 100ms);
  // Generous: building and writing the 32 MiB answer takes seconds in a
  // slow sanitizer build on a loaded machine.
  EXPECT_LT(elapsed, 10000ms);
  EXPECT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 0; }, 10000ms));
  EXPECT_TRUE(log.contains("Request deadline passed, closing connection from 127.0.0.1:")) << log.all();
}

TEST_F(HttpServerTest, SlowButSteadyReaderGetsALargeAnswerWhole) {
  // A wallet on a slow link: taking the answer lasts several deadlines, but
  // it never stops reading for one.
  const std::string big(32 * 1024 * 1024, 'b');
  TestServer server(dispatcher, log, [&](const HttpRequest&, HttpResponse& response) { response.setBody(big); });
  cn::HttpServerLimits limits;
  // Long enough that a loaded machine does not stall either side for a whole
  // deadline; reads of at most 256 KiB every 30 ms still last several.
  limits.requestDeadline = 1000ms;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();

  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  sendAll(connection, request("/big"));
  platform_system::Timer timer(dispatcher);
  auto start = std::chrono::steady_clock::now();
  std::string answer;
  size_t expected = SIZE_MAX;  // once the headers are in
  std::vector<uint8_t> buffer(256 * 1024);
  while (answer.size() < expected) {
    size_t count = connection.read(buffer.data(), buffer.size());
    if (count == 0) break;
    answer.append(reinterpret_cast<const char*>(buffer.data()), count);
    size_t headersEnd = answer.find("\r\n\r\n");
    if (headersEnd != std::string::npos) expected = headersEnd + 4 + big.size();
    timer.sleep(30ms);
  }
  EXPECT_GT(std::chrono::steady_clock::now() - start, limits.requestDeadline * 2);
  EXPECT_EQ(answer.size(), expected);
  EXPECT_FALSE(log.contains("Request deadline passed")) << log.all();
}

TEST_F(HttpServerTest, RequestThatCompletesOnlyAsTheDeadlinePassesIsNotProcessed) {
  // The request's bytes are read, then the watchdog runs before the serving
  // fiber does. The handler must not run with the deadline's interrupt still
  // pending on its fiber.
  int handled = 0;
  bool interruptPending = false;
  TestServer server(dispatcher, log, [&](const HttpRequest&, HttpResponse& response) {
    ++handled;
    try {
      platform_system::Timer(dispatcher).sleep(0ms);
    } catch (const platform_system::InterruptedException&) {
      interruptPending = true;
    }
    response.setBody("{}");
  });
  cn::HttpServerLimits limits;
  limits.requestDeadline = 40ms;
  limits.headDeadline = 40ms;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();

  // A plain blocking socket, so that sending does not run the dispatcher.
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_NE(client, -1);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(0x7F000001);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Once counted, the serving fiber waits for the request's first bytes.
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 1; }));
  const std::string text = request("/late");
  ASSERT_EQ(send(client, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  // The thread stays away from the dispatcher until the deadline and the
  // watchdog's next tick are both past; yield then takes the expired timer
  // before the read's completion.
  std::this_thread::sleep_for(200ms);
  dispatcher.yield();
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 0; }));
  close(client);
  EXPECT_FALSE(interruptPending);
  EXPECT_EQ(handled, 0);
  EXPECT_TRUE(log.contains("Request deadline passed, closing connection from 127.0.0.1:")) << log.all();
}

// A plain blocking socket from a given loopback source address; the kernel
// completes the connection whether or not the server has accepted it yet.
int connectFrom(const std::string& source, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd == -1) throw std::runtime_error("socket failed");
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &local.sin_addr);
  sockaddr_in remote = {};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(0x7F000001);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
    close(fd);
    throw std::runtime_error("connect from " + source + " failed");
  }
  return fd;
}

// Whether the server has closed the socket (end of stream or a reset).
bool closedByServer(int fd) {
  char c;
  ssize_t count = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

struct Sockets {
  ~Sockets() {
    for (int fd : fds) close(fd);
  }
  int add(int fd) {
    fds.push_back(fd);
    return fd;
  }
  std::vector<int> fds;
};

// Sends a request on a raw socket and reads until the answer of the given
// size is in, running the dispatcher meanwhile.
std::string exchangeRaw(platform_system::Dispatcher& dispatcher, int fd, const std::string& text, size_t size) {
  send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  std::string answer;
  eventually(dispatcher, [&] {
    char buffer[4096];
    ssize_t count;
    while ((count = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) answer.append(buffer, static_cast<size_t>(count));
    return answer.size() >= size || count == 0;
  });
  return answer;
}

// A handler learns whom a request came from, to share its own work by address.
TEST_F(HttpServerTest, EachRequestCarriesItsSourceAddress) {
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort();
  Sockets sockets;
  for (const std::string source : {"127.0.0.2", "127.0.0.9"}) {
    int fd = sockets.add(connectFrom(source, port));
    ASSERT_EQ(exchangeRaw(dispatcher, fd, request("/a", "{}"), kHeadersOk.size()), kHeadersOk);
    EXPECT_EQ(server.lastRequest.getSourceAddress(), platform_system::Ipv4Address(source).value());
  }
}

// Bodies of up to the given size, held in a bound of as much, every one
// taking a share.
cn::HttpServerLimits sharedBodies(size_t bytes) {
  cn::HttpServerLimits limits;
  limits.message.maxBodySize = bytes;
  limits.maxBodyBytesHeld = bytes;
  limits.unsharedBodyBytes = 0;
  return limits;
}

std::string bodyHead(size_t length) {
  return "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Bodies sent 100 bytes at a time at a steady pace, each in a fiber.
class Trickles {
public:
  explicit Trickles(platform_system::Dispatcher& dispatcher) : m_dispatcher(dispatcher), m_fibers(dispatcher) {}
  ~Trickles() { stop(); }
  void start(platform_system::TcpConnection& connection, size_t pieces, std::chrono::milliseconds interval) {
    m_fibers.spawn([this, &connection, pieces, interval] {
      platform_system::Timer timer(m_dispatcher);
      try {
        for (size_t i = 0; i < pieces; ++i) {
          sendAll(connection, std::string(100, 'x'));
          timer.sleep(interval);
        }
      } catch (const std::exception&) {
      }
    });
  }
  void wait() { m_fibers.wait(); }
  void stop() {
    m_fibers.interrupt();
    m_fibers.wait();
  }

private:
  platform_system::Dispatcher& m_dispatcher;
  platform_system::FiberGroup m_fibers;
};

TEST_F(HttpServerTest, SilentAndTricklingConnectionsMakeRoomFromTheAddressHoldingTheMost) {
  TestServer server(dispatcher, log, answerOk);
  cn::HttpServerLimits limits;
  limits.maxConnections = 4;
  limits.maxConnectionsPerAddress = 2;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  Sockets sockets;

  // A third connection from one address closes that address's oldest, not
  // the new one, and not another address's.
  int a1 = sockets.add(connectFrom("127.0.0.2", port));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 1; }));
  int a2 = sockets.add(connectFrom("127.0.0.2", port));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 2; }));
  int b1 = sockets.add(connectFrom("127.0.0.3", port));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 3; }));
  int a3 = sockets.add(connectFrom("127.0.0.2", port));
  EXPECT_TRUE(eventually(dispatcher, [&] { return closedByServer(a1); }));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 3; }));
  EXPECT_FALSE(closedByServer(a2));
  EXPECT_FALSE(closedByServer(b1));

  // A full table of connections that each sent part of a head: part of a
  // head counts as nothing. The newcomer is served; the oldest connection
  // of the address holding the most goes.
  int c1 = sockets.add(connectFrom("127.0.0.4", port));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 4; }));
  for (int fd : {a2, b1, a3, c1}) send(fd, "POST / HTTP/1.1\r\n", 17, MSG_NOSIGNAL);
  platform_system::Timer(dispatcher).sleep(50ms);
  int honest = sockets.add(connectFrom("127.0.0.5", port));
  EXPECT_EQ(exchangeRaw(dispatcher, honest, request("/"), kHeadersOk.size()), kHeadersOk);
  EXPECT_TRUE(eventually(dispatcher, [&] { return closedByServer(a2); }));
  EXPECT_FALSE(closedByServer(b1) || closedByServer(a3) || closedByServer(c1));

  // Every address holds one now. The kept connection outlasts each
  // newcomer: each closes the oldest connection that has served nothing.
  std::vector<std::pair<std::string, int>> expected = {{"127.0.0.6", b1}, {"127.0.0.7", a3}, {"127.0.0.8", c1}};
  int first = -1;
  for (const auto& step : expected) {
    int newcomer = sockets.add(connectFrom(step.first, port));
    if (first == -1) first = newcomer;
    EXPECT_TRUE(eventually(dispatcher, [&] { return closedByServer(step.second); })) << step.first;
  }
  sockets.add(connectFrom("127.0.0.9", port));
  EXPECT_TRUE(eventually(dispatcher, [&] { return closedByServer(first); }));
  EXPECT_FALSE(closedByServer(honest));
  EXPECT_EQ(exchangeRaw(dispatcher, honest, request("/"), kHeadersOk.size()), kHeadersOk);
  EXPECT_TRUE(log.contains("at their cap, closing one of them")) << log.all();
  EXPECT_TRUE(log.contains("reached, closing a connection of the address holding the most")) << log.all();
}

TEST_F(HttpServerTest, AKeptConnectionIsClosedForRoomOnlyWhenNoneThatServedNothingIsLeft) {
  platform_system::Event release(dispatcher);
  int holding = 0;
  TestServer server(dispatcher, log, [&](const HttpRequest& request, HttpResponse& response) {
    if (request.getUrl() == "/hold") {
      ++holding;
      release.wait();
    }
    answerOk(request, response);
  });
  cn::HttpServerLimits limits;
  limits.maxConnections = 3;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  Sockets sockets;

  // Three kept connections; the one from 127.0.0.3 has waited longest.
  int k3 = sockets.add(connectFrom("127.0.0.3", port));
  EXPECT_EQ(exchangeRaw(dispatcher, k3, request("/"), kHeadersOk.size()), kHeadersOk);
  int k1 = sockets.add(connectFrom("127.0.0.2", port));
  EXPECT_EQ(exchangeRaw(dispatcher, k1, request("/"), kHeadersOk.size()), kHeadersOk);
  int k2 = sockets.add(connectFrom("127.0.0.2", port));
  EXPECT_EQ(exchangeRaw(dispatcher, k2, request("/"), kHeadersOk.size()), kHeadersOk);

  // With nothing else to close, a newcomer closes a kept connection of the
  // address holding the most, the one idle longest there.
  int newcomer = sockets.add(connectFrom("127.0.0.4", port));
  EXPECT_EQ(exchangeRaw(dispatcher, newcomer, request("/"), kHeadersOk.size()), kHeadersOk);
  EXPECT_TRUE(eventually(dispatcher, [&] { return closedByServer(k1); }));
  EXPECT_FALSE(closedByServer(k2) || closedByServer(k3));

  // A connection handling a request is never closed for room: with no
  // other, the late one is.
  for (int fd : {k2, k3, newcomer}) send(fd, request("/hold").data(), request("/hold").size(), MSG_NOSIGNAL);
  ASSERT_TRUE(eventually(dispatcher, [&] { return holding == 3; }));
  int late = sockets.add(connectFrom("127.0.0.5", port));
  EXPECT_TRUE(eventually(dispatcher, [&] { return closedByServer(late); }));
  release.set();
  for (int fd : {k2, k3, newcomer}) EXPECT_EQ(exchangeRaw(dispatcher, fd, "", kHeadersOk.size()), kHeadersOk);
}

TEST_F(HttpServerTest, AHeadHasAShortDeadlineAKeptConnectionAndABodyTheLongOne) {
  TestServer server(dispatcher, log, answerOk);
  cn::HttpServerLimits limits;
  limits.headDeadline = 200ms;
  limits.requestDeadline = 3000ms;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  platform_system::Timer timer(dispatcher);

  auto start = std::chrono::steady_clock::now();
  platform_system::TcpConnection silent = connectTo(dispatcher, port);
  platform_system::TcpConnection partial = connectTo(dispatcher, port);
  sendAll(partial, "POST / HTTP/1.1\r\nHost: x");
  platform_system::TcpConnection kept = connectTo(dispatcher, port);
  sendAll(kept, request("/"));
  EXPECT_EQ(receive(kept, kHeadersOk.size()), kHeadersOk);
  platform_system::TcpConnection slowBody = connectTo(dispatcher, port);
  sendAll(slowBody, "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(receive(silent), "");
  EXPECT_EQ(receive(partial), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);

  // Well past the head deadline: the kept connection takes its next
  // request, and the body that was waited for is served.
  timer.sleep(500ms);
  sendAll(kept, request("/"));
  EXPECT_EQ(receive(kept, kHeadersOk.size()), kHeadersOk);
  sendAll(slowBody, "{}");
  EXPECT_EQ(receive(slowBody, kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 3);
}

TEST_F(HttpServerTest, AHandlerHoldingTheThreadDoesNotSpendOtherConnectionsDeadlines) {
  // The wallet's handlers wait for its engine on the dispatcher's thread;
  // a request that came in meanwhile is still served afterwards.
  TestServer server(dispatcher, log, [](const HttpRequest& request, HttpResponse& response) {
    if (request.getUrl() == "/slow") std::this_thread::sleep_for(1500ms);
    response.setBody("{\"ok\":true}");
  });
  cn::HttpServerLimits limits;
  limits.headDeadline = 100ms;
  limits.requestDeadline = 200ms;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  Sockets sockets;
  // Accepted, its head deadline running; its request is sent while the
  // handler of another holds the thread (longer than the second of a pause
  // that counts), well past that deadline.
  int waiting = sockets.add(connectFrom("127.0.0.1", port));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 1; }));
  int slow = sockets.add(connectFrom("127.0.0.1", port));
  const std::string text = request("/");
  std::thread sender([&] {
    std::this_thread::sleep_for(300ms);
    send(waiting, text.data(), text.size(), MSG_NOSIGNAL);
  });
  EXPECT_EQ(exchangeRaw(dispatcher, slow, request("/slow"), kHeadersOk.size()), kHeadersOk);
  sender.join();
  EXPECT_EQ(exchangeRaw(dispatcher, waiting, "", kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 2);
}

TEST_F(HttpServerTest, CredentialsAndTheBodyLimitAreCheckedBeforeAnyBodyByte) {
  TestServer server(dispatcher, log, answerOk);
  cn::HttpServerLimits limits;
  limits.message.maxBodySize = 1000;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort("user", "secret");
  const std::string good = "Authorization: Basic dXNlcjpzZWNyZXQ=\r\n";

  // Only the heads are sent: the answers come without the bodies.
  auto start = std::chrono::steady_clock::now();
  for (const std::string& head : {std::string("POST / HTTP/1.1\r\nContent-Length: 4000000000\r\n\r\n"),
                                  "POST / HTTP/1.1\r\n" + std::string("Authorization: Basic eDp5\r\n") +
                                      "Content-Length: 999\r\n\r\n"}) {
    platform_system::TcpConnection connection = connectTo(dispatcher, port);
    sendAll(connection, head);
    EXPECT_EQ(receiveUntilClosed(connection), k401) << head;
  }
  platform_system::TcpConnection oversized = connectTo(dispatcher, port);
  sendAll(oversized, "POST / HTTP/1.1\r\n" + good + "Content-Length: 1001\r\n\r\n");
  EXPECT_EQ(receiveUntilClosed(oversized), k413);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_EQ(server.requests, 0);

  platform_system::TcpConnection fits = connectTo(dispatcher, port);
  sendAll(fits, request("/", std::string(1000, 'x'), good));
  EXPECT_EQ(receive(fits, kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 1);
}

TEST_F(HttpServerTest, BodiesAreSharedAmongAddressesAndTheAddressHoldingTheMostMakesRoom) {
  TestServer server(dispatcher, log, answerOk);
  cn::HttpServerLimits limits = sharedBodies(1000);  // a share of 125
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  Sockets sockets;
  auto head = bodyHead;
  auto sendText = [](int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); };
  platform_system::Timer timer(dispatcher);

  // An address holding nothing takes one body, however large; its second
  // waits at its share, sent whole, while another address's comes in.
  int large = sockets.add(connectFrom("127.0.0.2", port));
  sendText(large, head(900) + std::string(10, 'a'));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 1; }));
  timer.sleep(50ms);
  int second = sockets.add(connectFrom("127.0.0.2", port));
  sendText(second, head(100) + std::string(100, 's'));
  int other = sockets.add(connectFrom("127.0.0.3", port));
  sendText(other, head(100) + std::string(10, 'o'));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 3; }));
  timer.sleep(200ms);
  EXPECT_EQ(server.requests, 0);

  // The bound is full: a body from an address holding nothing closes the
  // newest body of the address holding the most; the other address's stays.
  int third = sockets.add(connectFrom("127.0.0.4", port));
  EXPECT_EQ(exchangeRaw(dispatcher, third, head(100) + std::string(100, 't'), kHeadersOk.size()), kHeadersOk);
  EXPECT_TRUE(eventually(dispatcher, [&] { return closedByServer(large); }));
  EXPECT_EQ(exchangeRaw(dispatcher, second, "", kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(exchangeRaw(dispatcher, other, std::string(90, 'o'), kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 3);
  EXPECT_TRUE(log.contains("Bodies held at once at their bound, closing the newest body")) << log.all();
}

TEST_F(HttpServerTest, ABodyMustKeepComingAtTheFloorRateOnceItHasItsShare) {
  TestServer server(dispatcher, log, answerOk);
  cn::HttpServerLimits limits = sharedBodies(3000);
  limits.bodyFloorGrace = 300ms;
  limits.bodyFloorBytesPerSecond = 2000;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  Trickles senders(dispatcher);
  auto trickle = [&](platform_system::TcpConnection& connection, size_t pieces, std::chrono::milliseconds interval) {
    senders.start(connection, pieces, interval);
  };

  // 1000 bytes a second: below the floor once the grace has passed.
  platform_system::TcpConnection slow = connectTo(dispatcher, port);
  sendAll(slow, bodyHead(3000));
  auto start = std::chrono::steady_clock::now();
  trickle(slow, 30, 100ms);
  EXPECT_EQ(receiveUntilClosed(slow), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_TRUE(log.contains("A body arriving below the floor rate, closing connection from 127.0.0.1:")) << log.all();
  senders.stop();

  // 5000 bytes a second comes whole. The body behind it waits for its
  // share longer than the grace, and then is not charged for the wait.
  platform_system::TcpConnection steady = connectTo(dispatcher, port);
  sendAll(steady, bodyHead(3000));
  trickle(steady, 30, 20ms);
  platform_system::TcpConnection waiter = connectTo(dispatcher, port);
  sendAll(waiter, bodyHead(1000));
  EXPECT_EQ(receive(steady, kHeadersOk.size()), kHeadersOk);
  trickle(waiter, 10, 40ms);
  EXPECT_EQ(receive(waiter, kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 2);
  senders.wait();
}

TEST_F(HttpServerTest, ASmallBodyTakesNoShareAndOneThatFitsIsNotHeldBackByOneThatDoesNot) {
  TestServer server(dispatcher, log, answerOk);
  cn::HttpServerLimits limits = sharedBodies(1000);
  limits.unsharedBodyBytes = 100;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  Sockets sockets;
  auto sendText = [](int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); };

  // 900 held, and a body of 950 waiting that nobody holds more than.
  int holder = sockets.add(connectFrom("127.0.0.2", port));
  sendText(holder, bodyHead(900) + std::string(10, 'h'));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 1; }));
  platform_system::Timer(dispatcher).sleep(50ms);
  int large = sockets.add(connectFrom("127.0.0.3", port));
  sendText(large, bodyHead(950));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 2; }));
  platform_system::Timer(dispatcher).sleep(50ms);

  int small = sockets.add(connectFrom("127.0.0.4", port));
  EXPECT_EQ(exchangeRaw(dispatcher, small, bodyHead(100) + std::string(100, 's'), kHeadersOk.size()), kHeadersOk);
  int fits = sockets.add(connectFrom("127.0.0.5", port));
  EXPECT_EQ(exchangeRaw(dispatcher, fits, bodyHead(100) + std::string(100, 'f'), kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 2);
  EXPECT_FALSE(closedByServer(holder) || closedByServer(large));

  // Its room comes once the holder's body is in and answered.
  EXPECT_EQ(exchangeRaw(dispatcher, holder, std::string(890, 'h'), kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(exchangeRaw(dispatcher, large, std::string(950, 'l'), kHeadersOk.size()), kHeadersOk);
}

TEST_F(HttpServerTest, ABodysClocksStartWithItsShareAndItsWaitHasABoundOfItsOwn) {
  TestServer server(dispatcher, log, answerOk);
  cn::HttpServerLimits limits = sharedBodies(10000);
  limits.requestDeadline = 300ms;
  limits.bodyFloorGrace = 300ms;
  limits.bodyFloorBytesPerSecond = 2000;
  limits.bodyRoomWait = 1500ms;
  server.setLimits(limits);
  uint16_t port = server.startOnFreePort();
  Trickles senders(dispatcher);

  // Above the floor rate, a body takes twice the request deadline and more;
  // the one behind waits for its room as long, then is charged only from
  // there.
  platform_system::TcpConnection steady = connectTo(dispatcher, port);
  sendAll(steady, bodyHead(3000));
  senders.start(steady, 30, 20ms);
  platform_system::Timer(dispatcher).sleep(50ms);
  platform_system::TcpConnection waiter = connectTo(dispatcher, port);
  sendAll(waiter, bodyHead(8000));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(receive(steady, kHeadersOk.size()), kHeadersOk);
  EXPECT_GT(std::chrono::steady_clock::now() - start, limits.requestDeadline);
  senders.start(waiter, 80, 20ms);
  EXPECT_EQ(receive(waiter, kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 2);
  senders.wait();

  // A body that nobody makes room for is closed once its wait is over, not
  // before, while the body holding the room goes on.
  platform_system::TcpConnection holder = connectTo(dispatcher, port);
  sendAll(holder, bodyHead(10000));
  senders.start(holder, 100, 25ms);
  platform_system::Timer(dispatcher).sleep(50ms);
  platform_system::TcpConnection starved = connectTo(dispatcher, port);
  sendAll(starved, bodyHead(10000));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(receiveUntilClosed(starved), "");
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, limits.bodyRoomWait - 100ms);
  EXPECT_LT(waited, limits.bodyRoomWait + 2000ms);
  EXPECT_TRUE(log.contains("Request deadline passed, closing connection from 127.0.0.1:")) << log.all();
  EXPECT_EQ(receive(holder, kHeadersOk.size()), kHeadersOk);
  EXPECT_EQ(server.requests, 3);
  senders.wait();
}

TEST_F(HttpServerTest, FreedMemoryIsHandedBackOncePerFourMebibytesOfBodies) {
  TestServer server(dispatcher, log, answerOk);
  uint16_t port = server.startOnFreePort();
  platform_system::TcpConnection connection = connectTo(dispatcher, port);
  const std::string text = request("/", std::string(64 * 1024, 'x'));
  size_t before = common::freedMemoryReleases();
  for (int i = 0; i < 100; ++i) {
    sendAll(connection, text);
    ASSERT_EQ(receive(connection, kHeadersOk.size()), kHeadersOk) << i;
  }
  // 6.4 MiB of bodies cross the 4 MiB count once, twice when it started
  // near its end.
  size_t releases = common::freedMemoryReleases() - before;
  EXPECT_GE(releases, 1u);
  EXPECT_LE(releases, 2u);
}

TEST_F(HttpServerTest, StopEndsEveryFiberEvenWithAPeerThatNeverReads) {
  const std::string big(32 * 1024 * 1024, 'b');
  TestServer server(dispatcher, log, [&](const HttpRequest&, HttpResponse& response) { response.setBody(big); });
  uint16_t port = server.startOnFreePort();

  platform_system::TcpConnection idle = connectTo(dispatcher, port);
  platform_system::TcpConnection halfRequest = connectTo(dispatcher, port);
  sendAll(halfRequest, "POST / HTTP/1.1\r\n");
  platform_system::TcpConnection neverReads = connectTo(dispatcher, port);
  sendAll(neverReads, request("/big"));
  ASSERT_TRUE(eventually(dispatcher, [&] { return server.requests == 1 && server.getConnectionsCount() == 3; }));

  auto start = std::chrono::steady_clock::now();
  server.stop();  // returns only once every fiber of the server has ended
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_EQ(server.getConnectionsCount(), 0u);
  EXPECT_EQ(receive(idle), "");
  EXPECT_EQ(receive(halfRequest), "");
  EXPECT_THROW(connectTo(dispatcher, port), std::runtime_error);  // the listener is closed
  server.stop();                                                  // a second stop is harmless
}

TEST_F(HttpServerTest, DestroyingARunningServerStopsIt) {
  uint16_t port;
  platform_system::TcpConnection idle;
  {
    TestServer server(dispatcher, log, answerOk);
    port = server.startOnFreePort();
    idle = connectTo(dispatcher, port);
    ASSERT_TRUE(eventually(dispatcher, [&] { return server.getConnectionsCount() == 1; }));
  }
  EXPECT_EQ(receive(idle), "");
  EXPECT_THROW(connectTo(dispatcher, port), std::runtime_error);
}

TEST_F(HttpServerTest, RestartAfterStopAndBadAddress) {
  TestServer server(dispatcher, log, answerOk);
  EXPECT_THROW(server.start("127.0.0.256", 8080), std::runtime_error);
  uint16_t port = server.startOnFreePort();
  EXPECT_THROW(server.start("127.0.0.1", port), std::runtime_error);  // already running
  server.stop();
  server.start("127.0.0.1", port);
  EXPECT_EQ(curl(dispatcher, port, "-d x"), kHeadersOk);
}

}  // namespace
