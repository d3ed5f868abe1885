// The daemon's P2P node: it listens for peers, keeps its outgoing
// connections filled from its peer lists, runs the handshake, timed sync,
// ping and statistics commands, hands every protocol notification to the
// protocol handler, and keeps its peer lists and peer id in "p2pstate.bin".
//
// Life: construct, init (state loaded, listener bound), run on the
// dispatcher's thread until sendStopSignal (from any thread), deinit (state
// saved), destroy. Everything but sendStopSignal and relay_from_other_thread
// runs on the dispatcher's thread; the connection table and the peer lists
// take no lock. A peer that misbehaves loses its connection; nothing a peer
// sends stops the node.
//
// What connections share is shared fairly among source addresses: the
// incoming connection slots, the bodies being read (FairShareBudget), the
// bytes queued and unsent, and the pool answers. A peer's requests are
// answered only while it takes what was sent to it (its notifications and
// answers are still read, so two busy nodes never stop reading each
// other), a request for a chain or objects waits until the answer to the
// one before is written, and a frame or a write that stops making progress
// closes its connection (NodeServerLimits).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/time_provider.h"
#include "crypto/types.h"
#include "logging/logger_ref.h"
#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/i_p2p_endpoint.h"
#include "p2p/node_server_config.h"
#include "p2p/p2p_connection_context.h"
#include "p2p/p2p_network.h"
#include "p2p/p2p_protocol_definitions.h"
#include "p2p/peerlist_store.h"
#include "p2p/upnp_port_mapper.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/fair_share_budget.h"
#include "platform/fiber_group.h"
#include "platform/tcp_listener.h"
#include "platform/timer.h"

namespace cn {

class FrameAhead;

class NodeServer : public IP2pEndpoint {
 public:
  NodeServer(platform_system::Dispatcher& dispatcher, CryptoNoteProtocolHandler& handler, logging::ILogger& log);
  ~NodeServer();

  // Before init. The clock serves the peer lists and the trust proofs; the
  // mapper the UPnP option.
  void setLimits(const NodeServerLimits& limits) {
    m_limits = limits;
    m_frameBudget.setLimit(limits.frameBytesLimit);
  }
  // Frame bodies held by all connections now, and by one source address.
  uint64_t heldFrameBytes() const { return m_frameBudget.held(); }
  uint64_t heldFrameBytesOf(uint32_t address) const { return m_frameBudget.heldBy(address); }
  // Bytes queued for all connections and not yet written.
  uint64_t unsentBytes() const { return m_unsentBytes; }
  void setTimeProvider(ITimeProvider& clock) { m_clock = &clock; }
  void setPortMapper(IPortMapper& mapper) { m_portMapper = &mapper; }

  // False, logged, when the state or the listener cannot be set up; nothing
  // is left running then.
  bool init(const NodeServerConfig& config);
  bool run();
  bool sendStopSignal();
  // Saves the state file; its result.
  bool deinit();

  bool store_config();
  bool init_config();

  PeerlistStore& get_peerlist_store() { return m_peerlist; }
  CryptoNoteProtocolHandler& get_protocol_handler() { return m_payloadHandler; }
  bool print_peerlist();
  uint64_t get_outgoing_connections_count();
  uint64_t getPeerId() const { return m_peerId; }
  uint16_t getListeningPort() const { return static_cast<uint16_t>(m_listeningPort); }
  const NetworkId& getNetworkId() const { return m_networkId; }

  // IP2pEndpoint
  void relay_to_all_peers(uint32_t command, const BinaryArray& body, const ConnectionId* excluded) override;
  bool notify_peer(uint32_t command, const BinaryArray& body, const ConnectionId& connection) override;
  uint64_t get_connections_count() override;
  void for_each_connection(const std::function<void(CryptoNoteConnectionContext&, uint64_t)>& f) override;
  void relay_from_other_thread(uint32_t command, const BinaryArray& body) override;

 private:
  using Connections = std::unordered_map<ConnectionId, P2pConnectionContext, ConnectionIdHash>;

  // Lifecycle and state file.
  bool handle_config(const NodeServerConfig& config);
  bool append_net_address(std::vector<NetworkAddress>& nodes, const std::string& text);
  void add_port_mapping(uint32_t port);
  uint64_t now() const { return m_clock->now(); }
  void generatePeerId();

