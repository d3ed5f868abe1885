#include "http/http_client.h"

#include <exception>
#include <istream>
#include <sstream>
#include <system_error>

#include "http/http_parser_error.h"
#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/ipv4_address.h"
#include "platform/ipv4_resolver.h"
#include "platform/tcp_connector.h"
#include "platform/timer.h"

namespace cn {

using platform_system::InterruptedException;

namespace {

// Interrupts the calling fiber when the deadline passes; ends with the scope
// (the group's destructor ends the watchdog).
class ExchangeDeadline {
public:
  ExchangeDeadline(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds deadline)
      : m_dispatcher(dispatcher), m_fibers(dispatcher) {
    platform_system::FiberContext* caller = dispatcher.runningContext();
    m_fibers.spawn([this, caller, deadline] {
      platform_system::Timer timer(m_dispatcher);
      timer.sleep(deadline);  // an interruption means the exchange ended in time
      m_expired = true;
      m_dispatcher.interruptContext(caller);
    });
  }

  bool expired() const { return m_expired; }

  // Called on the caller's fiber after the exchange: ends the watchdog and
  // drops an interrupt it left pending, so the caller's next operation is
  // not cut short by a deadline that belonged to this exchange.
  bool finishAndCheckExpired() {
    m_fibers.interrupt();
    m_fibers.wait();
    if (m_expired) m_dispatcher.takeInterruptFlag();
    return m_expired;
  }

private:
  platform_system::Dispatcher& m_dispatcher;
  bool m_expired = false;
  platform_system::FiberGroup m_fibers;
};

[[noreturn]] void throwTimedOut() {
  throw std::system_error(std::make_error_code(std::errc::timed_out), "HttpClient::request, the exchange deadline passed");
}

platform_system::Ipv4Address resolve(platform_system::Dispatcher& dispatcher, const std::string& host) {
  // A dotted address needs no look-up.
  try {
    return platform_system::Ipv4Address(host);
  } catch (const std::exception&) {
  }
  return platform_system::Ipv4Resolver(dispatcher).resolve(host);
}

}  // namespace

HttpClient::HttpClient(platform_system::Dispatcher& dispatcher, const std::string& address, uint16_t port)
    : m_address(address), m_port(port), m_dispatcher(dispatcher) {}

HttpClient::~HttpClient() {
  if (m_connected) {
    try {
      disconnect();
    } catch (const std::exception&) {
    }
  }
  m_streamBuf.reset();
}

void HttpClient::connect() {
  m_streamBuf.reset();  // it refers to the connection about to be replaced
  try {
    platform_system::Ipv4Address address = resolve(m_dispatcher, m_address);
    platform_system::TcpConnector connector(m_dispatcher);
    m_connection = connector.connect(address, m_port);
    m_streamBuf.reset(new platform_system::TcpStreambuf(m_connection));
  } catch (const std::exception& e) {
    throw ConnectException(e.what());
  }
  m_connected = true;
}

void HttpClient::disconnect() {
  m_streamBuf.reset();
  if (!m_connected) {
    // Nothing to shut down; drop what a half-finished connect may have left.
    try {
      m_connection = platform_system::TcpConnection();
    } catch (const std::exception&) {
    }
    return;
  }
  try {
    m_connection.write(nullptr, 0);
  } catch (const std::exception& e) {
    m_connected = false;
    try {
      m_connection = platform_system::TcpConnection();
    } catch (const std::exception&) {
    }
    throw ConnectException(e.what());
  }
  try {
    m_connection = platform_system::TcpConnection();
  } catch (const std::exception& e) {
    m_connected = false;
    throw ConnectException(e.what());
  }
  m_connected = false;
}

void HttpClient::request(const HttpRequest& request, HttpResponse& response) {
  ExchangeDeadline deadline(m_dispatcher, m_deadline);
  m_resent = false;
  m_answeredEarly = false;
  bool kept = m_connected;
  auto connectInTime = [&] {
    try {
      if (!m_connected) connect();
    } catch (const ConnectException&) {
      if (deadline.finishAndCheckExpired()) throw ConnectException("HttpClient::connect, the deadline passed");
      throw;
    }
  };
  connectInTime();

  for (;;) {
    bool unanswered = false;
    try {
      exchange(request, response, unanswered);
      break;
    } catch (const std::exception&) {
      if (!kept || !unanswered || deadline.expired()) {
        bool expired = deadline.finishAndCheckExpired();
        disconnect();  // a ConnectException from here replaces the exchange's error
        if (expired) throwTimedOut();
        throw;
      }
    }
    // The daemon closed the kept connection before it answered, most likely
    // before the request arrived.
    try {
      disconnect();
    } catch (const ConnectException&) {
    }
    kept = false;
    m_resent = true;
    connectInTime();
  }
  if (deadline.finishAndCheckExpired()) {
    // The answer arrived, but after the deadline cut in; the connection may
    // be half used, so it is not kept.
    disconnect();
    throwTimedOut();
  }
  if (m_answeredEarly) {
    // The connection took only part of the request: it serves no other.
    try {
      disconnect();
    } catch (const ConnectException&) {
    }
  }
}

void HttpClient::exchange(const HttpRequest& request, HttpResponse& response, bool& unanswered) {
  std::ostringstream text;
  text << request;
  const std::string& bytes = text.str();
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t written = 0;
  while (written < bytes.size()) {
    std::exception_ptr writeFailure;
    try {
      const size_t count = m_connection.write(data + written, bytes.size() - written);
      if (count == 0) throw std::system_error(make_error_code(error::HttpParserError::streamNotGood));
      written += count;
      continue;
    } catch (const InterruptedException&) {
      throw;
    } catch (const std::exception&) {
      writeFailure = std::current_exception();
    }
    // A daemon may answer a request on its head and close before it has
    // read the body (a refusal of its size): that answer is the exchange's.
    // Once its first byte came, the request is not sent again.
    if (m_streamBuf->sgetc() == std::char_traits<char>::eof()) {
      unanswered = !m_streamBuf->readInterrupted();
      std::rethrow_exception(writeFailure);
    }
    std::istream stream(m_streamBuf.get());
    HttpParser(m_limits).receiveResponse(stream, response);
    m_answeredEarly = true;
    return;
  }

  if (m_streamBuf->sgetc() == std::char_traits<char>::eof()) {
    unanswered = !m_streamBuf->readInterrupted();
    throw std::system_error(make_error_code(error::HttpParserError::streamEnded));
  }
  std::istream stream(m_streamBuf.get());
  HttpParser(m_limits).receiveResponse(stream, response);
}

}  // namespace cn
