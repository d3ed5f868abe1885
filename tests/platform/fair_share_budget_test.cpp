// The body bytes connections share: one address is held to its share, an
// address holding nothing always gets a turn, a waiter that does not fit
// holds back only those that would keep it waiting past its bound, and room
// is made by evicting from the address holding the most, never back and
// forth.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/fair_share_budget.h"
#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"

using namespace platform_system;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t A = 1, B = 2, C = 3, D = 4, E = 5;

// Takes shares in fibers of their own and keeps them until told to let go.
class Holders {
public:
  Holders(Dispatcher& dispatcher, FairShareBudget& budget) : m_dispatcher(dispatcher), m_budget(budget), m_group(dispatcher) {}
  ~Holders() {
    m_group.interrupt();
    m_group.wait();
  }

  // Index of the new holder; it has its share once granted(index).
  // A share without an evict callback is never evicted.
  size_t take(uint32_t source, uint64_t bytes, FairShareBudget::Bounds bounds = {}, bool evictable = true) {
    size_t index = m_slots.size();
    m_slots.push_back(std::make_unique<Slot>());
    Slot& slot = *m_slots.back();
    m_group.spawn([this, &slot, source, bytes, bounds, evictable] {
      try {
        std::function<void()> evict;
        if (evictable) evict = [&slot] { ++slot.evicted; };
        slot.share = m_budget.take(source, bytes, std::move(evict), bounds);
      } catch (const InterruptedException&) {
        slot.interrupted = true;
      }
    });
    m_dispatcher.yield();
    return index;
  }

  bool granted(size_t index) const { return m_slots[index]->share.held(); }
  int evicted(size_t index) const { return m_slots[index]->evicted; }
  bool interrupted(size_t index) const { return m_slots[index]->interrupted; }
  void release(size_t index) {
    m_slots[index]->share.release();
    m_dispatcher.yield();
  }
  void interruptWaiters() {
    m_group.interrupt();
    m_dispatcher.yield();
  }

private:
  struct Slot {
    FairShareBudget::Share share;
    int evicted = 0;
    bool interrupted = false;
  };

  Dispatcher& m_dispatcher;
  FairShareBudget& m_budget;
  std::vector<std::unique_ptr<Slot>> m_slots;
  FiberGroup m_group;
};

TEST(FairShareBudget, OneAddressAtItsShareDoesNotHoldBackAnother) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 16, 4);  // a share of 4
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 2), a2 = holders.take(A, 2), a3 = holders.take(A, 2);
  EXPECT_TRUE(holders.granted(a1));
  EXPECT_TRUE(holders.granted(a2));
  EXPECT_FALSE(holders.granted(a3));
  EXPECT_EQ(4u, budget.heldBy(A));

  size_t b1 = holders.take(B, 3);
  EXPECT_TRUE(holders.granted(b1));
  EXPECT_EQ(7u, budget.held());

  holders.release(a1);
  EXPECT_TRUE(holders.granted(a3));
  EXPECT_EQ(4u, budget.heldBy(A));
  EXPECT_EQ(0u, budget.evictions());
}

TEST(FairShareBudget, AnAddressHoldingNothingTakesABodyOverItsShare) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 16, 8);  // a share of 2
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 6);
  size_t a2 = holders.take(A, 1);
  EXPECT_TRUE(holders.granted(a1));
  EXPECT_FALSE(holders.granted(a2));
  holders.release(a1);
  EXPECT_TRUE(holders.granted(a2));
}

TEST(FairShareBudget, AFullBoundEvictsTheNewestShareOfTheAddressHoldingMost) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 8, 1);
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 2), a2 = holders.take(A, 2), a3 = holders.take(A, 2);
  size_t b1 = holders.take(B, 2);
  ASSERT_EQ(8u, budget.held());

  size_t c1 = holders.take(C, 2);
  EXPECT_FALSE(holders.granted(c1));
  EXPECT_EQ(1u, budget.evictions());
  EXPECT_EQ(0, holders.evicted(a1));
  EXPECT_EQ(0, holders.evicted(a2));
  EXPECT_EQ(1, holders.evicted(a3));
  EXPECT_EQ(0, holders.evicted(b1));

  // The evicted holder gives its share back (its connection closes).
  holders.release(a3);
  EXPECT_TRUE(holders.granted(c1));
  EXPECT_EQ(1u, budget.evictions());
}

TEST(FairShareBudget, EqualHoldingsAreNotEvictedForEachOther) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 8, 4);
  Holders holders(dispatcher, budget);
  size_t held[] = {holders.take(A, 2), holders.take(B, 2), holders.take(C, 2), holders.take(D, 2)};
  size_t e1 = holders.take(E, 2);
  EXPECT_FALSE(holders.granted(e1));
  EXPECT_EQ(0u, budget.evictions());
  holders.release(held[1]);
  EXPECT_TRUE(holders.granted(e1));

  // B comes back holding nothing, and finds only equals.
  size_t b2 = holders.take(B, 2);
  EXPECT_FALSE(holders.granted(b2));
  EXPECT_EQ(0u, budget.evictions());
}

TEST(FairShareBudget, TheAddressHoldingLeastGoesFirst) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 8, 1);
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 4);
  holders.take(B, 2);
  size_t c1 = holders.take(C, 2);
  ASSERT_EQ(8u, budget.held());
  size_t a2 = holders.take(A, 2);  // waits first, but A holds the most
  size_t b2 = holders.take(B, 2);
  size_t d1 = holders.take(D, 2);  // holds nothing: evicts from A
  EXPECT_EQ(1, holders.evicted(a1));
  holders.release(c1);
  EXPECT_TRUE(holders.granted(d1));
  EXPECT_FALSE(holders.granted(a2));
  EXPECT_FALSE(holders.granted(b2));
  holders.release(a1);
  EXPECT_TRUE(holders.granted(b2));
  EXPECT_TRUE(holders.granted(a2));
}

