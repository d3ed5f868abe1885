// Scheduling order of the dispatcher: remote spawns and their wake-up, the
// ready queue, yield, fiber reuse, groups, events, timers and tasks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/error_text.h"
#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/fiber_task.h"
#include "platform/interrupted_exception.h"
#include "platform/timer.h"

using namespace platform_system;
using namespace std::chrono_literals;

namespace {

// The eventfd descriptors open in this process.
std::set<int> eventDescriptors() {
  // The directory stream opened here is listed among the descriptors too, but its link names a
  // directory, so the filter passes over it.
  std::set<int> found;
  DIR* directory = opendir("/proc/self/fd");
  while (dirent* entry = readdir(directory)) {
    std::string path = std::string("/proc/self/fd/") + entry->d_name;
    // readlink writes no terminator. The zeroed buffer and the size less one keep the text
    // terminated, and a target cut short at 63 characters cannot equal the name looked for.
    char target[64] = {};
    if (readlink(path.c_str(), target, sizeof(target) - 1) > 0 && std::string(target) == "anon_inode:[eventfd]") {
      found.insert(std::atoi(entry->d_name));
    }
  }
  closedir(directory);
  return found;
}

// The one eventfd opened since `before` was taken, or -1.
int newEventDescriptor(const std::set<int>& before) {
  std::set<int> now = eventDescriptors();
  int found = -1;
  for (int descriptor : now) {
    if (before.count(descriptor) == 0) {
      // With two new eventfds there is no telling which is wanted, so the answer is -1 rather than
      // whichever number is lower.
      if (found != -1) {
        return -1;
      }
      found = descriptor;
    }
  }
  return found;
}

// The value an eventfd holds, read from /proc without consuming it; -1 when
// it cannot be read.
long pendingWakeUps(int descriptor) {
  long found = -1;
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(descriptor));
  std::string key;
  // The file is read word by word. If it cannot be opened, the first read fails and -1 is
  // returned.
  while (info >> key) {
    if (key == "eventfd-count:") {
      // The kernel prints this count in hexadecimal, so a plain decimal read would go wrong from
      // ten upwards.
      info >> std::hex >> found;
    }
  }
  return found;
}

}  // namespace

TEST(Dispatcher, RemoteSpawnWakesAnIdleDispatcher) {
  Dispatcher dispatcher;
  std::atomic<bool> ran{false};
  // Taken here because inside the remote procedure runningContext() would name the fiber that runs
  // it, not the main one.
  FiberContext* mainContext = dispatcher.runningContext();
  std::thread other([&] {
    // The pause gives the main thread time to block in dispatch(), so the spawn has to wake it and
    // is not simply found on arrival.
    std::this_thread::sleep_for(50ms);
    dispatcher.remoteSpawn([&] {
      ran = true;
      // Without this the main context would stay off the ready queue and dispatch() below would
      // not return.
      dispatcher.makeReady(mainContext);
    });
  });
  // Nothing ready, no timers: this waits with no timeout until woken.
  dispatcher.dispatch();
  other.join();
  EXPECT_TRUE(ran);
}

