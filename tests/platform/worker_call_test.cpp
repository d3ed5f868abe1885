// Work handed to the worker threads: it runs beside the dispatcher, whose
// other fibers go on meanwhile; its exception and a pending interrupt reach
// the caller only once it is done. The fair pool: one turn at a time per
// source, the waiting source served longest ago first, on threads apart
// from the shared ones.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/timer.h"
#include "platform/worker_call.h"

using namespace platform_system;
using namespace std::chrono_literals;

namespace {

// Spins until the flag is set or ten seconds pass; true when it was set.
bool waitFor(const std::atomic<bool>& flag) {
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!flag.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  return flag.load();
}

TEST(WorkerCall, OtherFibersRunWhileTheWorkRuns) {
  Dispatcher dispatcher;
  std::atomic<bool> otherFiberRan{false};
  bool sawOtherFiber = false;
  std::thread::id workThread;
  FiberGroup group(dispatcher);
  group.spawn([&] {
    runOnWorker(dispatcher, [&] {
      workThread = std::this_thread::get_id();
      // Only a dispatcher that goes on running can set it.
      sawOtherFiber = waitFor(otherFiberRan);
    });
  });
  group.spawn([&] {
    Timer(dispatcher).sleep(10ms);
    otherFiberRan = true;
  });
  group.wait();
  EXPECT_TRUE(sawOtherFiber);
  EXPECT_NE(std::this_thread::get_id(), workThread);
}

TEST(WorkerCall, ErrorsAndInterruptsComeBackOnceTheWorkIsDone) {
  Dispatcher dispatcher;
  FiberGroup group(dispatcher);
  std::string error;
  group.spawn([&] {
    try {
      runOnWorker(dispatcher, [] { throw std::runtime_error("bad document"); });
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
  });
  group.wait();
  EXPECT_EQ("bad document", error);

  // An interrupt during the work: the work still finishes, then the caller
  // sees the interrupt.
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  bool interrupted = false;
  bool finishedFirst = false;
  FiberContext* caller = nullptr;
  group.spawn([&] {
    caller = dispatcher.runningContext();
    try {
      runOnWorker(dispatcher, [&] {
        waitFor(release);
        finished = true;
      });
    } catch (const InterruptedException&) {
      interrupted = true;
      finishedFirst = finished.load();
    }
  });
  group.spawn([&] {
    Timer(dispatcher).sleep(10ms);
    dispatcher.interruptContext(caller);
    Timer(dispatcher).sleep(10ms);
    release = true;
  });
  group.wait();
  EXPECT_TRUE(interrupted);
  EXPECT_TRUE(finishedFirst);
}

// Takes turns in fibers of their own; each keeps its turn until let go.
class Takers {
public:
  Takers(Dispatcher& dispatcher, FairWorkerPool& pool) : m_dispatcher(dispatcher), m_pool(pool), m_group(dispatcher) {}
  ~Takers() {
    m_group.interrupt();
    m_group.wait();
  }

  // A taker for the source, named for the grant order.
  void take(const std::string& name, uint32_t source) {
    m_takers.push_back(std::make_unique<Taker>(m_dispatcher, name));
    Taker& taker = *m_takers.back();
    m_group.spawn([this, &taker, source] {
      taker.fiber = m_dispatcher.runningContext();
      try {
        FairWorkerPool::Turn turn = m_pool.take(source);
        granted += taker.name + " ";
        taker.letGo.wait();
      } catch (const InterruptedException&) {
        taker.interrupted = true;
      }
    });
    m_dispatcher.yield();
  }

  // With settled false, only the taker let go has run by the return.
  void letGo(size_t index, bool settled = true) {
    m_takers[index]->letGo.set();
    settled ? settle() : m_dispatcher.yield();
  }

  void interrupt(size_t index) {
    m_dispatcher.interruptContext(m_takers[index]->fiber);
    settle();
  }

  bool interrupted(size_t index) const { return m_takers[index]->interrupted; }

  // A turn given back wakes the next taker, which then records its grant.
  void settle() {
    for (int i = 0; i < 3; ++i) m_dispatcher.yield();
  }

  std::string granted;

private:
  struct Taker {
    Taker(Dispatcher& dispatcher, std::string name) : name(std::move(name)), letGo(dispatcher) {}
    std::string name;
    Event letGo;
    FiberContext* fiber = nullptr;
    bool interrupted = false;
  };

  Dispatcher& m_dispatcher;
  FairWorkerPool& m_pool;
  std::vector<std::unique_ptr<Taker>> m_takers;
  FiberGroup m_group;
};

constexpr uint32_t A = 1, B = 2, C = 3;

TEST(FairWorkerPool, OneTurnPerSourceAndTheSourceServedLongestAgoFirst) {
  Dispatcher dispatcher;
  {
    // One thread: a source that asks again waits behind every other waiting
    // source, though it asked first.
    FairWorkerPool pool(dispatcher, 1);
    Takers takers(dispatcher, pool);
    takers.take("a1", A);
    takers.take("a2", A);
    takers.take("b1", B);
    takers.take("c1", C);
    takers.take("b2", B);
    EXPECT_EQ("a1 ", takers.granted);
    for (size_t index : {0, 2, 3, 1}) takers.letGo(index);
    EXPECT_EQ("a1 b1 c1 a2 b2 ", takers.granted);
    EXPECT_EQ(1u, pool.held());
    EXPECT_EQ(0u, pool.waiting());
    takers.letGo(4);
    EXPECT_EQ(0u, pool.held());
  }
  {
    // Two threads: the second source takes the free one, the first source's
    // second request does not, and a source never served goes before one
    // that was.
    FairWorkerPool pool(dispatcher, 2);
    Takers takers(dispatcher, pool);
    takers.take("a1", A);
    takers.take("a2", A);
    takers.take("b1", B);
    EXPECT_EQ("a1 b1 ", takers.granted);
    takers.letGo(2);  // b1
    EXPECT_EQ("a1 b1 ", takers.granted);
    takers.take("b2", B);
    takers.take("c1", C);
    EXPECT_EQ("a1 b1 b2 ", takers.granted);
    takers.letGo(0);  // a1: c1 was never served, a2's source was
    EXPECT_EQ("a1 b1 b2 c1 ", takers.granted);
    takers.letGo(3);  // b2
    EXPECT_EQ("a1 b1 b2 c1 a2 ", takers.granted);
  }
}

TEST(FairWorkerPool, AnInterruptedWaiterHoldsNothing) {
  Dispatcher dispatcher;
  FairWorkerPool pool(dispatcher, 1);
  {
    Takers takers(dispatcher, pool);
    takers.take("a1", A);
    takers.take("b1", B);
    takers.take("c1", C);
    // An interrupted waiter leaves at once and is passed over.
    takers.interrupt(1);
    EXPECT_TRUE(takers.interrupted(1));
    EXPECT_EQ(1u, pool.waiting());
    takers.letGo(0);
    EXPECT_EQ("a1 c1 ", takers.granted);
    // One interrupted as it is granted, before it ran, gives its turn back.
    takers.take("a2", A);
    takers.letGo(2, false);
    takers.interrupt(3);
    EXPECT_TRUE(takers.interrupted(3));
    EXPECT_EQ(0u, pool.held());
    EXPECT_EQ(0u, pool.waiting());
  }
  // Nothing is left behind: the next turn is granted at once.
  Takers takers(dispatcher, pool);
  takers.take("b1", B);
  EXPECT_EQ("b1 ", takers.granted);
  takers.letGo(0);
}

TEST(FairWorkerPool, WorkRunsOnThreadsOfItsOwn) {
  Dispatcher dispatcher;
  FairWorkerPool pool(dispatcher, 2);
  FiberGroup group(dispatcher);
  std::atomic<bool> release{false};
  std::atomic<int> heavyRunning{0};
  std::atomic<bool> sharedDone{false};
  bool heavyWaitedForShared = false;
  // Both of the pool's threads held by long work: a short hop to the shared
  // workers still runs at once.
  for (uint32_t source : {A, B}) {
    group.spawn([&, source] {
      FairWorkerPool::Turn turn = pool.take(source);
      turn.run([&] {
        ++heavyRunning;
        heavyWaitedForShared = waitFor(sharedDone) || heavyWaitedForShared;
        waitFor(release);
      });
    });
  }
  group.spawn([&] {
    while (heavyRunning.load() < 2) Timer(dispatcher).sleep(1ms);
    runOnWorker(dispatcher, [&] { sharedDone = true; });
    release = true;
  });
  group.wait();
  EXPECT_TRUE(heavyWaitedForShared);
  EXPECT_TRUE(sharedDone.load());
}

}  // namespace
