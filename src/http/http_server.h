// The HTTP/1.1 server both RPC interfaces derive from. It listens on one
// IPv4 address, serves each connection in a fiber of its own on the owning
// dispatcher, reads requests one after another (keep-alive), checks HTTP
// Basic authorization when credentials are set, and hands each authorised
// request to processRequest.
//
// Limits: request and header lines of 8 KiB, 100 headers, a 32 MiB body, a
// deadline within which each request must arrive and within which a peer
// must go on taking its response (each piece of it, not the whole), and a
// cap on simultaneous connections. Over a limit, or on a
// malformed request, the connection is closed without a reply; framing the
// parser refuses as ambiguous (a transfer coding, a bare LF, blank space in a
// header name) is answered 501 or 400 first, then the connection is closed.
//
// Responses carry "Server" and "content-type: application/json" and no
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
#include <string>
#include <unordered_set>

#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "logging/logger_ref.h"
#include "platform/dispatcher.h"
#include "platform/fiber_group.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_listener.h"

namespace cn {

struct HttpServerLimits {
  HttpLimits message = HttpLimits::server();
  // From the moment the server waits for a request until it is read; while
  // the response is written, the longest the peer may take no bytes.
  std::chrono::milliseconds requestDeadline{30000};
  size_t maxConnections = 100;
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

  virtual void processRequest(const HttpRequest& request, HttpResponse& response) = 0;
  virtual size_t getConnectionsCount() const;

protected:
  platform_system::Dispatcher& m_dispatcher;

private:
  struct Connection;

  void acceptLoop();
  void serve(Connection& connection);
  void watchDeadlines();
  // Answers a request the parser refused for its framing, then closes.
  void refuse(Connection& connection, HttpStatus status);
  bool authenticate(const HttpRequest& request) const;
  static void makeUnauthorizedResponse(HttpResponse& response);

  logging::LoggerHandle logger;
  HttpServerLimits m_limits;
  platform_system::TcpListener m_listener;
  std::unordered_set<Connection*> m_connections;
  std::string m_credentials;
  bool m_running = false;
  // Last, so that it is destroyed (and its fibers ended) first.
  platform_system::FiberGroup m_fibers;
};

}  // namespace cn
