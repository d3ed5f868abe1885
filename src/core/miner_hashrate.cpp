#include "core/miner_hashrate.h"

namespace cn {

bool MinerHashrate::update(uint64_t nowMilliseconds, bool mining) {
  // exchange, so hashes counted while this runs fall into the next period
  const uint64_t hashes = m_hashCount.exchange(0, std::memory_order_relaxed);
  const uint64_t last = m_lastUpdate.exchange(nowMilliseconds, std::memory_order_relaxed);
  if (last == 0 || !mining) return false;

  // A clock that stepped back gives an elapsed time of 0, never a huge one.
  const uint64_t elapsed = nowMilliseconds > last ? nowMilliseconds - last : 0;
  const uint64_t rate = static_cast<uint64_t>(static_cast<unsigned __int128>(hashes) * 1000 / (elapsed + 1));
  m_currentRate.store(rate, std::memory_order_relaxed);

  std::lock_guard<std::mutex> lock(m_ratesLock);
  m_recentRates.push_back(rate);
  if (m_recentRates.size() > RECENT_RATES) m_recentRates.pop_front();
  return true;
}

float MinerHashrate::average() const {
  std::lock_guard<std::mutex> lock(m_ratesLock);
  if (m_recentRates.empty()) return 0.0f;
  unsigned __int128 sum = 0;
  for (uint64_t rate : m_recentRates) sum += rate;
  return static_cast<float>(static_cast<double>(sum) / static_cast<double>(m_recentRates.size()));
}

}  // namespace cn
