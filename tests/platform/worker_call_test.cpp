// Work handed to the worker threads: it runs beside the dispatcher, whose
// other fibers go on meanwhile; its exception and a pending interrupt reach
// the caller only once it is done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/dispatcher.h"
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

}  // namespace