  // Connections and handshake.
  void acceptLoop();
  // Whether a connection from the address is taken, closing one to make
  // room for it when that is fair.
  bool admitIncoming(uint32_t ip);
  void connectionHandler(const ConnectionId& id, P2pConnectionContext& context);
  void readFrames(P2pConnectionContext& context, FrameAhead& ahead);
  // What a frame's body tells the frame budget of its timing.
  platform_system::FairShareBudget::Bounds frameRoomBounds(uint64_t bodySize) const;
  // The answer to a request of the command may be queued to the peer now.
  bool mayAnswer(const P2pConnectionContext& context, uint32_t command) const;
  // The largest body the frame's command can legitimately carry now.
  uint64_t takeBodyLimit(const LevinHeader& header, P2pConnectionContext& context);
  void writeHandler(P2pConnectionContext& context);
  // Queues a message for the connection; past the bound on what all
  // connections have unsent, connections are closed to make room.
  bool queueMessage(P2pConnectionContext& context, OutgoingMessage&& message);
  void closeForUnsentRoom();
  void timeoutLoop();
  // Why the frame being read on the connection is cut now; null while it
  // makes progress (then the point it made progress from moves on).
  const char* stalledFrame(P2pConnectionContext& context, std::chrono::steady_clock::time_point now);
  bool connect_and_handshake(const NetworkAddress& address, bool justTakePeerlist, uint64_t lastSeen, bool white);
  bool handshake(LevinChannel& channel, P2pConnectionContext& context, bool justTakePeerlist);
  bool try_ping(const BasicNodeData& nodeData, P2pConnectionContext& context);
  P2pConnectionContext& registerConnection(P2pConnectionContext&& context);

  // Commands and timed sync.
  int handleCommand(const LevinFrame& frame, BinaryArray& out, P2pConnectionContext& context, bool& handled);
  int handle_handshake(COMMAND_HANDSHAKE::request& request, COMMAND_HANDSHAKE::response& response,
                       P2pConnectionContext& context);
  int handle_timed_sync(COMMAND_TIMED_SYNC::request& request, COMMAND_TIMED_SYNC::response& response,
                        P2pConnectionContext& context);
  int handle_ping(COMMAND_PING::request& request, COMMAND_PING::response& response, P2pConnectionContext& context);
  int handle_get_stat_info(COMMAND_GET_STAT_INFO::request& request, COMMAND_GET_STAT_INFO::response& response,
                           P2pConnectionContext& context);
  int handle_get_network_state(COMMAND_GET_NETWORK_STATE::request& request,
                               COMMAND_GET_NETWORK_STATE::response& response, P2pConnectionContext& context);
  void handleTimedSyncResponse(const LevinFrame& frame, P2pConnectionContext& context);
  bool check_trust(const TrustProof& proof);
  bool handle_remote_peerlist(const std::vector<PeerlistEntry>& peerlist, uint64_t remoteTime,
                              const P2pConnectionContext& context);
  void get_local_node_data(BasicNodeData& nodeData);
  void for_each_live_connection(const std::function<void(P2pConnectionContext&)>& f);
  void timedSyncLoop();

  // Connection maker and idle loop.
  void onIdle();
  bool idle_worker();
  bool connections_maker();
  bool connect_to_peerlist(const std::vector<NetworkAddress>& peers);
  bool make_expected_connections_count(bool white, uint64_t expected);
  bool make_new_connection_from_peerlist(bool white);
  uint64_t get_random_index(uint64_t max);
  bool is_peer_used(const PeerlistEntry& peer);
  bool is_addr_connected(const NetworkAddress& address);

  Connections m_connections;
  uint32_t m_connectionsCount = P2P_DEFAULT_CONNECTIONS_COUNT;
  uint64_t m_peerId = 0;
  std::string m_configFolder;
  uint32_t m_listeningPort = 0;
  uint32_t m_externalPort = 0;
  bool m_allowLocalIp = false;
  bool m_hideMyPort = false;
  bool m_upnp = false;
  std::string m_p2pStateFilename;
  platform_system::Dispatcher& m_dispatcher;
  logging::LoggerHandle logger;
  std::atomic<bool> m_stop{false};
  CryptoNoteProtocolHandler& m_payloadHandler;
  PeerlistStore m_peerlist;
  uint64_t m_connectionsMakerLastRun = 0;
  uint64_t m_stateSaveLastRun = 0;
  std::string m_bindIp;
  std::string m_port;
  uint64_t m_lastStatRequestTime = 0;
  std::vector<NetworkAddress> m_priorityPeers;
  std::vector<NetworkAddress> m_exclusivePeers;
  std::vector<NetworkAddress> m_seedNodes;
  std::vector<PeerlistEntry> m_commandLinePeers;
  NetworkId m_networkId;
  crypto::PublicKey m_statTrustedKey{};
  NodeServerLimits m_limits;
  RealTimeProvider m_realClock;
  ITimeProvider* m_clock = &m_realClock;
  UpnpPortMapper m_upnpMapper;
  IPortMapper* m_portMapper = &m_upnpMapper;
  // Lets work queued from other threads see that the node is gone.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  platform_system::FairShareBudget m_frameBudget;
  uint64_t m_unsentBytes = 0;
  platform_system::TcpListener m_listener;
  platform_system::Event m_stopEvent;
  // Last, so that its fibers end before anything they use goes.
  platform_system::FiberGroup m_workingContextGroup;
};

}  // namespace cn
