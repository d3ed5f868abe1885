// The node server's connections: accepting, connecting, the handshake in
// both directions, the back ping, the reader and writer fibers, and the
// time-out loop.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <unordered_map>

#include <boost/uuid/uuid_io.hpp>

#include "common/memory_release.h"
#include "common/string_tools.h"
#include "crypto/random.h"
#include "p2p/fiber_timeout.h"
#include "p2p/node_server.h"
#include "platform/fiber_task.h"
#include "platform/interrupted_exception.h"
#include "platform/ipv4_address.h"
#include "platform/tcp_connector.h"
#include "platform/timer.h"

namespace cn {

using namespace logging;
using platform_system::InterruptedException;

namespace {

// The id is the key of m_connections, by which a connection's fiber later removes it. The lock
// covers just the use of the shared generator.
ConnectionId newConnectionId() {
  ConnectionId id;
  {
    std::lock_guard<std::mutex> lock(crypto::random_lock);
    crypto::fill_random_bytes(sizeof(id.data), id.data);
  }
  // Version 4, variant 1: a random UUID.
  id.data[6] = static_cast<uint8_t>((id.data[6] & 0x0F) | 0x40);
  // The masks keep the random low bits and fix the high ones: 0xFF in byte 6 becomes 0x4F, and
  // 0xFF in byte 8 becomes 0xBF.
  id.data[8] = static_cast<uint8_t>((id.data[8] & 0x3F) | 0x80);
  return id;
}

// A last-seen time ahead of the local clock counts as zero elapsed: with now 100 and lastSeen 130,
// the unsigned subtraction would otherwise wrap to a huge interval.
std::string lastSeenText(uint64_t now, uint64_t lastSeen) {
  return lastSeen != 0 ? common::formatTimeInterval(now > lastSeen ? now - lastSeen : 0) : std::string("never");
}

bool isLoopback(uint32_t ip) { return (ip & 0xFF) == 127; }

}  // namespace

// Fibers keep the returned reference for the life of the connection, so the container must not
// move its elements when others are added or erased. Counting of unsent bytes is attached after
// the move, to the stored object.
P2pConnectionContext& NodeServer::registerConnection(P2pConnectionContext&& context) {
  ConnectionId id = context.m_connection_uuid;
  auto inserted = m_connections.emplace(id, std::move(context));
  inserted.first->second.countUnsentIn(m_unsentBytes);
  return inserted.first->second;
}

// Decides whether a new connection from ip may stay, and may interrupt an existing one to make
// room. The victim's entry is erased later by its own connectionHandler, so m_connections can
// briefly hold more than the limit.
bool NodeServer::admitIncoming(uint32_t ip) {
  // Connections being closed no longer count.
  std::unordered_map<uint32_t, size_t> byAddress;
  size_t incoming = 0;
  for (const auto& entry : m_connections) {
    if (entry.second.m_incoming && !entry.second.isStopped()) {
      ++incoming;
      ++byAddress[entry.second.m_remote_address];
    }
  }
  auto same = byAddress.find(ip);
  size_t fromAddress = same == byAddress.end() ? 0 : same->second;
  // The per-address limit comes first and applies even when the table has room. Loopback can be
  // exempted from it, but still counts toward the total limit.
  if (!(isLoopback(ip) && m_limits.loopbackExemptFromAddressLimit) &&
      fromAddress >= m_limits.maxIncomingConnectionsPerAddress) {
    return false;
  }
  if (incoming < m_limits.maxIncomingConnections) {
    return true;
  }
  // The table is full: an address holding fewer than the address holding the
  // most takes one of that address's slots, so sockets from a few addresses
  // never lock the others out. Equals never close each other.
  size_t most = 0;
  for (const auto& entry : byAddress) {
    most = std::max(most, entry.second);
  }
  // The newcomer must hold fewer connections even after being admitted. If the largest holder has
  // 5, an address with 3 gets in and both end at 4, while an address with 4 is refused because it
  // would only swap places with the other.
  if (fromAddress + 1 >= most) {
    return false;
  }
  // One that has not completed its handshake first, else the newest.
  P2pConnectionContext* victim = nullptr;
  for (auto& entry : m_connections) {
    P2pConnectionContext& candidate = entry.second;
    if (!candidate.m_incoming || candidate.isStopped() || byAddress[candidate.m_remote_address] != most) {
      continue;
    }
    // Comparing the two bools with > puts a candidate without a peer id ahead of one that has it.
    // When both are alike, the later acceptedAt wins, so long-standing connections are kept.
    if (victim == nullptr || (candidate.peerId == 0) > (victim->peerId == 0) ||
        ((candidate.peerId == 0) == (victim->peerId == 0) && candidate.acceptedAt > victim->acceptedAt)) {
      victim = &candidate;
    }
  }
  logger(DEBUG) << connectionPrefix(*victim) << "Incoming connection limit of " << m_limits.maxIncomingConnections
                << " reached, closed for one from " << common::ipAddressToText(ip)
                << ", its address holding the most";
  // Only asks the connection to stop. Its fibers unwind on their own, and a stopped connection is
  // already left out of the counts above.
  victim->interrupt();
  return true;
}

// Accepts until the node stops, starting one connectionHandler fiber per admitted connection.
// Admission is checked before a context is built, so a refused socket costs no id, queue or fiber.
void NodeServer::acceptLoop() {
  while (!m_stop.load()) {
    platform_system::TcpConnection connection;
    try {
      connection = m_listener.accept();
    } catch (const InterruptedException&) {
      logger(DEBUG) << "acceptLoop() is interrupted";
      break;
    } catch (const std::exception& error) {
      // The listener waits before it reports a failure again, so this does
      // not spin; one failed accept (no descriptors left) must not leave the
      // node deaf for good.
      logger(DEBUG) << "Exception in acceptLoop: " << error.what();
      continue;
    }

    try {
      auto peer = connection.getPeerAddress();
      // The octets are reversed into the order that isLoopback and the peer list use. Outgoing
      // code reverses them again before building an Ipv4Address.
      uint32_t ip = swapIpOctets(peer.first.value());
      if (!admitIncoming(ip)) {
        logger(DEBUG) << "Incoming connection from " << common::ipAddressToText(ip) << ":" << peer.second
                      << " refused, too many connections";
        continue;
      }
      P2pConnectionContext context(m_dispatcher, logger.getLogger(), std::move(connection),
                                   m_limits.writeQueueLimit);
      context.m_connection_uuid = newConnectionId();
      context.m_incoming = true;
      context.m_start_time = static_cast<std::time_t>(now());
      context.m_remote_address = ip;
      context.m_remote_port = peer.second;
      context.acceptedAt = std::chrono::steady_clock::now();
      P2pConnectionContext& registered = registerConnection(std::move(context));
      // The id is copied into the fiber's lambda because connectionHandler ends by erasing the
      // entry that holds the context, and must not depend on a key stored inside it.
      ConnectionId id = registered.m_connection_uuid;
      m_workingContextGroup.spawn([this, id, &registered] { connectionHandler(id, registered); });
    } catch (const std::exception& error) {
      logger(DEBUG) << "Exception in acceptLoop: " << error.what();
    }
  }
  logger(DEBUG) << "acceptLoop finished";
}

// One frame read ahead of its handling: the reader fiber reads the next
// frame while the handler fiber handles the one before, so work that
// depends on a frame alone can start as it arrives.
class FrameAhead {
 public:
  // ready: what the handler waits on (it wakes up for other reasons too).
  FrameAhead(platform_system::Dispatcher& dispatcher, platform_system::Event& ready)
      : m_room(dispatcher), m_ready(ready) {}

