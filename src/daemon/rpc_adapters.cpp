/*
 * Answers the RPC server's questions by forwarding them to the node server, its peer list store or
 * the protocol handler, keeping no state of its own.
 */
#include "daemon/rpc_adapters.h"

#include <algorithm>

#include "p2p/cryptonote_protocol_handler.h"
#include "p2p/node_server.h"

namespace cn {

uint64_t NodeServerRpcQueries::getOutgoingConnectionsCount() { return m_nodeServer.get_outgoing_connections_count(); }
uint64_t NodeServerRpcQueries::getConnectionsCount() { return m_nodeServer.get_connections_count(); }

uint64_t NodeServerRpcQueries::getWhitePeerlistSize() {
  return m_nodeServer.get_peerlist_store().get_white_peers_count();
}

uint64_t NodeServerRpcQueries::getGrayPeerlistSize() { return m_nodeServer.get_peerlist_store().get_gray_peers_count(); }

std::vector<RpcPeerAddress> NodeServerRpcQueries::getWhitePeerlist() {
  std::vector<PeerlistEntry> gray;
  std::vector<PeerlistEntry> white;
  // Gray comes first. Both vectors have the same type, so swapped arguments would compile and
  // return the wrong list.
  m_nodeServer.get_peerlist_store().get_full_lists(gray, white);
  // Most recently seen first: last_seen values 5, 9, 5 come out as 9, 5, 5, the two equal entries
  // in their stored order.
  std::stable_sort(white.begin(), white.end(),
                   [](const PeerlistEntry& a, const PeerlistEntry& b) { return a.last_seen > b.last_seen; });
  std::vector<RpcPeerAddress> peers;
  for (const PeerlistEntry& entry : white) peers.push_back({entry.adr.ip, entry.adr.port});
  return peers;
}

std::vector<std::string> NodeServerRpcQueries::getConnectionAddresses() { return m_protocol.get_connection_addresses(); }
uint32_t NodeServerRpcQueries::getObservedHeight() { return m_protocol.getObservedHeight(); }
bool NodeServerRpcQueries::isSynchronized() { return m_protocol.isSynchronized(); }

}  // namespace cn
