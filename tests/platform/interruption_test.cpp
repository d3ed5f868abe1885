// Interruption of every blocking operation: before it starts, while it
// waits, and after it finished but before its fiber ran again.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/ipv4_resolver.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"
#include "platform/timer.h"
#include "support.h"

using namespace platform_system;
using namespace platform_test;
using namespace std::chrono_literals;

namespace {

// A dispatcher, a listener on a free port and both ends of one connection. The order of the fields
// matters: the listener is built from the dispatcher and fills in the port, so both must be
// initialised before it, and the dispatcher is destroyed last.
struct Rig {
  Dispatcher dispatcher;
  uint16_t port = 0;
  TcpListener listener;
  TcpConnection server;
  TcpConnection client;

  Rig() : listener(listenOnFreePort(dispatcher, port)) {}

  void connectPair() {
    FiberGroup accepting(dispatcher);
    // The accept needs a fiber of its own because the caller is busy connecting. It is only queued
    // here and runs once the caller suspends.
    accepting.spawn([this] { server = listener.accept(); });
    client = TcpConnector(dispatcher).connect(kLoopback, port);
    // Without this wait the group's destructor could interrupt an accept still under way and leave
    // `server` empty.
    accepting.wait();
  }
};

// Turns the outcome into text, so one comparison tells a normal return, an interruption and a
// failure apart. The interruption is caught ahead of the general handler so that it is not
// reported as a failure.
std::string attempt(const std::function<void()>& operation) {
  try {
    operation();
    return "returned";
  } catch (const InterruptedException&) {
    return "interrupted";
  } catch (const std::exception& error) {
    return std::string("failed: ") + error.what();
  }
}

// Runs the operation in a fiber, interrupts it once it waits.
std::string interruptWhileWaiting(Rig& rig, const std::function<void()>& operation, int interrupts = 1) {
  std::string result;
  int resumed = 0;
  FiberGroup group(rig.dispatcher);
  group.spawn([&] {
    result = attempt(operation);
    ++resumed;
  });
  // Takes the fiber into the operation, up to the point where it suspends.
  rig.dispatcher.yield();
  // The fiber does not run between these calls, so several interrupts must still resume it once
  // and throw once.
  for (int i = 0; i < interrupts; ++i) {
    group.interrupt();
  }
  group.wait();
  return resumed == 1 ? result : "resumed " + std::to_string(resumed) + " times";
}

// The fiber is flagged before the operation starts.
std::string interruptBefore(Rig& rig, const std::function<void()>& operation, int interrupts = 1) {
  std::string result;
  FiberGroup group(rig.dispatcher);
  group.spawn([&] {
    for (int i = 0; i < interrupts; ++i) {
      // The fiber flags itself, so the flag is set before the operation is entered. Setting it
      // twice still leaves one flag: the first operation throws and the next one returns.
      rig.dispatcher.interruptContext(rig.dispatcher.runningContext());
    }
    result = attempt(operation);
    // The flag is consumed by the first operation.
    result += ", next " + attempt([&] { Timer(rig.dispatcher).sleep(0ms); });
  });
  group.wait();
  return result;
}

// The fiber's operation completes at once; another fiber that runs before
// it resumes interrupts it.
std::string interruptAfterCompletion(Rig& rig, const std::function<void()>& operation,
                                     const std::function<void()>& next) {
  std::string result;
  FiberGroup group(rig.dispatcher);
  group.spawn([&] {
    // Taken here because inside the other fiber runningContext() would name that fiber instead.
    FiberContext* self = rig.dispatcher.runningContext();
    // Queued before the operation starts, so it gets its turn as soon as the operation gives up
    // control, ahead of this fiber's return to the queue.
    group.spawn([&rig, self] { rig.dispatcher.interruptContext(self); });
    result = attempt(operation);
    result += ", next " + attempt(next);
  });
  group.wait();
  return result;
}

// A listener whose accept queue is full: connects to it stay pending.
struct FullBacklog {
  int listening = -1;
  int filler = -1;
  uint16_t port = 0;