  // Reader: waits for the slot; with untilHandled, also until every frame
  // taken was handled (before the handshake the next frame's size limit
  // depends on it).
  void waitForRoom(bool untilHandled) {
    // The event only signals that something changed, so both conditions are tested again after
    // each wake-up. Without untilHandled, one frame may be read while another is handled; with it,
    // the reader waits for the handshake to be finished, which sets peerId and thereby raises the
    // size limit.
    while (m_full || (untilHandled && m_unhandled != 0)) {
      m_room.wait();
      m_room.clear();
    }
  }
  // Overwrites the slot, so waitForRoom must have returned first. The share travels with the
  // frame, keeping its room reserved until the handler releases it.
  void put(LevinFrame&& frame, platform_system::FairShareBudget::Share&& share) {
    m_frame = std::move(frame);
    m_share = std::move(share);
    m_full = true;
    m_ready.set();
  }
  void end() {
    m_ended = true;
    m_ready.set();
  }

  // Handler: the frame in the slot, if any; the reader ended and nothing is
  // left; take the frame; a frame taken was handled.
  const LevinFrame* next() const { return m_full ? &m_frame : nullptr; }
  // A frame still in the slot when the reader stops is handled before the end is reported.
  bool ended() const { return m_ended && !m_full; }
  void take(LevinFrame& frame, platform_system::FairShareBudget::Share& share) {
    frame = std::move(m_frame);
    share = std::move(m_share);
    // The slot is free from here, but the frame counts as unhandled until handled() is called,
    // which is what a reader before the handshake waits for.
    m_full = false;
    ++m_unhandled;
    m_room.set();
  }
  // Must be called exactly once for each take. A missing call would leave a reader that waits
  // before the handshake blocked, and an extra one would wrap the unsigned count.
  void handled() {
    --m_unhandled;
    m_room.set();
  }

