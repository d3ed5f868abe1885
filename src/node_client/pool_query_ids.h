// Which of the pool transactions a wallet knows its next pool query lists.
//
// A daemon takes a query of RPC_MAX_KNOWN_POOL_TRANSACTIONS ids. A wallet
// that knows more lists a share of them, another share each time (in id
// order, from after the last id listed, around), so every known id has its
// turn: pool transactions left out come back as added (the wallet already
// has them), and those that left the pool are reported deleted when listed.
// A query the daemon refused for its size is not asked again unchanged: the
// next lists half as many ids, so a daemon that takes smaller requests gets
// one it takes; each answered query doubles the share again, up to the cap.
// Other failures (no connection, a time-out, a daemon of another network)
// say nothing of the size and leave the share.
//
// Not thread-safe: each user keeps its own, on one thread.
#pragma once

#include <cstddef>
#include <optional>
#include <system_error>
#include <vector>

#include "crypto/types.h"
#include "protocol/rpc_messages.h"

namespace cn {

class PoolQueryIds {
 public:
  // The ids the next query lists, out of those known (in any order).
  std::vector<crypto::Hash> choose(std::vector<crypto::Hash> known);
  void answered();
  void failed(const std::error_code& error);

  size_t limit() const { return m_limit; }

 private:
  size_t m_limit = RPC_MAX_KNOWN_POOL_TRANSACTIONS;
  size_t m_listed = 0;
  std::optional<crypto::Hash> m_lastListed;
};

}  // namespace cn
