// Bytes that many connections hold together (bodies being read), shared
// fairly among their source addresses, so that many sockets from a few
// addresses never make a caller from another wait.
//
// One address holds at most a fair share of the bound (a divisor of it),
// except that an address holding nothing may always take one body, however
// large. Among waiters that fit, those from addresses holding the least go
// first. A waiter whose address is at its share waits without holding back
// anyone behind it; so does one that does not fit the bound, except that a
// later waiter passes it only where that cannot keep it waiting past its
// wait bound or later than it would wait anyway (judged from the hold
// bounds the takers give; a waiter without a wait bound may be passed by
// any that fits). So the room a waiter that does not fit waits for comes,
// at the latest, when the shares held as it began waiting have run out
// their hold bounds, or by its wait bound.
//
// When a waiter does not fit, the newest shares of the addresses holding the
// most are evicted for it, as long as each such address would still hold
// more than the waiter's with its share (so two addresses never evict each
// other back and forth) and that makes the waiter fit: each holder's evict
// callback runs, and the holder must give the share back soon (close its
// connection). The room so made is the waiter's; no one else takes it. A
// body larger than the whole bound goes alone and evicts nobody.
//
// Dispatcher thread only. Callbacks run on it too, and must not block or call
// back into the budget (they mark and interrupt).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/event.h"

namespace platform_system {

class FairShareBudget {
  struct Grant;
  struct Waiter;

public:
  using Clock = std::chrono::steady_clock;

  // What a taker says of its timing; each unbounded unless given.
  struct Bounds {
    // The longest it waits for its share (it gives up then).
    Clock::duration wait = Clock::duration::max();
    // The longest it holds the share once granted.
    Clock::duration hold = Clock::duration::max();
  };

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
  Share take(uint32_t source, uint64_t bytes, std::function<void()> evict, Bounds bounds);
  Share take(uint32_t source, uint64_t bytes, std::function<void()> evict) {
    return take(source, bytes, std::move(evict), Bounds());
  }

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
    Clock::time_point releaseBy;
  };

  struct Waiter {
    uint32_t source;
    uint64_t bytes;
    uint64_t arrival;
    Event* turn;
    bool granted;
    std::list<Grant>::iterator grant;
    std::function<void()> evict;
    Clock::time_point givesUp;
    Clock::duration hold;
    // Room that shares evicted for it made: no one else takes it.
    uint64_t promised;
  };

  // A waiter before the one looked at that does not fit the bound: how long
  // a later one may delay its room, and what is still held then.
  struct Blocked {
    const Waiter* waiter;
    Clock::time_point latest;
    uint64_t heldThen;
  };

  struct SourceHolding {
    uint64_t held = 0;
    // Of held, what evicted shares still hold until they are given back.
    uint64_t evicting = 0;
  };

  // What a pass over the waiters reads of the shares held, built once for
  // it (and again after an eviction), so that each waiter that does not fit
  // costs a few look-ups, not a walk of every share.
  struct HeldView {
    // When each share is given back at the latest (an evicted one now), in
    // order, and the bytes given back by the first k of them.
    std::vector<Clock::time_point> releases;
    std::vector<uint64_t> releasedBy;
    // The two addresses keeping the most of what is not evicted.
    uint32_t mostSource = 0;
    uint64_t mostKept = 0;
    uint64_t nextKept = 0;
  };

  bool withinShare(const Waiter& waiter) const;
  // Beside what is held and the room promised to others.
  bool fitsBound(const Waiter& waiter) const;
  void keepNoPromise(Waiter& waiter);
  std::list<Grant>::iterator hold(Waiter& waiter, Clock::time_point now);
  void give(std::list<Grant>::iterator grant);
  // Grants what fits, in turn, and evicts for those that do not fit.
  void serveWaiters();
  // Grants the first waiter in turn that fits and may pass those before it
  // that do not; false when there is none.
  bool grantNext(std::vector<std::function<void()>>& evictions);
  HeldView viewHeld(Clock::time_point now) const;
  Blocked blockedBy(const Waiter& waiter, const HeldView& view, Clock::time_point now) const;
  bool mayPass(const Waiter& waiter, const std::vector<Blocked>& blocked, Clock::time_point now) const;
  // When the room for bytes comes at the latest, every share given back by
  // its hold bound (an evicted one now).
  Clock::time_point roomBy(uint64_t bytes, const HeldView& view, Clock::time_point now) const;
  // What is held after the time, every share given back by its hold bound.
  uint64_t heldAfter(Clock::time_point time, const HeldView& view) const;
  // Evicts for a waiter that does not fit, where that is fair and makes it
  // fit; the room made is then promised to it. False when nothing was.
  bool evictFor(Waiter& waiter, const HeldView& view, std::vector<std::function<void()>>& evictions);

  Dispatcher& m_dispatcher;
  uint64_t m_limit;
  uint64_t m_shareDivisor;
  uint64_t m_held = 0;
  uint64_t m_evicting = 0;
  uint64_t m_promised = 0;
  uint64_t m_evictions = 0;
  uint64_t m_arrivals = 0;
  bool m_serving = false;
  std::list<Grant> m_grants;
  std::list<Waiter> m_waiters;
  std::unordered_map<uint32_t, SourceHolding> m_sources;
};

}  // namespace platform_system
