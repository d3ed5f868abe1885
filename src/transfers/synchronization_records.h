// The records that the synchronisation pieces pass each other: where scanning
// starts, what an address subscription is made from, a block as a consumer
// receives it, and the block hashes of a chain answer. Plain values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "transactions/account.h"
#include "transactions/i_transaction.h"

namespace cn {

struct SynchronizationStart {
  uint64_t timestamp = 0;  // Unix seconds; blocks older than this need no scan
  uint64_t height = 0;
};

struct AccountSubscription {
  AccountKeys keys;
  SynchronizationStart syncStart;
  uint64_t transactionSpendableAge = 0;  // blocks an output stays soft-locked
};

// A new account's blocks are scanned from a day before its creation time, in
// case the clock that stamped it was off.
constexpr uint64_t ACCOUNT_CREATE_TIME_ACCURACY = 86400;

// The sync start of an account made at creationTimestamp. A creation time
// within the first day of the epoch gives 0 (scan everything), never a
// wrapped time in the far future that would skip every block.
inline SynchronizationStart accountSyncStart(uint64_t creationTimestamp) {
  SynchronizationStart start;
  start.timestamp =
      creationTimestamp > ACCOUNT_CREATE_TIME_ACCURACY ? creationTimestamp - ACCOUNT_CREATE_TIME_ACCURACY : 0;
  start.height = 0;
  return start;
}

// A block as a consumer receives it. Without a body (the daemon sent only
// the id) the transaction list is empty; otherwise it holds a reader of the
// base transaction first, then one per other transaction in block order.
struct SyncBlock {
  crypto::Hash blockHash{};
  std::optional<Block> block;
  std::vector<std::shared_ptr<ITransactionReader>> transactions;
};

// The ids of the blocks a chain answer holds, from startHeight up.
struct BlockHashInterval {
  uint32_t startHeight = 0;
  std::vector<crypto::Hash> blockHashes;
};

}  // namespace cn
