// HTTP figures: keep-alive requests per second from the wallet's client to a
// server with a trivial handler, over loopback, on one and on eight
// connections; and parse throughput of a 10 MB response and of a small
// answer with typical headers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "http/http_client.h"
#include "http/http_parser.h"
#include "http/http_server.h"
#include "logging/i_logger.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/fiber_group.h"

namespace {

// Discards everything, so the server's log messages cost no output in the figures.
class NullLogger : public logging::ILogger {
public:
  void log(const std::string&, logging::Level, boost::posix_time::ptime, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}
};

class TrivialServer : public cn::HttpServer {
public:
  using HttpServer::HttpServer;
  ~TrivialServer() override { stop(); }
  void processRequest(const cn::HttpRequest&, cn::HttpResponse& response) override {
    response.setBody("{\"status\":\"OK\"}");
  }
};

// The server runs on a dispatcher of its own thread, bound to 127.0.0.1.
class ServerThread {
public:
  ServerThread() {
    std::atomic<int> ready{0};
    // The dispatcher, server and event are locals of this thread's function and live until it
    // returns. The constructor hands out only pointers to them.
    m_thread = std::thread([this, &ready] {
      platform_system::Dispatcher dispatcher;
      NullLogger log;
      TrivialServer server(dispatcher, log);
      platform_system::Event stop(dispatcher);
      std::mt19937 random(std::random_device{}());
      for (int attempt = 0; attempt < 100 && m_port == 0; ++attempt) {
        uint16_t port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 59999)(random));
        try {
          server.start("127.0.0.1", port);
          // Set only once start has returned without throwing; a nonzero port ends the loop. A
          // port that cannot be used throws, and another random one is tried.
          m_port = port;
        } catch (const std::runtime_error&) {
        }
      }
      m_dispatcher = &dispatcher;
      m_stop = &stop;
      // Stored last, after the port and both pointers. The constructor spins on this atomic, so it
      // sees them all set when it returns, and ready itself is not touched afterwards.
      ready = 1;
      stop.wait();
      server.stop();
    });
    while (ready == 0) std::this_thread::yield();
  }
  ~ServerThread() {
    platform_system::Event* stop = m_stop;
    // The event belongs to the server thread's dispatcher, so it is set from a fiber spawned there
    // and not directly from this thread. That ends stop.wait(), and the join then waits until the
    // server is gone.
    m_dispatcher->remoteSpawn([stop] { stop->set(); });
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

private:
  std::thread m_thread;
  uint16_t m_port = 0;
  platform_system::Dispatcher* m_dispatcher = nullptr;
  platform_system::Event* m_stop = nullptr;
};

void BM_KeepAliveRequests(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  constexpr int perConnection = 100;
  ServerThread server;
  platform_system::Dispatcher dispatcher;
  std::vector<std::unique_ptr<cn::HttpClient>> clients;
  for (int i = 0; i < connections; ++i) {
    // The clients are created once and reused by every iteration, so their connections can stay
    // open between requests.
    clients.emplace_back(new cn::HttpClient(dispatcher, "127.0.0.1", server.port()));
  }
  cn::HttpRequest request;
  request.setUrl("/getinfo");
  request.setBody("{}");
  for (auto _ : state) {
    // One fiber per client, all on this thread's dispatcher; wait returns when each has made its
    // 100 requests. With 8 connections an iteration is 800 requests.
    platform_system::FiberGroup fibers(dispatcher);
    for (auto& client : clients) {
      fibers.spawn([&request, &client] {
        for (int i = 0; i < perConnection; ++i) {
          cn::HttpResponse response;
          client->request(request, response);
          benchmark::DoNotOptimize(response.getBody().data());
        }
      });
    }
    fibers.wait();
  }
  state.SetItemsProcessed(state.iterations() * connections * perConnection);
  clients.clear();
}
// Wall-clock time is used because the server works on another thread, whose share this thread's
// CPU time would miss.
BENCHMARK(BM_KeepAliveRequests)->Arg(1)->Arg(8)->UseRealTime()->MinTime(2.0);

std::string responseWithBody(size_t size) {
  std::string body(size, 'x');
  // Line breaks at offsets 0, 64, 128 and so on; a 15-byte body has just the first.
  for (size_t i = 0; i < size; i += 64) body[i] = '\n';
  return "HTTP/1.1 200 OK\r\nServer: CryptoNote-based HTTP server\r\nContent-Length: " + std::to_string(size) +
         "\r\ncontent-type: application/octet-stream\r\n\r\n" + body;
}

void BM_ParseResponse(benchmark::State& state) {
  const std::string text = responseWithBody(static_cast<size_t>(state.range(0)));
  std::istringstream stream(text);
  cn::HttpParser parser(cn::HttpLimits::client());
  for (auto _ : state) {
    // The flags are cleared before rewinding because seekg does not move a stream whose fail bit
    // is set.
    stream.clear();
    stream.seekg(0);
    cn::HttpResponse response;
    parser.receiveResponse(stream, response);
    benchmark::DoNotOptimize(response.getBody().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
// The 15-byte body is as long as the trivial server's answer, so there the headers make up most of
// the bytes counted.
BENCHMARK(BM_ParseResponse)->Arg(10 * 1000 * 1000)->Arg(15);

}  // namespace
