// The balances of key outputs, from the container and the wallet's own
// unconfirmed sends; shared by the engine's queries and the sender's events
// so that both report the same values. Unsigned arithmetic that wraps.
//
// The container takes a send's transaction from the pool a moment before the
// engine drops the send from the cache. A container balance and a cache sum,
// read apart, then count the send twice: the spent outputs are gone from the
// container and still subtracted (the actual balance wraps to nearly 2^64),
// the change is in the container and still added. So each balance comes from
// one read of the container's outputs, judged against the cache.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "transactions/account.h"
#include "wallet/output_filters.h"
#include "transfers/i_transfers_container.h"
#include "wallet/wallet_transactions_cache.h"

namespace cn {

// Unlocked key outputs that no unconfirmed send spends.
inline std::vector<TransferRecord> spendableOutputsOf(const ITransfersContainer& container,
                                                      WalletTransactionsCache& cache, const AccountKeys& keys) {
  std::vector<TransferRecord> outputs;
  container.getOutputs(outputs, output_filters::UnlockedKeyOutputs);
  cache.resolveUsedOutputs(outputs, keys);
  outputs.erase(std::remove_if(outputs.begin(), outputs.end(),
                               [&cache](const TransferRecord& output) { return cache.isOutputUsed(output); }),
                outputs.end());
  return outputs;
}

// The amount of the spendable outputs; without unconfirmed sends, the
// container's balance, which copies no output.
inline uint64_t actualBalanceOf(const ITransfersContainer& container, WalletTransactionsCache& cache,
                                const AccountKeys& keys) {
  if (!cache.hasUnconfirmedSends()) return container.balance(output_filters::UnlockedKeyOutputs);
  uint64_t amount = 0;
  for (const TransferRecord& output : spendableOutputsOf(container, cache, keys)) amount += output.amount;
  return amount;
}

// Locked key outputs, and the change of unconfirmed sends and the return of
// unconfirmed withdrawals whose transaction the container does not hold yet
// (once it does, their outputs are among its locked ones).
inline uint64_t pendingBalanceOf(const ITransfersContainer& container, const WalletTransactionsCache& cache) {
  std::vector<TransferRecord> outputs;
  container.getOutputs(outputs, output_filters::LockedKeyOutputs);
  std::unordered_set<crypto::Hash> held;
  uint64_t amount = 0;
  for (const TransferRecord& output : outputs) {
    amount += output.amount;
    held.insert(output.transactionHash);
  }
  return amount + cache.unconfirmedPendingAmount(held);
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
