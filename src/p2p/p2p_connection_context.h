// One peer connection of the node server: the relay protocol's state, the
// socket, and the write queue that the connection's writer fiber drains.
// Every member is used on the node server's dispatcher thread only.
//
// The queue counts what it holds in frame bytes (header and body) until they
// are written, for itself and in a total the node server shares among its
// connections: the node holds back the requests of a peer whose unsent
// bytes pass a small bound, and closes a connection whose queue passes its
// limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "logging/logger_ref.h"
#include "p2p/cryptonote_connection_context.h"
#include "p2p/levin_protocol.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/tcp_connection.h"

namespace cn {

class P2pConnectionContext : public CryptoNoteConnectionContext {
 public:
  P2pConnectionContext(platform_system::Dispatcher& dispatcher, logging::ILogger& log,
                       platform_system::TcpConnection&& connection, uint64_t writeQueueLimit);
  // Moved only before its fibers start and before anything is queued (an
  // outgoing connection enters the table once its handshake passed).
  P2pConnectionContext(P2pConnectionContext&&) = default;
  P2pConnectionContext& operator=(P2pConnectionContext&&) = delete;

  // Where the unsent bytes of all connections are counted; before anything
  // is queued.
  void countUnsentIn(uint64_t& total) { unsentTotal = &total; }

  // False, and the connection is stopped, when the unsent bytes would pass
  // the queue's limit; the message is then dropped.
  bool pushMessage(OutgoingMessage&& message);
  // Writer: waits for the next message and takes it; false once the
  // connection stopped, or is closing with nothing left to write.
  bool takeMessage(OutgoingMessage& message);
  // Writer: bytes of the taken message went out; then the whole of it did.
  void wrote(uint64_t bytes);
  void wroteMessage(const OutgoingMessage& message);
  // The orderly close: nothing more is queued, and the writer ends once it
  // wrote what was queued before.
  void finishWriting();
  // Stops the writer, drops what is queued and ends a pending read of the
  // reader fiber.
  void interrupt();
  bool isStopped() const { return stopped; }

  // Queued or being written, in frame bytes.
  uint64_t unsentBytes() const { return unsent; }
  // A message of the command is queued or being written.
  bool hasUnsent(uint32_t command) const { return unsentMessages.count(command) != 0; }
  // Set when bytes or a whole message were written and when the connection
  // stopped; the connection's handler waits on it, and whoever else it
  // waits for (its frame reader) sets it too.
  platform_system::Event& wakeup() { return writtenEvent; }
  // The last time the writer wrote something; zero while it has nothing to
  // write.
  std::chrono::steady_clock::time_point writeProgressTime() const { return writeProgress; }

  uint64_t peerId = 0;  // 0 until a handshake completed
  platform_system::FiberContext* context = nullptr;
  platform_system::TcpConnection connection;
  std::chrono::steady_clock::time_point acceptedAt{};
  // The frame being read: when its header came (zero between frames), when
  // its body could start to come (zero while it waits for room), how much
  // of the body arrived, and the last point it had made progress from.
  std::chrono::steady_clock::time_point frameStarted{};
  std::chrono::steady_clock::time_point frameBodyFrom{};
  uint64_t frameArrived = 0;
  std::chrono::steady_clock::time_point frameProgressTime{};
  uint64_t frameProgressBytes = 0;
  // A handshake arrived (incoming) or was made (outgoing); a second one is
  // refused.
  bool handshakeSeen = false;
  // Timed-sync requests sent and not yet answered.
  uint32_t pendingTimedSyncs = 0;

 private:
  void forget(uint64_t bytes);

  logging::LoggerHandle logger;
  platform_system::Dispatcher& dispatcher;
  platform_system::Event queueEvent;
  platform_system::Event writtenEvent;
  std::deque<OutgoingMessage> writeQueue;
  // Messages queued or being written, by command.
  std::unordered_map<uint32_t, uint32_t> unsentMessages;
  uint64_t unsent = 0;
  uint64_t* unsentTotal = nullptr;
  uint64_t writeQueueLimit;
  std::chrono::steady_clock::time_point writeProgress{};
  bool stopped = false;
  bool closing = false;
};

}  // namespace cn
