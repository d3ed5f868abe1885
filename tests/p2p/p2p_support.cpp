/*
 * Gives the p2p tests a log they can search, a folder that removes itself, a whole node run in the
 * test process and a raw peer that talks to it frame by frame. Node and peer share one dispatcher,
 * so waiting has to go through its timers: a blocking sleep would stop the node too. TestNode runs
 * the server in a spawned fiber and learns from a flag that it has ended. RawPeer puts a time
 * limit on its reads, so a silent node fails a check instead of hanging the test.
 */
#include "p2p_support.h"

#include <stdexcept>

#include "p2p/fiber_timeout.h"
#include "p2p/p2p_network.h"
#include "platform/interrupted_exception.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connector.h"
#include "platform/timer.h"

namespace p2p_test {

// Drops the text between pairs of colour delimiters, then the trailing newlines. With | as the
// delimiter, "|red|ready\n" is kept as "ready", so searches need not know about colours.
void CapturingLogger::log(const std::string& category, logging::Level level, boost::posix_time::ptime,
                          const std::string& body) {
  std::string text;
  bool inMarker = false;
  for (char c : body) {
    if (c == logging::COLOR_DELIMETER) {
      inMarker = !inMarker;
    } else if (!inMarker) {
      text.push_back(c);
    }
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  // Only the append needs the lock; the text is built from locals beforehand.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.push_back(category + " " + logging::LEVEL_NAMES[level] + " " + text);
}

// count takes the mutex itself, so it must not be held here.
bool CapturingLogger::contains(const std::string& part) const { return count(part) != 0; }

// Counts lines, not occurrences: a line holding the part twice adds one. An empty part matches
// every line.
size_t CapturingLogger::count(const std::string& part) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t n = 0;
  for (const std::string& line : m_lines) {
    if (line.find(part) != std::string::npos) ++n;
  }
  return n;
}

std::string CapturingLogger::all() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string text;
  for (const std::string& line : m_lines) text += line + "\n";
  return text;
}

void CapturingLogger::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}


TemporaryFolder::TemporaryFolder()
    : m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-p2p-%%%%-%%%%-%%%%")) {
  boost::filesystem::create_directories(m_path);
}

TemporaryFolder::~TemporaryFolder() {
  boost::system::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  boost::filesystem::remove_all(m_path, ignored);
}

// Tests the condition before the clock, so it is checked at least once, even with a zero limit,
// and once more after the last sleep. The 10 ms sleeps let other fibers run, which is how the
// condition can come true.
bool eventually(platform_system::Dispatcher& dispatcher, const std::function<bool()>& condition,
                std::chrono::milliseconds within) {
  platform_system::Timer timer(dispatcher);
  auto end = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    timer.sleep(10ms);
  }
  return true;
}

void sleepFor(platform_system::Dispatcher& dispatcher, std::chrono::milliseconds duration) {
  // The temporary timer lives to the end of the full expression, so it outlasts the sleep.
  platform_system::Timer(dispatcher).sleep(duration);
}

// The first octet sits in the lowest byte: 0x0100007F is 127.0.0.1.
cn::NetworkAddress loopback(uint16_t port) { return cn::NetworkAddress{0x0100007F, port}; }

// Takes the fields as given, without checking them against a body, so a test can form headers that
// sendFrame would not. The length is passed to the string because the header may contain zero
// bytes.
std::string levinHeaderBytes(uint64_t bodySize, uint32_t command, uint32_t flags, uint8_t returnExpected,
                             int32_t returnCode, uint64_t signature) {
  cn::LevinHeader header;
  header.signature = signature;
  header.bodySize = bodySize;
  header.returnExpected = returnExpected;
  header.command = command;
  header.returnCode = returnCode;
  header.flags = flags;
  uint8_t bytes[cn::LEVIN_HEADER_SIZE];
  header.encode(bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes));
}

// Limits not set here keep their defaults.
cn::NodeServerLimits quickLimits() {
  cn::NodeServerLimits limits;
  limits.timeoutCheckInterval = 50ms;
  limits.idleInterval = 100ms;
  limits.connectionTimeoutMs = 2000;
  return limits;
}

TestNode::TestNode(platform_system::Dispatcher& dispatcher, logging::ILogger& log, cn::ICore& core,
                   const std::string& folder)
    : m_dispatcher(dispatcher), m_log(log), m_core(core), m_stopped(dispatcher), m_group(dispatcher) {
  // A folder passed in outlives this object, so another TestNode can open the same files. A folder
  // of its own is deleted along with it.
  if (folder.empty()) {
    m_ownFolder = std::make_unique<TemporaryFolder>();
    m_folder = m_ownFolder->path();
  } else {
    m_folder = folder;
  }
  config.setBindIp("127.0.0.1");
  config.setConfigFolder(m_folder);
  config.setTestnet(true);
}

// The order matters. The fiber uses m_server, so it is stopped first; the handler then drops its
// pointer to the server before that is destroyed, and the handler goes last because the server was
// built on a reference to it.
TestNode::~TestNode() {
  stop();
  if (m_handler) m_handler->set_p2p_endpoint(nullptr);
  m_server.reset();
  m_handler.reset();
}