 private:
  platform_system::Event m_room;
  platform_system::Event& m_ready;
  LevinFrame m_frame;
  platform_system::FairShareBudget::Share m_share;
  bool m_full = false;
  bool m_ended = false;
  size_t m_unhandled = 0;
};

// Reads header, then room, then body, for one frame after another, and hands each to
// connectionHandler through ahead. A closed stream, an oversized frame, an interrupt or an error
// all leave the loop and reach ahead.end(), without which the handler would wait for a frame that
// cannot come.
void NodeServer::readFrames(P2pConnectionContext& context, FrameAhead& ahead) {
  // Interrupting the connection ends a pending read here.
  context.context = m_dispatcher.runningContext();
  try {
    LevinChannel channel(context.connection);
    for (;;) {
      ahead.waitForRoom(context.peerId == 0);
      LevinHeader header;
      if (!channel.readHeader(header)) {
        break;
      }
      // The size is checked on the header alone, before room is taken or any of the body is read.
      uint64_t limit = takeBodyLimit(header, context);
      if (header.bodySize > limit) {
        throw std::runtime_error("Levin packet size is too big: " + std::to_string(header.bodySize) +
                                 " bytes for command " + std::to_string(header.command) + ", at most " +
                                 std::to_string(limit));
      }
      // These two times tell timeoutLoop which phase the frame is in: a started time with no body
      // time means it waits for room, both set means the body is arriving, and no started time
      // means no frame is in progress.
      context.frameStarted = std::chrono::steady_clock::now();
      context.frameBodyFrom = std::chrono::steady_clock::time_point();
      // Nothing of a large body is read until its address's share of what
      // all connections may hold has room for it; small ones are not
      // counted, each connection holds only a few.
      platform_system::FairShareBudget::Share share;
      if (header.bodySize > P2P_SMALL_BODY_LIMIT) {
        // Handed to the budget for the case where this address has to give up its room. The
        // shutdown state is set as well as interrupting, so the handler also leaves its loop.
        auto evict = [this, &context] {
          logger(DEBUG) << connectionPrefix(context)
                        << "its address holds the most of the frame bodies, closed to make room";
          context.m_state = CryptoNoteConnectionContext::state_shutdown;
          context.interrupt();
        };
        share = m_frameBudget.take(context.m_remote_address, header.bodySize, evict, frameRoomBounds(header.bodySize));
      }
      // The frame's clocks start here: its wait for room is not its own
      // slowness.
      auto now = std::chrono::steady_clock::now();
      // Progress is measured from zero bytes at this moment. Leaving the previous frame's numbers
      // would make the stall check compare against a different body.
      context.frameBodyFrom = now;
      context.frameArrived = 0;
      context.frameProgressTime = now;
      context.frameProgressBytes = 0;
      LevinFrame frame;
      // The arrival counter is updated while the read is under way, so that timeoutLoop can judge
      // the speed from another fiber.
      bool complete = channel.readBody(header, frame, &context.frameArrived);
      // Cleared as soon as the read returns, so time spent waiting for the handler is not charged
      // to the peer as a slow frame.
      context.frameStarted = std::chrono::steady_clock::time_point();
      if (!complete) {
        break;
      }
      // Runs before the frame is handed over, so its preparation can begin while the handler is
      // still busy with the previous frame.
      m_payloadHandler.prepare(frame.command, frame.body, context);
      ahead.put(std::move(frame), std::move(share));
    }
  } catch (const InterruptedException&) {
    logger(DEBUG) << connectionPrefix(context) << "connectionHandler() inner context is interrupted";
  } catch (const std::exception& error) {
    logger(DEBUG) << connectionPrefix(context) << "Exception in connectionHandler: " << error.what();
  }
  // This fiber is about to end and must no longer be the target of an interrupt. connectionHandler
  // may put itself here afterwards, once it has waited for the reader.
  context.context = nullptr;
  ahead.end();
}

// Computes how long a body of this size may keep its room and how long it may wait for it.
platform_system::FairShareBudget::Bounds NodeServer::frameRoomBounds(uint64_t bodySize) const {
  platform_system::FairShareBudget::Bounds bounds;
  // A frame that keeps the floor rate has arrived by then, or is cut; its
  // handling is given a stall window.
  bounds.hold = m_limits.frameDeadlineFloor + std::chrono::seconds(bodySize / m_limits.frameFloorBytesPerSecond + 1) +
                m_limits.frameStallWindow;
  // Later frames that fit may pass it only where it still gets room within
  // its own wait.
  bounds.wait = m_limits.frameRoomWait;
  return bounds;
}

namespace {

// The answer a peer's request gets. The next such request waits until it is
// written: a peer that does not read what it asked for makes the node build
// no more for it.
uint32_t answerOf(uint32_t command) {
  switch (command) {
    case NOTIFY_REQUEST_CHAIN::ID:
      return NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
    case NOTIFY_REQUEST_GET_OBJECTS::ID:
      return NOTIFY_RESPONSE_GET_OBJECTS::ID;
    // Zero means that no particular answer is tracked, and mayAnswer then looks at the amount of
    // unsent data alone.
    default:
      return 0;
  }
}

// A frame whose handling queues an answer to its own peer.
bool asksForAnswer(const LevinFrame& frame) {
  // The pool request is named separately because answerOf gives 0 for it: it can be held back by
  // too many unsent bytes, but not by an earlier answer of the same kind.
  return frame.needsReply() || answerOf(frame.command) != 0 || frame.command == NOTIFY_REQUEST_TX_POOL::ID;
}

}  // namespace

// Two conditions hold back a request: too many bytes queued for the peer, or an answer of the same
// kind not yet written. A chain request can therefore proceed while an objects answer is still
// queued, as long as the total stays within the pause limit.
bool NodeServer::mayAnswer(const P2pConnectionContext& context, uint32_t command) const {
  uint32_t answer = answerOf(command);
  return context.unsentBytes() <= m_limits.unsentPauseBytes && (answer == 0 || !context.hasUnsent(answer));
}

// Owns a connection from start to end. It runs a reader and a writer fiber beside itself, handles
// frames in its own loop, and leaves only after both have finished, because they refer to the
// context and to locals here. The entry is erased as the very last step.
void NodeServer::connectionHandler(const ConnectionId& id, P2pConnectionContext& context) {
  {
    platform_system::FiberTask<void> writer(m_dispatcher, [this, &context] { writeHandler(context); });
    // Shares the context's wake-up event, so a new frame and other changes to the connection wake
    // the same wait below. Declared before the reader so that it outlives it.
    FrameAhead ahead(m_dispatcher, context.wakeup());
    platform_system::FiberTask<void> reader(m_dispatcher, [this, &context, &ahead] { readFrames(context, ahead); });
    logger(TRACE) << connectionPrefix(context) << "NEW CONNECTION";
    // A connection that closes in order first writes what was queued for it
    // (a refusal's reply), but not when the node or a time-out stops it.
    bool orderly = true;
    // A request whose answer may not queue yet waits here while the peer's
    // notifications and answers behind it are still handled: two nodes that
    // each have much queued for the other keep reading each other. A second
    // such request stops the reading.
    LevinFrame held;
    platform_system::FairShareBudget::Share heldShare;
    bool holding = false;
    try {
      for (;;) {
        // The state moves on before the call, so the same request is not started again on the next
        // pass and a state set during the call is not overwritten.
        if (context.m_state == CryptoNoteConnectionContext::state_sync_required) {
          context.m_state = CryptoNoteConnectionContext::state_synchronizing;
          m_payloadHandler.startSynchronization(context);
        } else if (context.m_state == CryptoNoteConnectionContext::state_pool_sync_required) {
          context.m_state = CryptoNoteConnectionContext::state_normal;
          m_payloadHandler.requestPoolSync(context);
        }
        if (context.isStopped()) {
          break;
        }

        LevinFrame frame;
        platform_system::FairShareBudget::Share share;
        const LevinFrame* next = ahead.next();
        // A held request goes ahead of newer frames as soon as its answer may be queued, so it is
        // not overtaken for longer than needed.
        if (holding && mayAnswer(context, held.command)) {
          frame = std::move(held);
          share = std::move(heldShare);
          // With one request held, only frames that ask for nothing are taken. The next request
          // stays in the slot, and since the reader needs that slot, reading stops by itself.
          holding = false;
        } else if (next != nullptr && !(holding && asksForAnswer(*next))) {
          ahead.take(frame, share);
          // A held frame has been taken but not handled, so ahead.handled() is called only after
          // it finally runs.
          if (asksForAnswer(frame) && !mayAnswer(context, frame.command)) {
            held = std::move(frame);
            heldShare = std::move(share);
            holding = true;
            continue;
          }
        } else if (ahead.ended() && !holding) {
          break;
        } else {
          // The wake-up carries no reason, so the loop starts over and tests the state, the held
          // request and the slot again.
          context.wakeup().clear();
          context.wakeup().wait();
          continue;
        }

        bool handled = false;
        BinaryArray response;
        int32_t code = handleCommand(frame, response, context, handled);
        if (frame.needsReply()) {
          // A request without a handler still gets a reply, since the peer waits for one. The body
          // is emptied so that only the error code is sent.
          if (!handled) {
            code = LEVIN_ERROR_UNKNOWN_COMMAND;
            response.clear();
          }
          OutgoingMessage reply;
          reply.kind = OutgoingMessage::Reply;
          reply.command = frame.command;
          reply.body = std::move(response);
          reply.returnCode = code;
          queueMessage(context, std::move(reply));
        }
        // Read before the frame is reset, as the size is needed afterwards for the memory release
        // decision.
        size_t handledBytes = frame.body.size();
        frame = LevinFrame();
        // The body is freed first and its room given back next, so the budget does not offer room
        // for memory still in use. Only then is the reader told that the frame is done.
        share.release();
        ahead.handled();
        if (handledBytes >= platform_system::WORKER_CALL_MIN_INPUT && common::freedMemoryReleaseDue(handledBytes)) {
          // A walk of the allocator's free lists: not on the thread that
          // serves every connection.
          platform_system::runOnWorker(m_dispatcher, [] { common::releaseFreedMemory(); });
        }
        // Tested after the reply was queued, so a refused handshake still has its answer written
        // by the orderly close below.
        if (context.m_state == CryptoNoteConnectionContext::state_shutdown) {
          break;
        }
      }
    } catch (const InterruptedException&) {
      logger(DEBUG) << connectionPrefix(context) << "connectionHandler() is interrupted";
      orderly = false;
    } catch (const std::exception& error) {
      logger(DEBUG) << connectionPrefix(context) << "Exception in connectionHandler: " << error.what();
    }
    reader.interrupt();
    // Waiting matters for two reasons: the reader uses ahead, and it clears context.context on its
    // way out, which would undo the assignment made below.
    reader.wait();
    if (orderly && !context.isStopped() && !m_stop.load()) {
      // The write deadline still holds: the time-out loop's interrupt of the
      // connection reaches this fiber, and through it the writer.
      context.context = m_dispatcher.runningContext();
      // Lets the writer empty the queue and then end, instead of being interrupted midway. The
      // wait is bounded by the write time-out.
      context.finishWriting();
      writer.wait();
      context.context = nullptr;
    }
    // Reached on all paths, including after an orderly finish, so the connection is marked stopped
    // before the closing steps. Interrupting a writer that has already finished leaves only the
    // wait.
    context.interrupt();
    writer.interrupt();
    writer.wait();
  }
  logger(TRACE) << connectionPrefix(context) << "CLOSE CONNECTION";
  // Both fibers are gone by now, so nothing else works on the context while the payload handler is
  // told. The erase destroys the context, so it must not be touched after that.
  m_payloadHandler.onConnectionClosed(context);
  m_connections.erase(id);
}

// Sends queued messages in turn until takeMessage reports the end. Its separate fiber lets a slow
// peer delay only its own output while frames go on being handled.
void NodeServer::writeHandler(P2pConnectionContext& context) {
  logger(DEBUG) << connectionPrefix(context) << "writeHandler started";
  try {
    LevinChannel channel(context.connection);
    OutgoingMessage message;
    while (context.takeMessage(message)) {
      logger(DEBUG) << connectionPrefix(context) << "msg " << static_cast<uint32_t>(message.kind) << ":"
                    << message.command;
      // Bytes are reported while the message is being sent, not just at its end, so a large
      // message that moves slowly but steadily counts as progress.
      channel.send(message, [&context](uint64_t bytes) { context.wrote(bytes); });
      context.wroteMessage(message);
      // Frees the sent body before waiting for the next message; otherwise an idle connection
      // would keep its last body in memory.
      message = OutgoingMessage();
    }
    logger(DEBUG) << connectionPrefix(context) << "writeHandler finished";
  } catch (const InterruptedException&) {
    logger(DEBUG) << connectionPrefix(context) << "writeHandler() is interrupted";
  } catch (const std::exception& error) {
    logger(DEBUG) << connectionPrefix(context) << "error during write: " << error.what();
    // A failed write stops the whole connection, since the handler would otherwise go on queueing
    // answers that nobody sends.
    context.interrupt();
  }
}

// The limit is on the unsent bytes of all connections together, so queueing for one peer can close
// another, or this one. The result tells only whether the message was accepted by the queue.
bool NodeServer::queueMessage(P2pConnectionContext& context, OutgoingMessage&& message) {
  bool queued = context.pushMessage(std::move(message));
  if (m_unsentBytes > m_limits.unsentBytesLimit) {
    closeForUnsentRoom();
  }
  return queued;
}

void NodeServer::closeForUnsentRoom() {
  // From the address holding the most, its connection holding the most, so
  // many connections from few addresses never push others out.
  while (m_unsentBytes > m_limits.unsentBytesLimit) {
    // Totals are rebuilt on each round because the previous one stopped a connection. Example:
    // address A has three connections with 10 MB each and B has one with 20 MB; A totals 30 MB, so
    // one of A's is closed although B's single connection is larger.
    std::unordered_map<uint32_t, uint64_t> byAddress;
    for (const auto& entry : m_connections) {
      if (!entry.second.isStopped()) {
        byAddress[entry.second.m_remote_address] += entry.second.unsentBytes();
      }
    }
    auto most = std::max_element(byAddress.begin(), byAddress.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
    // What is still counted may belong to connections already stopping. Nothing more can be gained
    // then, and without this return the loop would not end.
    if (most == byAddress.end() || most->second == 0) {
      return;
    }
    P2pConnectionContext* largest = nullptr;
    for (auto& entry : m_connections) {
      P2pConnectionContext& candidate = entry.second;
      if (!candidate.isStopped() && candidate.m_remote_address == most->first &&
          (largest == nullptr || candidate.unsentBytes() > largest->unsentBytes())) {
        largest = &candidate;
      }
    }
    logger(DEBUG) << connectionPrefix(*largest) << largest->unsentBytes()
                  << " bytes unsent, the most of all connections; closed to make room";
    // A stopped connection is skipped in the next round, so each round picks a different one.
    largest->interrupt();
  }
}

// Returns the reason for cutting the frame, or nullptr if it may go on. The caller must have
// checked that frameStarted is set. It also moves the progress mark, so it is more than a query.
const char* NodeServer::stalledFrame(P2pConnectionContext& context, std::chrono::steady_clock::time_point now) {
  if (context.frameBodyFrom == std::chrono::steady_clock::time_point()) {
    // While the body waits for room nothing can arrive, so only the waiting time is judged, not
    // the speed.
    return now - context.frameStarted > m_limits.frameRoomWait ? "frame found no room for its body in time" : nullptr;
  }
  // The mark moves only when enough bytes have come since it was last set. With stall bytes of
  // 1000, an arrival of 900 leaves the mark's time untouched, so a trickle of single bytes does
  // not keep the window open.
  if (context.frameArrived - context.frameProgressBytes >= m_limits.frameStallBytes) {
    context.frameProgressTime = now;
    context.frameProgressBytes = context.frameArrived;
  } else if (now - context.frameProgressTime > m_limits.frameStallWindow) {
    return "frame makes no progress";
  }
  // This second test catches a frame that passes the stall check each time but is too slow
  // overall. Nothing is due until the deadline floor has passed.
  auto late = now - context.frameBodyFrom - m_limits.frameDeadlineFloor;
  if (late > std::chrono::steady_clock::duration::zero()) {
    // Example with a floor rate of 1000 bytes per second: 2500 ms past the deadline floor, 2500 *
    // 1000 / 1000 = 2500 bytes must have arrived. The cast to unsigned is valid because late was
    // found to be positive.
    uint64_t due = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(late).count()) *
                   m_limits.frameFloorBytesPerSecond / 1000;
    if (context.frameArrived < due) {
      return "frame arrives slower than the floor rate";
    }
  }
  return nullptr;
}

// Checks all connections at a fixed interval, so a limit can be overrun by up to about one
// interval. It only interrupts; erasing is left to each connectionHandler, which keeps this
// iteration over m_connections intact.
void NodeServer::timeoutLoop() {
  try {
    platform_system::Timer timer(m_dispatcher);
    while (!m_stop.load()) {
      timer.sleep(m_limits.timeoutCheckInterval);
      auto steadyNow = std::chrono::steady_clock::now();
      for (auto& entry : m_connections) {
        P2pConnectionContext& context = entry.second;
        if (context.isStopped()) {
          continue;
        }
        // An unset time means that no frame is being read, and an idle connection is not a stalled
        // one.
        const char* stalled = context.frameStarted != std::chrono::steady_clock::time_point()
                                  ? stalledFrame(context, steadyNow)
                                  : nullptr;
        // Likewise, an unset write time means that there is no write to judge.
        if (context.writeProgressTime() != std::chrono::steady_clock::time_point() &&
            steadyNow - context.writeProgressTime() > m_limits.writeTimeout) {
          logger(DEBUG) << connectionPrefix(context) << "write operation timed out, stopping connection";
          context.interrupt();
        } else if (stalled != nullptr) {
          logger(DEBUG) << connectionPrefix(context) << stalled << ", stopping connection";
          context.interrupt();
        } else if (context.m_incoming && context.peerId == 0 &&
                   steadyNow - context.acceptedAt > m_limits.handshakeDeadline) {
          logger(DEBUG) << connectionPrefix(context) << "no handshake in time, stopping connection";
          context.interrupt();
        }
      }
    }
  } catch (const InterruptedException&) {
    logger(DEBUG) << "timeoutLoop() is interrupted";
  } catch (const std::exception& error) {
    logger(DEBUG) << "Exception in timeoutLoop: " << error.what();
  }
}

// The payload handler is asked only once a peer id is known. Its answer of 0 means no special
// limit for the command, and the small body limit applies.
uint64_t NodeServer::takeBodyLimit(const LevinHeader& header, P2pConnectionContext& context) {
  // Before the handshake nothing large is served or taken.
  uint64_t limit = context.peerId == 0 ? 0 : m_payloadHandler.takeBodyLimit(header.command, context);
  return limit != 0 ? limit : P2P_SMALL_BODY_LIMIT;
}

// Connects, shakes hands and, unless only the peer list is wanted, registers the connection and
// starts its handler. Ordinary failures return false, while an interrupt is passed on so that the
// calling fiber stops too.
bool NodeServer::connect_and_handshake(const NetworkAddress& address, bool justTakePeerlist, uint64_t lastSeen,
                                       bool white) {
  logger(DEBUG) << "Connecting to " << address << " (white=" << white
                << ", last_seen: " << lastSeenText(now(), lastSeen) << ")...";
  // The port field is wider than 16 bits, and the cast below would silently turn 65537 into port
  // 1.
  if (address.port == 0 || address.port > 0xFFFF) {
    logger(DEBUG) << "Connection to " << address << " failed: no such port";
    return false;
  }

  platform_system::TcpConnection connection;
  try {
    // The connection is declared outside the lambda so that it outlives the timed operation; the
    // connector is needed only inside it.
    bool connected = runWithTimeout(
        m_dispatcher, std::chrono::milliseconds(m_limits.connectionTimeoutMs),
        [&] {
          platform_system::TcpConnector connector(m_dispatcher);
          connection = connector.connect(platform_system::Ipv4Address(swapIpOctets(address.ip)),
                                         static_cast<uint16_t>(address.port));
        },
        [&] { logger(DEBUG) << "Connection to " << address << " timed out, interrupt it"; });
    if (!connected) {
      logger(DEBUG) << "Connection timed out";
      return false;
    }
  } catch (const InterruptedException&) {
    logger(DEBUG) << "Connection process interrupted";
    throw;
  } catch (const std::exception& error) {
    logger(DEBUG) << "Connection to " << address << " failed: " << error.what();
    return false;
  }

  P2pConnectionContext context(m_dispatcher, logger.getLogger(), std::move(connection), m_limits.writeQueueLimit);
  // True while the payload handler counts this peer and no connectionHandler exists to report its
  // end. Every failing exit in that phase must call onConnectionClosed itself, or the peer would
  // stay counted.
  bool handshaked = false;
  try {
    context.m_connection_uuid = newConnectionId();
    context.m_remote_address = address.ip;
    context.m_remote_port = address.port;
    context.m_incoming = false;
    context.m_start_time = static_cast<std::time_t>(now());

    LevinChannel channel(context.connection);
    bool succeeded = false;
    bool inTime = runWithTimeout(
        m_dispatcher, std::chrono::milliseconds(3 * m_limits.connectionTimeoutMs),
        [&] { succeeded = handshake(channel, context, justTakePeerlist); },
        [&] { logger(DEBUG) << "Handshake with " << address << " timed out, interrupt it"; });
    // Set before the time-out is looked at, because a handshake can complete just as its time runs
    // out, and the peer then has to be uncounted.
    handshaked = succeeded && context.m_counted_as_peer;
    if (!inTime) {
      logger(DEBUG) << "Handshake timed out";
      if (handshaked) m_payloadHandler.onConnectionClosed(context);
      return false;
    }
    if (!succeeded) {
      logger(DEBUG) << "Failed to HANDSHAKE with peer " << address;
      return false;
    }
    // In this mode handshake returned before the sync data was processed, so there is no counted
    // peer to report.
    if (justTakePeerlist) {
      logger(DEBUG) << connectionPrefix(context) << "CONNECTION HANDSHAKED OK AND CLOSED.";
      return true;
    }

    PeerlistEntry entry;
    entry.adr = address;
    entry.id = context.peerId;
    entry.last_seen = now();
    m_peerlist.append_with_peer_white(entry);
    // No new handler fiber is started once the node is stopping. Throwing takes the same path as a
    // real interrupt, including the report to the payload handler.
    if (m_stop.load()) {
      throw InterruptedException();
    }
    P2pConnectionContext& registered = registerConnection(std::move(context));
    // The context now lives in m_connections, and its connectionHandler reports the close. A true
    // value here would report it a second time, through a moved-from object.
    handshaked = false;
    ConnectionId id = registered.m_connection_uuid;
    m_workingContextGroup.spawn([this, id, &registered] { connectionHandler(id, registered); });
    return true;
  } catch (const InterruptedException&) {
    logger(DEBUG) << "Connection process interrupted";
    if (handshaked) m_payloadHandler.onConnectionClosed(context);
    throw;
  } catch (const std::exception& error) {
    logger(DEBUG) << "Connection to " << address << " failed: " << error.what();
    if (handshaked) m_payloadHandler.onConnectionClosed(context);
    return false;
  }
}

// The calling side of the handshake. The peer's network, version and id are checked before its
// peer list is used, and its sync data is taken last, so a peer rejected earlier is not counted.
bool NodeServer::handshake(LevinChannel& channel, P2pConnectionContext& context, bool justTakePeerlist) {
  COMMAND_HANDSHAKE::request request;
  get_local_node_data(request.node_data);
  m_payloadHandler.fillSyncData(request.payload_data);

  COMMAND_HANDSHAKE::response response;
  // The answer is held to the limit for peers that have not completed a handshake, as nothing is
  // known about the sender yet.
  if (!channel.invoke(COMMAND_HANDSHAKE::ID, request, response, P2P_PRE_HANDSHAKE_BODY_LIMIT)) {
    logger(DEBUG) << connectionPrefix(context) << "Failed to invoke COMMAND_HANDSHAKE, closing connection.";
    return false;
  }
  context.handshakeSeen = true;
  context.m_peer_version = response.node_data.version;

  if (response.node_data.network_id != m_networkId) {
    logger(DEBUG) << connectionPrefix(context) << "COMMAND_HANDSHAKE Failed, wrong network!  ("
                  << boost::uuids::to_string(response.node_data.network_id) << "), closing connection.";
    return false;
  }
  if (response.node_data.version < P2P_MINIMUM_VERSION) {
    logger(DEBUG) << connectionPrefix(context) << "COMMAND_HANDSHAKE Failed, peer is wrong version! ("
                  << static_cast<unsigned>(response.node_data.version) << "), closing connection.";
    return false;
  }
  if (response.node_data.version >= P2P_UPGRADE_WARNING_VERSION) {
    logger(WARNING) << connectionPrefix(context)
                    << "COMMAND_HANDSHAKE Warning, your software may be out of date. Please upgrade to the latest "
                       "version.";
  }
  if (response.node_data.peer_id == 0) {
    logger(DEBUG) << connectionPrefix(context) << "COMMAND_HANDSHAKE Failed, peer id 0, closing connection.";
    return false;
  }
  if (!handle_remote_peerlist(response.local_peerlist, response.node_data.local_time, context)) {
    logger(DEBUG) << connectionPrefix(context)
                  << "COMMAND_HANDSHAKE: failed to handle_remote_peerlist(...), closing connection.";
    return false;
  }
  // Leaves peerId at 0, so the context is not mistaken for one with a completed handshake.
  if (justTakePeerlist) {
    return true;
  }

  context.peerId = response.node_data.peer_id;
  m_peerlist.set_peer_just_seen(context.peerId, context.m_remote_address, context.m_remote_port, now());
  // Before the sync data is taken, so a connection to itself never counts
  // as a peer.
  if (context.peerId == m_peerId) {
    logger(TRACE) << connectionPrefix(context) << "Connection to self detected, dropping connection";
    return false;
  }
  if (!m_payloadHandler.process_payload_sync_data(response.payload_data, context, true)) {
    logger(DEBUG) << connectionPrefix(context)
                  << "COMMAND_HANDSHAKE invoked, but process_payload_sync_data returned false, dropping connection.";
    return false;
  }
  logger(DEBUG) << connectionPrefix(context) << "COMMAND_HANDSHAKE INVOKED OK";
  return true;
}

// The answering side of the handshake. It returns 1 on refusal too; what refuses the peer is
// state_shutdown, on which connectionHandler closes after the queued reply has been written.
int NodeServer::handle_handshake(COMMAND_HANDSHAKE::request& request, COMMAND_HANDSHAKE::response& response,
                                 P2pConnectionContext& context) {
  context.m_peer_version = request.node_data.version;
  const BasicNodeData& node = request.node_data;

  if (context.handshakeSeen || context.peerId != 0) {
    logger(DEBUG) << connectionPrefix(context)
                  << "COMMAND_HANDSHAKE came, but seems that connection already have associated peer_id (double "
                     "COMMAND_HANDSHAKE?)";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  // Set before the remaining checks, so a second attempt is refused even if the first failed and
  // left peerId at 0.
  context.handshakeSeen = true;

  if (node.network_id != m_networkId) {
    logger(INFO) << connectionPrefix(context)
                 << "WRONG NETWORK AGENT CONNECTED! id=" << boost::uuids::to_string(node.network_id);
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  if (node.version < P2P_MINIMUM_VERSION) {
    logger(DEBUG) << connectionPrefix(context)
                  << "UNSUPPORTED NETWORK AGENT VERSION CONNECTED! version=" << static_cast<unsigned>(node.version);
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  if (node.version > P2P_CURRENT_VERSION) {
    logger(WARNING) << connectionPrefix(context)
                    << "Warning, your software may be out of date. Please upgrare to the latest version.";
  }
  if (!context.m_incoming) {
    logger(DEBUG) << connectionPrefix(context) << "COMMAND_HANDSHAKE came not from incoming connection";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  if (node.peer_id == 0) {
    logger(DEBUG) << connectionPrefix(context) << "COMMAND_HANDSHAKE came with peer id 0, dropping connection.";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }
  if (!m_payloadHandler.process_payload_sync_data(request.payload_data, context, true)) {
    logger(DEBUG) << connectionPrefix(context)
                  << "COMMAND_HANDSHAKE came, but process_payload_sync_data returned false, dropping connection.";
    context.m_state = CryptoNoteConnectionContext::state_shutdown;
    return 1;
  }

  // Assigned only after the sync data was accepted, since a nonzero id lifts the small body limit.
  // It comes before the back ping so that the handshake deadline does not cut the connection while
  // the ping is under way.
  context.peerId = node.peer_id;
  // The ping decides only whether the peer enters the white list; a peer that cannot be reached
  // back still completes the handshake. The node's own id is skipped.
  if (node.peer_id != m_peerId && node.my_port != 0 && try_ping(node, context)) {
    PeerlistEntry entry;
    // The address comes from the socket and only the port from the peer's claim, so a peer cannot
    // have some other address listed.
    entry.adr.ip = context.m_remote_address;
    entry.adr.port = node.my_port;
    entry.id = node.peer_id;
    entry.last_seen = now();
    m_peerlist.append_with_peer_white(entry);
    logger(TRACE) << connectionPrefix(context) << "BACK PING SUCCESS, " << entry.adr << " added to whitelist";
  }

  m_peerlist.get_peerlist_head(response.local_peerlist, P2P_DEFAULT_PEERS_IN_HANDSHAKE);
  get_local_node_data(response.node_data);
  m_payloadHandler.fillSyncData(response.payload_data);
  logger(DEBUG) << "COMMAND_HANDSHAKE";
  return 1;
}

// Opens a second, short-lived connection to the port the peer announced and asks who answers
// there. Addresses the peer list would not store are skipped first, which saves a pointless
// connection.
bool NodeServer::try_ping(const BasicNodeData& nodeData, P2pConnectionContext& context) {
  NetworkAddress target{context.m_remote_address, nodeData.my_port};
  if (nodeData.my_port == 0 || !m_peerlist.is_address_storable(target)) {
    return false;
  }

  COMMAND_PING::response response;
  try {
    bool inTime = runWithTimeout(
        m_dispatcher, std::chrono::milliseconds(2 * m_limits.connectionTimeoutMs),
        [&] {
          platform_system::TcpConnector connector(m_dispatcher);
          platform_system::TcpConnection connection = connector.connect(
              platform_system::Ipv4Address(swapIpOctets(target.ip)), static_cast<uint16_t>(target.port));
          LevinChannel channel(connection);
          channel.sendFrame(COMMAND_PING::ID, LevinChannel::encode(COMMAND_PING::request()), true);
          LevinFrame frame;
          // If no frame comes, or one that is not a response, nothing is decoded and the test
          // after the time-out block decides on the untouched response.
          if (channel.readFrame(frame, P2P_PRE_HANDSHAKE_BODY_LIMIT) && frame.isResponse) {
            LevinChannel::decode(frame.body, response);
          }
        },
        [&] { logger(DEBUG) << connectionPrefix(context) << "Back ping timed out" << target; });
    if (!inTime) {
      return false;
    }
  } catch (const InterruptedException&) {
    // Caught ahead of the general handler so that stopping the fiber is not reported as an
    // ordinary failed ping.
    throw;
  } catch (const std::exception& error) {
    logger(DEBUG) << connectionPrefix(context) << "Back ping connection to " << target << " failed: " << error.what();
    return false;
  }

  // A matching id shows that the node listening on that port is the one that shook hands, not
  // another behind the same address. The status text came from the network and is escaped before
  // it is logged.
  if (response.status != PING_OK_RESPONSE_STATUS_TEXT || response.peer_id != nodeData.peer_id) {
    logger(DEBUG) << connectionPrefix(context) << "Back ping invoke wrong response \""
                  << common::escapeForLog(response.status) << "\" from" << target
                  << ", hsh_peer_id=" << nodeData.peer_id << ", rsp.peer_id=" << response.peer_id;
    return false;
  }
  return true;
}

}  // namespace cn
