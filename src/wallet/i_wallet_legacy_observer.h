// What the wallet engine reports. Every operation has an empty default, so an
// observer overrides only what it needs. Notifications arrive on the engine's
// threads (a caller's thread, the load and save threads, the synchroniser's
// worker, the node's worker) and never while the engine's lock is held, so an
// observer may call the engine back, except shutdown and reset from inside a
// notification of a background operation, which wait for that operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

namespace cn {

class IWalletLegacyObserver {
 public:
  virtual ~IWalletLegacyObserver() = default;

  // An empty code means success.
  virtual void initCompleted(std::error_code /*result*/) {}
  virtual void saveCompleted(std::error_code /*result*/) {}
  virtual void syncProgressUpdated(uint32_t /*current*/, uint32_t /*total*/) {}
  virtual void syncCompleted(std::error_code /*result*/) {}
  // Balances are absolute values, sent only when they changed.
  virtual void actualBalanceUpdated(uint64_t /*actualBalance*/) {}
  virtual void pendingBalanceUpdated(uint64_t /*pendingBalance*/) {}
  virtual void actualDepositBalanceUpdated(uint64_t /*actualDepositBalance*/) {}
  virtual void pendingDepositBalanceUpdated(uint64_t /*pendingDepositBalance*/) {}
  // Indexes are positions in the engine's records.
  virtual void externalTransactionCreated(size_t /*transactionId*/) {}
  virtual void sendTransactionCompleted(size_t /*transactionId*/, std::error_code /*result*/) {}
  virtual void transactionUpdated(size_t /*transactionId*/) {}
  virtual void depositUpdated(size_t /*depositId*/) {}
  virtual void depositsUpdated(const std::vector<size_t>& /*depositIds*/) {}
};

}  // namespace cn
