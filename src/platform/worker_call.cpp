/*
 * Runs functions on ordinary threads while the calling fiber waits on an event, and carries their
 * exceptions back to it. A finished thread never sets the event itself but has the dispatcher do
 * so through remoteSpawn. runOnWorker shares one first-come queue, while FairWorkerPool puts turns
 * in front of its own threads: take queues a waiter, serveWaiters grants turns, and giveBack frees
 * one and serves again.
 */
#include "platform/worker_call.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "platform/interrupted_exception.h"

namespace platform_system {

namespace {

// Lives on the stack of runCall, which does not return before done is set; that keeps both the
// call and the referenced work valid for the worker.
struct Call {
  Call(Dispatcher& dispatcher, const std::function<void()>& work) : dispatcher(dispatcher), work(work), done(dispatcher) {}

  Dispatcher& dispatcher;
  const std::function<void()>& work;
  std::exception_ptr error;
  // Dispatcher thread only; set through remoteSpawn once the work returned.
  Event done;
};

// Sources whose last turn a pool keeps in mind while they are idle; one
// forgotten goes first next time, as it was served before all the others.
constexpr size_t kRememberedSources = 1024;

}  // namespace

// Up to a bound of threads, started as calls come and none is idle; joined
// on destruction, by when no fiber waits on them.
class WorkerThreads {
 public:
  explicit WorkerThreads(unsigned maxThreads) : m_maxThreads(maxThreads) {}

  void submit(Call* call) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_calls.push_back(call);
      if (m_threads.size() < m_maxThreads && m_idle == 0) {
        m_threads.emplace_back([this] { run(); });
      }
    }
    m_work.notify_one();
  }

  ~WorkerThreads() {
    {
      // Set under the mutex, so a thread between testing the condition and falling asleep cannot
      // miss the wake-up.
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) {
      thread.join();
    }
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_work.wait(lock, [this] { return m_stopping || !m_calls.empty(); });
      --m_idle;
      // The wait ends with an empty queue only when stopping, so calls still queued are run before
      // the threads exit.
      if (m_calls.empty()) {
        return;
      }
      Call* call = m_calls.front();
      m_calls.pop_front();
      lock.unlock();
      try {
        call->work();
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is stored for
        // runCall to rethrow.
        call->error = std::current_exception();
      }
      // The waiting fiber owns the call; it stays until the event is set.
      call->dispatcher.remoteSpawn([call] { call->done.set(); });
      // The waiting fiber may have destroyed the call by now, so it must not be used again.
      lock.lock();
    }
  }

  const unsigned m_maxThreads;
  std::mutex m_mutex;
  std::condition_variable m_work;
  std::deque<Call*> m_calls;
  std::vector<std::thread> m_threads;
  unsigned m_idle = 0;
  bool m_stopping = false;
};

namespace {

WorkerThreads& sharedWorkers() {
  static WorkerThreads workers(WORKER_CALL_THREADS);
  return workers;
}

void runCall(WorkerThreads& workers, Dispatcher& dispatcher, const std::function<void()>& work) {
  Call call(dispatcher, work);
  workers.submit(&call);
  bool interrupted = false;
  // An interruption is only noted and the wait resumed, because the worker still uses the caller's
  // data.
  while (!call.done.get()) {
    try {
      call.done.wait();
    } catch (const InterruptedException&) {
      interrupted = true;
    }
  }
  // If the work threw and the fiber was interrupted as well, the work's exception wins.
  if (call.error) {
    std::rethrow_exception(call.error);
  }
  if (interrupted) {
    throw InterruptedException();
  }
}

}  // namespace

void runOnWorker(Dispatcher& dispatcher, const std::function<void()>& work) {
  runCall(sharedWorkers(), dispatcher, work);
}

void runOnWorkerWhenLarge(Dispatcher& dispatcher, size_t inputSize, const std::function<void()>& work) {
  if (inputSize < WORKER_CALL_MIN_INPUT) {
    work();
    return;
  }
  runOnWorker(dispatcher, work);
}

// Zero threads are raised to one; otherwise no turn could ever be granted.
FairWorkerPool::FairWorkerPool(Dispatcher& dispatcher, unsigned threads)
    : m_dispatcher(dispatcher),
      m_threads(std::max(1u, threads)),
      m_workers(std::make_unique<WorkerThreads>(m_threads)) {}

