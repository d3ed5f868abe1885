#include "http/http_server.h"

#include <algorithm>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/base64.h"
#include "http/http_parser_error.h"
#include "platform/interrupted_exception.h"
#include "platform/tcp_streambuf.h"
#include "platform/timer.h"

namespace cn {

using platform_system::InterruptedException;
using platform_system::TcpConnection;

struct HttpServer::Connection {
  explicit Connection(TcpConnection&& tcp) : tcp(std::move(tcp)) {}

  TcpConnection tcp;
  platform_system::FiberContext* fiber = nullptr;
  // While armed, the watchdog interrupts the fiber once the deadline passes.
  bool armed = false;
  bool timedOut = false;
  std::chrono::steady_clock::time_point deadline;
};

namespace {

// Compares every byte whatever the first difference, so the time taken says
// nothing about how much of a guessed credential was right.
bool constantTimeEquals(const std::string& a, const std::string& b) {
  size_t length = std::max(a.size(), b.size());
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

// The parser's refusals of ambiguous framing, which get an answer before
// the connection is closed; other malformed input is closed on silently.
bool refusedFraming(const std::system_error& error, HttpStatus& status) {
  if (error.code().category() != error::HttpParserErrorCategory::instance()) return false;
  switch (static_cast<error::HttpParserError>(error.code().value())) {
    case error::HttpParserError::transferCoding: status = HttpStatus::status501; return true;
    case error::HttpParserError::bareLineFeed:
    case error::HttpParserError::blankInHeaderName: status = HttpStatus::status400; return true;
    default: return false;
  }
}

// Pieces small enough that a reader who keeps taking them is seen to make
// progress well within a deadline, however long the whole answer takes.
constexpr size_t kWritePiece = 64 * 1024;

// Calls progress after every piece the connection took.
template <typename Progress>
void writeAll(TcpConnection& tcp, const std::string& text, Progress progress) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text.data());
  size_t written = 0;
  while (written < text.size()) {
    size_t count = tcp.write(data + written, std::min(kWritePiece, text.size() - written));
    if (count == 0) throw std::runtime_error("HttpServer, the connection took no bytes");
    written += count;
    progress();
  }
}

}  // namespace

HttpServer::HttpServer(platform_system::Dispatcher& dispatcher, logging::ILogger& log)
    : m_dispatcher(dispatcher), logger(log, "HttpServer"), m_fibers(dispatcher) {}

HttpServer::~HttpServer() {
  try {
    stop();
  } catch (const std::exception&) {
  }
}

void HttpServer::start(const std::string& address, uint16_t port, const std::string& user,
                       const std::string& password) {
  if (m_running) throw std::runtime_error("HttpServer::start, the server is already running");
  m_listener = platform_system::TcpListener(m_dispatcher, platform_system::Ipv4Address(address), port);
  m_credentials = user.empty() && password.empty() ? std::string() : common::base64Encode(user + ":" + password);
  m_running = true;
  m_fibers.spawn([this] { acceptLoop(); });
  m_fibers.spawn([this] { watchDeadlines(); });
}

void HttpServer::stop() {
  // New fibers check this, so none starts after the interrupt below.
  m_running = false;
  m_fibers.interrupt();
  m_fibers.wait();
  m_listener = platform_system::TcpListener();
}

size_t HttpServer::getConnectionsCount() const { return m_connections.size(); }

void HttpServer::acceptLoop() {
  TcpConnection tcp;
  for (;;) {
    if (!m_running) return;
    try {
      tcp = m_listener.accept();
    } catch (const InterruptedException&) {
      return;
    } catch (const std::exception&) {
      continue;  // the listener paces retries itself
    }
    if (m_connections.size() < m_limits.maxConnections) break;
    logger(logging::DEBUG) << "Connection limit of " << m_limits.maxConnections << " reached, closing a new one";
    try {
      tcp = TcpConnection();
    } catch (const std::exception&) {
    }
  }

  Connection connection(std::move(tcp));
  connection.fiber = m_dispatcher.runningContext();
  m_connections.insert(&connection);
  struct Unregister {
    std::unordered_set<Connection*>& set;
    Connection* connection;
    ~Unregister() { set.erase(connection); }
  } unregister{m_connections, &connection};

  if (m_running) m_fibers.spawn([this] { acceptLoop(); });
  serve(connection);
}

