// The node server's object, start-up, run, stop and its state file.
#include "p2p/node_server.h"

#include <exception>
#include <stdexcept>

#include "common/memory_input_stream.h"
#include "common/path_tools.h"
#include "common/string_tools.h"
#include "common/vector_output_stream.h"
#include "crypto/random.h"
#include "currency/currency_constants.h"
#include "platform/interrupted_exception.h"
#include "platform/ipv4_address.h"
#include "platform/ipv4_resolver.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace cn {

using namespace logging;

// Members are initialised in the order the header declares them, not in the order of this list.
// The frame budget reads m_limits, so m_limits must stay declared before it.
NodeServer::NodeServer(platform_system::Dispatcher& dispatcher, CryptoNoteProtocolHandler& handler, ILogger& log)
    : m_dispatcher(dispatcher),
      logger(log, "node_server"),
      m_payloadHandler(handler),
      m_networkId(P2P_NETWORK_ID),
      m_frameBudget(dispatcher, m_limits.frameBytesLimit, P2P_FRAME_SHARE_DIVISOR),
      m_stopEvent(dispatcher),
      m_workingContextGroup(dispatcher) {
  // This stamp comes from the real clock, since setTimeProvider can be called only once the object
  // exists; init takes it again from whichever clock is set by then.
  m_stateSaveLastRun = now();
}

// The flag is cleared before waiting, so work queued by another thread that runs from here on sees
// false and leaves the node alone.
NodeServer::~NodeServer() {
  *m_alive = false;
  m_workingContextGroup.interrupt();
  m_workingContextGroup.wait();
}

// Draws all the bytes of the id again until the value is non-zero. The random source is shared, so
// its lock is taken for each draw.
void NodeServer::generatePeerId() {
  // 0 means "no handshake yet" to every peer.
  do {
    std::lock_guard<std::mutex> lock(crypto::random_lock);
    crypto::fill_random_bytes(sizeof(m_peerId), &m_peerId);
  } while (m_peerId == 0);
}

// The order matters: the configuration gives the paths and the port, the state file is loaded
// before peers are added to the lists, and the port is mapped only after the listener is bound.
// The first step that reports failure ends the start-up with false.
bool NodeServer::init(const NodeServerConfig& config) {
  if (!config.getTestnet()) {
    for (size_t i = 0; i < SEED_NODE_COUNT; ++i) {
      // The result is not checked: a seed that cannot be parsed or resolved is logged and left
      // out, and start-up goes on with the others.
      append_net_address(m_seedNodes, SEED_NODES[i]);
    }
  } else {
    // A testnet node skips the built-in seeds and announces a different network id in its node
    // data. Seeds given in the configuration are still added by handle_config.
    m_networkId.data[0] += 1;
  }

  if (!handle_config(config)) {
    logger(ERROR, BRIGHT_RED) << "Failed to handle command line";
    return false;
  }
  m_configFolder = config.getConfigFolder();
  m_p2pStateFilename = config.getP2pStateFilename();

  if (!init_config()) {
    logger(ERROR, BRIGHT_RED) << "Failed to init config.";
    return false;
  }
  if (!m_peerlist.init(m_allowLocalIp)) {
    logger(ERROR, BRIGHT_RED) << "Failed to init peerlist.";
    return false;
  }
  // This must follow init_config, which clears the peer lists when the state file is damaged and
  // would drop these entries with them.
  for (const PeerlistEntry& peer : m_commandLinePeers) {
    m_peerlist.append_with_peer_white(peer);
  }
  // With zero here, the first proof with any later time passes the ordering test in check_trust.
  m_lastStatRequestTime = 0;
  m_stateSaveLastRun = now();

  logger(INFO) << "- NetNode - Binding on " << m_bindIp << ":" << m_port;
  try {
    uint16_t port = common::fromString<uint16_t>(m_port);
    m_listener = platform_system::TcpListener(m_dispatcher, platform_system::Ipv4Address(m_bindIp), port);
    // Set only once the listener exists, so a failed bind does not change the port that
    // getListeningPort reports.
    m_listeningPort = port;
  } catch (const std::exception& error) {
    logger(ERROR, BRIGHT_RED) << "- NetNode - Failed to bind on " << m_bindIp << ":" << m_port << ": "
                              << error.what();
    return false;
  }
  logger(INFO) << "- Netnode - Net service bound on " << m_bindIp << ":" << m_listeningPort;
  if (m_externalPort != 0) {
    logger(INFO) << "External port defined as " << m_externalPort;
  }

  if (m_upnp) {
    add_port_mapping(m_listeningPort);
  }
  return true;
}