FairWorkerPool::~FairWorkerPool() = default;

FairWorkerPool::Turn::Turn(Turn&& other) noexcept : m_pool(other.m_pool), m_source(other.m_source) {
  other.m_pool = nullptr;
}

FairWorkerPool::Turn& FairWorkerPool::Turn::operator=(Turn&& other) noexcept {
  if (this != &other) {
    release();
    m_pool = other.m_pool;
    m_source = other.m_source;
    other.m_pool = nullptr;
  }
  return *this;
}

void FairWorkerPool::Turn::run(const std::function<void()>& work) {
  if (m_pool == nullptr) throw std::logic_error("FairWorkerPool::Turn::run, no turn is held");
  // One call per turn and no more turns than threads: a thread is free for
  // it, or about to be.
  runCall(*m_pool->m_workers, m_pool->m_dispatcher, work);
}

void FairWorkerPool::Turn::release() {
  if (m_pool != nullptr) {
    FairWorkerPool* pool = m_pool;
    // Cleared first, so a second release, or the destructor after it, gives nothing back twice.
    m_pool = nullptr;
    pool->giveBack(m_source);
  }
}

FairWorkerPool::Turn FairWorkerPool::take(uint32_t source) {
  Source& state = m_sources[source];
  // A source about to wait leaves the idle index, where it could be forgotten. This must precede
  // the increment, which would hide that it was idle.
  if (!state.holding && state.waiting == 0 && state.lastServed != 0) m_idle.erase(state.lastServed);
  ++state.waiting;
  Event turn(m_dispatcher);
  // A list keeps this iterator valid while other waiters come and go. The clock is raised before
  // use, so 0 stays free to mean never served.
  auto place = m_waiters.insert(m_waiters.end(), Waiter{source, ++m_clock, &turn, false});
  serveWaiters();
  try {
    while (!place->granted) {
      turn.wait();
      turn.clear();
    }
  } catch (const InterruptedException&) {
    // The turn may have been granted before the interruption arrived; it must then be given back,
    // or its slot and source would stay taken. The place is erased first, so it cannot be served
    // again.
    bool granted = place->granted;
    m_waiters.erase(place);
    --m_sources[source].waiting;
    if (granted) {
      giveBack(source);
    } else {
      rememberIfIdle(source);
    }
    throw;
  }
  m_waiters.erase(place);
  --m_sources[source].waiting;
  return Turn(this, source);
}

// Grants turns while slots are free, smallest lastServed first: of sources last served at 5, 3 and
// 0, the one at 0 goes first, then 3, then 5. Equal values, as among sources never served, go by
// arrival.
void FairWorkerPool::serveWaiters() {
  while (m_held < m_threads) {
    Waiter* next = nullptr;
    uint64_t nextServed = 0;
    for (Waiter& waiter : m_waiters) {
      const Source& source = m_sources[waiter.source];
      // A granted waiter stays listed until its fiber resumes, so it has to be passed over.
      if (waiter.granted || source.holding) continue;
      if (next == nullptr || source.lastServed < nextServed ||
          (source.lastServed == nextServed && waiter.arrival < next->arrival)) {
        next = &waiter;
        nextServed = source.lastServed;
      }
    }
    if (next == nullptr) return;
    Source& source = m_sources[next->source];
    source.holding = true;
    // Each grant takes a fresh clock value, which keeps the keys of m_idle unique.
    source.lastServed = ++m_clock;
    ++m_held;
    next->granted = true;
    next->turn->set();
  }
}

void FairWorkerPool::giveBack(uint32_t source) {
  m_sources[source].holding = false;
  --m_held;
  rememberIfIdle(source);
  serveWaiters();
}

void FairWorkerPool::rememberIfIdle(uint32_t source) {
  auto found = m_sources.find(source);
  if (found->second.holding || found->second.waiting != 0) return;
  // A source that left without ever being served has no turn to remember.
  if (found->second.lastServed == 0) {
    m_sources.erase(found);
    return;
  }
  m_idle.emplace(found->second.lastServed, source);
  if (m_idle.size() > kRememberedSources) {
    // The map is ordered by last turn, so its first entry is the idle source served longest ago.
    m_sources.erase(m_idle.begin()->second);
    m_idle.erase(m_idle.begin());
  }
}

}  // namespace platform_system
