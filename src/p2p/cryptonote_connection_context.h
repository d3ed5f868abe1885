// The relay protocol's state of one peer connection. The node server owns
// every context and hands the protocol handler a reference for one call at
// a time, always on its dispatcher's thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <unordered_set>

#include <boost/functional/hash.hpp>
#include <boost/uuid/uuid.hpp>

#include "common/string_tools.h"
#include "crypto/hash.h"
#include "crypto/types.h"

namespace cn {

struct PrehashedBlocks;

using ConnectionId = boost::uuids::uuid;
using ConnectionIdHash = boost::hash<boost::uuids::uuid>;

struct CryptoNoteConnectionContext {
  enum ConnectionState : int32_t {
    state_befor_handshake = 0,
    state_synchronizing = 1,
    state_idle = 2,
    state_normal = 3,
    state_sync_required = 4,
    state_pool_sync_required = 5,
    state_shutdown = 6
  };

  uint8_t m_peer_version = 0;
  ConnectionId m_connection_uuid{};
  uint32_t m_remote_address = 0;  // first octet in the lowest byte
  uint32_t m_remote_port = 0;
  bool m_incoming = false;
  std::time_t m_start_time = 0;
  ConnectionState m_state = state_befor_handshake;
  std::list<crypto::Hash> m_needed_objects;
  std::unordered_set<crypto::Hash> m_requested_objects;
  uint32_t m_remote_blockchain_height = 0;
  uint32_t m_last_response_height = 0;
  // A chain request was sent and its answer has not come; a chain entry at
  // any other time was not asked for.
  bool m_chain_requested = false;
  // Counted in the handler's peer count (its handshake sync data was taken).
  bool m_counted_as_peer = false;
  // Batches of blocks asked for that are being hashed as they arrived, oldest
  // first (CryptoNoteProtocolHandler::prepare).
  std::deque<std::shared_ptr<PrehashedBlocks>> m_prehashed;
  // Block counts of the objects requests sent and not yet answered, oldest
  // first: each answer may be as large as its request's blocks.
  std::deque<size_t> m_objectRequests;
};

// The state's name as the console prints it; "unknown" outside 0 to 6.
inline const char* get_protocol_state_string(CryptoNoteConnectionContext::ConnectionState state) {
  switch (state) {
    case CryptoNoteConnectionContext::state_befor_handshake:
      return "state_befor_handshake";
    case CryptoNoteConnectionContext::state_synchronizing:
      return "state_synchronizing";
    case CryptoNoteConnectionContext::state_idle:
      return "state_idle";
    case CryptoNoteConnectionContext::state_normal:
      return "state_normal";
    case CryptoNoteConnectionContext::state_sync_required:
      return "state_sync_required";
    case CryptoNoteConnectionContext::state_pool_sync_required:
      return "state_pool_sync_required";
    case CryptoNoteConnectionContext::state_shutdown:
      return "state_shutdown";
  }
  return "unknown";
}

// "[" + address + ":" + port + " INC" or " OUT" + "] ", before every log
// line about the connection.
inline std::string connectionPrefix(const CryptoNoteConnectionContext& context) {
  return "[" + common::ipAddressToText(context.m_remote_address) + ":" + std::to_string(context.m_remote_port) +
         (context.m_incoming ? " INC" : " OUT") + "] ";
}

}  // namespace cn
