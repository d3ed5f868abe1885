#include "platform/fair_share_budget.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/interrupted_exception.h"

namespace platform_system {

FairShareBudget::Share::Share(Share&& other) noexcept : m_budget(other.m_budget), m_grant(other.m_grant) {
  other.m_budget = nullptr;
}

FairShareBudget::Share& FairShareBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    m_budget = other.m_budget;
    m_grant = other.m_grant;
    other.m_budget = nullptr;
  }
  return *this;
}

void FairShareBudget::Share::release() {
  if (m_budget != nullptr) {
    FairShareBudget* budget = m_budget;
    m_budget = nullptr;
    budget->give(m_grant);
  }
}

uint64_t FairShareBudget::Share::bytes() const {
  return m_budget == nullptr ? 0 : m_grant->bytes;
}

FairShareBudget::FairShareBudget(Dispatcher& dispatcher, uint64_t limit, uint64_t shareDivisor)
    : m_dispatcher(dispatcher), m_limit(limit), m_shareDivisor(std::max<uint64_t>(1, shareDivisor)) {}

uint64_t FairShareBudget::fairShare() const {
  return std::max<uint64_t>(1, m_limit / m_shareDivisor);
}

uint64_t FairShareBudget::heldBy(uint32_t source) const {
  auto found = m_sources.find(source);
  return found == m_sources.end() ? 0 : found->second.held;
}

FairShareBudget::Share FairShareBudget::take(uint32_t source, uint64_t bytes, std::function<void()> evict) {
  Event turn(m_dispatcher);
  auto place = m_waiters.insert(m_waiters.end(), Waiter{source, bytes, m_arrivals++, &turn, false, {}, std::move(evict)});
  serveWaiters();
  try {
    while (!place->granted) {
      turn.wait();
      turn.clear();
    }
  } catch (const InterruptedException&) {
    bool granted = place->granted;
    auto grant = place->grant;
    m_waiters.erase(place);
    if (granted) {
      give(grant);
    } else {
      // It may have been the one the others waited behind.
      serveWaiters();
    }
    throw;
  }
  auto grant = place->grant;
  m_waiters.erase(place);
  return Share(this, grant);
}

bool FairShareBudget::withinShare(const Waiter& waiter) const {
  uint64_t held = heldBy(waiter.source);
  return held == 0 || held + waiter.bytes <= fairShare();
}

bool FairShareBudget::fitsBound(uint64_t bytes) const {
  return m_held == 0 || m_held + bytes <= m_limit;
}

std::list<FairShareBudget::Grant>::iterator FairShareBudget::hold(uint32_t source, uint64_t bytes,
                                                                  std::function<void()>&& evict) {
  m_held += bytes;
  m_sources[source].held += bytes;
  return m_grants.insert(m_grants.end(), Grant{source, bytes, std::move(evict), false});
}

void FairShareBudget::give(std::list<Grant>::iterator grant) {
  auto source = m_sources.find(grant->source);
  source->second.held -= grant->bytes;
  if (grant->evicted) {
    source->second.evicting -= grant->bytes;
    m_evicting -= grant->bytes;
  }
  if (source->second.held == 0) {
    m_sources.erase(source);
  }
  m_held -= grant->bytes;
  m_grants.erase(grant);
  serveWaiters();
}

void FairShareBudget::serveWaiters() {
  if (m_serving) {
    return;
  }
  m_serving = true;
  std::vector<std::function<void()>> evictions;
  for (;;) {
    // The waiter whose address holds the least, the earliest among equals;
    // one larger than the whole bound takes its turn only when all is free.
    Waiter* first = nullptr;
    uint64_t firstHeld = 0;
    for (Waiter& waiter : m_waiters) {
      if (waiter.granted || !withinShare(waiter) || (waiter.bytes > m_limit && m_held != 0)) {
        continue;
      }
      uint64_t held = heldBy(waiter.source);
      if (first == nullptr || held < firstHeld || (held == firstHeld && waiter.arrival < first->arrival)) {
        first = &waiter;
        firstHeld = held;
      }
    }
    if (first == nullptr) {
      break;
    }
    if (fitsBound(first->bytes)) {
      first->grant = hold(first->source, first->bytes, std::move(first->evict));
      first->granted = true;
      first->turn->set();
      continue;
    }
    evictFor(*first, evictions);
    break;
  }
  m_serving = false;
  for (auto& evict : evictions) {
    evict();
  }
}

void FairShareBudget::evictFor(const Waiter& waiter, std::vector<std::function<void()>>& evictions) {
  // Evicting only from an address that would still hold more than the
  // waiter's after the grant keeps two addresses from evicting each other.
  uint64_t after = heldBy(waiter.source) + waiter.bytes;
  while (m_held - m_evicting + waiter.bytes > m_limit) {
    std::unordered_map<uint32_t, uint64_t> evictable;
    for (const Grant& grant : m_grants) {
      if (!grant.evicted && grant.evict && grant.source != waiter.source) {
        evictable[grant.source] += grant.bytes;
      }
    }
    uint32_t most = 0;
    uint64_t mostHeld = 0;
    for (const auto& entry : evictable) {
      const SourceHolding& holding = m_sources[entry.first];
      uint64_t kept = holding.held - holding.evicting;
      if (kept > after && kept > mostHeld) {
        most = entry.first;
        mostHeld = kept;
      }
    }
    if (mostHeld == 0) {
      return;
    }
    for (auto grant = m_grants.rbegin(); grant != m_grants.rend(); ++grant) {
      if (grant->source == most && !grant->evicted && grant->evict) {
        grant->evicted = true;
        m_evicting += grant->bytes;
        m_sources[most].evicting += grant->bytes;
        ++m_evictions;
        evictions.push_back(grant->evict);
        break;
      }
    }
  }
}

}  // namespace platform_system
