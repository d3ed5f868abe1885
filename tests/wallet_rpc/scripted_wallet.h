// The console wallet's test engine with the outcomes the server's error
// paths need on top: sends reported late, a transaction key that
// reaches only the record (as with decoys), scripted fusion, and resets that
// fail in the ways the engine can.
#pragma once

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fake_wallet.h"

namespace wallet_rpc_test {

// Overrides the fake engine's send, fusion, reset and observer calls, so a test sets an outcome in
// the public fields beforehand and reads what arrived afterwards. Observers are also listed here,
// because notify must reach them from this class, and from a worker thread when a send is reported
// late. The inherited mutex guards the sent transfers and transaction records, m_observersMutex
// guards the observer list, and no method holds both at once. Late reports run on threads that use
// this object, so its destructor waits for them.
class ScriptedWallet : public console_test::FakeWallet {
public:
  enum class ResetOutcome { Reloads, ReloadFails, LeavesItUnloaded };

  using FakeWallet::FakeWallet;
  ~ScriptedWallet() override {
    for (std::thread& thread : m_late) thread.join();
  }

  // A transfer reported this long after the call, from another thread, as
  // the engine reports one whose daemon answers slowly; zero: at once.
  std::chrono::milliseconds reportDelay{0};
  std::error_code lateResult;
  bool keyOnlyInRecord = false;
  ResetOutcome resetOutcome = ResetOutcome::Reloads;

  // selectFusionInputs hands out the smaller of fusionInputCount and the caller's maximum, so 30
  // here with a maximum of 12 gives 12 inputs.
  size_t fusionReady = 0;
  std::string estimateError;
  size_t fusionInputCount = 0;
  std::error_code fusionResult;

  // Each fusion call overwrites its own fields and leaves the rest, so a test that checks sent for
  // false must first assign a fresh FusionCall.
  struct FusionCall {
    uint64_t threshold = 0;
    size_t minInputs = 0;
    size_t maxInputs = 0;
    size_t inputs = 0;
    uint64_t fee = 0;
    std::string extra;
    uint64_t mixIn = 0;
    uint64_t unlockTime = 0;
    bool sent = false;
  };
  FusionCall fusion;

  size_t observerCount() {
    std::lock_guard<std::mutex> lock(m_observersMutex);
    return m_tracked.size();
  }

  // An observer added twice is listed once here, so notify calls it once and one removal is
  // enough.
  void addObserver(cn::IWalletLegacyObserver* observer) override {
    FakeWallet::addObserver(observer);
    std::lock_guard<std::mutex> lock(m_observersMutex);
    if (std::find(m_tracked.begin(), m_tracked.end(), observer) == m_tracked.end()) m_tracked.push_back(observer);
  }
  void removeObserver(cn::IWalletLegacyObserver* observer) override {
    FakeWallet::removeObserver(observer);
    std::lock_guard<std::mutex> lock(m_observersMutex);
    m_tracked.erase(std::remove(m_tracked.begin(), m_tracked.end(), observer), m_tracked.end());
  }