TEST(Dispatcher, TwoRemoteSpawnsPostOneWakeUpAndRunInOrder) {
  // Only the dispatcher's own eventfd counts, whatever else the process holds.
  std::set<int> before = eventDescriptors();
  Dispatcher dispatcher;
  int wakeUp = newEventDescriptor(before);
  // Stops here because the counts below would otherwise be read from a descriptor that does not
  // exist.
  ASSERT_NE(wakeUp, -1);
  std::vector<int> order;
  std::thread other([&] {
    dispatcher.remoteSpawn([&] { order.push_back(1); });
    dispatcher.remoteSpawn([&] { order.push_back(2); });
  });
  // After the join both spawns are complete, while the dispatcher has not had a turn yet, so the
  // count read next is settled.
  other.join();
  // An eventfd adds up what is written to it. Had each spawn posted its own wake-up the value
  // would be 2; the 1 shows that the second spawn relied on the first one's.
  EXPECT_EQ(pendingWakeUps(wakeUp), 1);

  // A single yield has to take in the remote spawns, consume the wake-up and run both procedures
  // before main continues.
  dispatcher.yield();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(pendingWakeUps(wakeUp), 0);

  // Once drained, the next spawn posts a fresh wake-up.
  std::thread again([&] { dispatcher.remoteSpawn([&] { order.push_back(3); }); });
  again.join();
  EXPECT_EQ(pendingWakeUps(wakeUp), 1);
  dispatcher.yield();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(Dispatcher, ManyThreadsSpawnAndEveryProcedureRuns) {
  Dispatcher dispatcher;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  // A plain int is enough although four threads spawn: the procedures that increment it run on the
  // dispatcher's thread.
  int ran = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        dispatcher.remoteSpawn([&] { ++ran; });
      }
    });
  }
  Timer timer(dispatcher);
  // Each sleep lets the dispatcher run what has arrived. The loop ends early at 4 * 500 = 2000
  // procedures, and the limit on rounds turns a lost procedure into a failed check instead of a
  // hang.
  for (int round = 0; round < 2000 && ran < kThreads * kEach; ++round) {
    timer.sleep(1ms);
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Picks up whatever was spawned after the last sleep, in case the loop ran out of rounds before
  // the threads were done.
  dispatcher.yield();
  EXPECT_EQ(ran, kThreads * kEach);
}

TEST(Dispatcher, YieldRunsEveryReadyContextAndPutsTheCallerLast) {
  Dispatcher dispatcher;
  std::vector<std::string> order;
  dispatcher.yield();  // nothing ready: returns at once
  EXPECT_TRUE(order.empty());

  FiberGroup group(dispatcher);
  // spawn() only queues the member. Nothing is appended to the order until main yields.
  group.spawn([&] {
    order.push_back("a1");
    dispatcher.yield();
    order.push_back("a2");
  });
  group.spawn([&] { order.push_back("b"); });
  // The queue is a, b, and then main, which yield() puts last. The first member logs a1 and yields
  // in turn, which places it behind main, so a2 comes after "main" and needs group.wait() to run.
  dispatcher.yield();
  order.push_back("main");
  group.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"a1", "b", "main", "a2"}));
}

TEST(Dispatcher, ContextMadeReadyTwiceRunsOnce) {
  Dispatcher dispatcher;
  int runs = 0;
  FiberGroup group(dispatcher);
  group.spawn([&] { ++runs; });
  // The member is already queued; a second makeReady must not link it again.
  dispatcher.makeReady(dispatcher.runningContext());
  // Main is already queued by the call above, so this one must leave the queue as it is: the
  // member, then main.
  dispatcher.makeReady(dispatcher.runningContext());
  dispatcher.dispatch();  // runs the member, then main again
  group.wait();
  EXPECT_EQ(runs, 1);
}

TEST(Dispatcher, DispatchByTheHeadOfTheReadyQueueDoesNotSwitch) {
  Dispatcher dispatcher;
  // Main is now the only entry in the queue and also the context that calls dispatch().
  dispatcher.makeReady(dispatcher.runningContext());
  dispatcher.dispatch();  // would hang if it switched away with nothing to come back
  SUCCEED();
}