void HttpServer::serve(Connection& connection) {
  std::string peer = "0.0.0.0:0";
  try {
    auto address = connection.tcp.getPeerAddress();
    peer = address.first.dottedText() + ":" + std::to_string(address.second);
  } catch (const std::runtime_error&) {
    logger(logging::WARNING) << "Could not get IP of connection";
  }
  logger(logging::DEBUG) << "Incoming connection from " << peer;

  auto arm = [&] {
    connection.deadline = std::chrono::steady_clock::now() + m_limits.requestDeadline;
    connection.armed = true;
  };

  try {
    platform_system::TcpStreambuf streambuf(connection.tcp);
    std::istream stream(&streambuf);
    HttpParser parser(m_limits.message);
    for (bool first = true;; first = false) {
      arm();
      if (!first && stream.peek() == std::char_traits<char>::eof()) break;

      HttpRequest request;
      HttpResponse response;
      response.addHeader("content-type", "application/json");
      try {
        parser.receiveRequest(stream, request);
      } catch (const std::system_error& e) {
        HttpStatus status;
        if (connection.timedOut || !refusedFraming(e, status)) throw;
        logger(logging::DEBUG) << "Refused request from " << peer << ": " << e.what();
        refuse(connection, status);
        break;
      }
      connection.armed = false;
      // The last bytes came in as the deadline passed: the watchdog's
      // interrupt is pending on this fiber, and the request is late anyway.
      if (connection.timedOut) break;

      if (authenticate(request)) {
        processRequest(request, response);
      } else {
        logger(logging::WARNING) << "Authorization required " << peer;
        makeUnauthorizedResponse(response);
      }

      std::ostringstream text;
      text << response;
      // A large answer to a slow reader may take longer than a deadline;
      // only a reader that stops taking it for one is dropped.
      arm();
      try {
        writeAll(connection.tcp, text.str(), arm);
      } catch (const InterruptedException&) {
        throw;
      } catch (const std::exception&) {
        break;  // the peer is gone
      }
      connection.armed = false;
    }
    if (!connection.timedOut) {
      logger(logging::DEBUG) << "Closing connection from " << peer << " total=" << m_connections.size();
    }
  } catch (const InterruptedException&) {
  } catch (const std::exception& e) {
    if (!connection.timedOut) logger(logging::DEBUG) << "Connection error: " << e.what();
  } catch (...) {
    logger(logging::DEBUG) << "Connection error: unknown exception";
    return;
  }
  // However the connection ended, a passed deadline is the reason.
  if (connection.timedOut) logger(logging::DEBUG) << "Request deadline passed, closing connection from " << peer;
}

void HttpServer::refuse(Connection& connection, HttpStatus status) {
  HttpResponse response;
  response.setStatus(status);
  response.addHeader("Connection", "close");
  std::ostringstream text;
  text << response;
  try {
    writeAll(connection.tcp, text.str(), [] {});
    connection.tcp.write(nullptr, 0);
    // Read on a little before closing: closing over unread bytes resets the
    // connection, and the peer could lose the answer still in flight. The
    // deadline armed for the request bounds the wait.
    uint8_t discard[4096];
    for (size_t drained = 0; drained < 64 * 1024;) {
      size_t count = connection.tcp.read(discard, sizeof(discard));
      if (count == 0) break;
      drained += count;
    }
  } catch (const InterruptedException&) {
    throw;
  } catch (const std::exception&) {
    // the peer is gone; nothing more to tell it
  }
}

void HttpServer::watchDeadlines() {
  platform_system::Timer timer(m_dispatcher);
  auto tick = std::clamp<std::chrono::milliseconds>(m_limits.requestDeadline / 4, std::chrono::milliseconds(5),
                                                    std::chrono::milliseconds(1000));
  std::vector<Connection*> expired;
  while (m_running) {
    try {
      timer.sleep(tick);
    } catch (const InterruptedException&) {
      return;
    }
    auto now = std::chrono::steady_clock::now();
    expired.clear();
    for (Connection* connection : m_connections) {
      if (connection->armed && now >= connection->deadline) expired.push_back(connection);
    }
    for (Connection* connection : expired) {
      connection->armed = false;
      connection->timedOut = true;
      m_dispatcher.interruptContext(connection->fiber);
    }
  }
}

bool HttpServer::authenticate(const HttpRequest& request) const {
  if (m_credentials.empty()) return true;
  auto header = request.getHeaders().find("authorization");
  if (header == request.getHeaders().end()) return false;
  const std::string& value = header->second;
  static const std::string kScheme = "Basic ";
  if (value.compare(0, kScheme.size(), kScheme) != 0) return false;
  return constantTimeEquals(value.substr(kScheme.size()), m_credentials);
}

void HttpServer::makeUnauthorizedResponse(HttpResponse& response) {
  response.setStatus(HttpStatus::status401);
  response.addHeader("WWW-Authenticate", "Basic realm=\"RPC\"");
  response.addHeader("Content-Type", "text/plain");
  response.setBody("Authorization required");
}

}  // namespace cn