  size_t sendTransfers(crypto::SecretKey& key, std::vector<cn::WalletTransferRecord>& destinations, uint64_t fee,
                       const std::string& extra, uint64_t mixIn, uint64_t unlockTimestamp,
                       const std::vector<cn::TransferMessage>& messages, uint64_t ttl) override {
    // The late path bypasses the base send: it stores the transfer and a Sending record, leaves
    // key untouched and returns before the outcome is known.
    if (reportDelay.count() > 0) {
      size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({destinations, fee, extra, mixIn, unlockTimestamp, messages, ttl});
        cn::WalletTransactionRecord record;
        record.hash.data[0] = 0xAB;
        record.state = cn::WalletTransactionState::Sending;
        transactions.push_back(record);
        index = transactions.size() - 1;
      }
      // The delay and result are captured by value, so a test may change both fields for its next
      // send while this report is pending. The record is found by index because growth of the
      // vector can move it.
      m_late.emplace_back([this, index, delay = reportDelay, result = lateResult] {
        std::this_thread::sleep_for(delay);
        {
          std::lock_guard<std::mutex> lock(mutex);
          transactions[index].state =
              result ? cn::WalletTransactionState::Failed : cn::WalletTransactionState::Active;
        }
        // The lock is released and the final state stored before observers hear of it, so an
        // observer can take the same mutex and read the finished record.
        notify([&](cn::IWalletLegacyObserver* o) { o->sendTransactionCompleted(index, result); });
      });
      return index;
    }
    size_t index = FakeWallet::sendTransfers(key, destinations, fee, extra, mixIn, unlockTimestamp, messages, ttl);
    // Clearing comes after the base call, which has had the key by then; the caller is left with
    // an empty one and must look in the record.
    if (keyOnlyInRecord) key = crypto::SecretKey{};
    return index;
  }

  size_t estimateFusion(uint64_t threshold) override {
    fusion.threshold = threshold;
    if (!estimateError.empty()) throw std::runtime_error(estimateError);
    return fusionReady;
  }
  std::list<cn::TransferRecord> selectFusionInputs(uint64_t threshold, size_t minInputs, size_t maxInputs) override {
    fusion.threshold = threshold;
    fusion.minInputs = minInputs;
    fusion.maxInputs = maxInputs;
    return std::list<cn::TransferRecord>(std::min(fusionInputCount, maxInputs));
  }
  // Reported inside the call, before the caller can start waiting.
  size_t sendFusion(const std::list<cn::TransferRecord>& inputs, uint64_t fee, const std::string& extra,
                    uint64_t mixIn, uint64_t unlockTimestamp) override {
    fusion.inputs = inputs.size();
    fusion.fee = fee;
    fusion.extra = extra;
    fusion.mixIn = mixIn;
    fusion.unlockTime = unlockTimestamp;
    fusion.sent = true;
    size_t index;
    {
      std::lock_guard<std::mutex> lock(mutex);
      cn::WalletTransactionRecord record;
      // Only the last byte is set, so the hash prints as 62 zeros and f5, unlike a late send's,
      // which starts with ab.
      record.hash.data[31] = 0xF5;
      record.fee = 1000;
      transactions.push_back(record);
      index = transactions.size() - 1;
    }
    notify([&](cn::IWalletLegacyObserver* o) { o->sendTransactionCompleted(index, fusionResult); });
    return index;
  }

  // Reloads reports success and ReloadFails reports WrongPassword after a shutdown.
  // LeavesItUnloaded shuts down and sends no initCompleted from here, so a caller that waits for
  // that report alone would not be woken by it.
  void reset() override {
    switch (resetOutcome) {
      case ResetOutcome::Reloads:
        FakeWallet::reset();
        notify([](cn::IWalletLegacyObserver* o) { o->initCompleted(std::error_code()); });
        break;
      case ResetOutcome::ReloadFails:
        FakeWallet::shutdown();
        notify([](cn::IWalletLegacyObserver* o) {
          o->initCompleted(cn::error::makeWalletErrorCode(cn::error::WalletError::WrongPassword));
        });
        break;
      case ResetOutcome::LeavesItUnloaded:
        FakeWallet::shutdown();
        break;
    }
  }

private:
  template <typename F>
  void notify(F&& call) {
    // Calling from a copy keeps the lock free during callbacks, so an observer may remove itself
    // without a deadlock or a broken iteration.
    std::vector<cn::IWalletLegacyObserver*> observers;
    {
      std::lock_guard<std::mutex> lock(m_observersMutex);
      observers = m_tracked;
    }
    for (auto* observer : observers) call(observer);
  }

  std::mutex m_observersMutex;
  std::vector<cn::IWalletLegacyObserver*> m_tracked;
  std::vector<std::thread> m_late;
};

}  // namespace wallet_rpc_test
