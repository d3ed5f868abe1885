// How the wallet front-ends (console and JSON-RPC) wait for the engine: the
// engine loads, saves and sends asynchronously and reports to its observers
// from its own threads; these objects turn one such report into a blocking
// wait. A report that arrives before the wait begins is kept, never lost.
// Waits have no time limit: the engine always reports (a shutdown reports
// a cancellation).
//
// Also the wallet file itself: storing it atomically (a temporary file beside
// it, synced and renamed over it, mode 0600), and the rule that turns a name
// the user typed into the wallet and keys file names.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <future>
#include <istream>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>

#include "wallet/i_wallet_legacy.h"
#include "wallet/i_wallet_legacy_observer.h"

namespace cn {
namespace WalletHelper {

// One result each; the caller takes the future before starting the operation.
class InitWalletResultObserver : public IWalletLegacyObserver {
 public:
  ~InitWalletResultObserver() override = default;
  void initCompleted(std::error_code result) override { resultPromise.set_value(result); }

  std::promise<std::error_code> resultPromise;
};

class SaveWalletResultObserver : public IWalletLegacyObserver {
 public:
  ~SaveWalletResultObserver() override = default;
  void saveCompleted(std::error_code result) override { resultPromise.set_value(result); }

  std::promise<std::error_code> resultPromise;
};

// Keeps the result of every send it hears of, keyed by transaction index, so
// a result that arrives before wait() (even inside the send call) is found.
// Meant to live for one command or request.
class SendCompleteResultObserver : public IWalletLegacyObserver {
 public:
  ~SendCompleteResultObserver() override = default;
  void sendTransactionCompleted(size_t transactionId, std::error_code result) override;

  // Blocks until the result for the index is known; waiting twice returns
  // the same code.
  std::error_code wait(size_t transactionId);

  std::mutex mutex;
  std::condition_variable condition;
  std::map<size_t, std::error_code> results;
  std::error_code lastResult;
};

// Keeps an observer registered for the guard's lifetime. Declare it after the
// observer, so it is removed before the observer is destroyed.
class ObserverRegistration {
 public:
  ObserverRegistration(IWalletLegacy& wallet, IWalletLegacyObserver& observer);
  ~ObserverRegistration();
  ObserverRegistration(const ObserverRegistration&) = delete;
  ObserverRegistration& operator=(const ObserverRegistration&) = delete;

  void removeNow();

 private:
  IWalletLegacy& m_wallet;
  IWalletLegacyObserver& m_observer;
  bool m_removed = false;
};

// The engine's load result; the stream must be the one the engine reads
// until the result is in. An exception of loadFromStream passes through.
std::error_code loadFromStreamAndWait(IWalletLegacy& wallet, std::istream& stream, const std::string& password);

// The engine's save result. Never throws: a refusal by the engine gives the
// code it carried (the engine's own, such as WrongState), anything else the
// generic invalid-argument code.
std::error_code saveToStreamAndWait(IWalletLegacy& wallet, std::ostream& stream, bool saveDetails, bool saveCache);

// Saves with details and cache and replaces the file atomically; on any
// failure the previous file stays as it was and the failure is thrown: the
// engine's code as std::system_error, a file failure as std::runtime_error.
void saveWalletFile(IWalletLegacy& wallet, const std::string& walletFileName);

// "a.wallet" -> a.keys, a.wallet; "a.keys" -> a.keys, a.wallet; any other
// name gets both extensions appended (the extension is compared as typed).
void deriveWalletFileNames(const std::string& path, std::string& keysFileName, std::string& walletFileName);

}  // namespace WalletHelper
}  // namespace cn