bool TestNode::start() {
  if (config.getExclusiveNodes().empty()) {
    config.setExclusiveNodes({loopback(1)});
  }
  // A picked port can be taken before init binds it, so a failed init is tried again, up to 20
  // times, with a new handler and server.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // From the second attempt on, or when started again, the old handler still points at the
    // server about to be destroyed.
    if (m_handler) m_handler->set_p2p_endpoint(nullptr);
    m_server.reset();
    m_handler = std::make_unique<cn::CryptoNoteProtocolHandler>(m_core.getCurrency(), m_dispatcher, m_core, nullptr,
                                                                m_log);
    if (onHandler) onHandler(*m_handler);
    m_server = std::make_unique<cn::NodeServer>(m_dispatcher, *m_handler, m_log);
    m_handler->set_p2p_endpoint(m_server.get());
    m_server->setLimits(limits);
    if (beforeInit) beforeInit(*m_server);
    // A configured port is used on the first attempt only; later ones pick another. The choice is
    // stored in config, so a later start of this object tries the same port first.
    m_port = config.getBindPort() != 0 && attempt == 0 ? config.getBindPort() : pickPort();
    config.setBindPort(m_port);
    if (m_server->init(config)) {
      // Set before the fiber is spawned, so a stop called straight after start sees a running node
      // and waits for it.
      m_running = true;
      m_stopped.clear();
      m_group.spawn([this] {
        m_server->run();
        m_running = false;
        m_stopped.set();
      });
      return true;
    }
  }
  return false;
}

// Succeeds at once if nothing runs. Otherwise it signals the server and waits up to 30 seconds for
// the fiber to clear the flag; false means run has not returned.
bool TestNode::stop() {
  if (!m_running) return true;
  m_server->sendStopSignal();
  return eventually(m_dispatcher, [this] { return !m_running; }, 30000ms);
}

RawPeer::RawPeer(platform_system::Dispatcher& dispatcher, uint16_t port, const std::string& source)
    : m_dispatcher(dispatcher) {
  connection = platform_system::TcpConnector(dispatcher).connect(platform_system::Ipv4Address("127.0.0.1"), port,
                                                                 platform_system::Ipv4Address(source));
}

void RawPeer::send(uint32_t command, const cn::BinaryArray& body, bool returnExpected) {
  cn::LevinChannel(connection).sendFrame(command, body, returnExpected);
}

void RawPeer::sendReply(uint32_t command, const cn::BinaryArray& body, int32_t code) {
  cn::LevinChannel(connection).sendReply(command, body, code);
}

void RawPeer::sendBytes(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the data: if 10 of 33 bytes go out, the next one starts at
    // offset 10 with 23 left.
    done += connection.write(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
  }
}

// False covers a timeout, a failed readFrame and a connection error alike, so callers can't tell
// them apart.
bool RawPeer::read(cn::LevinFrame& frame, std::chrono::milliseconds within) {
  bool got = false;
  try {
    cn::runWithTimeout(
        m_dispatcher, within, [&] { got = cn::LevinChannel(connection).readFrame(frame); }, nullptr);
  } catch (const platform_system::InterruptedException&) {
    // Must come before the general handler, so that an interruption of this fiber reaches the
    // caller instead of passing for a reset.
    throw;
  } catch (const std::exception&) {
    return false;  // reset by the node
  }
  return got;
}

// Discards frames of other commands, all within one deadline: with 5000 ms given and an unrelated
// frame after 2000, the next read gets 3000. On false, frame may hold a discarded one.
bool RawPeer::readUntil(uint32_t command, cn::LevinFrame& frame, std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left <= 0ms || !read(frame, left)) return false;
    if (frame.command == command) return true;
  }
}

bool RawPeer::closedWithin(std::chrono::milliseconds within) {
  auto end = std::chrono::steady_clock::now() + within;
  bool closed = false;
  try {
    cn::runWithTimeout(
        m_dispatcher, within,
        [&] {
          uint8_t buffer[4096];
          // Bytes that still arrive are read and dropped, as only a read of zero or an error means
          // closed. The deadline ends the loop even if data keeps coming.
          while (std::chrono::steady_clock::now() < end) {
            if (connection.read(buffer, sizeof(buffer)) == 0) {
              closed = true;
              return;
            }
          }
        },
        nullptr);
  } catch (const platform_system::InterruptedException&) {
    throw;
  } catch (const std::exception&) {
    closed = true;  // reset
  }
  return closed;
}

cn::COMMAND_HANDSHAKE::request RawPeer::handshakeRequest(uint64_t peerId, uint8_t version,
                                                         const cn::NetworkId* networkId) {
  cn::COMMAND_HANDSHAKE::request request;
  request.node_data.network_id = cn::P2P_NETWORK_ID;
  request.node_data.network_id.data[0] += 1;  // the nodes of the tests run as testnet
  // A given id replaces the adjusted testnet id completely, which lets a test present a foreign
  // network.
  if (networkId != nullptr) request.node_data.network_id = *networkId;
  request.node_data.version = version;
  request.node_data.peer_id = peerId;
  request.node_data.local_time = static_cast<uint64_t>(std::time(nullptr));
  request.node_data.my_port = 0;
  return request;
}

bool RawPeer::handshake(cn::COMMAND_HANDSHAKE::response& response, const cn::COMMAND_HANDSHAKE::request& request) {
  send(cn::COMMAND_HANDSHAKE::ID, cn::LevinChannel::encode(request), true);
  cn::LevinFrame frame;
  if (!readUntil(cn::COMMAND_HANDSHAKE::ID, frame)) return false;
  // readUntil matches the command only, so a handshake request from the node would stop it too;
  // isResponse rules that out.
  return frame.isResponse && cn::LevinChannel::decode(frame.body, response);
}

bool RawPeer::handshake() {
  cn::COMMAND_HANDSHAKE::response response;
  return handshake(response, handshakeRequest());
}

}  // namespace p2p_test