  FullBacklog() {
    listening = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    // The port stays zero, so the kernel picks a free one at bind, and getsockname reads it back.
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000001);
    bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Linux still queues one connection with a backlog of 0. The filler takes that place and is
    // not accepted, so later connects get no answer.
    listen(listening, 0);
    filler = rawConnect(port);
    // Gives the kernel time to put the filler in the accept queue before anyone relies on the
    // queue being full.
    std::this_thread::sleep_for(10ms);
  }
  ~FullBacklog() {
    close(filler);
    close(listening);
  }
};

// One row of the table: `run` sets up its situation in a fresh Rig and returns the outcome as
// text, which has to equal `expected`.
struct Case {
  const char* name;
  std::function<std::string(Rig&)> run;
  const char* expected;
};

}  // namespace

TEST(Interruption, EveryOperationAtEveryMoment) {
  const std::vector<Case> cases = {
      // Flag set before the operation: it throws on entry and consumes it.
      {"event wait, flagged before",
       [](Rig& rig) {
         Event event(rig.dispatcher);
         // A set event lets wait() return at once, so "interrupted" here proves that the flag is
         // looked at before the event.
         event.set();
         return interruptBefore(rig, [&] { event.wait(); });
       },
       "interrupted, next returned"},
      {"sleep, flagged twice before",
       [](Rig& rig) { return interruptBefore(rig, [&] { Timer(rig.dispatcher).sleep(0ms); }, 2); },
       "interrupted, next returned"},
      {"read, flagged before",
       [](Rig& rig) {
         rig.connectPair();
         uint8_t byte;
         // Nothing has been sent, so a read that missed the flag would suspend with nobody to wake
         // it.
         return interruptBefore(rig, [&] { rig.server.read(&byte, 1); });
       },
       "interrupted, next returned"},
      {"write, flagged before",
       [](Rig& rig) {
         rig.connectPair();
         uint8_t byte = 1;
         return interruptBefore(rig, [&] { rig.client.write(&byte, 1); });
       },
       "interrupted, next returned"},
      {"accept, flagged before",
       [](Rig& rig) { return interruptBefore(rig, [&] { rig.listener.accept(); }); },
       "interrupted, next returned"},
      {"connect, flagged before",
       [](Rig& rig) { return interruptBefore(rig, [&] { TcpConnector(rig.dispatcher).connect(kLoopback, rig.port); }); },
       "interrupted, next returned"},
      {"resolve, flagged before",
       [](Rig& rig) { return interruptBefore(rig, [&] { Ipv4Resolver(rig.dispatcher).resolve("127.0.0.1"); }); },
       "interrupted, next returned"},

      // Interrupted while suspended.
      {"event wait, waiting",
       [](Rig& rig) {
         Event event(rig.dispatcher);
         std::string result = interruptWhileWaiting(rig, [&] { event.wait(); });
         event.set();  // the interrupted waiter is no longer on the list
         return result;
       },
       "interrupted"},
      {"sleep, waiting", [](Rig& rig) { return interruptWhileWaiting(rig, [&] { Timer(rig.dispatcher).sleep(10s); }); },
       "interrupted"},
      {"read, waiting",
       [](Rig& rig) {
         rig.connectPair();
         uint8_t byte;
         return interruptWhileWaiting(rig, [&] { rig.server.read(&byte, 1); });
       },
       "interrupted"},
      {"read, waiting, interrupted twice",
       [](Rig& rig) {
         rig.connectPair();
         uint8_t byte;
         return interruptWhileWaiting(rig, [&] { rig.server.read(&byte, 1); }, 2);
       },
       "interrupted"},
      {"write to a peer that does not read, waiting",
       [](Rig& rig) {
         rig.connectPair();
         // 64 << 20 is 67,108,864 bytes, more than the socket buffers take while the peer does not
         // read, so the write suspends partway through.
         std::vector<uint8_t> big(64 << 20);
         return interruptWhileWaiting(rig, [&] { rig.client.write(big.data(), big.size()); });
       },
       "interrupted"},
      {"accept, waiting", [](Rig& rig) { return interruptWhileWaiting(rig, [&] { rig.listener.accept(); }); },
       "interrupted"},
      {"connect, waiting",
       [](Rig& rig) {
         // Has to outlive the attempt: closing the listening socket would end the pending connect
         // by itself.
         FullBacklog full;
         return interruptWhileWaiting(rig, [&] { TcpConnector(rig.dispatcher).connect(kLoopback, full.port); });
       },
       "interrupted"},

      // Finished before the fiber ran again: the result stands and the next
      // interruptible operation throws.
      {"event set, then interrupted before the waiter ran",
       [](Rig& rig) {
         Event event(rig.dispatcher);
         std::string result;
         FiberGroup group(rig.dispatcher);
         group.spawn([&] {
           result = attempt([&] { event.wait(); });
           result += ", next " + attempt([&] { Timer(rig.dispatcher).sleep(0ms); });
         });
         rig.dispatcher.yield();
         // Queues the waiter without running it. The interrupt that follows therefore finds a
         // finished wait and can only leave the flag for the sleep after it.
         event.set();
         group.interrupt();
         group.wait();
         return result;
       },
       "returned, next interrupted"},
      {"sleep expired in dispatch, interrupted while queued",
       [](Rig& rig) {
         // Here the interruption reaches the first sleep itself, unlike in the cases around it:
         // that sleep throws and uses up the flag, so the second one returns.
         return interruptAfterCompletion(
             rig, [&] { Timer(rig.dispatcher).sleep(0ms); }, [&] { Timer(rig.dispatcher).sleep(0ms); });
       },
       "interrupted, next returned"},
      {"sleep expired in yield, interrupted while queued",
       [](Rig& rig) {
         std::string result;
         FiberGroup group(rig.dispatcher);
         FiberContext* sleeper = nullptr;
         group.spawn([&] {
           sleeper = rig.dispatcher.runningContext();
           result = attempt([&] { Timer(rig.dispatcher).sleep(1ms); });
           result += ", next " + attempt([&] { Timer(rig.dispatcher).sleep(0ms); });
         });
         rig.dispatcher.yield();
         // Blocks the whole thread, not just a fiber, so the 1 ms deadline passes without the
         // dispatcher having a chance to notice it.
         std::this_thread::sleep_for(5ms);
         group.spawn([&] { rig.dispatcher.interruptContext(sleeper); });
         // The sleeper's timer has expired by now, but the interrupter gets its turn before the
         // sleeper runs again. The sleep counts as finished and the flag waits for the next one.
         rig.dispatcher.yield();
         group.wait();
         return result;
       },
       "returned, next interrupted"},
      {"read with data already there",
       [](Rig& rig) {
         rig.connectPair();
         uint8_t two[2] = {1, 2};
         rig.client.write(two, 2);
         uint8_t byte = 0;
         // Takes the first of the two bytes. This also proves that the data has arrived, so the
         // read under test finds the second byte waiting.
         rig.server.read(&byte, 1);
         std::size_t count = 0;
         std::string result = interruptAfterCompletion(
             rig, [&] { count = rig.server.read(&byte, 1); }, [&] { rig.server.read(&byte, 1); });
         // The byte left over is the 2. A read that dropped its result on being interrupted would
         // fail one of these two conditions.
         return result + (count == 1 && byte == 2 ? ", data kept" : ", data lost");
       },
       "returned, next interrupted, data kept"},
      {"accept with a connection already queued",
       [](Rig& rig) {
         int peer = rawConnect(rig.port);
         // Lets the connection reach the accept queue, so that the first accept has one to take.
         // The second finds none and would wait if it were not flagged.
         std::this_thread::sleep_for(10ms);
         TcpConnection accepted;
         std::string result = interruptAfterCompletion(
             rig, [&] { accepted = rig.listener.accept(); }, [&] { rig.listener.accept(); });
         close(peer);
         return result;
       },
       "returned, next interrupted"},
  };

  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new rig for each case, so no flag, timer or connection carries over from the one before.
    Rig rig;
    EXPECT_EQ(test.run(rig), test.expected);
  }
}

