#include "http/http_server.h"

#include <algorithm>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/base64.h"
#include "common/memory_release.h"
#include "http/http_parser_error.h"
#include "platform/interrupted_exception.h"
#include "platform/tcp_streambuf.h"
#include "platform/timer.h"
#include "platform/worker_call.h"

namespace cn {

using platform_system::InterruptedException;
using platform_system::TcpConnection;

struct HttpServer::Connection {
  Connection(TcpConnection&& tcp, uint32_t address, std::string peer)
      : tcp(std::move(tcp)), address(address), peer(std::move(peer)) {}

  enum class Phase {
    head,        // waiting for a request or reading its head
    body,        // a head is whole; its body waits for a share or arrives
    processing,  // the request is handled
    writing,     // its answer is written
    refusing,    // a refusal is written and the connection read on
  };

  TcpConnection tcp;
  uint32_t address;
  std::string peer;  // dotted address and port, for log lines
  platform_system::FiberContext* fiber = nullptr;
  // While armed, the watchdog interrupts the fiber once the deadline passes.
  bool armed = false;
  bool timedOut = false;
  // Timed out or closed to make room; nothing more is served on it.
  bool closing = false;
  bool counted = true;
  std::chrono::steady_clock::time_point deadline;
  Phase phase = Phase::head;
  // Requests answered on it so far.
  uint64_t answered = 0;
  // Its start, then the end of its last answer: how long it has waited.
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
  // While a body that has its share arrives: the body so far, and since
  // when it has had its share.
  const std::string* body = nullptr;
  std::chrono::steady_clock::time_point bodyStart;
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

// A pause of the dispatcher's thread beyond this is added to every deadline.
constexpr std::chrono::seconds kStallForgiven{1};

// What a refused connection is read on for before it is closed.
constexpr size_t kDrainLimit = 64 * 1024;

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
  m_bodyBytes = std::make_unique<platform_system::FairShareBudget>(m_dispatcher, m_limits.maxBodyBytesHeld);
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
  uint32_t address = 0;
  std::string peer;
  for (;;) {
    if (!m_running) return;
    try {
      tcp = m_listener.accept();
    } catch (const InterruptedException&) {
      return;
    } catch (const std::exception&) {
      continue;  // the listener paces retries itself
    }
    address = 0;
    peer = "0.0.0.0:0";
    try {
      auto remote = tcp.getPeerAddress();
      address = remote.first.value();
      peer = remote.first.dottedText() + ":" + std::to_string(remote.second);
    } catch (const std::runtime_error&) {
      logger(logging::WARNING) << "Could not get IP of connection";
    }
    if (admit(address)) break;
    logger(logging::DEBUG) << "No connection to close for one from " << peer << ", closing it";
    try {
      tcp = TcpConnection();
    } catch (const std::exception&) {
    }
  }

  Connection connection(std::move(tcp), address, std::move(peer));
  connection.fiber = m_dispatcher.runningContext();
  m_connections.insert(&connection);
  ++m_counted;
  ++m_countedByAddress[address];
  struct Unregister {
    HttpServer& server;
    Connection& connection;
    ~Unregister() {
      server.uncount(connection);
      server.m_connections.erase(&connection);
    }
  } unregister{*this, connection};

