// One peer connection of the node server: the relay protocol's state, the
// socket, and the write queue that the connection's writer fiber drains.
// Every member is used on the node server's dispatcher thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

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
  // Moved only before its fibers start (an outgoing connection enters the
  // table once its handshake passed).
  P2pConnectionContext(P2pConnectionContext&&) = default;
  P2pConnectionContext& operator=(P2pConnectionContext&&) = delete;

  // False, and the connection is stopped, when the queue would pass its
  // limit; the message is then dropped.
  bool pushMessage(OutgoingMessage&& message);
  // Waits until something is queued or the connection stops; an empty batch
  // means stopped, or closing with nothing left to write.
  std::vector<OutgoingMessage> popBuffer();
  // The orderly close: nothing more is queued, and the writer ends once it
  // wrote what was queued before.
  void finishWriting();
  // Stops the writer and ends a pending read of the handler fiber.
  void interrupt();
  bool isStopped() const { return stopped; }

  uint64_t peerId = 0;  // 0 until a handshake completed
  platform_system::FiberContext* context = nullptr;
  platform_system::TcpConnection connection;
  // Zero while the writer waits for work.
  std::chrono::steady_clock::time_point writeOperationStartTime{};
  std::chrono::steady_clock::time_point acceptedAt{};
  // When the frame being read must have arrived whole; zero between frames.
  std::chrono::steady_clock::time_point frameDeadline{};
  // A handshake arrived (incoming) or was made (outgoing); a second one is
  // refused.
  bool handshakeSeen = false;
  // Timed-sync requests sent and not yet answered.
  uint32_t pendingTimedSyncs = 0;

 private:
  logging::LoggerHandle logger;
  platform_system::Dispatcher& dispatcher;
  platform_system::Event queueEvent;
  std::vector<OutgoingMessage> writeQueue;
  uint64_t writeQueueSize = 0;
  uint64_t writeQueueLimit;
  bool stopped = false;
  bool closing = false;
};

}  // namespace cn
