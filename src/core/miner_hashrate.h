// The miner's running hash rate. Workers count hashes with one atomic add;
// the idle call turns the count into a rate over the time since the last
// update and keeps the last RECENT_RATES rates for the printed average.
//
// Thread safety: countHash and current may run on any thread at any time;
// update and average take a lock of their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace cn {

class MinerHashrate {
 public:
  static constexpr size_t RECENT_RATES = 19;

  void countHash() { m_hashCount.fetch_add(1, std::memory_order_relaxed); }

  // Records hashes * 1000 / (elapsed ms + 1) when an earlier update set the
  // start of the period and the miner is mining; either way a new period
  // starts at nowMilliseconds (a monotonic clock). True when a rate was
  // recorded.
  bool update(uint64_t nowMilliseconds, bool mining);

  // Hashes per second at the last recorded update.
  uint64_t current() const { return m_currentRate.load(std::memory_order_relaxed); }
  // Mean of the recorded rates still in the window; 0 before the first.
  float average() const;

 private:
  std::atomic<uint64_t> m_lastUpdate{0};
  std::atomic<uint64_t> m_hashCount{0};
  std::atomic<uint64_t> m_currentRate{0};
  mutable std::mutex m_ratesLock;
  std::deque<uint64_t> m_recentRates;
};

}  // namespace cn