  if (m_running) m_fibers.spawn([this] { acceptLoop(); });
  serve(connection);
}

bool HttpServer::admit(uint32_t address) {
  auto sameAddress = m_countedByAddress.find(address);
  if (sameAddress != m_countedByAddress.end() && sameAddress->second >= m_limits.maxConnectionsPerAddress) {
    Connection* victim = roomMaker(&address);
    if (victim == nullptr) return false;
    logger(logging::DEBUG) << "Connections from " << victim->peer.substr(0, victim->peer.rfind(':'))
                           << " at their cap, closing one of them";
    close(*victim);
  }
  if (m_counted >= m_limits.maxConnections) {
    Connection* victim = roomMaker(nullptr);
    if (victim == nullptr) return false;
    logger(logging::DEBUG) << "Connection limit of " << m_limits.maxConnections
                           << " reached, closing a connection of the address holding the most, " << victim->peer;
    close(*victim);
  }
  return true;
}

// One that has served nothing is not yet anyone's kept connection.
int HttpServer::roomRank(const Connection& connection) {
  using Phase = Connection::Phase;
  if (connection.closing) return -1;
  bool kept = connection.answered != 0;
  switch (connection.phase) {
    case Phase::refusing: return 0;
    case Phase::head: return kept ? 2 : 0;
    case Phase::body: return kept ? 3 : 1;
    // Only a reader that keeps taking its answer gets it whole anyway; a
    // slot held by one that does not is still a slot.
    case Phase::writing: return 4;
    case Phase::processing: return -1;
  }
  return -1;
}

HttpServer::Connection* HttpServer::roomMaker(const uint32_t* address) const {
  Connection* found = nullptr;
  int foundRank = 0;
  size_t foundHeld = 0;
  for (Connection* connection : m_connections) {
    int rank = roomRank(*connection);
    if (rank < 0 || (address != nullptr && connection->address != *address)) continue;
    size_t held = m_countedByAddress.at(connection->address);
    if (found == nullptr || rank < foundRank ||
        (rank == foundRank && (held > foundHeld || (held == foundHeld && connection->since < found->since)))) {
      found = connection;
      foundRank = rank;
      foundHeld = held;
    }
  }
  return found;
}

void HttpServer::close(Connection& connection) {
  connection.closing = true;
  connection.armed = false;
  uncount(connection);
  m_dispatcher.interruptContext(connection.fiber);
}

void HttpServer::uncount(Connection& connection) {
  if (!connection.counted) return;
  connection.counted = false;
  --m_counted;
  auto entry = m_countedByAddress.find(connection.address);
  if (--entry->second == 0) m_countedByAddress.erase(entry);
}

void HttpServer::arm(Connection& connection, std::chrono::milliseconds deadline) {
  connection.deadline = std::chrono::steady_clock::now() + deadline;
  connection.armed = true;
}

platform_system::FairShareBudget::Share HttpServer::holdBody(Connection& connection, size_t length) {
  if (length <= m_limits.unsharedBodyBytes) return {};
  // While it waits it holds nothing; only the wait's own bound runs.
  arm(connection, m_limits.bodyRoomWait);
  platform_system::FairShareBudget::Bounds bounds;
  bounds.wait = m_limits.bodyRoomWait;
  // At the floor rate the whole body is in by then; its handling gets as
  // long as a kept connection's wait.
  bounds.hold = m_limits.bodyFloorGrace + m_limits.requestDeadline +
                std::chrono::seconds(length / std::max<size_t>(1, m_limits.bodyFloorBytesPerSecond) + 1);
  // A body that arrives gives its share back by its close; one already
  // whole is being handled and gives it back when its answer is made.
  auto share = m_bodyBytes->take(connection.address, length, [this, &connection] {
    if (connection.phase != Connection::Phase::body || connection.closing) return;
    logger(logging::DEBUG) << "Bodies held at once at their bound, closing the newest body of the address "
                              "holding the most, from "
                           << connection.peer;
    close(connection);
  }, bounds);
  connection.armed = false;
  return share;
}

void HttpServer::serve(Connection& connection) {
  const std::string& peer = connection.peer;
  logger(logging::DEBUG) << "Incoming connection from " << peer;

  try {
    platform_system::TcpStreambuf streambuf(connection.tcp);
    std::istream stream(&streambuf);
    HttpParser parser(m_limits.message);
    // The first head's deadline runs from the connection's start.
    arm(connection, m_limits.headDeadline);
    for (bool first = true;; first = false) {
      connection.phase = Connection::Phase::head;
      if (!first) arm(connection, m_limits.requestDeadline);
      bool ended = stream.peek() == std::char_traits<char>::eof();
      if (ended || connection.closing) break;
      if (!first) arm(connection, m_limits.headDeadline);

      std::string text;
      size_t handled = 0;
      {
        HttpRequest request;
        size_t length;
        try {
          length = parser.receiveRequestHead(stream, request);
        } catch (const std::system_error& e) {
          HttpStatus status;
          if (connection.closing || !refusedFraming(e, status)) throw;
          logger(logging::DEBUG) << "Refused request from " << peer << ": " << e.what();
          refuse(connection, status);
          break;
        }
        // The last bytes came in as the deadline passed, or the connection
        // was closed to make room: an interrupt is pending on this fiber.
        if (connection.closing) break;
        request.setSourceAddress(connection.address);

        if (!authenticate(request)) {
          logger(logging::WARNING) << "Authorization required " << peer;
          HttpResponse unauthorized;
          makeUnauthorizedResponse(unauthorized);
          refuse(connection, unauthorized);
          break;
        }
        if (length > bodyLimit(request)) {
          logger(logging::DEBUG) << "Refused a body of " << length << " bytes from " << peer;
          refuse(connection, HttpStatus::status413);
          break;
        }

        // The body's floor rate is its only clock once it may come: one
        // that keeps to it is never cut for its total time.
        connection.phase = Connection::Phase::body;
        connection.armed = false;
        platform_system::FairShareBudget::Share share = holdBody(connection, length);
        if (connection.closing) break;
        {
          struct Arriving {
            Connection& connection;
            ~Arriving() { connection.body = nullptr; }
          } arriving{connection};
          connection.body = &request.getBody();
          connection.bodyStart = std::chrono::steady_clock::now();
          parser.receiveRequestBody(stream, request, length);
        }
        if (connection.closing) break;

        connection.phase = Connection::Phase::processing;
        HttpResponse response;
        response.addHeader("Content-Type", "application/json");
        processRequest(request, response);
        std::ostringstream out;
        out << response;
        text = out.str();
        handled = length + response.getBody().size();
      }
      if (common::freedMemoryReleaseDue(handled)) {
        // A walk of the allocator's free lists: not on the thread that
        // serves every connection (and the node's P2P).
        platform_system::runOnWorker(m_dispatcher, [] { common::releaseFreedMemory(); });
      }

      // A large answer to a slow reader may take longer than a deadline;
      // only a reader that stops taking it for one is dropped.
      connection.phase = Connection::Phase::writing;
      auto progress = [&] { arm(connection, m_limits.requestDeadline); };
      progress();
      try {
        writeAll(connection.tcp, text, progress);
      } catch (const InterruptedException&) {
        throw;
      } catch (const std::exception&) {
        break;  // the peer is gone
      }
      connection.armed = false;
      ++connection.answered;
      connection.since = std::chrono::steady_clock::now();
    }
    if (!connection.closing) {
      logger(logging::DEBUG) << "Closing connection from " << peer << " total=" << m_connections.size();
    }
  } catch (const InterruptedException&) {
  } catch (const std::exception& e) {
    if (!connection.closing) logger(logging::DEBUG) << "Connection error: " << e.what();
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
  refuse(connection, response);
}

void HttpServer::refuse(Connection& connection, HttpResponse& response) {
  connection.phase = Connection::Phase::refusing;
  response.addHeader("Connection", "close");
  std::ostringstream text;
  text << response;
  try {
    arm(connection, m_limits.headDeadline);
    writeAll(connection.tcp, text.str(), [] {});
    connection.tcp.write(nullptr, 0);
    // Read on a little before closing: closing over unread bytes resets the
    // connection, and the peer could lose the answer still in flight. What
    // is read is dropped; the connection may be closed to make room.
    uint8_t discard[4096];
    for (size_t drained = 0; drained < kDrainLimit;) {
      size_t count = connection.tcp.read(discard, sizeof(discard));
      if (count == 0) break;
      drained += count;
    }
  } catch (const InterruptedException&) {
    throw;
  } catch (const std::exception&) {
    // the peer is gone; nothing more to tell it
  }
  connection.armed = false;
}

void HttpServer::watchDeadlines() {
  platform_system::Timer timer(m_dispatcher);
  auto shortest = std::min({m_limits.requestDeadline, m_limits.headDeadline, m_limits.bodyFloorGrace});
  auto tick = std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(5),
                                                    std::chrono::milliseconds(1000));
  std::vector<Connection*> expired;
  std::vector<Connection*> slow;
  auto previous = std::chrono::steady_clock::now();
  while (m_running) {
    try {
      timer.sleep(tick);
    } catch (const InterruptedException&) {
      return;
    }
    auto now = std::chrono::steady_clock::now();
    // A handler that held the thread for long (a wallet waiting for its
    // engine) kept every connection from being read meanwhile: that time is
    // not theirs. Shorter pauses count as the server's ordinary time.
    auto stalled = now - previous - tick;
    previous = now;
    if (stalled > kStallForgiven) {
      for (Connection* connection : m_connections) {
        connection->deadline += stalled;
        connection->bodyStart += stalled;
      }
    }
    expired.clear();
    slow.clear();
    for (Connection* connection : m_connections) {
      if (connection->closing) continue;
      if (connection->armed && now >= connection->deadline) {
        expired.push_back(connection);
      } else if (belowFloor(*connection, now)) {
        slow.push_back(connection);
      }
    }
    for (Connection* connection : expired) {
      connection->timedOut = true;
      close(*connection);
    }
    for (Connection* connection : slow) {
      logger(logging::DEBUG) << "A body arriving below the floor rate, closing connection from " << connection->peer;
      close(*connection);
    }
  }
}

bool HttpServer::belowFloor(const Connection& connection, std::chrono::steady_clock::time_point now) const {
  if (connection.body == nullptr) return false;
  auto pastGrace = now - connection.bodyStart - m_limits.bodyFloorGrace;
  if (pastGrace <= std::chrono::steady_clock::duration::zero()) return false;
  double owed = std::chrono::duration<double>(pastGrace).count() * static_cast<double>(m_limits.bodyFloorBytesPerSecond);
  return static_cast<double>(connection.body->size()) < owed;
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
