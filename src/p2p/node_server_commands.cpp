// What the node server does with a received command, the trust proof of
// the statistics commands, peer-list merging, the timed sync and the relay
// operations of IP2pEndpoint.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "common/path_tools.h"
#include "common/version.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "p2p/node_server.h"
#include "platform/interrupted_exception.h"
#include "platform/timer.h"

namespace cn {

using namespace logging;
using platform_system::InterruptedException;

namespace {

// Before its handshake a connection is served the handshake, and the ping
// and peer id of other nodes' back pings. The node's other commands and the
// protocol's notifications would hand out its sync data and peer list, or
// spend its work, on a peer that never said who it is: they close it.
bool refusedBeforeHandshake(uint32_t command) {
  // The protocol's notifications are recognised by a numeric range with both ends included. A new
  // one numbered outside it would be let through before the handshake unless it is added here.
  return command == COMMAND_TIMED_SYNC::ID || command == COMMAND_GET_STAT_INFO::ID ||
         command == COMMAND_GET_NETWORK_STATE::ID ||
         (command >= NOTIFY_NEW_BLOCK::ID && command <= NOTIFY_REQUEST_TX_POOL::ID);
}

// Decodes the request, lets the handler fill the response and encodes it into out. The handler's
// result becomes the return code. The response is encoded even when the handler has marked the
// connection for shutdown.
template <typename Command, typename Handler>
int decodeAndServe(const LevinFrame& frame, BinaryArray& out, Handler handler) {
  typename Command::request request;
  if (!LevinChannel::decode(frame.body, request)) {
    // Thrown before the handler runs, so no handler works on a request that did not decode; the
    // exception leaves handleCommand too.
    throw std::runtime_error(loadFailureText(frame.command));
  }
  typename Command::response response;
  int result = handler(request, response);
  out = LevinChannel::encode(response);
  return result;
}

}  // namespace

// Commands pass three stages: the handshake gate, the replies to this node's own timed syncs, and
// the switch over the node's commands. What remains goes to the protocol handler. The flag handled
// tells the caller whether anyone recognised the command.
int NodeServer::handleCommand(const LevinFrame& frame, BinaryArray& out, P2pConnectionContext& context,
                              bool& handled) {
  handled = true;
  // A peer id of zero marks a connection whose handshake is not complete; generatePeerId never
  // produces that value for a node's own id.
  if (context.peerId == 0 && refusedBeforeHandshake(frame.command)) {
    logger(DEBUG) << connectionPrefix(context) << "Command " << frame.command
                  << " before the handshake, dropping connection";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    handled = false;
    return 0;
  }
  // Requests and replies of the timed sync share one command id, so replies must be picked out
  // before the switch, which would decode them as requests. A reply needs no answer, so out stays
  // untouched.
  if (frame.isResponse && frame.command == COMMAND_TIMED_SYNC::ID) {
    handleTimedSyncResponse(frame, context);
    return 0;
  }

  switch (frame.command) {
    case COMMAND_HANDSHAKE::ID:
      return decodeAndServe<COMMAND_HANDSHAKE>(frame, out, [&](auto& request, auto& response) {
        return handle_handshake(request, response, context);
      });
    case COMMAND_TIMED_SYNC::ID:
      return decodeAndServe<COMMAND_TIMED_SYNC>(frame, out, [&](auto& request, auto& response) {
        return handle_timed_sync(request, response, context);
      });
    case COMMAND_PING::ID:
      return decodeAndServe<COMMAND_PING>(
          frame, out, [&](auto& request, auto& response) { return handle_ping(request, response, context); });
    case COMMAND_GET_STAT_INFO::ID:
      return decodeAndServe<COMMAND_GET_STAT_INFO>(frame, out, [&](auto& request, auto& response) {
        return handle_get_stat_info(request, response, context);
      });
    case COMMAND_GET_NETWORK_STATE::ID:
      return decodeAndServe<COMMAND_GET_NETWORK_STATE>(frame, out, [&](auto& request, auto& response) {
        return handle_get_network_state(request, response, context);
      });
    case COMMAND_GET_PEER_ID::ID:
      return decodeAndServe<COMMAND_GET_PEER_ID>(frame, out, [&](auto&, auto& response) {
        response.my_id = m_peerId;
        return 1;
      });
    default:
      break;
  }

  // Cleared before the call because the protocol handler receives it by reference and reports
  // through it whether it knew the command.
  handled = false;
  return m_payloadHandler.handle_command(frame.isNotify, frame.command, frame.body, out, context, handled);
}

// A reply is accepted only against a request timedSyncLoop has counted. With two requests
// outstanding, two replies take the count to 1 and then 0, and a third closes the connection. A
// reply that fails to decode, carries a refused peer list or has unacceptable sync data closes it
// as well.
void NodeServer::handleTimedSyncResponse(const LevinFrame& frame, P2pConnectionContext& context) {
  if (context.pendingTimedSyncs == 0) {
    logger(DEBUG) << connectionPrefix(context)
                  << "COMMAND_TIMED_SYNC reply that was not asked for, closing connection.";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return;
  }
  --context.pendingTimedSyncs;

  COMMAND_TIMED_SYNC::response response;
  if (!LevinChannel::decode(frame.body, response)) {
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return;
  }
  if (!handle_remote_peerlist(response.local_peerlist, response.local_time, context)) {
    logger(DEBUG) << connectionPrefix(context)
                  << "COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection.";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return;
  }
  // Only for connections this node opened, where the remote port is one the peer listens on. On an
  // incoming connection it is normally just the temporary port the peer dialled from, useless for
  // connecting back.
  if (!context.m_incoming) {
    m_peerlist.set_peer_just_seen(context.peerId, context.m_remote_address, context.m_remote_port, now());
  }
  if (!m_payloadHandler.process_payload_sync_data(response.payload_data, context, false)) {
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
  }
}

// The peer's sync data is judged first. If it is refused, the response stays unfilled, so neither
// this node's peer list nor its sync data goes into it.
int NodeServer::handle_timed_sync(COMMAND_TIMED_SYNC::request& request, COMMAND_TIMED_SYNC::response& response,
                                  P2pConnectionContext& context) {
  if (!m_payloadHandler.process_payload_sync_data(request.payload_data, context, false)) {
    logger(DEBUG) << connectionPrefix(context) << "Failed to process_payload_sync_data(), dropping connection";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  // The receiver measures the age of each listed peer against this time, so it must come from the
  // same clock as the last_seen values in the list.
  response.local_time = now();
  m_peerlist.get_peerlist_head(response.local_peerlist, P2P_DEFAULT_PEERS_IN_HANDSHAKE);
  m_payloadHandler.fillSyncData(response.payload_data);
  logger(TRACE) << connectionPrefix(context) << "COMMAND_TIMED_SYNC";
  return 1;
}

// Needs no handshake and changes nothing on the connection. The id goes with the status text so
// that the caller can tell which node answered.
int NodeServer::handle_ping(COMMAND_PING::request&, COMMAND_PING::response& response,
                            P2pConnectionContext& context) {
  logger(TRACE) << connectionPrefix(context) << "COMMAND_PING";
  response.status = PING_OK_RESPONSE_STATUS_TEXT;
  response.peer_id = m_peerId;
  return 1;
}

int NodeServer::handle_get_stat_info(COMMAND_GET_STAT_INFO::request& request,
                                     COMMAND_GET_STAT_INFO::response& response, P2pConnectionContext& context) {
  // Checked before anything is gathered; a failed proof leaves the response unfilled and marks the
  // connection for shutdown.
  if (!check_trust(request.tr)) {
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  response.version = common::PROJECT_VERSION_LONG;
  response.os_version = common::getOSVersionText();
  response.connections_count = get_connections_count();
  // Derived by subtraction: 10 connections with 8 outgoing give 2 incoming. Both counts come from
  // the same table with nothing in between that could change it.
  response.incoming_connections_count = response.connections_count - get_outgoing_connections_count();
  m_payloadHandler.getCoreStatInfo(response.payload_info);
  return 1;
}

int NodeServer::handle_get_network_state(COMMAND_GET_NETWORK_STATE::request& request,
                                         COMMAND_GET_NETWORK_STATE::response& response,
                                         P2pConnectionContext& context) {
  if (!check_trust(request.tr)) {
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  // Lists the whole table, including the connection that asked and those still without a
  // handshake, which show an id of 0.
  for (auto& entry : m_connections) {
    ConnectionEntry connection;
    connection.adr.ip = entry.second.m_remote_address;
    connection.adr.port = entry.second.m_remote_port;
    connection.id = entry.second.peerId;
    connection.is_income = entry.second.m_incoming;
    response.connections_list.push_back(connection);
  }
  m_peerlist.get_full_lists(response.local_peerlist_gray, response.local_peerlist_white);
  response.my_id = m_peerId;
  response.local_time = now();
  return 1;
}

// Accepts a proof that is recent, newer than the last accepted one, made for this node and signed
// with the configured key. The cheap comparisons come first, so the signature is verified only for
// proofs that pass them.
bool NodeServer::check_trust(const TrustProof& proof) {
  uint64_t localTime = now();
  // The distance either way, without the wrap-around of an unsigned
  // difference.
  uint64_t distance = localTime > proof.time ? localTime - proof.time : proof.time - localTime;
  if (distance > P2P_TRUST_PROOF_WINDOW_SECONDS) {
    logger(ERROR) << "check_trust failed to check time conditions, local_time=" << localTime
                  << ", proof_time=" << proof.time;
    return false;
  }
  // Times of accepted proofs must strictly rise, so the same proof cannot be used twice in one
  // run. After one with time 1000, another with 1000 is refused and 1001 can pass. Two requests
  // within the same second therefore cannot both succeed.
  if (m_lastStatRequestTime >= proof.time) {
    logger(ERROR) << "check_trust failed to check time conditions, last_stat_request_time="
                  << m_lastStatRequestTime << ", proof_time=" << proof.time;
    return false;
  }
  // The id is part of the signed message, so a proof made for one node does not work on a node
  // with another id.
  if (m_peerId != proof.peer_id) {
    logger(ERROR) << "check_trust failed: peer_id mismatch (passed " << proof.peer_id << ", expected " << m_peerId
                  << ")";
    return false;
  }

  // The signed message is the peer id in bytes 0 to 7 and the time in bytes 8 to 15, lowest byte
  // first. Shifting instead of copying memory gives the same bytes on every platform; a time of
  // 0x0102 puts 0x02 in message[8] and 0x01 in message[9]. The signer must build exactly this
  // layout.
  uint8_t message[16];
  for (int i = 0; i < 8; ++i) {
    message[i] = static_cast<uint8_t>(proof.peer_id >> (8 * i));
    message[8 + i] = static_cast<uint8_t>(proof.time >> (8 * i));
  }
  crypto::Hash hash = crypto::fast_hash(message, sizeof(message));
  if (!crypto::verify_signature(hash, m_statTrustedKey, proof.sign)) {
    logger(ERROR) << "check_trust failed: sign check failed";
    return false;
  }
  // Stored only after every check has passed; otherwise a forged proof with a late time would
  // block genuine ones that follow.
  m_lastStatRequestTime = proof.time;
  return true;
}

bool NodeServer::handle_remote_peerlist(const std::vector<PeerlistEntry>& peerlist, uint64_t remoteTime,
                                        const P2pConnectionContext& context) {
  // Never more than this node sends itself.
  size_t kept = std::min(peerlist.size(), P2P_MAX_PEERS_IN_LIST);
  // Works on a copy, because the times are rewritten below and the received list is const. Entries
  // past the limit are dropped without being checked.
  std::vector<PeerlistEntry> corrected(peerlist.begin(), peerlist.begin() + static_cast<std::ptrdiff_t>(kept));
  uint64_t localTime = now();
  for (PeerlistEntry& entry : corrected) {
    // A peer seen later than the sender's own time makes the list inconsistent. The whole list is
    // refused and nothing is merged, since merging happens only at the end; the callers shown
    // close the connection.
    if (entry.last_seen > remoteTime) {
      logger(DEBUG) << "FOUND FUTURE peerlist for entry " << entry.adr << " last_seen: " << entry.last_seen
                    << ", local_time(on remote node):" << remoteTime;
      return false;
    }
    // The entry's age on the sender's clock, moved onto this node's clock; it
    // can never end up after this node's now.
    uint64_t age = remoteTime - entry.last_seen;
    // With a remote time of 1000 and last_seen 940 the age is 60, so at local time 5000 the entry
    // becomes 4940. An age greater than the local time would wrap around, so it becomes 0 instead.
    entry.last_seen = localTime > age ? localTime - age : 0;
  }

  // The unsigned difference may wrap, and the cast turns it back into a signed one: local 90 and
  // remote 100 give -10. It is only logged.
  int64_t delta = static_cast<int64_t>(localTime - remoteTime);
  logger(TRACE) << connectionPrefix(context) << "REMOTE PEERLIST: TIME_DELTA: " << delta
                << ", remote peerlist size=" << corrected.size();
  logger(TRACE) << connectionPrefix(context) << "REMOTE PEERLIST: " << print_peerlist_to_string(corrected, localTime);
  return m_peerlist.merge_peerlist(corrected);
}

void NodeServer::get_local_node_data(BasicNodeData& nodeData) {
  nodeData.version = P2P_CURRENT_VERSION;
  nodeData.local_time = now();
  nodeData.peer_id = m_peerId;
  // Zero tells peers that no port is offered. Otherwise a configured external port wins over the
  // bound one: with external 9000 and listening 8000, peers are told 9000.
  nodeData.my_port = m_hideMyPort ? 0 : (m_externalPort != 0 ? m_externalPort : m_listeningPort);
  nodeData.network_id = m_networkId;
}

// Takes the ids first and looks each one up again just before its call, so f may cause connections
// to be added or removed without breaking the walk. A connection that has gone by its turn is
// skipped, and one added meanwhile is not visited.
void NodeServer::for_each_live_connection(const std::function<void(P2pConnectionContext&)>& f) {
  std::vector<ConnectionId> ids;
  ids.reserve(m_connections.size());
  for (const auto& entry : m_connections) {
    ids.push_back(entry.first);
  }
  for (const ConnectionId& id : ids) {
    auto found = m_connections.find(id);
    if (found != m_connections.end()) {
      f(found->second);
    }
  }
}

void NodeServer::timedSyncLoop() {
  try {
    platform_system::Timer timer(m_dispatcher);
    for (;;) {
      // Sleeping comes first, so the first round goes out one interval after the start. This is
      // also a point where the group's interrupt can end the loop.
      timer.sleep(m_limits.timedSyncInterval);
      COMMAND_TIMED_SYNC::request request;
      m_payloadHandler.fillSyncData(request.payload_data);
      // Encoded once per round and copied for each connection, so all peers get the same sync data
      // in that round.
      BinaryArray body = LevinChannel::encode(request);
      for_each_live_connection([&](P2pConnectionContext& context) {
        // Connections still synchronizing are left out, as are those without a handshake.
        if (context.peerId != 0 && (context.m_state == CryptoNoteConnectionContext::state_idle ||
                                    context.m_state == CryptoNoteConnectionContext::state_normal)) {
          OutgoingMessage message;
          message.kind = OutgoingMessage::Request;
          message.command = COMMAND_TIMED_SYNC::ID;
          message.body = body;
          // Counted before the message is queued, so the reply cannot arrive while the count is
          // still zero and be taken for one that was not asked for.
          ++context.pendingTimedSyncs;
          queueMessage(context, std::move(message));
        }
      });
    }
  } catch (const InterruptedException&) {
    logger(DEBUG) << "timedSyncLoop() is interrupted";
  } catch (const std::exception& error) {
    logger(DEBUG) << "Exception in timedSyncLoop: " << error.what();
  }
  logger(DEBUG) << "timedSyncLoop finished";
}

// Queues a copy for each peer that has finished its handshake and is synchronizing or normal.
// Unlike the timed sync, this includes synchronizing peers and leaves out idle ones.
void NodeServer::relay_to_all_peers(uint32_t command, const BinaryArray& body, const ConnectionId* excluded) {
  ConnectionId none{};
  // A null excluded is replaced by a default id, so the loop needs only one comparison.
  const ConnectionId& skipped = excluded != nullptr ? *excluded : none;
  for_each_live_connection([&](P2pConnectionContext& context) {
    if (context.peerId == 0 || context.m_connection_uuid == skipped) {
      return;
    }
    if (context.m_state != CryptoNoteConnectionContext::state_synchronizing &&
        context.m_state != CryptoNoteConnectionContext::state_normal) {
      return;
    }
    OutgoingMessage message;
    message.kind = OutgoingMessage::Notify;
    message.command = command;
    message.body = body;
    queueMessage(context, std::move(message));
  });
}

// True means that the connection was found, not that the message was written. Neither its state
// nor its handshake is checked here, so that is up to the caller.
bool NodeServer::notify_peer(uint32_t command, const BinaryArray& body, const ConnectionId& connection) {
  auto found = m_connections.find(connection);
  if (found == m_connections.end()) {
    return false;
  }
  OutgoingMessage message;
  message.kind = OutgoingMessage::Notify;
  message.command = command;
  message.body = body;
  queueMessage(found->second, std::move(message));
  return true;
}

uint64_t NodeServer::get_connections_count() { return m_connections.size(); }

// Counts by walking the table on each call; no separate counter has to be kept in step with it.
uint64_t NodeServer::get_outgoing_connections_count() {
  uint64_t count = 0;
  for (const auto& entry : m_connections) {
    if (!entry.second.m_incoming) {
      ++count;
    }
  }
  return count;
}

void NodeServer::for_each_connection(const std::function<void(CryptoNoteConnectionContext&, uint64_t)>& f) {
  // Walks the table directly, unlike for_each_live_connection, so f must not add or remove
  // connections: that could invalidate the iterator in use.
  for (auto& entry : m_connections) {
    f(entry.second, entry.second.peerId);
  }
}

void NodeServer::relay_from_other_thread(uint32_t command, const BinaryArray& body) {
  std::shared_ptr<bool> alive = m_alive;
  // The command and body are captured by value, because the caller may have released its buffer by
  // the time this runs on the dispatcher's thread. The captured flag is tested first, as the node
  // may be gone by then; no connection is excluded.
  m_dispatcher.remoteSpawn([this, alive, command, body] {
    if (*alive) {
      relay_to_all_peers(command, body, nullptr);
    }
  });
}

}  // namespace cn
