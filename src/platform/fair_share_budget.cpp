/*
 * Rations a byte limit among sources, suspending fibers until their requests fit. A call to take
 * queues a waiter and runs serveWaiters, which repeats grantNext until nothing more can be
 * granted; a released Share goes through give, which lowers the totals and serves the queue again.
 * When a request does not fit, evictFor may ask larger holders to let go and promise the coming
 * room to the waiter, while blockedBy and mayPass decide whether requests behind it may go first.
 */
#include "platform/fair_share_budget.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "platform/interrupted_exception.h"

namespace platform_system {

namespace {

using Clock = FairShareBudget::Clock;

// now + duration, the far end of time for an unbounded one.
Clock::time_point later(Clock::time_point now, Clock::duration duration) {
  // Compares before adding, because the sum itself could overflow.
  return duration >= Clock::time_point::max() - now ? Clock::time_point::max() : now + duration;
}

}  // namespace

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
    // Cleared before giving back, so a repeated release does nothing.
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

FairShareBudget::Share FairShareBudget::take(uint32_t source, uint64_t bytes, std::function<void()> evict,
                                             Bounds bounds) {
  Event turn(m_dispatcher);
  // The list keeps this entry in place while others come and go. It points to the local event, so
  // both ways out of take must erase it.
  auto place = m_waiters.insert(m_waiters.end(), Waiter{source, bytes, m_arrivals++, &turn, false, {},
                                                        std::move(evict), later(Clock::now(), bounds.wait),
                                                        bounds.hold, 0});
  serveWaiters();
  try {
    while (!place->granted) {
      turn.wait();
      turn.clear();
    }
  } catch (const InterruptedException&) {
    bool granted = place->granted;
    auto grant = place->grant;
    // A promise outliving its waiter would shrink the room for everyone else for good.
    keepNoPromise(*place);
    m_waiters.erase(place);
    if (granted) {
      give(grant);
    } else {
      // It may have been the one others were held back for.
      serveWaiters();
    }
    throw;
  }
  auto grant = place->grant;
  m_waiters.erase(place);
  return Share(this, grant);
}

// With a limit of 100 and a divisor of 4 the share is 25: a source holding 20 may take 5 more but
// not 6, while one holding nothing may take 60.
bool FairShareBudget::withinShare(const Waiter& waiter) const {
  uint64_t held = heldBy(waiter.source);
  return held == 0 || held + waiter.bytes <= fairShare();
}

// Room promised to others counts as taken, the waiter's own promise does not. With nothing taken
// any size fits, which is how a request above the limit gets its turn.
bool FairShareBudget::fitsBound(const Waiter& waiter) const {
  uint64_t taken = m_held + m_promised - waiter.promised;
  return taken == 0 || taken + waiter.bytes <= m_limit;
}

void FairShareBudget::keepNoPromise(Waiter& waiter) {
  m_promised -= waiter.promised;
  waiter.promised = 0;
}

std::list<FairShareBudget::Grant>::iterator FairShareBudget::hold(Waiter& waiter, Clock::time_point now) {
  m_held += waiter.bytes;
  m_sources[waiter.source].held += waiter.bytes;
  return m_grants.insert(m_grants.end(), Grant{waiter.source, waiter.bytes, std::move(waiter.evict), false,
                                               later(now, waiter.hold)});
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
  // Comes last, so the waiters are judged against the lowered totals.
  serveWaiters();
}

void FairShareBudget::serveWaiters() {
  if (m_serving) {
    return;
  }
  m_serving = true;
  std::vector<std::function<void()>> evictions;
  while (grantNext(evictions)) {
  }
  m_serving = false;
  // Runs with m_serving cleared, so a callback that releases its share at once can serve the
  // waiters itself instead of being turned away by the guard.
  for (auto& evict : evictions) {
    evict();
  }
}

bool FairShareBudget::grantNext(std::vector<std::function<void()>>& evictions) {
  // In turn: the address holding the least first, the earliest among equals.
  std::vector<Waiter*> turns;
  for (Waiter& waiter : m_waiters) {
    if (waiter.granted) {
      continue;
    }
    if (withinShare(waiter)) {
      turns.push_back(&waiter);
    } else {
      // Room made for it goes to others while its own address holds it back.
      keepNoPromise(waiter);
    }
  }
  std::sort(turns.begin(), turns.end(), [this](const Waiter* a, const Waiter* b) {
    uint64_t heldA = heldBy(a->source), heldB = heldBy(b->source);
    return heldA != heldB ? heldA < heldB : a->arrival < b->arrival;
  });

  auto now = Clock::now();
  std::vector<Blocked> blocked;
  std::optional<HeldView> view;
  for (Waiter* waiter : turns) {
    if (fitsBound(*waiter)) {
      if (!mayPass(*waiter, blocked, now)) {
        continue;
      }
      // The promise becomes held bytes here; keeping both would count the same room twice.
      keepNoPromise(*waiter);
      waiter->grant = hold(*waiter, now);
      waiter->granted = true;
      waiter->turn->set();
      // One grant per pass, because it changes what its source holds and with that the order and
      // the room for the rest.
      return true;
    }
    if (!view) {
      view = viewHeld(now);
    }
    // An eviction makes the marked grants count as due now, so the view is rebuilt before the
    // waiter's room is estimated.
    if (waiter->bytes <= m_limit && evictFor(*waiter, *view, evictions)) {
      view = viewHeld(now);
    }
    blocked.push_back(blockedBy(*waiter, *view, now));
  }
  return false;
}

FairShareBudget::HeldView FairShareBudget::viewHeld(Clock::time_point now) const {
  HeldView view;
  std::vector<std::pair<Clock::time_point, uint64_t>> releases;
  releases.reserve(m_grants.size());
  for (const Grant& grant : m_grants) {
    releases.emplace_back(grant.evicted ? now : grant.releaseBy, grant.bytes);
  }
  std::sort(releases.begin(), releases.end());
  view.releases.reserve(releases.size());
  view.releasedBy.reserve(releases.size() + 1);
  // Entry i is the sum of the first i releases: 10 bytes due first and 30 later give 0, 10, 40.
  // The extra leading zero stands for nothing released yet.
  view.releasedBy.push_back(0);
  for (const auto& release : releases) {
    view.releases.push_back(release.first);
    view.releasedBy.push_back(view.releasedBy.back() + release.second);
  }
  for (const auto& entry : m_sources) {
    uint64_t kept = entry.second.held - entry.second.evicting;
    if (kept > view.mostKept) {
      view.nextKept = view.mostKept;
      view.mostKept = kept;
      view.mostSource = entry.first;
    } else if (kept > view.nextKept) {
      view.nextKept = kept;
    }
  }
  return view;
}

FairShareBudget::Blocked FairShareBudget::blockedBy(const Waiter& waiter, const HeldView& view,
                                                    Clock::time_point now) const {
  // A later waiter may delay its room up to its wait bound, and no further
  // than the room would come anyway.
  if (waiter.givesUp == Clock::time_point::max()) {
    // As no hold ends later than the far end of time, this entry never stops anyone in mayPass.
    return Blocked{&waiter, Clock::time_point::max(), 0};
  }
  auto latest = std::max(roomBy(waiter.bytes, view, now), waiter.givesUp);
  return Blocked{&waiter, latest, heldAfter(latest, view)};
}

bool FairShareBudget::mayPass(const Waiter& waiter, const std::vector<Blocked>& blocked,
                              Clock::time_point now) const {
  auto until = later(now, waiter.hold);
  for (const Blocked& before : blocked) {
    if (until <= before.latest) {
      continue;
    }
    // Still held by then: the other's room must be there beside it.
    uint64_t taken = before.heldThen + waiter.bytes;
    if (taken != 0 && taken + before.waiter->bytes > m_limit) {
      return false;
    }
  }
  return true;
}

Clock::time_point FairShareBudget::roomBy(uint64_t bytes, const HeldView& view, Clock::time_point now) const {
  // The fewest shares, first given back first, after which the bytes fit
  // beside the rest (or nothing is left).
  uint64_t held = view.releasedBy.back();
  uint64_t mustGo = held;  // all of it, for a body larger than the bound
  if (bytes <= m_limit) {
    mustGo = held + bytes > m_limit ? held + bytes - m_limit : 0;
  }
  // With sums 0, 10, 40 and 15 bytes to go, the search stops at index 2, so the second release
  // makes the room. Index 0 means the room is there already.
  size_t count = std::lower_bound(view.releasedBy.begin(), view.releasedBy.end(), mustGo) - view.releasedBy.begin();
  return count == 0 ? now : std::max(now, view.releases[count - 1]);
}

uint64_t FairShareBudget::heldAfter(Clock::time_point time, const HeldView& view) const {
  size_t given = std::upper_bound(view.releases.begin(), view.releases.end(), time) - view.releases.begin();
  return view.releasedBy.back() - view.releasedBy[given];
}

bool FairShareBudget::evictFor(Waiter& waiter, const HeldView& view, std::vector<std::function<void()>>& evictions) {
  // Evicting only from an address that would still hold more than the
  // waiter's after the grant keeps two addresses from evicting each other.
  uint64_t after = heldBy(waiter.source) + waiter.bytes;
  // Compares with the largest holder other than the waiter's own source, so a hopeless request
  // skips the search below.
  if ((waiter.source == view.mostSource ? view.nextKept : view.mostKept) <= after) {
    return false;
  }
  uint64_t others = m_promised - waiter.promised;
  std::unordered_map<uint32_t, uint64_t> kept;
  for (const Grant& grant : m_grants) {
    if (!grant.evicted) {
      kept[grant.source] += grant.bytes;
    }
  }
  // Newest first within each address.
  std::vector<std::list<Grant>::iterator> chosen;
  // Bytes already being evicted count as gone. With a limit of 100, one source keeping 40 and a
  // newer 30, another keeping 30, and a newcomer asking for 20, the newer 30 is chosen: 70 left
  // plus 20 fits.
  uint64_t left = m_held - m_evicting;
  while (left + others + waiter.bytes > m_limit) {
    uint32_t most = 0;
    uint64_t mostKept = 0;
    for (const auto& entry : kept) {
      if (entry.first != waiter.source && entry.second > after && entry.second > mostKept) {
        most = entry.first;
        mostKept = entry.second;
      }
    }
    if (mostKept == 0) {
      // Nothing has been marked yet, so giving up here evicts no one for room that would still be
      // too small.
      return false;
    }
    auto found = m_grants.end();
    for (auto grant = m_grants.end(); grant != m_grants.begin();) {
      --grant;
      if (grant->source == most && !grant->evicted && grant->evict &&
          std::find(chosen.begin(), chosen.end(), grant) == chosen.end()) {
        found = grant;
        break;
      }
    }
    if (found == m_grants.end()) {
      kept.erase(most);  // what it holds is not evictable
      continue;
    }
    chosen.push_back(found);
    kept[most] -= found->bytes;
    left -= found->bytes;
  }
  // Earlier evictions already cover the request; the waiter only has to wait for them, and
  // repeated passes do not evict more on its behalf.
  if (chosen.empty()) {
    return false;
  }
  for (auto grant : chosen) {
    grant->evicted = true;
    m_evicting += grant->bytes;
    m_sources[grant->source].evicting += grant->bytes;
    ++m_evictions;
    evictions.push_back(grant->evict);
  }
  // Adds only the difference, so an earlier promise to this waiter is not counted again. From now
  // on fitsBound keeps this room from other waiters.
  m_promised += waiter.bytes - waiter.promised;
  waiter.promised = waiter.bytes;
  return true;
}

}  // namespace platform_system
