/*
 * Runs an HTTP server on a thread of its own while a test on another thread scripts the answers
 * and reads back the requests. Each request is reduced to a key, recorded, and answered by the
 * handler set for that key or else from the current state. One mutex guards the state, handlers,
 * limits and records, while the server and its events are reached from outside through
 * remoteSpawn. The fake clock follows the same pattern: sleepers wait on their own dispatcher, and
 * the test thread posts their wake-ups there.
 */
#include "fake_daemon.h"

#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>

#include "common/string_tools.h"
#include "http/http_server.h"
#include "logging/logger_group.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/timer.h"

namespace node_test {

namespace {


// A JSON-RPC body that does not parse or names no method gets the key "json_rpc:?", so the request
// is still recorded instead of failing here.
std::string requestKey(const cn::HttpRequest& request) {
  if (request.getUrl() != "/json_rpc") return request.getUrl();
  try {
    common::JsonValue call = common::JsonValue::parse(request.getBody());
    return "json_rpc:" + call.member("method").getString();
  } catch (const std::exception&) {
    return "json_rpc:?";
  }
}

}  // namespace

class FakeDaemon::Server : public cn::HttpServer {
public:
  Server(platform_system::Dispatcher& dispatcher, logging::ILogger& log, FakeDaemon& owner)
      : HttpServer(dispatcher, log), m_owner(owner) {}
  // Stopping here, not in the base destructor, keeps the overrides and m_owner in place until the
  // server has stopped.
  ~Server() override { stop(); }

  void processRequest(const cn::HttpRequest& request, cn::HttpResponse& response) override {
    m_owner.handle(request, response);
  }

protected:
  size_t bodyLimit(const cn::HttpRequest& head) override {
    return m_owner.bodyLimit(head.getUrl(), HttpServer::bodyLimit(head));
  }

private:
  FakeDaemon& m_owner;
};

FakeDaemon::FakeDaemon() {
  m_state.topHash = hashOf(0xA0);
  m_state.topHeight = 7;
  m_state.topTimestamp = 1700000000;
  m_state.outgoingConnections = 2;
  m_state.incomingConnections = 1;
  m_state.lastKnownBlockIndex = 9;

  std::promise<void> started;
  std::future<void> ready = started.get_future();
  m_thread = std::thread([this, &started] { run(started); });
  // Waits until run() has set the port and the pointers, so the other methods can use them once
  // the constructor returns.
  ready.get();
}

FakeDaemon::~FakeDaemon() {
  platform_system::Event* stop = m_stop;
  // The event belongs to the dispatcher's thread, so it is set there; that lets run() leave its
  // wait and the join finish.
  m_dispatcher->remoteSpawn([stop] { stop->set(); });
  m_thread.join();
}

void FakeDaemon::run(std::promise<void>& started) {
  try {
    // The dispatcher is declared first so that it is destroyed last, after the server and events
    // built on it.
    platform_system::Dispatcher dispatcher;
    logging::LoggerGroup log;  // no loggers: drops everything
    Server server(dispatcher, log, *this);
    platform_system::Event stop(dispatcher);
    platform_system::Event release(dispatcher);
    std::mt19937 random(std::random_device{}());
    // Tries random ports from 20000 to 59999 until one can be bound. A port in use costs one
    // attempt, and the 51st failure is passed on.
    for (int attempt = 0; m_port == 0; ++attempt) {
      uint16_t port = static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 59999)(random));
      try {
        server.start("127.0.0.1", port);
        m_port = port;
      } catch (const std::runtime_error&) {
        if (attempt == 50) throw;
      }
    }
    m_dispatcher = &dispatcher;
    m_server = &server;
    m_stop = &stop;
    m_release = &release;
    // The port and pointers are written before this call, which makes them visible to the
    // constructor's thread without the mutex.
    started.set_value();
    stop.wait();
    server.stop();
  } catch (...) {
    started.set_exception(std::current_exception());
  }
}

