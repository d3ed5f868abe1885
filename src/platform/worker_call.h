// Work too long for the dispatcher's thread, run on a few threads of the
// process while the calling fiber waits and every other fiber goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/dispatcher.h"

namespace platform_system {

// Runs work on a worker thread and suspends the calling fiber until it has
// returned; rethrows what it threw. The work uses the caller's data, so an
// interrupt of the fiber takes effect only once the work is done, and then
// throws InterruptedException. Calls are taken in the order they came, at
// most WORKER_CALL_THREADS at once across the process.
void runOnWorker(Dispatcher& dispatcher, const std::function<void()>& work);

constexpr unsigned WORKER_CALL_THREADS = 2;

// Work on this many bytes of input or more is worth the hop to a worker.
constexpr size_t WORKER_CALL_MIN_INPUT = 64 * 1024;

// runOnWorker for work on inputSize bytes of input from WORKER_CALL_MIN_INPUT
// on; smaller work runs at once on the calling thread.
void runOnWorkerWhenLarge(Dispatcher& dispatcher, size_t inputSize, const std::function<void()>& work);

class Event;
class WorkerThreads;

// Heavy work that outside callers ask for (checking a proof they sent), on
// threads of its own, so that it never delays the short hops of runOnWorker
// and callers from one address never hold back those from another. A source
// (a caller's address) runs at most one piece of work at a time, in a turn;
// when a thread is free, the waiting source served longest ago goes first,
// so one that asks again and again waits behind every other waiting source.
// A source that waits holds nothing but its place in the queue.
//
// take and Turn belong to the dispatcher's thread; the work runs on one of
// the pool's threads, as runOnWorker runs it.
class FairWorkerPool {
public:
  FairWorkerPool(Dispatcher& dispatcher, unsigned threads);
  FairWorkerPool(const FairWorkerPool&) = delete;
  FairWorkerPool& operator=(const FairWorkerPool&) = delete;
  // No turn may be held or waited for by then.
  ~FairWorkerPool();

  // A source's turn: given back when released or destroyed.
  class Turn {
  public:
    Turn() = default;
    Turn(Turn&& other) noexcept;
    Turn& operator=(Turn&& other) noexcept;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { release(); }

    bool held() const { return m_pool != nullptr; }
    // Runs work on a thread of the pool, as runOnWorker does; held only.
    void run(const std::function<void()>& work);
    void release();

  private:
    friend class FairWorkerPool;
    Turn(FairWorkerPool* pool, uint32_t source) : m_pool(pool), m_source(source) {}
    FairWorkerPool* m_pool = nullptr;
    uint32_t m_source = 0;
  };

  // Waits for the source's turn. Throws InterruptedException when the
  // waiting fiber is interrupted; nothing is held then.
  Turn take(uint32_t source);

  unsigned threads() const { return m_threads; }
  size_t held() const { return m_held; }
  size_t waiting() const { return m_waiters.size(); }

private:
  struct Waiter {
    uint32_t source;
    uint64_t arrival;
    Event* turn;
    bool granted;
  };

  struct Source {
    bool holding = false;
    size_t waiting = 0;
    // The clock at its last turn; 0 for one never served (or forgotten).
    uint64_t lastServed = 0;
  };

  void serveWaiters();
  void giveBack(uint32_t source);
  // Keeps the source's last turn in mind once it neither holds nor waits,
  // up to a bound, forgetting the one served longest ago first.
  void rememberIfIdle(uint32_t source);

  Dispatcher& m_dispatcher;
  unsigned m_threads;
  std::unique_ptr<WorkerThreads> m_workers;
  size_t m_held = 0;
  uint64_t m_clock = 0;
  std::list<Waiter> m_waiters;
  std::unordered_map<uint32_t, Source> m_sources;
  // Sources neither holding nor waiting, by their last turn.
  std::map<uint64_t, uint32_t> m_idle;
};

}  // namespace platform_system
