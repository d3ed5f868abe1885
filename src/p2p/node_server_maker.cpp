// The idle fiber: it keeps the outgoing connections filled and saves the
// state file now and then.
#include <exception>
#include <set>

#include "crypto/random.h"
#include "p2p/node_server.h"
#include "platform/interrupted_exception.h"
#include "platform/timer.h"

namespace cn {

using namespace logging;
using platform_system::InterruptedException;

namespace {

constexpr uint64_t CONNECTIONS_MAKER_INTERVAL_SECONDS = 1;
constexpr size_t PEER_SELECTION_MAX_INDEX = 20;
constexpr size_t PEER_SELECTION_MAX_TRIES = 10;

// Fires when strictly more than the interval passed since the last run.
bool intervalPassed(uint64_t now, uint64_t lastRun, uint64_t interval) {
  // The first test keeps the unsigned subtraction from wrapping when the clock stands before the
  // last run. With an interval of 1 and a last run at 100, 101 is not yet due and 102 is.
  return now > lastRun && now - lastRun > interval;
}

}  // namespace

void NodeServer::onIdle() {
  logger(DEBUG) << "onIdle started";
  try {
    platform_system::Timer timer(m_dispatcher);
    while (!m_stop.load()) {
      idle_worker();
      m_payloadHandler.onIdle();
      timer.sleep(m_limits.idleInterval);
    }
  } catch (const InterruptedException&) {
    logger(DEBUG) << "onIdle() is interrupted";
  } catch (const std::exception& error) {
    logger(DEBUG) << "Exception in onIdle: " << error.what();
  }
  logger(DEBUG) << "onIdle finished";
}

// Each job gets its new timestamp only after it finishes, so the interval runs from the end of the
// work, and a job that threw is due again on the next pass. A throw from the first job also skips
// the save for that pass.
bool NodeServer::idle_worker() {
  try {
    if (intervalPassed(now(), m_connectionsMakerLastRun, CONNECTIONS_MAKER_INTERVAL_SECONDS)) {
      connections_maker();
      m_connectionsMakerLastRun = now();
    }
    if (intervalPassed(now(), m_stateSaveLastRun, P2P_STATE_SAVE_INTERVAL_SECONDS)) {
      store_config();
      m_stateSaveLastRun = now();
    }
  } catch (const InterruptedException&) {
    // Has to reach onIdle, whose loop ends on it; swallowed here, the loop could carry on after an
    // interruption.
    throw;
  } catch (const std::exception& error) {
    logger(DEBUG) << "exception in idle_worker: " << error.what();
  }
  return true;
}

// Exclusive peers, if there are any, are the sole targets. Otherwise priority peers are dialed
// however many connections exist, and the peer lists fill only what is still lacking.
bool NodeServer::connections_maker() {
  connect_to_peerlist(m_exclusivePeers);
  if (!m_exclusivePeers.empty()) {
    return true;
  }

  // Seeds are a way in while the white list is empty: start at a random one and go round until a
  // handshake succeeds.
  if (m_peerlist.get_white_peers_count() == 0 && !m_seedNodes.empty()) {
    size_t index = static_cast<size_t>(crypto::random_value<uint64_t>() % m_seedNodes.size());
    size_t tries = 0;
    for (;;) {
      if (connect_and_handshake(m_seedNodes[index], true, 0, true)) {
        break;
      }
      if (++tries > m_seedNodes.size()) {
        logger(ERROR) << "Failed to connect to any of seed peers, continuing without seeds";
        break;
      }
      index = (index + 1) % m_seedNodes.size();
    }
  }

  connect_to_peerlist(m_priorityPeers);

  uint64_t outgoing = get_outgoing_connections_count();
  if (outgoing >= m_connectionsCount) {
    return true;
  }
  // With 8 connections wanted and 70 percent, 560 / 100 gives 5. Below 5 outgoing, white peers
  // fill up to 5 and gray ones up to 8; from 5 on, gray peers go first and white ones fill the
  // rest.
  uint64_t expectedWhite = m_connectionsCount * P2P_DEFAULT_WHITELIST_CONNECTIONS_PERCENT / 100;
  if (outgoing < expectedWhite) {
    if (!make_expected_connections_count(true, expectedWhite)) {
      return false;
    }
    return make_expected_connections_count(false, m_connectionsCount);
  }
  if (!make_expected_connections_count(false, m_connectionsCount)) {
    return false;
  }
  return make_expected_connections_count(true, m_connectionsCount);
}

bool NodeServer::is_addr_connected(const NetworkAddress& address) {
  for (const auto& entry : m_connections) {
    const P2pConnectionContext& context = entry.second;
    // An incoming connection's remote port is the one the peer dialed from, not the one it listens
    // on, so it can't be matched with a listed address.
    if (!context.m_incoming && context.m_remote_address == address.ip && context.m_remote_port == address.port) {
      return true;
    }
  }
  return false;
}

bool NodeServer::connect_to_peerlist(const std::vector<NetworkAddress>& peers) {
  for (const NetworkAddress& address : peers) {
    if (m_stop.load()) {
      break;
    }
    if (!is_addr_connected(address)) {
      connect_and_handshake(address, false, 0, true);
    }
  }
  return true;
}

// False means a stop was requested. Running out of usable peers still returns true, so the caller
// goes on to the other list.
bool NodeServer::make_expected_connections_count(bool white, uint64_t expected) {
  uint64_t count = get_outgoing_connections_count();
  while (count < expected) {
    if (m_stopEvent.get()) {
      return false;
    }
    if (!make_new_connection_from_peerlist(white)) {
      break;
    }
    count = get_outgoing_connections_count();
  }
  return true;
}

bool NodeServer::make_new_connection_from_peerlist(bool white) {
  size_t size = white ? m_peerlist.get_white_peers_count() : m_peerlist.get_gray_peers_count();
  if (size == 0) {
    return false;
  }
  size_t maxIndex = std::min(size - 1, PEER_SELECTION_MAX_INDEX);
  std::set<size_t> tried;
  size_t draws = 0;
  size_t tries = 0;
  // A repeated index costs a draw but not a try, so the draw bound ends the loop when few new
  // indexes are left. With 21 candidates that is at most 63 draws and 10 different peers, those
  // already in use included.
  while (draws < (maxIndex + 1) * 3 && tries < PEER_SELECTION_MAX_TRIES && !m_stop.load()) {
    ++draws;
    size_t index = static_cast<size_t>(get_random_index(maxIndex));
    if (index >= size) {
      logger(ERROR) << "random_starter_index < peers_local.size() failed!!";
      return false;
    }
    if (!tried.insert(index).second) {
      continue;
    }
    PeerlistEntry peer;
    bool found = white ? m_peerlist.get_white_peer_by_index(peer, index) : m_peerlist.get_gray_peer_by_index(peer, index);
    if (!found) {
      logger(ERROR) << "Failed to get random peer from peerlist(white:" << white << ")";
      return false;
    }
    ++tries;
    if (is_peer_used(peer)) {
      continue;
    }
    logger(DEBUG) << "Selected peer: " << peer.id << " " << peer.adr << " [white=" << white
                  << "] last_seen: "
                  << (peer.last_seen != 0 ? common::formatTimeInterval(now() > peer.last_seen ? now() - peer.last_seen : 0)
                                          : std::string("never"));
    if (connect_and_handshake(peer.adr, false, peer.last_seen, white)) {
      return true;
    }
  }
  return false;
}

// Cubing favors low indexes while keeping the result within 0 to max. For max 20, x = 10 gives
// 1000 / 400 = 2, x = 20 gives 20, and the eight values up to 7 all give 0. Zero is handled first
// because it would divide by zero.
uint64_t NodeServer::get_random_index(uint64_t max) {
  if (max == 0) {
    return 0;
  }
  uint64_t x = crypto::random_value<uint64_t>() % (max + 1);
  return x * x * x / (max * max);
}

bool NodeServer::is_peer_used(const PeerlistEntry& peer) {
  if (peer.id == m_peerId) {
    return true;
  }
  for (const auto& entry : m_connections) {
    const P2pConnectionContext& context = entry.second;
    // The id matches in both directions, so a peer that connected to this node is not dialed back.
    if (context.peerId == peer.id) {
      return true;
    }
    if (!context.m_incoming && context.m_remote_address == peer.adr.ip && context.m_remote_port == peer.adr.port) {
      return true;
    }
  }
  return false;
}

}  // namespace cn
