// The balances of key outputs, from the container and the wallet's own
// unconfirmed sends; shared by the engine's queries and the sender's events
// so that both report the same values. Unsigned arithmetic that wraps.
#pragma once

#include <cstdint>
#include <vector>

#include "wallet/output_filters.h"
#include "transfers/i_transfers_container.h"
#include "wallet/wallet_transactions_cache.h"

namespace cn {

// Unlocked key outputs less those that unconfirmed sends spend.
inline uint64_t actualBalanceOf(const ITransfersContainer& container, const WalletTransactionsCache& cache) {
  return container.balance(output_filters::UnlockedKeyOutputs) - cache.unconfirmedOutputsAmount();
}

// Locked key outputs, the change of unconfirmed sends and the return of
// unconfirmed withdrawals.
inline uint64_t pendingBalanceOf(const ITransfersContainer& container, const WalletTransactionsCache& cache) {
  return container.balance(output_filters::LockedKeyOutputs) + cache.unconfirmedOutputsAmount() -
         cache.unconfirmedSentAmount() + cache.unconfirmedWithdrawalNetAmount();
}

// Unlocked key outputs that no unconfirmed send spends, below the threshold.
inline uint64_t dustBalanceOf(const ITransfersContainer& container, const WalletTransactionsCache& cache,
                              uint64_t dustThreshold) {
  std::vector<TransferRecord> outputs;
  container.getOutputs(outputs, output_filters::UnlockedKeyOutputs);
  uint64_t dust = 0;
  for (const TransferRecord& output : outputs) {
    if (output.amount < dustThreshold && !cache.isOutputUsed(output)) dust += output.amount;
  }
  return dust;
}

}  // namespace cn
