// How the protocol handler reaches the peers: the node server implements it.
// Every operation but relay_from_other_thread runs on the node server's
// dispatcher thread; bodies are key-value binary documents.
#pragma once

#include <cstdint>
#include <functional>

#include "currency/core_types.h"
#include "p2p/cryptonote_connection_context.h"

namespace cn {

class IP2pEndpoint {
 public:
  // Every connection that completed its handshake and is synchronising or
  // normal, except the excluded one (a null id excludes none).
  virtual void relay_to_all_peers(uint32_t command, const BinaryArray& body, const ConnectionId* excluded) = 0;
  // False only when the connection is no longer registered.
  virtual bool notify_peer(uint32_t command, const BinaryArray& body, const ConnectionId& connection) = 0;
  virtual uint64_t get_connections_count() = 0;
  virtual void for_each_connection(const std::function<void(CryptoNoteConnectionContext&, uint64_t)>& f) = 0;
  // Any thread: the relay to all peers runs later on the dispatcher.
  virtual void relay_from_other_thread(uint32_t command, const BinaryArray& body) = 0;

 protected:
  ~IP2pEndpoint() = default;
};

// Stands in while no node server is attached.
class p2p_endpoint_stub : public IP2pEndpoint {
 public:
  void relay_to_all_peers(uint32_t, const BinaryArray&, const ConnectionId*) override {}
  bool notify_peer(uint32_t, const BinaryArray&, const ConnectionId&) override { return true; }
  uint64_t get_connections_count() override { return 0; }
  void for_each_connection(const std::function<void(CryptoNoteConnectionContext&, uint64_t)>&) override {}
  void relay_from_other_thread(uint32_t, const BinaryArray&) override {}
};

}  // namespace cn
