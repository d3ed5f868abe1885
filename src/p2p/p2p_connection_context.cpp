#include "p2p/p2p_connection_context.h"

#include <exception>

namespace cn {

using namespace logging;

P2pConnectionContext::P2pConnectionContext(platform_system::Dispatcher& dispatcher, ILogger& log,
                                           platform_system::TcpConnection&& connection, uint64_t writeQueueLimit)
    : connection(std::move(connection)),
      logger(log, "node_server"),
      dispatcher(dispatcher),
      queueEvent(dispatcher),
      writeQueueLimit(writeQueueLimit) {}

bool P2pConnectionContext::pushMessage(OutgoingMessage&& message) {
  if (closing) {
    return false;
  }
  writeQueueSize += message.body.size();
  // Each message is at least a frame header on the wire: replies without a
  // body must not pile up without limit behind a peer that never reads.
  if (writeQueueSize > writeQueueLimit || writeQueue.size() >= writeQueueLimit / LEVIN_HEADER_SIZE) {
    logger(DEBUG) << connectionPrefix(*this) << "Write queue overflows. Interrupt connection";
    interrupt();
    return false;
  }
  writeQueue.push_back(std::move(message));
  queueEvent.set();
  return true;
}

std::vector<OutgoingMessage> P2pConnectionContext::popBuffer() {
  writeOperationStartTime = std::chrono::steady_clock::time_point();
  while (writeQueue.empty() && !stopped && !closing) {
    queueEvent.wait();
  }
  std::vector<OutgoingMessage> batch;
  batch.swap(writeQueue);
  writeQueueSize = 0;
  writeOperationStartTime = std::chrono::steady_clock::now();
  queueEvent.clear();
  if (stopped) {
    // What is still queued goes down with the connection.
    batch.clear();
  }
  return batch;
}

void P2pConnectionContext::finishWriting() {
  closing = true;
  queueEvent.set();
}

void P2pConnectionContext::interrupt() {
  logger(DEBUG) << connectionPrefix(*this) << "Interrupt connection";
  stopped = true;
  queueEvent.set();
  if (context != nullptr) {
    try {
      dispatcher.interruptContext(context);
    } catch (const std::exception& error) {
      logger(DEBUG) << "interrupt() throws exception: " << error.what();
    } catch (...) {
      logger(DEBUG) << "interrupt() throws unknown exception";
    }
  }
}

}  // namespace cn
