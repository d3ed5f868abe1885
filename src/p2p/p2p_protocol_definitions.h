// The payloads of the node-server commands 1001 to 1006 and the structures
// they share, as key-value binary documents. One serialize operation per
// structure serves reading and writing; a key missing from a received
// document leaves its field zero or empty. Packed lists (peers, 24 bytes an
// entry; connections, 17 bytes) travel as one string; a string whose length
// is not a multiple of the entry size throws "Invalid blob size given!".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "core/i_core.h"
#include "crypto/types.h"
#include "currency/core_serialization.h"
#include "p2p/p2p_protocol_types.h"
#include "serialization/i_serializer.h"

namespace cn {

using NetworkId = boost::uuids::uuid;

constexpr uint32_t P2P_COMMANDS_POOL_BASE = 1000;

struct CoreSyncData {
  uint32_t current_height = 0;  // the sender's block count
  crypto::Hash top_id{};

  void serialize(ISerializer& s) {
    s(current_height, "current_height");
    s(top_id, "top_id");
  }
};

struct BasicNodeData {
  NetworkId network_id{};
  uint8_t version = 0;
  uint64_t local_time = 0;
  uint32_t my_port = 0;
  uint64_t peer_id = 0;

  void serialize(ISerializer& s) {
    s.blob(network_id.data, sizeof(network_id.data), "network_id");
    if (s.direction() == SerializerDirection::Input) {
      version = 0;
    }
    s(version, "version");
    s(peer_id, "peer_id");
    s(local_time, "local_time");
    s(my_port, "my_port");
  }
};

struct TrustProof {
  uint64_t peer_id = 0;
  uint64_t time = 0;
  crypto::Signature sign{};

  void serialize(ISerializer& s) {
    s(peer_id, "peer_id");
    s(time, "time");
    s(sign, "sign");
  }
};

// The packed forms; written as a string even when empty, so the key is
// always present.
void serializePeerlist(std::vector<PeerlistEntry>& list, common::StringView name, ISerializer& s);
void serializeConnectionList(std::vector<ConnectionEntry>& list, common::StringView name, ISerializer& s);

struct COMMAND_HANDSHAKE {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 1;

  struct request {
    BasicNodeData node_data;
    CoreSyncData payload_data;

    void serialize(ISerializer& s) {
      s(node_data, "node_data");
      s(payload_data, "payload_data");
    }
  };

  struct response {
    BasicNodeData node_data;
    CoreSyncData payload_data;
    std::vector<PeerlistEntry> local_peerlist;

    void serialize(ISerializer& s) {
      s(node_data, "node_data");
      s(payload_data, "payload_data");
      serializePeerlist(local_peerlist, "local_peerlist", s);
    }
  };
};

struct COMMAND_TIMED_SYNC {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 2;

  struct request {
    CoreSyncData payload_data;

    void serialize(ISerializer& s) { s(payload_data, "payload_data"); }
  };

  struct response {
    uint64_t local_time = 0;
    CoreSyncData payload_data;
    std::vector<PeerlistEntry> local_peerlist;

    void serialize(ISerializer& s) {
      s(local_time, "local_time");
      s(payload_data, "payload_data");
      serializePeerlist(local_peerlist, "local_peerlist", s);
    }
  };
};

// A request without members: the key-value binary header and an empty root.
struct EmptyPayload {
  void serialize(ISerializer&) {}
};

constexpr char PING_OK_RESPONSE_STATUS_TEXT[] = "OK";

struct COMMAND_PING {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 3;

  using request = EmptyPayload;

  struct response {
    std::string status;
    uint64_t peer_id = 0;

    void serialize(ISerializer& s) {
      s(status, "status");
      s(peer_id, "peer_id");
    }
  };
};

struct COMMAND_GET_STAT_INFO {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 4;

  struct request {
    TrustProof tr;

    void serialize(ISerializer& s) { s(tr, "tr"); }
  };

  struct response {
    std::string version;
    std::string os_version;
    uint64_t connections_count = 0;
    uint64_t incoming_connections_count = 0;
    CoreStatInfo payload_info;

    void serialize(ISerializer& s) {
      s(version, "version");
      s(os_version, "os_version");
      s(connections_count, "connections_count");
      s(incoming_connections_count, "incoming_connections_count");
      s(payload_info, "payload_info");
    }
  };
};

struct COMMAND_GET_NETWORK_STATE {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 5;

  struct request {
    TrustProof tr;

    void serialize(ISerializer& s) { s(tr, "tr"); }
  };

  struct response {
    std::vector<PeerlistEntry> local_peerlist_white;
    std::vector<PeerlistEntry> local_peerlist_gray;
    std::vector<ConnectionEntry> connections_list;
    uint64_t my_id = 0;
    uint64_t local_time = 0;

    void serialize(ISerializer& s) {
      serializePeerlist(local_peerlist_white, "local_peerlist_white", s);
      serializePeerlist(local_peerlist_gray, "local_peerlist_gray", s);
      serializeConnectionList(connections_list, "connections_list", s);
      s(my_id, "my_id");
      s(local_time, "local_time");
    }
  };
};

struct COMMAND_GET_PEER_ID {
  static constexpr uint32_t ID = P2P_COMMANDS_POOL_BASE + 6;

  using request = EmptyPayload;

  struct response {
    uint64_t my_id = 0;

    void serialize(ISerializer& s) { s(my_id, "my_id"); }
  };
};

}  // namespace cn
