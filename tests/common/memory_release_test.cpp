// The rule for handing freed memory back: one release per threshold of work,
// claimed by the one caller that crosses it, on any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/memory_release.h"

namespace {

TEST(FreedMemoryRelease, OnlyTheCallerThatCrossesTheThresholdIsDue) {
  common::releaseFreedMemory();  // the count from zero
  std::vector<bool> due;
  for (int i = 0; i < 7; ++i) due.push_back(common::freedMemoryReleaseDue(1000, 3000));
  // Until the due release is made, the next calls start a new count.
  EXPECT_EQ(due, std::vector<bool>({false, false, true, false, false, true, false}));

  // Callers on several threads at once: as many due as thresholds crossed.
  common::releaseFreedMemory();
  std::atomic<int> dueCount{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25000; ++i) {
        if (common::freedMemoryReleaseDue(1, 1000)) ++dueCount;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(dueCount.load(), 100);

  size_t before = common::freedMemoryReleases();
  common::releaseFreedMemory();
  EXPECT_EQ(common::freedMemoryReleases(), before + 1);
}

}  // namespace
