// The wallet's HTTP/1.1 client: one TCP connection to one daemon, opened on
// demand and kept for later exchanges. It runs on the fibers of one
// dispatcher and does not serialise exchanges itself: callers that share a
// client between fibers must take turns.
//
// An exchange fails as a whole: on any error the connection is closed and
// the error raised; the next request reconnects. One exception: a kept
// connection that turns out closed before any byte of the answer came (the
// write fails, or the stream ends before the status line; a daemon short of
// room closes idle connections) gets the request once more on a new
// connection. A request is never sent again once an answer began, nor after
// an interruption or the deadline. A daemon that answers before it has read
// the whole request (a refusal of its size) and closes has answered: the
// write's failure gives way to that answer, and the connection is closed.
// Each exchange (connecting and the second sending included) has a
// deadline; answers may be large (up to 512 MiB of body), since block
// answers of a daemon are.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "http/http_parser.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "platform/dispatcher.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_streambuf.h"

namespace cn {

// The daemon could not be reached (or the connection could not be closed
// after a failed exchange).
class ConnectException : public std::runtime_error {
public:
  explicit ConnectException(const std::string& message) : std::runtime_error(message) {}
};

class HttpClient {
public:
  static constexpr std::chrono::milliseconds kDefaultExchangeDeadline{120000};

  HttpClient(platform_system::Dispatcher& dispatcher, const std::string& address, uint16_t port);
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Closes an open connection; reports nothing.
  ~HttpClient();

  // One exchange. Throws ConnectException when the daemon cannot be reached,
  // std::system_error (parser codes, or std::errc::timed_out when the
  // deadline passed) and the parser's other errors otherwise.
  void request(const HttpRequest& request, HttpResponse& response);

  bool isConnected() const { return m_connected; }
  // The last request went out a second time, on a new connection: the
  // daemon may have received it twice.
  bool lastRequestResent() const { return m_resent; }
  void connect();
  void disconnect();

  void setExchangeDeadline(std::chrono::milliseconds deadline) { m_deadline = deadline; }
  void setLimits(const HttpLimits& limits) { m_limits = limits; }

private:
  // unanswered: it failed before any byte of the answer, not interrupted.
  void exchange(const HttpRequest& request, HttpResponse& response, bool& unanswered);

  std::string m_address;
  uint16_t m_port;
  bool m_connected = false;
  bool m_resent = false;
  bool m_answeredEarly = false;
  platform_system::Dispatcher& m_dispatcher;
  platform_system::TcpConnection m_connection;
  std::unique_ptr<platform_system::TcpStreambuf> m_streamBuf;
  std::chrono::milliseconds m_deadline = kDefaultExchangeDeadline;
  HttpLimits m_limits = HttpLimits::client();
};

}  // namespace cn
