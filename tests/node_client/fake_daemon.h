// A stand-in for the daemon: the project's HTTP server on a thread of its
// own, bound to 127.0.0.1 on a free port, answering each URI (and each
// JSON-RPC method, keyed "json_rpc:<method>") with what the test set. By
// default it serves a small consistent state: a top block, peer counts and
// a pool, enough for the proxy's poll. Also the fake poll clock and the
// helpers that wait for asynchronous answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json_value.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "http/json_rpc.h"
#include "kv_helpers.h"
#include "node_client/i_node.h"
#include "node_client/node_rpc_proxy.h"
#include "protocol/rpc_messages.h"
#include "serialization/json_output_stream_serializer.h"

namespace platform_system {
class Dispatcher;
class Event;
}  // namespace platform_system

namespace node_test {

using namespace std::chrono_literals;

using qova_test::toKv;

template <typename T>
T decodeKv(const std::string& body) {
  T value;
  qova_test::fromKv(body, value);
  return value;
}

template <typename T>
std::string jsonBody(const T& value) {
  cn::JsonOutputStreamSerializer writer;
  serialize(const_cast<T&>(value), writer);
  return writer.getValue().toString();
}

template <typename T>
std::string jsonRpcResultBody(const T& result) {
  cn::JsonRpc::JsonRpcResponse response;
  response.putId(common::JsonValue(common::JsonValue::Integer(0)));
  response.setResult(result);
  return response.bodyText();
}

struct Answer {
  cn::HttpStatus status = cn::HttpStatus::status200;
  std::string body;
  bool hang = false;  // never answer (until the daemon stops)
  std::chrono::milliseconds delay{0};  // before the answer goes out
};

class FakeDaemon {
public:
  using Handler = std::function<Answer(const cn::HttpRequest&)>;

  // The state behind the default answers.
  struct State {
    crypto::Hash topHash{};
    uint64_t topHeight = 0;
    uint64_t topTimestamp = 0;
    uint64_t outgoingConnections = 0;
    uint64_t incomingConnections = 0;
    uint32_t lastKnownBlockIndex = 0;
    std::vector<cn::TransactionPrefixInfo> pool;
    crypto::Hash genesisHash{};  // "getblockhash" of height 0
  };

  FakeDaemon();
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;
  ~FakeDaemon();

  uint16_t port() const { return m_port; }

  void setState(const State& state);
  State state() const;
  void answer(const std::string& key, Handler handler);
  void answer(const std::string& key, Answer fixed);
  // Back to the default answer.
  void reset(const std::string& key);
  // Bodies to the URL over this many bytes are refused on their head (413,
  // the connection closed), as a daemon refuses them.
  void limitBody(const std::string& url, size_t bytes);

  size_t requestCount(const std::string& key) const;
  std::vector<cn::HttpRequest> requests(const std::string& key) const;
  // Lets hanging answers go (as a bare close of their connections).
  void releaseHanging();
  // Not listening, connections are refused (those open are closed); then
  // listening again on the same port.
  void setListening(bool listening);

private:
  class Server;

  void run(std::promise<void>& started);
  void handle(const cn::HttpRequest& request, cn::HttpResponse& response);
  Answer defaultAnswer(const std::string& key, const cn::HttpRequest& request) const;
  size_t bodyLimit(const std::string& url, size_t otherwise) const;

  mutable std::mutex m_mutex;
  State m_state;
  std::map<std::string, Handler> m_handlers;
  std::map<std::string, std::vector<cn::HttpRequest>> m_requests;
  std::map<std::string, size_t> m_bodyLimits;

  std::thread m_thread;
  uint16_t m_port = 0;
  platform_system::Dispatcher* m_dispatcher = nullptr;
  Server* m_server = nullptr;
  platform_system::Event* m_stop = nullptr;
  platform_system::Event* m_release = nullptr;
};

// The poll's pause, driven by the test: a sleep ends when the test has
// advanced the clock past its deadline (or when the proxy is stopped).
class FakePollClock : public cn::IPollClock {
public:
  void sleep(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds interval) override;

  void advance(std::chrono::milliseconds by);
  // Sleeps started so far, with their intervals.
  std::vector<std::chrono::milliseconds> sleeps() const;
  // Waits (bounded) until at least count sleeps have started.
  bool waitForSleeps(size_t count, std::chrono::milliseconds within = 10s) const;

private:
  struct Sleeper {
    platform_system::Dispatcher* dispatcher;
    platform_system::Event* wake;
    std::chrono::milliseconds deadline;
  };

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  std::chrono::milliseconds m_now{0};
  uint64_t m_nextId = 0;
  std::map<uint64_t, Sleeper> m_sleepers;
  std::vector<std::chrono::milliseconds> m_sleeps;
};

// Starts an asynchronous node call and waits (bounded) for its callback.
class Completion {
public:
  Completion() : m_state(std::make_shared<Shared>()) {}

  cn::INode::Callback callback() const {
    auto state = m_state;
    return [state](std::error_code error) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->results.push_back(error);
      state->done.notify_all();
    };
  }

  // The first result; a test failure and a made-up code when none came.
  std::error_code wait(std::chrono::milliseconds within = 10s) const {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (!m_state->done.wait_for(lock, within, [&] { return !m_state->results.empty(); })) {
      ADD_FAILURE() << "no callback within " << within.count() << " ms";
      return std::make_error_code(std::errc::timed_out);
    }
    return m_state->results.front();
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->results.size();
  }

private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::error_code> results;
  };
  std::shared_ptr<Shared> m_state;
};

// Polls the condition until it holds or the time is up.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = 10s);

// Records every notification, in order, as text ("local 5", "pool", ...).
class RecordingObserver : public cn::INodeObserver, public cn::INodeRpcProxyObserver {
public:
  void peerCountUpdated(size_t count) override { add("peers " + std::to_string(count)); }
  void localTopHeightUpdated(uint32_t height) override { add("local " + std::to_string(height)); }
  void networkTopHeightUpdated(uint32_t height) override { add("network " + std::to_string(height)); }
  void poolChanged() override { add("pool"); }
  void connectionStatusUpdated(bool connected) override { add(connected ? "connected" : "disconnected"); }
  void daemonOnOtherNetwork(const crypto::Hash& genesis) override {
    add("other network " + std::to_string(genesis.data[0]));
  }

  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

private:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

crypto::Hash hashOf(uint8_t fill);

}  // namespace node_test
