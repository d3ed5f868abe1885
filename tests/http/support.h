// Shared pieces of the HTTP tests: a logger that keeps its lines, loopback
// listeners and servers on free ports, and small socket clients that run on
// the test's own dispatcher.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/http_server.h"
#include "logging/i_logger.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"
#include "platform/timer.h"

namespace http_test {

using namespace std::chrono_literals;

class CapturingLogger : public logging::ILogger {
public:
  void log(const std::string& category, logging::Level level, boost::posix_time::ptime,
           const std::string& body) override {
    std::string text;
    // Drop colour markers and the line end.
    bool inMarker = false;
    for (char c : body) {
      if (c == logging::COLOR_DELIMETER) {
        inMarker = !inMarker;
      } else if (!inMarker && c != '\n') {
        text.push_back(c);
      }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(category + " " + logging::LEVEL_NAMES[level] + " " + text);
  }
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}

  bool contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& line : m_lines) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }
  std::string all() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const auto& line : m_lines) text += line + "\n";
    return text;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

inline uint16_t randomPort() {
  static std::mt19937 generator(std::random_device{}());
  return static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 59999)(generator));
}

// Calls start(port) on random ports until one binds.
inline uint16_t onFreePort(const std::function<void(uint16_t)>& start) {
  for (int attempt = 0;; ++attempt) {
    uint16_t port = randomPort();
    try {
      start(port);
      return port;
    } catch (const std::runtime_error&) {
      if (attempt == 50) throw;
    }
  }
}

inline platform_system::TcpConnection connectTo(platform_system::Dispatcher& dispatcher, uint16_t port) {
  return platform_system::TcpConnector(dispatcher).connect(platform_system::Ipv4Address("127.0.0.1"), port);
}

inline void sendAll(platform_system::TcpConnection& connection, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    done += connection.write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
  }
}

// Reads until the peer closes or `limit` bytes arrived.
inline std::string receive(platform_system::TcpConnection& connection, size_t limit = SIZE_MAX) {
  std::string text;
  uint8_t buffer[4096];
  while (text.size() < limit) {
    size_t count = connection.read(buffer, std::min(sizeof(buffer), limit - text.size()));
    if (count == 0) break;
    text.append(reinterpret_cast<char*>(buffer), count);
  }
  return text;
}

// What a client gets from a server that closes without replying: nothing,
// or a reset when the server left unread bytes behind. "" means closed.
inline std::string receiveUntilClosed(platform_system::TcpConnection& connection) {
  try {
    return receive(connection);
  } catch (const platform_system::InterruptedException&) {
    throw;
  } catch (const std::runtime_error&) {
    return "";
  }
}

// A server whose request handling is a function set by the test.
class TestServer : public cn::HttpServer {
public:
  using Handler = std::function<void(const cn::HttpRequest&, cn::HttpResponse&)>;

  TestServer(platform_system::Dispatcher& dispatcher, logging::ILogger& log, Handler handler = nullptr)
      : HttpServer(dispatcher, log), m_handler(std::move(handler)) {}
  ~TestServer() override { stop(); }

  void processRequest(const cn::HttpRequest& request, cn::HttpResponse& response) override {
    ++requests;
    lastRequest = request;
    if (m_handler) m_handler(request, response);
  }

  uint16_t startOnFreePort(const std::string& user = "", const std::string& password = "") {
    return onFreePort([&](uint16_t port) { start("127.0.0.1", port, user, password); });
  }

  int requests = 0;
  cn::HttpRequest lastRequest;

private:
  Handler m_handler;
};

// Runs a command line on another thread while the dispatcher keeps serving,
// and gives its standard output.
inline std::string runCommand(platform_system::Dispatcher& dispatcher, const std::string& command) {
  platform_system::Event done(dispatcher);
  std::string output;
  std::thread worker([&] {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe != nullptr) {
      char buffer[4096];
      size_t count;
      while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, count);
      pclose(pipe);
    }
    dispatcher.remoteSpawn([&done] { done.set(); });
  });
  done.wait();
  worker.join();
  return output;
}

// Waits on the dispatcher until the condition holds or the time is up.
inline bool eventually(platform_system::Dispatcher& dispatcher, const std::function<bool()>& condition,
                       std::chrono::milliseconds within = 5000ms) {
  platform_system::Timer timer(dispatcher);
  auto end = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    timer.sleep(5ms);
  }
  return true;
}

}  // namespace http_test
