// The node server and its protocol handler as the RPC server reads them:
// connection counts, the peer lists and the protocol handler's view of the
// network. Lives on the dispatcher thread with the node server it borrows.
#pragma once

#include <string>
#include <vector>

#include "p2p/node_server.h"
#include "rpc/i_rpc_p2p.h"

namespace cn {

class NodeServerQuery : public IRpcP2p {
 public:
  explicit NodeServerQuery(NodeServer& nodeServer) : m_nodeServer(nodeServer) {}

  uint64_t getOutgoingConnectionsCount() override { return m_nodeServer.get_outgoing_connections_count(); }
  uint64_t getConnectionsCount() override { return m_nodeServer.get_connections_count(); }
  uint64_t getWhitePeerlistSize() override { return m_nodeServer.get_peerlist_store().get_white_peers_count(); }
  uint64_t getGrayPeerlistSize() override { return m_nodeServer.get_peerlist_store().get_gray_peers_count(); }
  std::vector<RpcPeerAddress> getWhitePeerlist() override {
    std::vector<PeerlistEntry> gray;
    std::vector<PeerlistEntry> white;
    m_nodeServer.get_peerlist_store().get_full_lists(gray, white);
    std::vector<RpcPeerAddress> peers;
    peers.reserve(white.size());
    for (const PeerlistEntry& entry : white) peers.push_back(RpcPeerAddress{entry.adr.ip, entry.adr.port});
    return peers;
  }
  std::vector<std::string> getConnectionAddresses() override {
    return m_nodeServer.get_protocol_handler().get_connection_addresses();
  }
  uint32_t getObservedHeight() override { return m_nodeServer.get_protocol_handler().getObservedHeight(); }
  bool isSynchronized() override { return m_nodeServer.get_protocol_handler().isSynchronized(); }

 private:
  NodeServer& m_nodeServer;
};

}  // namespace cn
