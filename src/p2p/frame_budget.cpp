/*
 * Meters the bytes held by large frame bodies and makes fibers queue for room. take grants a Share
 * at once or parks the fiber on its own event in m_waiters. Releasing the Share lowers m_held and
 * sets the front event.
 */
#include "p2p/frame_budget.h"

#include "platform/interrupted_exception.h"

namespace cn {

FrameBudget::Share& FrameBudget::Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    release();
    m_budget = other.m_budget;
    m_bytes = other.m_bytes;
    other.m_budget = nullptr;
  }
  return *this;
}

void FrameBudget::Share::release() {
  if (m_budget != nullptr) {
    m_budget->give(m_bytes);
    m_budget = nullptr;
  }
}

FrameBudget::Share FrameBudget::take(uint64_t bytes) {
  if (bytes <= m_smallSize) {
    return Share();
  }
  if (m_waiters.empty() && fits(bytes)) {
    m_held += bytes;
    return Share(this, bytes);
  }
  platform_system::Event turn(m_dispatcher);
  auto place = m_waiters.insert(m_waiters.end(), &turn);
  try {
    // A wake-up is only a prompt: the fiber leaves when it is first and its bytes fit.
    while (place != m_waiters.begin() || !fits(bytes)) {
      turn.wait();
      turn.clear();
    }
  } catch (const platform_system::InterruptedException&) {
    bool first = place == m_waiters.begin();
    m_waiters.erase(place);
    if (first) {
      wakeFirst();
    }
    throw;
  }
  m_waiters.erase(place);
  m_held += bytes;
  // One release may admit several: with limit 100 and nothing held, waiters of 30 and 40 both
  // enter.
  wakeFirst();
  return Share(this, bytes);
}

void FrameBudget::give(uint64_t bytes) {
  m_held -= bytes;
  wakeFirst();
}

void FrameBudget::wakeFirst() {
  if (!m_waiters.empty()) {
    m_waiters.front()->set();
  }
}

}  // namespace cn
