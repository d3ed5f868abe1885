// Records the blockchain synchroniser's events in order and lets a test wait
// (bounded) for them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "transfers/i_blockchain_synchronizer.h"

namespace transfers_test {

using namespace std::chrono_literals;

class SyncObserver : public cn::IBlockchainSynchronizerObserver {
 public:
  void syncProgressUpdated(uint32_t processed, uint32_t total) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back("progress " + std::to_string(processed) + "/" + std::to_string(total));
    m_changed.notify_all();
  }
  void syncCompleted(std::error_code result) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(result ? "completed " + result.message() : "completed");
    m_results.push_back(result);
    m_changed.notify_all();
  }

  // The n-th completion (from 1); a test failure and timed_out when it does
  // not come in time.
  std::error_code waitForCompletion(size_t n, std::chrono::milliseconds within = 20s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, within, [&] { return m_results.size() >= n; })) {
      ADD_FAILURE() << "no completion " << n << " within " << within.count() << " ms";
      return std::make_error_code(std::errc::timed_out);
    }
    return m_results[n - 1];
  }
  size_t completions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_results.size();
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
    m_results.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
  std::vector<std::error_code> m_results;
};

// Polls the condition until it holds or the time is up.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds within = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace transfers_test
