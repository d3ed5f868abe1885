// What the RPC server reads of the P2P side: the node server's connection
// counts and peer lists, and the protocol handler's view of the network.
// NodeServerQuery (node_server_query.h) answers it from a node server; tests
// may give a fake. Called on the dispatcher thread, which owns that state;
// getObservedHeight and isSynchronized also on others (the protocol handler
// guards them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cn {

struct RpcPeerAddress {
  uint32_t ip = 0;  // the first octet in the low byte
  uint32_t port = 0;
};

class IRpcP2p {
 public:
  virtual ~IRpcP2p() = default;

  virtual uint64_t getOutgoingConnectionsCount() = 0;
  // Incoming and outgoing.
  virtual uint64_t getConnectionsCount() = 0;
  virtual uint64_t getWhitePeerlistSize() = 0;
  virtual uint64_t getGrayPeerlistSize() = 0;
  // The white peer list, most recently seen first.
  virtual std::vector<RpcPeerAddress> getWhitePeerlist() = 0;

  // One IP address text per open P2P connection.
  virtual std::vector<std::string> getConnectionAddresses() = 0;
  // The highest block count seen from peers or held here.
  virtual uint32_t getObservedHeight() = 0;
  // Whether the node has caught up with the network.
  virtual bool isSynchronized() = 0;
};

}  // namespace cn
