// Shared pieces of the P2P tests and benchmarks: a logger that keeps its lines, free
// loopback ports and fresh folders, bounded waits on a dispatcher, node
// servers on 127.0.0.1 with their protocol handlers, and a raw peer that
// speaks Levin by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "logging/i_logger.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/levin_protocol.h"
#include "p2p/node_server.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/tcp_connection.h"
#include "../platform/support.h"

namespace p2p_test {

using namespace std::chrono_literals;

class CapturingLogger : public logging::ILogger {
 public:
  void log(const std::string& category, logging::Level level, boost::posix_time::ptime,
           const std::string& body) override;
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}

  bool contains(const std::string& part) const;
  size_t count(const std::string& part) const;
  std::string all() const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

// Drops every line (benchmarks).
class SilentLogger : public logging::ILogger {
 public:
  void log(const std::string&, logging::Level, boost::posix_time::ptime, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}
};

using platform_test::pickPort;
// A new empty folder under the system's temporary folder, removed by the
// holder's destructor.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  std::string path() const { return m_path.string(); }

 private:
  boost::filesystem::path m_path;
};

// Polls on the dispatcher until the condition holds or the time is up.
bool eventually(platform_system::Dispatcher& dispatcher, const std::function<bool()>& condition,
                std::chrono::milliseconds within = 10000ms);
void sleepFor(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds duration);

cn::NetworkAddress loopback(uint16_t port);

// The 33 header bytes of a frame, for frames no correct writer would send.
std::string levinHeaderBytes(uint64_t bodySize, uint32_t command, uint32_t flags, uint8_t returnExpected = 0,
                             int32_t returnCode = 0, uint64_t signature = cn::LEVIN_FRAME_SIGNATURE);

// The periods of a node server, short enough for tests.
cn::NodeServerLimits quickLimits();

// A node server with its protocol handler on a free loopback port, its
// state in a folder of its own. It dials only its exclusive nodes (a
// refused loopback port when none are given), so no test dials anything
// but 127.0.0.1.
class TestNode {
 public:
  TestNode(platform_system::Dispatcher& dispatcher, logging::ILogger& log, cn::ICore& core,
           const std::string& folder = "");
  ~TestNode();

  // Configure before start.
  cn::NodeServerConfig config;
  cn::NodeServerLimits limits = quickLimits();
  std::function<void(cn::NodeServer&)> beforeInit;
  std::function<void(cn::CryptoNoteProtocolHandler&)> onHandler;

  // init and run (in a fiber); false when init failed.
  bool start();
  // False when the node did not stop in time.
  bool stop();
  bool running() const { return m_running; }

  cn::NodeServer& server() { return *m_server; }
  cn::CryptoNoteProtocolHandler& handler() { return *m_handler; }
  uint16_t port() const { return m_port; }
  std::string folder() const { return m_folder; }

 private:
  platform_system::Dispatcher& m_dispatcher;
  logging::ILogger& m_log;
  cn::ICore& m_core;
  std::unique_ptr<TemporaryFolder> m_ownFolder;
  std::string m_folder;
  std::unique_ptr<cn::CryptoNoteProtocolHandler> m_handler;
  std::unique_ptr<cn::NodeServer> m_server;
  uint16_t m_port = 0;
  bool m_running = false;
  platform_system::Event m_stopped;
  platform_system::FiberGroup m_group;
};

// One hand-driven connection to a node.
class RawPeer {
 public:
  // From 127.0.0.1, or from the given loopback address (a peer of another
  // source address).
  RawPeer(platform_system::Dispatcher& dispatcher, uint16_t port, const std::string& source = "127.0.0.1");

  void send(uint32_t command, const cn::BinaryArray& body, bool returnExpected);
  void sendReply(uint32_t command, const cn::BinaryArray& body, int32_t code = 1);
  void sendBytes(const std::string& bytes);
  // The next frame, or false when the node closed the connection (or reset
  // it) within the time.
  bool read(cn::LevinFrame& frame, std::chrono::milliseconds within = 10000ms);
  // Reads until a frame with the command arrives; false on close or time out.
  bool readUntil(uint32_t command, cn::LevinFrame& frame, std::chrono::milliseconds within = 10000ms);
  // True when the node closes the connection within the time (frames it
  // sends meanwhile are read and dropped).
  bool closedWithin(std::chrono::milliseconds within);

  // A handshake request of this network (or the one given) from a peer with
  // the id, version and announced port.
  static cn::COMMAND_HANDSHAKE::request handshakeRequest(uint64_t peerId = 77, uint8_t version = 1,
                                                         const cn::NetworkId* networkId = nullptr);
  // Sends a handshake and waits for its reply; false when none came.
  bool handshake(cn::COMMAND_HANDSHAKE::response& response, const cn::COMMAND_HANDSHAKE::request& request);
  bool handshake();

  platform_system::TcpConnection connection;

 private:
  platform_system::Dispatcher& m_dispatcher;
};

}  // namespace p2p_test