TEST(Dispatcher, ThrowingProcedureLeavesItsGroupAndItsFiberIsReused) {
  Dispatcher dispatcher;
  FiberGroup group(dispatcher);
  FiberContext* first = nullptr;
  FiberContext* second = nullptr;
  group.spawn([&] {
    first = dispatcher.runningContext();
    throw std::runtime_error("boom");
  });
  // Returns normally: the exception ends the member but does not reach whoever waits for the
  // group.
  group.wait();
  // Spawned only after the first member has ended, so its fiber is free to be taken again.
  group.spawn([&] { second = dispatcher.runningContext(); });
  group.wait();
  // Two null pointers would compare equal below, so this first proves that the member ran.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

TEST(Dispatcher, GroupWaitersResumeExactlyOnce) {
  Dispatcher dispatcher;
  FiberGroup members(dispatcher);
  FiberGroup waiters(dispatcher);
  Event release(dispatcher);
  std::vector<int> resumed;
  // The group empties only when both members are done: this one needs the event, the next one a 2
  // ms timer.
  members.spawn([&] { release.wait(); });
  members.spawn([&] { Timer(dispatcher).sleep(2ms); });
  for (int i = 0; i < 3; ++i) {
    waiters.spawn([&, i] {
      members.wait();
      resumed.push_back(i);
    });
  }
  // Queued behind the three waiters, so each of them is already suspended in members.wait() when
  // the event is set. They must then resume in the order in which they began to wait.
  waiters.spawn([&] { release.set(); });
  waiters.wait();
  EXPECT_EQ(resumed, (std::vector<int>{0, 1, 2}));
}

TEST(Dispatcher, GroupWaitersMovedToTheReadyQueueAreMarkedQueued) {
  Dispatcher dispatcher;
  FiberGroup members(dispatcher);
  Event go(dispatcher);
  members.spawn([&] { go.wait(); });

  FiberGroup waiters(dispatcher);
  FiberContext* second = nullptr;
  int secondRuns = 0;
  waiters.spawn([&] {
    members.wait();
    // The second waiter is queued behind us; poking it must not queue it
    // a second time.
    dispatcher.makeReady(second);
  });
  waiters.spawn([&] {
    second = dispatcher.runningContext();
    members.wait();
    ++secondRuns;
  });
  // Runs after both waiters have suspended, so `second` is filled in before the first waiter
  // resumes and uses it.
  waiters.spawn([&] { go.set(); });
  waiters.wait();
  EXPECT_EQ(secondRuns, 1);
}

TEST(Dispatcher, GroupWaitIsNotInterruptibleAndEmptyGroupsReturnAtOnce) {
  Dispatcher dispatcher;
  FiberGroup empty(dispatcher);
  // With no members there is nothing to suspend for, and a first wait must not change what a
  // second one does.
  empty.wait();
  empty.wait();

  FiberGroup members(dispatcher);
  Timer timer(dispatcher);
  members.spawn([&] {
    try {
      timer.sleep(20ms);
    } catch (const InterruptedException&) {
    }
  });
  FiberGroup waiter(dispatcher);
  bool waited = false;
  waiter.spawn([&] {
    // If the interrupt could break this wait, the exception would end the fiber here and `waited`
    // would stay false.
    members.wait();
    waited = true;
  });
  // One pass takes the member into its sleep and the waiter into members.wait(), so the interrupt
  // below meets a fiber that is really waiting.
  dispatcher.yield();
  waiter.interrupt();  // only flags the waiter
  waiter.wait();
  EXPECT_TRUE(waited);
}

TEST(Dispatcher, GroupDestructorWaitsForMembersThatIgnoreInterrupts) {
  Dispatcher dispatcher;
  bool finished = false;
  {
    FiberGroup group(dispatcher);
    group.spawn([&] {
      Timer timer(dispatcher);
      try {
        timer.sleep(10s);
      } catch (const InterruptedException&) {
        // Ignore the interrupt and keep working a little.
        Timer(dispatcher).sleep(0ms);
      }
      // This sleep runs its full length, because the exception caught above used up the interrupt.
      // The group's destructor therefore has to wait these 5 ms as well, or `finished` would still
      // be false at the check.
      Timer(dispatcher).sleep(5ms);
      finished = true;
    });
    // Lets the member reach its ten-second sleep, so the destructor interrupts a sleeping fiber
    // and not one that has yet to start.
    dispatcher.yield();
  }
  EXPECT_TRUE(finished);
}

TEST(Event, SetClearAndWaitOrder) {
  Dispatcher dispatcher;
  Event event(dispatcher);
  event.clear();  // clear on a clear event does nothing
  EXPECT_FALSE(event.get());

  std::vector<int> woken;
  FiberGroup group(dispatcher);
  for (int i = 0; i < 3; ++i) {
    group.spawn([&, i] {
      event.wait();
      woken.push_back(i);
    });
  }
  // Takes all three members into event.wait(). They are woken later in this same order.
  dispatcher.yield();
  EXPECT_TRUE(woken.empty());
  event.set();
  event.set();  // a second set does nothing
  EXPECT_TRUE(woken.empty());  // set wakes without switching
  group.wait();
  EXPECT_EQ(woken, (std::vector<int>{0, 1, 2}));

  // Waking the members did not reset the event; it stays set until clear() is called.
  event.wait();
  event.wait();  // set: returns at once, twice in a row
  event.clear();
  EXPECT_FALSE(event.get());
}

TEST(Timer, SleepersWakeInDeadlineOrder) {
  Dispatcher dispatcher;
  std::vector<int> order;
  FiberGroup group(dispatcher);
  // The spawn order 30, 10, 20 differs from the deadline order, so waking in spawn order would
  // fail the test.
  for (int delay : {30, 10, 20}) {
    group.spawn([&, delay] {
      Timer(dispatcher).sleep(std::chrono::milliseconds(delay));
      order.push_back(delay);
    });
  }
  // A zero or negative duration wakes on the next pass.
  group.spawn([&] {
    Timer(dispatcher).sleep(-5ms);
    order.push_back(-5);
  });
  // Equal deadlines expire in insertion order.
  uint64_t shared = dispatcher.currentTime() + 5;
  for (int i = 100; i < 105; ++i) {
    group.spawn([&, i] {
      // Does by hand what a sleep does: enter a deadline for this context, then suspend until the
      // entry makes it ready. All five fibers use the same absolute time, which separate sleeps
      // could not guarantee.
      dispatcher.addTimerEntry(shared, dispatcher.runningContext());
      dispatcher.dispatch();
      order.push_back(i);
    });
  }
  group.wait();
  // The negative delay comes first, then the five that share the 5 ms deadline, then 10, 20 and
  // 30.
  EXPECT_EQ(order, (std::vector<int>{-5, 100, 101, 102, 103, 104, 10, 20, 30}));
}

TEST(Timer, TenThousandSleepersAllWakeNoEarlierThanTheirDeadline) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps a large record per fiber and runs out of mappings.
  GTEST_SKIP() << "too many fibers for ThreadSanitizer";
#endif
  Dispatcher dispatcher;
  constexpr int kSleepers = 10000;
  // A fixed seed gives the same delays on each run, between 0 and 49 ms.
  std::mt19937 random(7);
  int woken = 0;
  int early = 0;
  {
    FiberGroup group(dispatcher);
    for (int i = 0; i < kSleepers; ++i) {
      int delay = static_cast<int>(random() % 50);
      group.spawn([&, delay] {
        uint64_t start = dispatcher.currentTime();
        Timer(dispatcher).sleep(std::chrono::milliseconds(delay));
        // currentTime() counts milliseconds. A sleeper that starts at 1000 with a delay of 20 is
        // early if it wakes at 1019 and on time at 1020 or later.
        if (dispatcher.currentTime() < start + static_cast<uint64_t>(delay)) {
          ++early;
        }
        ++woken;
      });
    }
    group.wait();
  }
  EXPECT_EQ(woken, kSleepers);
  EXPECT_EQ(early, 0);
}

