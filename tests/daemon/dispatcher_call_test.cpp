// A call handed to the dispatcher's thread runs there, passes its exception
// back, and is cancelled (never run) when the thread does not take it in time.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/dispatcher_call.h"
#include "platform/dispatcher.h"
#include "platform/event.h"

using namespace std::chrono_literals;

namespace {

// A dispatcher on a thread of its own, running until stopped; or, when not
// started, one that takes no work at all.
class DispatcherThread {
 public:
  void start() {
    m_thread = std::thread([this] {
      platform_system::Dispatcher dispatcher;
      platform_system::Event stop(dispatcher);
      m_stop = &stop;
      m_dispatcher = &dispatcher;
      m_ready = true;
      stop.wait();
      m_dispatcher = nullptr;
    });
    while (!m_ready) std::this_thread::yield();
  }
  void stop() {
    platform_system::Event* stop = m_stop;
    m_dispatcher.load()->remoteSpawn([stop] { stop->set(); });
    m_thread.join();
  }
  platform_system::Dispatcher& dispatcher() { return *m_dispatcher; }
  std::thread::id id() const { return m_thread.get_id(); }

 private:
  std::thread m_thread;
  std::atomic<bool> m_ready{false};
  std::atomic<platform_system::Dispatcher*> m_dispatcher{nullptr};
  platform_system::Event* m_stop = nullptr;
};

}  // namespace

TEST(DispatcherCallTest, RunsOnTheDispatcherThreadAndPassesErrorsBack) {
  DispatcherThread loop;
  loop.start();
  std::thread::id ranOn;
  EXPECT_TRUE(cn::runOnDispatcher(loop.dispatcher(), [&] { ranOn = std::this_thread::get_id(); }, 5s));
  EXPECT_EQ(ranOn, loop.id());
  EXPECT_THROW(cn::runOnDispatcher(loop.dispatcher(), [] { throw std::runtime_error("broken"); }, 5s),
               std::runtime_error);
  // A call that takes longer than the timeout once it has begun is waited for.
  bool finished = false;
  EXPECT_TRUE(cn::runOnDispatcher(loop.dispatcher(), [&] {
    std::this_thread::sleep_for(200ms);
    finished = true;
  }, 50ms));
  EXPECT_TRUE(finished);
  loop.stop();
}

TEST(DispatcherCallTest, ACallNotTakenInTimeIsCancelled) {
  // Made on this thread and never run while the call waits.
  platform_system::Dispatcher dispatcher;
  std::atomic<int> runs{0};
  {
    int borrowed = 1;
    EXPECT_FALSE(cn::runOnDispatcher(dispatcher, [&] { runs += borrowed; }, 50ms));
  }
  // The dispatcher now runs what was queued: the cancelled call does nothing.
  dispatcher.yield();
  EXPECT_EQ(runs, 0);
}