TEST(Interruption, ClosingASocketEndsTheWaitInIt) {
  Rig rig;
  rig.connectPair();
  std::string readResult;
  std::string acceptResult;
  FiberGroup group(rig.dispatcher);
  group.spawn([&] {
    uint8_t byte;
    readResult = attempt([&] { rig.server.read(&byte, 1); });
  });
  group.spawn([&] { acceptResult = attempt([&] { rig.listener.accept(); }); });
  // Takes both fibers into their waits before the sockets are taken away.
  rig.dispatcher.yield();
  // Assigning an empty object closes the socket held so far. Nobody calls interrupt() here, yet
  // the waiting fiber must see the same exception as if someone had.
  rig.server = TcpConnection();
  rig.listener = TcpListener();
  group.wait();
  EXPECT_EQ(readResult, "interrupted");
  EXPECT_EQ(acceptResult, "interrupted");
}

TEST(Interruption, InterruptedAcceptsAndConnectsLeaveNoDescriptorBehind) {
  Dispatcher dispatcher;
  uint16_t port = 0;
  int before = 0;
  {
    TcpListener listener = listenOnFreePort(dispatcher, port);
    FullBacklog full;
    // Counted once the listener and the full backlog are open, so a difference at the end comes
    // from the rounds alone.
    before = openDescriptorCount();
    // Repeating makes a leak add up: one descriptor lost in each round would show as 20 too many.
    for (int round = 0; round < 20; ++round) {
      FiberGroup group(dispatcher);
      group.spawn([&] {
        try {
          // Nothing connects to this port, so the accept stays suspended until the group is
          // interrupted.
          listener.accept();
        } catch (const InterruptedException&) {
        }
      });
      group.spawn([&] {
        try {
          TcpConnector(dispatcher).connect(kLoopback, full.port);
        } catch (const InterruptedException&) {
        }
      });
      // Flagged before: the connect must not create a socket at all.
      group.spawn([&] {
        dispatcher.interruptContext(dispatcher.runningContext());
        try {
          TcpConnector(dispatcher).connect(kLoopback, full.port);
        } catch (const InterruptedException&) {
        }
      });
      // Suspends the accept and the first connect, while the flagged connect throws during this
      // same pass.
      dispatcher.yield();
      group.interrupt();
      group.wait();
    }
    // Compared inside the block, while the descriptors that were part of the first count are still
    // open.
    EXPECT_EQ(openDescriptorCount(), before);
  }
}

