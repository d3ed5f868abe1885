// The HTTP/1.1 server both RPC interfaces derive from. It listens on one
// IPv4 address, serves each connection in a fiber of its own on the owning
// dispatcher, reads requests one after another (keep-alive), checks HTTP
// Basic authorization when credentials are set, and hands each authorised
// request to processRequest.
//
// Each request is decided on its head before any body byte is read: a
// missing or wrong credential is answered 401, a body over bodyLimit() 413,
// and the connection closed. Body bytes all connections hold at once are
// bounded and shared among source addresses (platform_system's
// FairShareBudget): one address holds at most an eighth of the bound (an
// address holding nothing may always take one body), a body that does not
// fit holds back none that fits, and a body from an address holding less
// makes room by closing the newest body of the address holding the most. A
// body small enough to come with its head takes no share. A body waits for
// its share within a bound of its own, holding nothing but its connection;
// from when it has its share it must keep coming at a floor rate after a
// grace time, or its connection is closed, and is never cut for its total
// time while it does.
//
// Limits: request and header lines of 8 KiB, 100 headers, the body limit, a
// short deadline for a request head (from the connection's start, or from
// the first byte of a later request), a longer one for a kept connection's
// wait for its next request and for each piece of a response to be taken,
// and caps on connections per remote address and in all. A new connection
// over a cap closes another in its place, so silent or trickling sockets
// never lock honest clients out: first one that has served nothing and has
// no whole head yet (part of a head counts as nothing) or is being refused,
// then one that has served nothing and waits for or reads its body, then a
// kept connection between requests, then a kept one reading its next body,
// then one writing an answer; within each, from the address holding the
// most connections, the one waiting longest first. A connection processing
// a request is never closed for room; with none other, the new one is
// closed. Over any other limit, or on a malformed request, the connection
// is closed without a reply; framing the parser refuses as ambiguous (a
// transfer coding, a bare LF, blank space in a header name) is answered 501
// or 400 first.
//
// Responses carry "Server" and "Content-Type: application/json" and no
// cross-origin header; a derived server adds what its own policy allows.
//
// start and stop run on the dispatcher's thread, never inside processRequest
// (stop waits for the fiber that would be calling it). stop interrupts every
// fiber and waits for them; a derived class should call stop in its own destructor
// (the base destructor stops a running server too, but by then the derived
// part is gone).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "logging/logger_ref.h"
#include "platform/dispatcher.h"
#include "platform/fair_share_budget.h"
#include "platform/fiber_group.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_listener.h"

namespace cn {

struct HttpServerLimits {
  // Line and header limits; maxBodySize is what bodyLimit() gives unless a
  // derived server says otherwise.
  HttpLimits message = HttpLimits::server();
  // Until a request head is complete: from the connection's start, and on
  // a kept connection from the first byte of the next request.
  std::chrono::milliseconds headDeadline{5000};
  // A kept connection's wait for its next request; while the response is
  // written, the longest the peer may take no bytes.
  std::chrono::milliseconds requestDeadline{30000};
  size_t maxConnections = 100;
  // Loopback counts like any other address.
  size_t maxConnectionsPerAddress = 32;
  // Body bytes all connections may hold at once (at least one whole body);
  // one address holds at most an eighth of them.
  size_t maxBodyBytesHeld = 16 * 1024 * 1024;
  // A body of at most this many bytes comes with its head and takes no
  // share: the connection cap bounds what such bodies hold.
  size_t unsharedBodyBytes = 16 * 1024;
  // The longest a body waits for its share, holding only its connection
  // meanwhile: the request deadline and a margin, well past the time room
  // held by a body that stops coming is freed (a grace time after its room).
  std::chrono::milliseconds bodyRoomWait{40000};
  // Once a body has its share: after the grace time it must have brought
  // the floor rate for every second past the grace, or it is closed.
  std::chrono::milliseconds bodyFloorGrace{10000};
  size_t bodyFloorBytesPerSecond = 16 * 1024;
};

class HttpServer {
public:
  HttpServer(platform_system::Dispatcher& dispatcher, logging::ILogger& log);
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  virtual ~HttpServer();

  // Binds and starts accepting; throws for a bad address text or a socket
  // failure. A non-empty user or password requires Basic authorization.
  void start(const std::string& address, uint16_t port, const std::string& user = "",
             const std::string& password = "");
  // Ends every fiber of the server and closes the listening socket, so new
  // connection attempts are refused. Safe to call more than once.
  void stop();

  // The port being listened on (the system's choice when started with 0).
  uint16_t listeningPort() const { return m_listener.getLocalPort(); }

  // Before start.
  void setLimits(const HttpServerLimits& limits) { m_limits = limits; }
  const HttpServerLimits& limits() const { return m_limits; }

  virtual void processRequest(const HttpRequest& request, HttpResponse& response) = 0;
  // Connections being served, those being closed included.
  virtual size_t getConnectionsCount() const;

protected:
  // The largest body accepted, asked for each request head (no body yet).
  virtual size_t bodyLimit(const HttpRequest&) { return m_limits.message.maxBodySize; }

  platform_system::Dispatcher& m_dispatcher;

private:
  struct Connection;

  void acceptLoop();
  // Makes room for a new connection from the address; false when none can
  // be made.
  bool admit(uint32_t address);
  // The order in which connections are closed for room, lowest first; -1
  // for one that never is (processing a request).
  static int roomRank(const Connection& connection);
  // The connection to close for room, from the given address only when one
  // is given; null when none may be closed.
  Connection* roomMaker(const uint32_t* address) const;
  // Holds the body's bytes in the shared bound, waiting for its turn; a
  // small body holds nothing. The body's clocks start once it returns.
  platform_system::FairShareBudget::Share holdBody(Connection& connection, size_t length);
  // Marks the connection as closing and interrupts its fiber.
  void close(Connection& connection);
  void uncount(Connection& connection);
  void serve(Connection& connection);
  void arm(Connection& connection, std::chrono::milliseconds deadline);
  void watchDeadlines();
  // Whether a body that has its share has fallen below the floor rate.
  bool belowFloor(const Connection& connection, std::chrono::steady_clock::time_point now) const;
  // Answers a request that is not served and reads on a little before the
  // connection is closed.
  void refuse(Connection& connection, HttpResponse& response);
  void refuse(Connection& connection, HttpStatus status);
  bool authenticate(const HttpRequest& request) const;
  static void makeUnauthorizedResponse(HttpResponse& response);

  logging::LoggerHandle logger;
  HttpServerLimits m_limits;
  platform_system::TcpListener m_listener;
  std::unordered_set<Connection*> m_connections;
  // Connections not being closed, in all and per remote address.
  size_t m_counted = 0;
  std::unordered_map<uint32_t, size_t> m_countedByAddress;
  // Made at start, from the limits set by then.
  std::unique_ptr<platform_system::FairShareBudget> m_bodyBytes;
  std::string m_credentials;
  bool m_running = false;
  // Last, so that it is destroyed (and its fibers ended) first.
  platform_system::FiberGroup m_fibers;
};

}  // namespace cn
