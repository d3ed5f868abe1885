// Stop signals reach the function main set, and clearing it waits for a call
// in progress, so nothing runs on what main is about to destroy.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/stop_signal_relay.h"

TEST(StopSignalRelayTest, ClearWaitsForACallInProgress) {
  cn::StopSignalRelay& relay = cn::StopSignalRelay::instance();
  relay.fire();  // nothing set: nothing happens

  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  relay.set([&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    finished = true;
  });
  std::thread signal([&] { relay.fire(); });
  while (!started) std::this_thread::yield();
  relay.clear();
  EXPECT_TRUE(finished);
  signal.join();

  int calls = 0;
  relay.set([&] { ++calls; });
  relay.fire();
  relay.clear();
  relay.fire();
  EXPECT_EQ(calls, 1);
}