// Replaces the whole state, so a test changing one field starts from a copy taken with state().
void FakeDaemon::setState(const State& state) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_state = state;
}

FakeDaemon::State FakeDaemon::state() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

void FakeDaemon::answer(const std::string& key, Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers[key] = std::move(handler);
}

void FakeDaemon::answer(const std::string& key, Answer fixed) {
  answer(key, [fixed](const cn::HttpRequest&) { return fixed; });
}

void FakeDaemon::reset(const std::string& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handlers.erase(key);
}

void FakeDaemon::limitBody(const std::string& url, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bodyLimits[url] = bytes;
}

size_t FakeDaemon::bodyLimit(const std::string& url, size_t otherwise) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_bodyLimits.find(url);
  return it == m_bodyLimits.end() ? otherwise : it->second;
}

size_t FakeDaemon::requestCount(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_requests.find(key);
  return it == m_requests.end() ? 0 : it->second.size();
}

// Returns a copy, which the caller can read while the server thread goes on recording.
std::vector<cn::HttpRequest> FakeDaemon::requests(const std::string& key) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_requests.find(key);
  return it == m_requests.end() ? std::vector<cn::HttpRequest>() : it->second;
}

// Nothing here clears the event again, so answers set to hang after this call are let go at once.
void FakeDaemon::releaseHanging() {
  platform_system::Event* release = m_release;
  m_dispatcher->remoteSpawn([release] { release->set(); });
}

