/*
 * Sizes and picks the ids for a pool query: choose comes first, then answered or failed adjusts
 * the limit by its outcome.
 */
#include "node_client/pool_query_ids.h"

#include <algorithm>

#include "node_client/node_errors.h"

namespace cn {

std::vector<crypto::Hash> PoolQueryIds::choose(std::vector<crypto::Hash> known) {
  if (known.size() <= m_limit) {
    m_listed = known.size();
    return known;
  }
  std::sort(known.begin(), known.end());
  const size_t first =
      m_lastListed ? std::upper_bound(known.begin(), known.end(), *m_lastListed) - known.begin() : 0;
  std::vector<crypto::Hash> share;
  share.reserve(m_limit);
  for (size_t i = 0; i < m_limit; ++i) share.push_back(known[(first + i) % known.size()]);
  if (!share.empty()) m_lastListed = share.back();
  m_listed = share.size();
  return share;
}

// The floor of 1 lets a limit halved to 0 grow again.
void PoolQueryIds::answered() { m_limit = std::min(RPC_MAX_KNOWN_POOL_TRANSACTIONS, std::max<size_t>(1, 2 * m_limit)); }

void PoolQueryIds::failed(const std::error_code& error) {
  // Halves the count listed, not the limit, which may lie far above it.
  if (error == error::NodeError::RequestTooLarge) m_limit = m_listed / 2;
}

}  // namespace cn