TEST(FairShareBudget, AnInterruptedWaiterHoldsNothingAndLetsTheNextGo) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 4, 1);
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 4);
  size_t b1 = holders.take(B, 4);
  ASSERT_FALSE(holders.granted(b1));
  holders.interruptWaiters();
  EXPECT_TRUE(holders.interrupted(b1));
  EXPECT_EQ(0u, budget.waiting());
  EXPECT_EQ(4u, budget.held());
  holders.release(a1);
  EXPECT_EQ(0u, budget.held());
}

TEST(FairShareBudget, ABodyOverTheWholeBoundGoesAloneWithoutHoldingOthersBack) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 8, 2);
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 2);
  size_t huge = holders.take(B, 20);
  size_t c1 = holders.take(C, 2);
  EXPECT_FALSE(holders.granted(huge));
  EXPECT_TRUE(holders.granted(c1));
  EXPECT_EQ(0u, budget.evictions());
  holders.release(a1);
  holders.release(c1);
  EXPECT_TRUE(holders.granted(huge));
  // Once it holds the most, it is what others evict.
  size_t c2 = holders.take(C, 1);
  EXPECT_FALSE(holders.granted(c2));
  EXPECT_EQ(1, holders.evicted(huge));
  holders.release(huge);
  EXPECT_TRUE(holders.granted(c2));
}

TEST(FairShareBudget, AWaiterThatFitsIsNotHeldBackByOneThatDoesNot) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 16, 8);  // a share of 2
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 12);
  size_t b1 = holders.take(B, 13);  // fits only once A's is back; A holds less than it would
  size_t c1 = holders.take(C, 3), d1 = holders.take(D, 1);
  EXPECT_TRUE(holders.granted(a1));
  EXPECT_FALSE(holders.granted(b1));
  EXPECT_TRUE(holders.granted(c1));
  EXPECT_TRUE(holders.granted(d1));
  EXPECT_EQ(0u, budget.evictions());
  holders.release(a1);
  EXPECT_FALSE(holders.granted(b1));  // 4 held beside it: over the bound
  holders.release(c1);
  EXPECT_TRUE(holders.granted(b1));
}

TEST(FairShareBudget, OfThoseThatFitTheAddressHoldingLeastGoesFirstPastOneThatDoesNot) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 10, 1);
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 1, {}, false);
  holders.take(B, 9, {}, false);
  size_t e1 = holders.take(E, 2);  // the earliest waiter: fits only once 2 are back
  size_t b2 = holders.take(B, 1);
  size_t c1 = holders.take(C, 1);
  holders.release(a1);
  EXPECT_TRUE(holders.granted(c1));
  EXPECT_FALSE(holders.granted(b2));
  EXPECT_FALSE(holders.granted(e1));
  EXPECT_EQ(0u, budget.evictions());
}

TEST(FairShareBudget, AWaiterBehindOneThatCannotEvictEvictsForItself) {
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, 16, 8);
  Holders holders(dispatcher, budget);
  size_t a1 = holders.take(A, 10);
  size_t d1 = holders.take(D, 4);
  size_t b1 = holders.take(B, 10);  // nobody holds more than it would
  size_t c1 = holders.take(C, 3);   // A holds more than C would: A's share goes
  EXPECT_FALSE(holders.granted(b1));
  EXPECT_FALSE(holders.granted(c1));
  EXPECT_EQ(1, holders.evicted(a1));
  EXPECT_EQ(0, holders.evicted(d1));
  holders.release(a1);
  EXPECT_TRUE(holders.granted(c1));
  EXPECT_FALSE(holders.granted(b1));
  EXPECT_EQ(1u, budget.evictions());
}

// Shares of 4 held for an hour and for three hours fill 8 of 10; a waiter
// of 6 fits once the first is back. A later waiter of 2 that fits now may
// pass it only where that does not keep it waiting past its wait bound, or
// longer than it would wait anyway.
TEST(FairShareBudget, ALaterWaiterPassesOneThatDoesNotFitOnlyWithinItsWaitBound) {
  constexpr auto unbounded = FairShareBudget::Clock::duration::max();
  struct Case {
    const char* what;
    FairShareBudget::Clock::duration waiterWait;
    FairShareBudget::Clock::duration laterHold;
    bool passes;
  } cases[] = {
      {"done before the room comes", 10min, 30min, true},
      {"would keep it waiting past its bound", 10min, 2h, false},
      {"holding for as long as it likes", 10min, unbounded, false},
      {"delays it within its bound", 3h, 2h, true},
      {"beside one that waits as long as it takes", unbounded, 2h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dispatcher dispatcher;
    FairShareBudget budget(dispatcher, 10, 1);
    Holders holders(dispatcher, budget);
    size_t first = holders.take(A, 4, {unbounded, 1h}, false);
    holders.take(B, 4, {unbounded, 3h}, false);
    size_t large = holders.take(C, 6, {c.waiterWait, 1h});
    size_t later = holders.take(D, 2, {unbounded, c.laterHold});
    EXPECT_FALSE(holders.granted(large));
    EXPECT_EQ(c.passes, holders.granted(later));
    if (c.passes) continue;
    // What held it back gets its room, and then it gets its own.
    holders.release(first);
    EXPECT_TRUE(holders.granted(large));
    holders.release(large);
    EXPECT_TRUE(holders.granted(later));
  }
}

}  // namespace
