// Bytes that many connections hold together (bodies being read), shared
// fairly among their source addresses, so that many sockets from a few
// addresses never make a caller from another wait.
//
// One address holds at most a fair share of the bound (a divisor of it),
// except that an address holding nothing may always take one body, however
// large. Waiters from addresses holding the least go first; a waiter whose
// address is at its share waits without holding back anyone behind it.
// When a waiter's address holds less than another's and the bound is full,
// the newest share of the address holding the most is evicted: its holder's
// evict callback runs, and the holder must give the share back soon (close
// its connection). A body larger than the whole bound goes alone and evicts
// nobody.
//
// Dispatcher thread only. Callbacks run on it too, and must not block or call
// back into the budget (they mark and interrupt).
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/event.h"

namespace platform_system {

class FairShareBudget {
  struct Grant;
  struct Waiter;

public:
  FairShareBudget(Dispatcher& dispatcher, uint64_t limit, uint64_t shareDivisor = 8);
  FairShareBudget(const FairShareBudget&) = delete;
  FairShareBudget& operator=(const FairShareBudget&) = delete;
  // Every share must be given back and no one may be waiting by then.
  ~FairShareBudget() = default;

  // What one body holds; given back when released or destroyed.
  class Share {
  public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share() { release(); }
    void release();
    bool held() const { return m_budget != nullptr; }
    uint64_t bytes() const;

  private:
    friend class FairShareBudget;
    Share(FairShareBudget* budget, std::list<Grant>::iterator grant) : m_budget(budget), m_grant(grant) {}
    FairShareBudget* m_budget = nullptr;
    std::list<Grant>::iterator m_grant;
  };

  // Waits until the bytes may be held by the source. evict may be empty
  // (the share is then never evicted). Throws InterruptedException when the
  // waiting fiber is interrupted; nothing is held then.
  Share take(uint32_t source, uint64_t bytes, std::function<void()> evict);

  // Before anything is held.
  void setLimit(uint64_t limit) { m_limit = limit; }
  uint64_t limit() const { return m_limit; }
  uint64_t fairShare() const;
  uint64_t held() const { return m_held; }
  uint64_t heldBy(uint32_t source) const;
  size_t waiting() const { return m_waiters.size(); }
  // Evictions asked for so far.
  uint64_t evictions() const { return m_evictions; }

private:
  struct Grant {
    uint32_t source;
    uint64_t bytes;
    std::function<void()> evict;
    bool evicted;
  };

  struct Waiter {
    uint32_t source;
    uint64_t bytes;
    uint64_t arrival;
    Event* turn;
    bool granted;
    std::list<Grant>::iterator grant;
    std::function<void()> evict;
  };

  struct SourceHolding {
    uint64_t held = 0;
    // Of held, what evicted shares still hold until they are given back.
    uint64_t evicting = 0;
  };

  bool withinShare(const Waiter& waiter) const;
  bool fitsBound(uint64_t bytes) const;
  std::list<Grant>::iterator hold(uint32_t source, uint64_t bytes, std::function<void()>&& evict);
  void give(std::list<Grant>::iterator grant);
  // Hands out what fits, in turn; then evicts for the first waiter that
  // still does not fit, when that is fair.
  void serveWaiters();
  void evictFor(const Waiter& waiter, std::vector<std::function<void()>>& callbacks);

  Dispatcher& m_dispatcher;
  uint64_t m_limit;
  uint64_t m_shareDivisor;
  uint64_t m_held = 0;
  uint64_t m_evicting = 0;
  uint64_t m_evictions = 0;
  uint64_t m_arrivals = 0;
  bool m_serving = false;
  std::list<Grant> m_grants;
  std::list<Waiter> m_waiters;
  std::unordered_map<uint32_t, SourceHolding> m_sources;
};

}  // namespace platform_system
