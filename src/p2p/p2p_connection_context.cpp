/*
 * Passes messages from the code that queues them to the one fiber that writes them, and keeps the
 * byte counts in step. pushMessage adds a frame to the counts and wakes the writer, which loops
 * over takeMessage, reports progress through wrote and ends each message with wroteMessage.
 * finishWriting lets the queue drain first, while interrupt empties it at once and settles the
 * counts, after which late reports from the writer are ignored.
 */
#include "p2p/p2p_connection_context.h"

#include <exception>

namespace cn {

using namespace logging;

namespace {

uint64_t frameBytes(const OutgoingMessage& message) { return LEVIN_HEADER_SIZE + message.body.size(); }

}  // namespace

P2pConnectionContext::P2pConnectionContext(platform_system::Dispatcher& dispatcher, ILogger& log,
                                           platform_system::TcpConnection&& connection, uint64_t writeQueueLimit)
    : connection(std::move(connection)),
      logger(log, "node_server"),
      dispatcher(dispatcher),
      queueEvent(dispatcher),
      writtenEvent(dispatcher),
      writeQueueLimit(writeQueueLimit) {}

bool P2pConnectionContext::pushMessage(OutgoingMessage&& message) {
  if (closing || stopped) {
    return false;
  }
  // Counted with its header: replies without a body must not pile up without
  // limit behind a peer that never reads either.
  uint64_t bytes = frameBytes(message);
  // The message being written still counts here for its unwritten part. A frame that brings the
  // sum exactly to the limit is accepted.
  if (unsent + bytes > writeQueueLimit) {
    logger(DEBUG) << connectionPrefix(*this) << "Write queue overflows. Interrupt connection";
    interrupt();
    return false;
  }
  unsent += bytes;
  if (unsentTotal != nullptr) {
    *unsentTotal += bytes;
  }
  ++unsentMessages[message.command];
  writeQueue.push_back(std::move(message));
  queueEvent.set();
  return true;
}

bool P2pConnectionContext::takeMessage(OutgoingMessage& message) {
  // Zero while waiting, so an idle connection does not look like a stalled write; the clock starts
  // again once a message is taken.
  writeProgress = std::chrono::steady_clock::time_point();
  for (;;) {
    // Stopped is tested before the queue and closing after it: a stop ends the writer at once, a
    // close only when the queue is empty.
    if (stopped) {
      return false;
    }
    if (!writeQueue.empty()) {
      break;
    }
    if (closing) {
      return false;
    }
    queueEvent.clear();
    queueEvent.wait();
  }
  message = std::move(writeQueue.front());
  writeQueue.pop_front();
  writeProgress = std::chrono::steady_clock::now();
  return true;
}

void P2pConnectionContext::wrote(uint64_t bytes) {
  // interrupt already took off all unsent bytes; subtracting these again would wrap the unsigned
  // counts.
  if (stopped) {
    return;
  }
  writeProgress = std::chrono::steady_clock::now();
  forget(bytes);
}

void P2pConnectionContext::wroteMessage(const OutgoingMessage& message) {
  if (stopped) {
    return;
  }
  auto found = unsentMessages.find(message.command);
  // The entry must go at zero, since hasUnsent tests only whether the command is present.
  if (found != unsentMessages.end() && --found->second == 0) {
    unsentMessages.erase(found);
  }
  writtenEvent.set();
}

void P2pConnectionContext::forget(uint64_t bytes) {
  unsent -= bytes;
  if (unsentTotal != nullptr) {
    *unsentTotal -= bytes;
  }
  writtenEvent.set();
}

void P2pConnectionContext::finishWriting() {
  closing = true;
  queueEvent.set();
}

void P2pConnectionContext::interrupt() {
  logger(DEBUG) << connectionPrefix(*this) << "Interrupt connection";
  stopped = true;
  // What is still queued goes down with the connection, and counts no more.
  writeQueue.clear();
  unsentMessages.clear();
  // Passed by value, so the shared total still loses the full amount after unsent drops to 0: with
  // 300 unsent, a total of 1000 becomes 700. A second interrupt subtracts nothing.
  forget(unsent);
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