bool NodeServer::handle_config(const NodeServerConfig& config) {
  m_bindIp = config.getBindIp();
  m_port = std::to_string(config.getBindPort());
  m_externalPort = config.getExternalPort();
  m_allowLocalIp = config.getAllowLocalIp();
  m_commandLinePeers = config.getPeers();
  // The three node lists are appended to, not replaced, because init may already have put the
  // built-in seeds into m_seedNodes.
  for (const NetworkAddress& node : config.getExclusiveNodes()) m_exclusivePeers.push_back(node);
  for (const NetworkAddress& node : config.getPriorityNodes()) m_priorityPeers.push_back(node);
  for (const NetworkAddress& node : config.getSeedNodes()) m_seedNodes.push_back(node);
  m_hideMyPort = config.getHideMyPort();
  m_upnp = config.getUpnp();
  m_statTrustedKey = config.getStatTrustedKey();
  return true;
}

// Splits at the last colon and needs text on both sides. For "host:8080" the colon is at 4, which
// gives "host" and 8080; "host:" and ":8080" are refused. The entry is pushed only after the port
// is read and the name resolved, so a failure leaves the list as it was.
bool NodeServer::append_net_address(std::vector<NetworkAddress>& nodes, const std::string& text) {
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    logger(ERROR, BRIGHT_RED) << "Failed to parse seed address from string: '" << text << "'";
    return false;
  }
  std::string host = text.substr(0, colon);
  try {
    uint32_t port = common::fromString<uint32_t>(text.substr(colon + 1));
    platform_system::Ipv4Resolver resolver(m_dispatcher);
    platform_system::Ipv4Address address = resolver.resolve(host);
    nodes.push_back(NetworkAddress{swapIpOctets(address.value()), port});
    logger(TRACE) << "Added seed node: " << nodes.back() << " (" << host << ")";
    return true;
  } catch (const std::exception& error) {
    logger(ERROR, BRIGHT_RED) << "Failed to resolve host name '" << host << "': " << error.what();
    return false;
  }
}

void NodeServer::add_port_mapping(uint32_t port) { m_portMapper->addPortMapping(port, logger); }

// A missing or damaged state file is not a failure: the node starts with a new peer id and still
// returns true. Only an exception outside the inner try, such as one from building the path, gives
// false.
bool NodeServer::init_config() {
  try {
    std::string path = common::combinePath(m_configFolder, m_p2pStateFilename);
    std::string content;
    bool loaded = false;
    if (common::loadFileToString(path, content)) {
      try {
        common::MemoryInputStream stream(content.data(), content.size());
        BinaryInputStreamSerializer reader(stream);
        uint8_t version = 0;
        reader(version, "version");
        // The version is read first because the layout of everything after it depends on it. A
        // file with version 2 throws here, before the lists or the id are touched.
        if (version != 1) {
          throw std::runtime_error("Unsupported version");
        }
        reader(m_peerlist, "peerlist");
        reader(m_peerId, "peer_id");
        if (!stream.atEnd()) {
          throw std::runtime_error("bytes after the end of the state");
        }
        // Zero cannot serve as an id, so a file holding it is treated as damaged, peer lists
        // included.
        if (m_peerId == 0) {
          throw std::runtime_error("no peer id");
        }
        loaded = true;
      } catch (const std::exception& error) {
        logger(ERROR, BRIGHT_RED) << "Failed to load config from file '" << path << "': " << error.what()
                                  << "; starting with empty peer lists and a new peer id";
        // Half a damaged file is no better than none.
        m_peerlist.clear();
      }
    }
    if (!loaded) {
      // This also replaces an id that was read from the file before a later check failed.
      generatePeerId();
      logger(INFO) << "- NetNode - Generated new peer ID: " << m_peerId;
    }
    m_connectionsCount = P2P_DEFAULT_CONNECTIONS_COUNT;
    return true;
  } catch (const std::exception& error) {
    logger(ERROR, BRIGHT_RED) << "init_config failed: " << error.what();
    return false;
  }
}

