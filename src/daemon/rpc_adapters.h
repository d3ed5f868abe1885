// What the RPC server reads of the P2P side: the node server's connections
// and peer lists and the protocol handler's view of the network. Called on
// the dispatcher's thread, which owns that state.
#pragma once

#include "rpc/i_rpc_p2p.h"

namespace cn {

class CryptoNoteProtocolHandler;
class NodeServer;

class NodeServerRpcQueries : public IRpcP2p {
 public:
  NodeServerRpcQueries(NodeServer& nodeServer, CryptoNoteProtocolHandler& protocol)
      : m_nodeServer(nodeServer), m_protocol(protocol) {}

  uint64_t getOutgoingConnectionsCount() override;
  uint64_t getConnectionsCount() override;
  uint64_t getWhitePeerlistSize() override;
  uint64_t getGrayPeerlistSize() override;
  std::vector<RpcPeerAddress> getWhitePeerlist() override;
  std::vector<std::string> getConnectionAddresses() override;
  uint32_t getObservedHeight() override;
  bool isSynchronized() override;

 private:
  NodeServer& m_nodeServer;
  CryptoNoteProtocolHandler& m_protocol;
};

}  // namespace cn
