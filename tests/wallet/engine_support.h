// What the engine tests share: an observer that records every notification
// and lets a test wait, with a deadline, until one has arrived; and an
// engine on a node that waits for its asynchronous results.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wallet/i_wallet_legacy.h"
#include "wallet/wallet_legacy.h"
#include "wallet/wallet_errors.h"
#include "../transactions/wallet_fixtures.h"

namespace wallet_test {

// Every notification as a line: "init 0", "save 4", "sync 0", "progress",
// "actual 100", "pending 5", "deposit actual 7", "deposit pending 9",
// "created 2", "sent 2 0", "updated 2", "deposit 1", "deposits 0 1".
class ObserverLog : public cn::IWalletLegacyObserver {
 public:
  void initCompleted(std::error_code result) override { add("init " + std::to_string(result.value())); }
  void saveCompleted(std::error_code result) override { add("save " + std::to_string(result.value())); }
  void syncProgressUpdated(uint32_t, uint32_t) override { add("progress"); }
  void syncCompleted(std::error_code result) override { add("sync " + std::to_string(result.value())); }
  void actualBalanceUpdated(uint64_t balance) override { add("actual " + std::to_string(balance)); }
  void pendingBalanceUpdated(uint64_t balance) override { add("pending " + std::to_string(balance)); }
  void actualDepositBalanceUpdated(uint64_t balance) override { add("deposit actual " + std::to_string(balance)); }
  void pendingDepositBalanceUpdated(uint64_t balance) override { add("deposit pending " + std::to_string(balance)); }
  void externalTransactionCreated(size_t id) override { add("created " + std::to_string(id)); }
  void sendTransactionCompleted(size_t id, std::error_code result) override {
    add("sent " + std::to_string(id) + " " + std::to_string(result.value()));
  }
  void transactionUpdated(size_t id) override { add("updated " + std::to_string(id)); }
  void depositUpdated(size_t id) override { add("deposit " + std::to_string(id)); }
  void depositsUpdated(const std::vector<size_t>& ids) override {
    std::string line = "deposits";
    for (size_t id : ids) line += " " + std::to_string(id);
    add(line);
  }

  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }
  bool has(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
  }
  // The lines that start with the prefix, in order.
  std::vector<std::string> matching(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> found;
    for (const auto& line : m_lines) {
      if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    }
    return found;
  }
  // Waits for the first line with the prefix; empty after the deadline.
  std::string waitForPrefix(const std::string& prefix, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::string found;
    m_changed.wait_for(lock, deadline, [&] {
      for (const auto& line : m_lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Waits until the line arrived; false after the deadline.
  bool waitFor(const std::string& line, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] {
      return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    });
  }

 private:
  void add(std::string line) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_lines.push_back(std::move(line));
    }
    m_changed.notify_all();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_lines;
};

// Polls the condition until it holds or the deadline passes.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::seconds deadline = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// An engine on a node, with a log of what it reports and blocking forms of
// its asynchronous operations.
struct TestWallet {
  cn::INode& node;
  const cn::Currency& currency;
  LineLogger logger;
  cn::WalletLegacy wallet;
  ObserverLog log;

  TestWallet(cn::INode& n, const cn::Currency& c) : node(n), currency(c), wallet(c, n, logger) {
    wallet.addObserver(&log);
  }
  ~TestWallet() { wallet.removeObserver(&log); }

  // The load's result code.
  std::error_code load(const std::string& file, const std::string& password) {
    log.clear();
    std::istringstream in(file);
    wallet.loadFromStream(in, password);
    const std::string line = log.waitForPrefix("init ");
    EXPECT_FALSE(line.empty()) << "no load result";
    return line == "init 0" ? std::error_code() : cn::error::makeWalletErrorCode(std::stoi(line.substr(5)));
  }
  std::string save(bool details = true, bool cache = true) {
    log.clear();
    std::stringstream out;
    wallet.saveToStream(out, details, cache);
    EXPECT_EQ("save 0", log.waitForPrefix("save "));
    return out.str();
  }
  std::string address() { return wallet.address(); }
};

}  // namespace wallet_test
