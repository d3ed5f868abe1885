// Constants of the P2P network: its identity (generated once by
// qova_network_identity and pinned by tests), protocol versions, and the
// sizes and times the node server works with.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "p2p/p2p_protocol_definitions.h"

namespace cn {

// Peers with another id are refused; testnet adds one to the first byte.
constexpr NetworkId P2P_NETWORK_ID = {{0x9b, 0x4d, 0x0f, 0xd6, 0x56, 0x9a, 0xf4, 0x4f, 0x7f, 0xc8, 0x5a, 0x8d, 0x2a,
                                       0x04, 0x84, 0xa5}};
// Verifies signed statistics requests (1004, 1005) unless a setting names
// another key; the secret key is not part of the tree.
constexpr char P2P_STAT_TRUSTED_PUBLIC_KEY[] = "e05b8cf6e5e04d967060f96f7ff2e3d7971e6211d46e4dc212464d050bf641f2";

constexpr uint8_t P2P_CURRENT_VERSION = 1;
constexpr uint8_t P2P_MINIMUM_VERSION = 1;
// A handshake reply at or above this version makes the outgoing side warn
// that its software may be out of date.
constexpr uint8_t P2P_UPGRADE_WARNING_VERSION = 3;

constexpr uint16_t P2P_DEFAULT_PORT = 42000;
constexpr char P2P_DEFAULT_BIND_IP[] = "0.0.0.0";
constexpr char P2P_STATE_FILENAME[] = "p2pstate.bin";

constexpr size_t P2P_LOCAL_WHITE_PEERLIST_LIMIT = 1000;
constexpr size_t P2P_LOCAL_GRAY_PEERLIST_LIMIT = 5000;
// The depth handed to the peer-list head; the head itself holds up to two
// entries more (see PeerlistStore::get_peerlist_head).
constexpr uint32_t P2P_DEFAULT_PEERS_IN_HANDSHAKE = 250;
constexpr size_t P2P_MAX_PEERS_IN_LIST = P2P_DEFAULT_PEERS_IN_HANDSHAKE + 2;

constexpr uint32_t P2P_DEFAULT_CONNECTIONS_COUNT = 8;
constexpr uint32_t P2P_DEFAULT_WHITELIST_CONNECTIONS_PERCENT = 70;
constexpr uint32_t P2P_DEFAULT_CONNECTION_TIMEOUT_MS = 5000;
constexpr uint64_t P2P_WRITE_QUEUE_LIMIT = 64 * 1024 * 1024;
// Past this much unsent to a connection, nothing more is read from it until
// its peer has taken enough: tiny requests for large answers then cost the
// node nothing. One answer may be larger; it is queued whole.
constexpr uint64_t P2P_UNSENT_PAUSE_BYTES = 4 * 1024 * 1024;
// One address holds at most this share of the frame bodies all connections
// hold at once.
constexpr uint64_t P2P_FRAME_SHARE_DIVISOR = 8;
// The body limit of the node's own commands, of a command it does not know,
// and of everything before a handshake completed: the handshake itself,
// pings and the peer-id query are all small (a peer list of the most
// entries a node sends takes 6 KB).
constexpr uint64_t P2P_SMALL_BODY_LIMIT = 64 * 1024;
constexpr uint64_t P2P_PRE_HANDSHAKE_BODY_LIMIT = P2P_SMALL_BODY_LIMIT;

constexpr uint64_t P2P_TRUST_PROOF_WINDOW_SECONDS = 86400;
constexpr uint64_t P2P_STATE_SAVE_INTERVAL_SECONDS = 1800;

// Limits and periods of a node server; tests shorten the periods.
struct NodeServerLimits {
  // Incoming connections at once, and from one address (loopback exempt).
  // When all are taken, one from an address holding fewer than the address
  // holding the most closes one of that address's connections.
  size_t maxIncomingConnections = 256;
  size_t maxIncomingConnectionsPerAddress = 4;
  // Local test networks run every node on 127.0.0.1.
  bool loopbackExemptFromAddressLimit = true;
  // An incoming connection that has not completed its handshake by then is
  // closed.
  std::chrono::milliseconds handshakeDeadline{15000};
  // A connection whose writer has had something to write and wrote nothing
  // for this long is closed.
  std::chrono::milliseconds writeTimeout{120000};
  // How often the time-out loop looks for stalled writes, stalled frames and
  // late handshakes.
  std::chrono::milliseconds timeoutCheckInterval{1000};
  std::chrono::milliseconds timedSyncInterval{60000};
  std::chrono::milliseconds idleInterval{1000};
  uint32_t connectionTimeoutMs = P2P_DEFAULT_CONNECTION_TIMEOUT_MS;
  // Unsent bytes (frame headers and bodies): past the pause bound the
  // peer's requests whose answers would queue to it wait (one is held, and
  // reading stops when a second comes), past its queue limit it is closed,
  // and past the limit for all connections together the connection holding
  // the most, of the address holding the most, is closed.
  uint64_t unsentPauseBytes = P2P_UNSENT_PAUSE_BYTES;
  uint64_t writeQueueLimit = P2P_WRITE_QUEUE_LIMIT;
  uint64_t unsentBytesLimit = 256 * 1024 * 1024;
  // A frame is cut when it stops making progress, not for its total time:
  // when less than frameStallBytes of it arrived in frameStallWindow, or
  // when, from the floor time on, it arrived slower than the floor rate
  // (which a 1 Mbit/s link passes eight times over). These clocks start
  // when its body may come: a wait for room to hold it has its own bound.
  std::chrono::milliseconds frameStallWindow{30000};
  uint64_t frameStallBytes = 4096;
  std::chrono::milliseconds frameDeadlineFloor{10000};
  uint64_t frameFloorBytesPerSecond = 16 * 1024;
  // The bodies above P2P_SMALL_BODY_LIMIT that all connections hold at once,
  // from the header until the frame is handled, shared among source
  // addresses (platform_system::FairShareBudget); past it a body waits
  // unread.
  uint64_t frameBytesLimit = 128 * 1024 * 1024;
  // How long a body may wait for that room, unread: what its address holds
  // (its share, at the floor rate from the floor time on) has arrived or
  // been cut by then, with a stall window to spare, and others make room
  // sooner. A waiter holds nothing but its connection.
  std::chrono::milliseconds frameRoomWait{frameDeadlineFloor +
                                          std::chrono::seconds(frameBytesLimit / P2P_FRAME_SHARE_DIVISOR /
                                                               frameFloorBytesPerSecond) +
                                          frameStallWindow};
};

}  // namespace cn
