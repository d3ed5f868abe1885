// The bytes that frame bodies of all connections hold together, from the
// header until the frame is handled. A large body is read only once its
// whole announced size fits under the bound; until then its connection reads
// nothing more (the peer's writes stall). Bodies up to the small size are
// not counted: each connection holds only a few of them.
//
// Dispatcher thread only.
#pragma once

#include <cstdint>
#include <list>

#include "platform/dispatcher.h"
#include "platform/event.h"

namespace cn {

class FrameBudget {
 public:
  FrameBudget(platform_system::Dispatcher& dispatcher, uint64_t limit, uint64_t smallSize)
      : m_dispatcher(dispatcher), m_limit(limit), m_smallSize(smallSize) {}
  FrameBudget(const FrameBudget&) = delete;
  FrameBudget& operator=(const FrameBudget&) = delete;

  // What one frame holds; given back when it goes.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) { other.m_budget = nullptr; }
    Share& operator=(Share&& other) noexcept;
    ~Share() { release(); }
    void release();

   private:
    friend class FrameBudget;
    Share(FrameBudget* budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
    FrameBudget* m_budget = nullptr;
    uint64_t m_bytes = 0;
  };

  // Waits, first come first served, until the bytes fit; a body larger than
  // the bound goes alone. Interruptible (InterruptedException).
  Share take(uint64_t bytes);

  void setLimit(uint64_t limit) { m_limit = limit; }
  uint64_t held() const { return m_held; }
  uint64_t limit() const { return m_limit; }
  size_t waiting() const { return m_waiters.size(); }

 private:
  bool fits(uint64_t bytes) const { return m_held == 0 || m_held + bytes <= m_limit; }
  void give(uint64_t bytes);
  void wakeFirst();

  platform_system::Dispatcher& m_dispatcher;
  uint64_t m_limit;
  uint64_t m_smallSize;
  uint64_t m_held = 0;
  std::list<platform_system::Event*> m_waiters;
};

}  // namespace cn