TEST(Interruption, ListenerGoneBeforeItsFinishedAcceptResumesIsNotTouched) {
  // The accept completes at once (a connection is queued), then a fiber
  // queued ahead of the acceptor destroys or empties the listener; the
  // acceptor must not reach into it afterwards, and keeps its connection.
  for (bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "destroyed" : "moved over");
    Dispatcher dispatcher;
    uint16_t port = 0;
    // Held by pointer so that another fiber can destroy it in the middle of the test.
    auto listener = std::make_unique<TcpListener>(listenOnFreePort(dispatcher, port));
    int peer = rawConnect(port);
    ASSERT_NE(peer, -1);
    // Waits until the queued connection is visible, so the accept can complete at once and does
    // not depend on network timing.
    ASSERT_TRUE(waitUntilReadable(listeningDescriptor(port)));

    TcpConnection accepted;
    std::string result;
    FiberGroup group(dispatcher);
    group.spawn([&] {
      TcpListener& self = *listener;
      result = attempt([&] { accepted = self.accept(); });
    });
    // Queued behind the acceptor: the accept starts first and gives up control, then the listener
    // goes, and only then does the acceptor resume.
    group.spawn([&] {
      if (destroy) {
        listener.reset();
      } else {
        *listener = TcpListener();
      }
    });
    group.wait();
    EXPECT_EQ(result, "returned");
    uint8_t byte = 7;
    // If the accepted connection had been closed, a plain send could raise SIGPIPE and end the
    // whole test program. With this flag it returns an error and the check fails instead.
    ASSERT_EQ(send(peer, &byte, 1, MSG_NOSIGNAL), 1);
    // Cleared so that the 7 expected below can only have come through the connection.
    byte = 0;
    EXPECT_EQ(accepted.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 7);
    close(peer);
  }
}