// Blocks until the dispatcher has run the change, and rethrows its failure here. Calling it from a
// handler would deadlock, because the handler would hold up the thread that must run the change.
void FakeDaemon::setListening(bool listening) {
  std::promise<void> done;
  m_dispatcher->remoteSpawn([this, listening, &done] {
    try {
      if (listening) {
        m_server->start("127.0.0.1", m_port);
      } else {
        m_server->stop();
      }
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

void FakeDaemon::handle(const cn::HttpRequest& request, cn::HttpResponse& response) {
  std::string key = requestKey(request);
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the answer is made, so a test can see that a request has arrived even while
    // its answer hangs.
    m_requests[key].push_back(request);
    auto it = m_handlers.find(key);
    if (it != m_handlers.end()) handler = it->second;
  }
  // The handler is a copy called outside the lock: defaultAnswer() takes the same non-recursive
  // mutex through state(), and a handler may do so too.
  Answer answer = handler ? handler(request) : defaultAnswer(key, request);
  if (answer.hang) {
    m_release->wait();
    throw std::runtime_error("released without an answer");  // the server closes the connection
  }
  if (answer.delay.count() > 0) platform_system::Timer(*m_dispatcher).sleep(answer.delay);
  response.setStatus(answer.status);
  if (!answer.body.empty()) response.setBody(answer.body);
}

Answer FakeDaemon::defaultAnswer(const std::string& key, const cn::HttpRequest& request) const {
  // One snapshot serves the whole answer, so a setState() meanwhile cannot mix old and new values.
  State state = this->state();
  if (key == "json_rpc:getlastblockheader") {
    cn::COMMAND_RPC_GET_LAST_BLOCK_HEADER::response header;
    header.block_header.hash = common::podToHex(state.topHash);
    header.block_header.height = state.topHeight;
    header.block_header.timestamp = state.topTimestamp;
    header.status = "OK";
    return Answer{cn::HttpStatus::status200, jsonRpcResultBody(header)};
  }
  // The requested height is not looked at: any height gets the genesis hash.
  if (key == "json_rpc:getblockhash") {
    return Answer{cn::HttpStatus::status200,
                  R"({"jsonrpc":"2.0","id":0,"result":")" + common::podToHex(state.genesisHash) + "\"}"};
  }
  if (key == "/getinfo") {
    cn::COMMAND_RPC_GET_INFO::response info;
    info.status = "OK";
    // This is a block count, one more than the top block's height: a top of 7 is sent as 8.
    info.height = state.topHeight + 1;
    info.last_known_block_index = state.lastKnownBlockIndex;
    info.outgoing_connections_count = state.outgoingConnections;
    info.incoming_connections_count = state.incomingConnections;
    return Answer{cn::HttpStatus::status200, jsonBody(info)};
  }
  // Compares the pool with the ids the caller knows, in both directions. With A and B in the pool
  // and B and C known, A is sent as added and C as deleted.
  if (key == "/get_pool_changes_lite.bin") {
    auto query = decodeKv<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::request>(request.getBody());
    std::set<crypto::Hash> known(query.knownTxsIds.begin(), query.knownTxsIds.end());
    cn::COMMAND_RPC_GET_POOL_CHANGES_LITE::response changes;
    changes.isTailBlockActual = query.tailBlockId == state.topHash;
    std::set<crypto::Hash> inPool;
    for (const auto& transaction : state.pool) {
      inPool.insert(transaction.txHash);
      if (known.count(transaction.txHash) == 0) changes.addedTxs.push_back(transaction);
    }
    for (const auto& id : query.knownTxsIds) {
      if (inPool.count(id) == 0) changes.deletedTxsIds.push_back(id);
    }
    changes.status = "OK";
    return Answer{cn::HttpStatus::status200, toKv(changes)};
  }
  return Answer{cn::HttpStatus::status404, ""};
}

void FakePollClock::sleep(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds interval) {
  platform_system::Event wake(dispatcher);
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids are not reused, so a wake-up that arrives late finds no entry instead of waking a later
    // sleeper.
    id = ++m_nextId;
    m_sleepers[id] = Sleeper{&dispatcher, &wake, m_now + interval};
    m_sleeps.push_back(interval);
    m_changed.notify_all();
  }
  // Removes the entry however the wait ends, an exception included. It is declared after the event
  // and so destroyed before it, which keeps the list from pointing at a dead event.
  struct Leave {
    FakePollClock& clock;
    uint64_t id;
    ~Leave() {
      std::lock_guard<std::mutex> lock(clock.m_mutex);
      clock.m_sleepers.erase(id);
    }
  } leave{*this, id};
  wake.wait();
}

void FakePollClock::advance(std::chrono::milliseconds by) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_now += by;
  for (const auto& [id, sleeper] : m_sleepers) {
    // A deadline equal to the new time is due: a 5000 ms sleep begun at 0 stays at 4999 and ends
    // at 5000.
    if (sleeper.deadline > m_now) continue;
    // The wake-up runs on the sleeper's own dispatcher, where the sleeper
    // also leaves the list, so it finds its event only while it waits.
    uint64_t wakeId = id;
    sleeper.dispatcher->remoteSpawn([this, wakeId] {
      std::lock_guard<std::mutex> wakeLock(m_mutex);
      auto it = m_sleepers.find(wakeId);
      if (it != m_sleepers.end()) it->second.wake->set();
    });
  }
}

std::vector<std::chrono::milliseconds> FakePollClock::sleeps() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sleeps;
}

// Counts all sleeps since the clock was made, finished ones too. To wait for a new one, take the
// size of sleeps() beforehand and ask for one more.
bool FakePollClock::waitForSleeps(size_t count, std::chrono::milliseconds within) const {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, within, [&] { return m_sleeps.size() >= count; });
}

// The condition is checked before the time, so it runs at least once even with a zero limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Bytes count up from fill and wrap after 255, so hashOf(0xA0) starts A0, A1, A2. Different fills
// differ from the first byte on.
crypto::Hash hashOf(uint8_t fill) {
  crypto::Hash hash;
  for (size_t i = 0; i < sizeof(hash.data); ++i) hash.data[i] = static_cast<uint8_t>(fill + i);
  return hash;
}

}  // namespace node_test