TEST(FiberTask, GetReturnsTheResultOrRethrows) {
  Dispatcher dispatcher;
  FiberTask<int> value(dispatcher, [&] {
    Timer(dispatcher).sleep(1ms);
    return 42;
  });
  EXPECT_EQ(value.get(), 42);

  // The exception is kept in the task until get() asks for it, so constructing the task does not
  // throw.
  FiberTask<void> failing(dispatcher, [] { throw std::runtime_error("task failed"); });
  EXPECT_THROW(
      {
        try {
          failing.get();
        } catch (const std::runtime_error& error) {
          // EXPECT_THROW checks only the type, so the text is compared here and the exception is
          // thrown on for the outer check.
          EXPECT_STREQ(error.what(), "task failed");
          throw;
        }
      },
      std::runtime_error);
}

TEST(FiberTask, InterruptingTheWaiterInterruptsTheTask) {
  Dispatcher dispatcher;
  bool taskInterrupted = false;
  bool waiterReturned = false;
  FiberGroup group(dispatcher);
  group.spawn([&] {
    FiberTask<void> task(dispatcher, [&] {
      try {
        Timer(dispatcher).sleep(10s);
      } catch (const InterruptedException&) {
        taskInterrupted = true;
        // Throwing on makes the interruption the task's outcome. If it were swallowed, the task
        // would end normally and get() would have nothing to throw.
        throw;
      }
    });
    task.wait();  // never throws an interruption
    waiterReturned = true;
    EXPECT_THROW(task.get(), InterruptedException);
  });
  dispatcher.yield();
  // Only the member is in this group, not the task. The interrupt reaches the task because the
  // member's task.wait() passes it on.
  group.interrupt();
  group.wait();
  EXPECT_TRUE(taskInterrupted);
  EXPECT_TRUE(waiterReturned);
}

