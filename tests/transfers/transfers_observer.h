// Records a subscription's events in order, as text, for the tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/string_tools.h"
#include "transfers/i_transfers_synchronizer.h"

namespace transfers_test {

// Each callback becomes one line of text, appended under a mutex to a single list that a test
// reads back in order of arrival. The subscription pointer is dropped, so events of several
// subscriptions sharing one recorder can't be told apart.
class TransfersRecorder : public cn::ITransfersObserver {
 public:
  void errorOccurred(cn::ITransfersSubscription*, uint32_t height, const std::error_code& error) override {
    add("error " + std::to_string(height) + " " + error.message());
  }
  void transactionUpdated(cn::ITransfersSubscription*, const crypto::Hash& hash) override {
    add("updated " + short_(hash));
  }
  void transactionDeleted(cn::ITransfersSubscription*, const crypto::Hash& hash) override {
    add("deleted " + short_(hash));
  }
  // Keeps only the count: two transfers give "unlocked 2".
  void transfersUnlocked(cn::ITransfersSubscription*, const std::vector<cn::TransferRecord>& transfers) override {
    add("unlocked " + std::to_string(transfers.size()));
  }
  void transfersLocked(cn::ITransfersSubscription*, const std::vector<cn::TransferRecord>& transfers) override {
    add("locked " + std::to_string(transfers.size()));
  }

  // Eight hex digits cover the hash's first four bytes; hashes that share them read alike.
  static std::string short_(const crypto::Hash& hash) { return common::podToHex(hash).substr(0, 8); }

  // Returns a copy made under the lock, so later events don't disturb the caller's list.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }

 private:
  // Takes the non-recursive mutex itself, so it must not be called with it held.
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
  }

  mutable std::mutex m_mutex;
  std::vector<std::string> m_events;
};

}  // namespace transfers_test