// Fields must be written in the order init_config reads them: version, peer lists, peer id.
// Failures are logged and returned as false, exceptions included, so callers need no try of their
// own.
bool NodeServer::store_config() {
  try {
    if (!common::ensureDirectory(m_configFolder)) {
      logger(INFO) << "Failed to create data directory: " << m_configFolder;
      return false;
    }
    std::string path = common::combinePath(m_configFolder, m_p2pStateFilename);
    BinaryArray content;
    {
      common::VectorOutputStream stream(content);
      BinaryOutputStreamSerializer writer(stream);
      // Must match the version init_config accepts; otherwise the next start discards the saved
      // lists and id.
      uint8_t version = 1;
      writer(version, "version");
      writer(m_peerlist, "peerlist");
      writer(m_peerId, "peer_id");
    }
    std::string reason;
    if (!common::saveStringToFile(path, std::string(content.begin(), content.end()), false, reason)) {
      logger(INFO) << "Failed to save config to file " << path << ": " << reason;
      return false;
    }
    return true;
  } catch (const std::exception& error) {
    logger(WARNING) << "store_config failed: " << error.what();
    return false;
  }
}

// Blocks the calling fiber until the node stops. The four loops run as fibers of one group, which
// lets a single interrupt end them together.
bool NodeServer::run() {
  logger(INFO) << "- NetNode - Starting node_server";
  m_workingContextGroup.spawn([this] { acceptLoop(); });
  m_workingContextGroup.spawn([this] { onIdle(); });
  m_workingContextGroup.spawn([this] { timedSyncLoop(); });
  m_workingContextGroup.spawn([this] { timeoutLoop(); });

  try {
    // Woken by the work sendStopSignal queues, which also stops the protocol handler. An interrupt
    // bypasses that work, so the catch below does both steps itself.
    m_stopEvent.wait();
  } catch (const platform_system::InterruptedException&) {
    // The fiber running the node is being stopped: the node stops with it.
    m_stop.store(true);
    m_payloadHandler.stop();
  }

  logger(INFO) << "Stopping NodeServer and it's, " << m_connections.size() << " connections...";
  m_workingContextGroup.interrupt();
  // Waiting after the interrupt means no fiber of the group is still using the node when run
  // returns and deinit saves the state.
  m_workingContextGroup.wait();
  logger(INFO) << "NodeServer loop stopped";
  return true;
}

bool NodeServer::sendStopSignal() {
  m_stop.store(true);
  // The copy keeps the flag itself alive after the node is destroyed; reading m_alive through this
  // would then touch freed memory.
  std::shared_ptr<bool> alive = m_alive;
  // The event and the protocol handler belong to the dispatcher's thread, so the caller's thread
  // only queues the work. Only the atomic m_stop is set directly.
  m_dispatcher.remoteSpawn([this, alive] {
    if (*alive) {
      m_stopEvent.set();
      m_payloadHandler.stop();
    }
  });
  logger(INFO, BRIGHT_YELLOW) << "Stop signal sent";
  return true;
}

bool NodeServer::deinit() { return store_config(); }

bool NodeServer::print_peerlist() {
  std::vector<PeerlistEntry> gray;
  std::vector<PeerlistEntry> white;
  // The gray list comes first in this call, although the white one is printed first.
  m_peerlist.get_full_lists(gray, white);
  logger(INFO) << "\nPeerlist white:\n" << print_peerlist_to_string(white, now()) << "\nPeerlist gray:\n"
               << print_peerlist_to_string(gray, now());
  return true;
}

}  // namespace cn