TEST(ErrorText, FormatsTheCodeAndTheSystemMessage) {
  EXPECT_EQ(errorText(111), "result=111, Connection refused");
  // Only the start is compared, since the system's wording for this code is not fixed. Searching
  // backwards from position 0 can match nowhere but at the start.
  EXPECT_EQ(errorText(-5).rfind("result=-5, ", 0), 0u);
  EXPECT_EQ(InterruptedException().what(), std::string("interrupted"));
}

TEST(Dispatcher, FibersBlockedInsideCatchHandlersKeepTheirOwnException) {
  Dispatcher dispatcher;
  std::string first;
  std::string second;
  auto handler = [&](const char* text, std::chrono::milliseconds pause, std::string& seen) {
    try {
      try {
        throw std::runtime_error(text);
      } catch (const std::exception&) {
        // Block inside the handler; the other fiber enters its own meanwhile
        // and leaves it later.
        Timer(dispatcher).sleep(pause);
        // A bare throw takes the thread's current exception. Both fibers share that thread, so the
        // dispatcher has to keep this state apart for each fiber.
        throw;
      }
    } catch (const std::exception& error) {
      seen = error.what();
    }
  };
  FiberGroup group(dispatcher);
  group.spawn([&] { handler("first", 1ms, first); });
  // The first fiber wakes after 1 ms, while this one stays in its handler for 20 ms. With shared
  // exception state the first would throw on "second", the exception caught last.
  group.spawn([&] { handler("second", 20ms, second); });
  group.wait();
  EXPECT_EQ(first, "first");
  EXPECT_EQ(second, "second");
}

TEST(Dispatcher, DestructionInterruptsRemoteSpawnedFibers) {
  // Declared outside the block because the fiber writes to it while the dispatcher is being
  // destroyed.
  bool interrupted = false;
  {
    Dispatcher dispatcher;
    dispatcher.remoteSpawn([&] {
      try {
        Timer(dispatcher).sleep(10s);
      } catch (const InterruptedException&) {
        interrupted = true;
      }
    });
    // Starts the remote procedure and takes it into its sleep, so that destruction finds a
    // suspended fiber.
    dispatcher.yield();
  }
  EXPECT_TRUE(interrupted);
}

TEST(FiberGroup, MembersMoveWithTheGroup) {
  Dispatcher dispatcher;
  bool finished = false;
  FiberGroup moved(dispatcher);
  {
    FiberGroup original(dispatcher);
    original.spawn([&] {
      Timer(dispatcher).sleep(5ms);
      finished = true;
    });
    // The member keeps sleeping during the move; only the group that counts it changes, so
    // moved.wait() has to cover the rest of its 5 ms.
    moved = std::move(original);
  }  // the moved-from group neither interrupts nor waits
  moved.wait();
  EXPECT_TRUE(finished);
}
