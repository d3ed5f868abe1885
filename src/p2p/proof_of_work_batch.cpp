/*
 * Computes proof-of-work hashes on a process-wide pool of threads and hands them to a waiting
 * fiber. A batch's State is shared by its owner, the pool's queue and the workers: a worker claims
 * the next index under the pool's mutex, hashes without a lock and publishes under the state's own
 * mutex. wait takes a finished result if there is one and otherwise records the index it needs, so
 * that publish wakes the fiber for that index. Destroying the batch cancels it and waits for the
 * workers.
 */
#include "p2p/proof_of_work_batch.h"

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include "currency/format_utils.h"
#include "platform/event.h"

namespace cn {

struct ProofOfWorkBatch::State {
  // The parameter hides the member of the same name and has been moved from, so the sizes come
  // from this->blocks. That member must stay declared before the vectors.
  State(platform_system::Dispatcher& dispatcher, std::vector<const Block*>&& blocks)
      : dispatcher(dispatcher),
        blocks(std::move(blocks)),
        hashes(this->blocks.size()),
        hashed(this->blocks.size(), 0),
        done(this->blocks.size(), 0),
        ready(dispatcher) {}

  static constexpr size_t NOBODY = std::numeric_limits<size_t>::max();

  platform_system::Dispatcher& dispatcher;
  std::vector<const Block*> blocks;
  // Guarded by the pool's mutex.
  size_t next = 0;
  // Blocks claimed by a worker and not yet finished; cancel returns only when this is 0.
  size_t inFlight = 0;
  bool cancelled = false;
  std::condition_variable settled;
  // Guarded by mutex.
  std::mutex mutex;
  std::vector<crypto::Hash> hashes;
  std::vector<char> hashed;
  std::vector<char> done;
  // Holds a single index, so only one fiber at a time may wait on a batch.
  size_t waitingFor = NOBODY;
  // Dispatcher thread only; set through remoteSpawn.
  platform_system::Event ready;
};

namespace {

// The hashing threads of the process, one per hardware thread but one (the
// dispatcher's). They take the batches in the order they came, and the
// blocks of a batch in order, so a batch is ready front first and the next
// batch starts as soon as the current one runs out of work.
class HashingPool {
 public:
  using State = ProofOfWorkBatch::State;

  static HashingPool& instance() {
    static HashingPool pool;
    return pool;
  }

  void submit(const std::shared_ptr<State>& state) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_batches.push_back(state);
    }
    m_work.notify_all();
  }

  // The batch's workers stop between two hashes; returns once none of them
  // reads its blocks any more.
  void cancel(State& state) {
    std::unique_lock<std::mutex> lock(m_mutex);
    state.cancelled = true;
    // A worker lowers inFlight after publish, so this also waits out its remoteSpawn call on the
    // dispatcher. An empty batch was never submitted and returns at once.
    state.settled.wait(lock, [&] { return state.inFlight == 0; });
  }

  ~HashingPool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread& worker : m_workers) {
      worker.join();
    }
  }

 private:
  HashingPool() {
    unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown. Both 0 and 1 give one thread;
    // 8 gives seven.
    unsigned count = hardware > 1 ? hardware - 1 : 1;
    for (unsigned i = 0; i < count; ++i) {
      m_workers.emplace_back([this] { work(); });
    }
  }

  void work() {
    crypto::SlowHashContext context;
    for (;;) {
      std::shared_ptr<State> state;
      size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
          if (m_stopping) {
            return;
          }
          // A batch leaves the queue when its last block is claimed, even if hashes are still
          // running; each worker's shared pointer keeps the state alive. With three blocks, next
          // hands out 0, 1 and 2, and the batch is dropped at 3.
          while (!m_batches.empty() &&
                 (m_batches.front()->cancelled || m_batches.front()->next >= m_batches.front()->blocks.size())) {
            m_batches.pop_front();
          }
          if (!m_batches.empty()) {
            break;
          }
          m_work.wait(lock);
        }
        state = m_batches.front();
        index = state->next++;
        ++state->inFlight;
      }

      crypto::Hash hash;
      // No lock is held during the hash. The inFlight count raised above keeps the block alive,
      // because cancel waits for it.
      bool ok = getBlockPowHash(context, *state->blocks[index], hash);
      publish(state, index, hash, ok);

      std::lock_guard<std::mutex> lock(m_mutex);
      if (--state->inFlight == 0 && state->cancelled) {
        state->settled.notify_all();
      }
    }
  }

  static void publish(const std::shared_ptr<State>& state, size_t index, const crypto::Hash& hash, bool ok) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->hashes[index] = hash;
      state->hashed[index] = ok ? 1 : 0;
      state->done[index] = 1;
      // wait checks done and sets waitingFor under this same mutex, so either it sees the result
      // or this test sees its index, and no wake-up is lost.
      if (state->waitingFor == index) {
        state->waitingFor = State::NOBODY;
        wake = true;
      }
    }
    // The wake-up holds the state, so it may still run after the batch.
    if (wake) {
      std::shared_ptr<State> self = state;
      state->dispatcher.remoteSpawn([self] { self->ready.set(); });
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::deque<std::shared_ptr<State>> m_batches;
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

std::vector<const Block*> pointersTo(const std::vector<Block>& blocks) {
  std::vector<const Block*> pointers;
  pointers.reserve(blocks.size());
  for (const Block& block : blocks) {
    pointers.push_back(&block);
  }
  return pointers;
}

}  // namespace

ProofOfWorkBatch::ProofOfWorkBatch(platform_system::Dispatcher& dispatcher, std::vector<const Block*> blocks)
    : m_state(std::make_shared<State>(dispatcher, std::move(blocks))) {
  if (!m_state->blocks.empty()) {
    HashingPool::instance().submit(m_state);
  }
}

ProofOfWorkBatch::~ProofOfWorkBatch() { HashingPool::instance().cancel(*m_state); }

bool ProofOfWorkBatch::wait(size_t index, crypto::Hash& proofOfWork) {
  State& state = *m_state;
  // The result is checked again after every wake-up, because the event may still be set for an
  // earlier index whose wait was interrupted. index is not checked and must be below the number of
  // blocks.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      if (state.done[index] != 0) {
        proofOfWork = state.hashes[index];
        return state.hashed[index] != 0;
      }
      state.waitingFor = index;
    }
    state.ready.wait();
    state.ready.clear();
  }
}

// The pointers refer to the member blocks, which must therefore not be resized while hashing runs.
// hashes is the last member and so the first destroyed, which stops the workers before the blocks
// are freed.
PrehashedBlocks::PrehashedBlocks(platform_system::Dispatcher& dispatcher, std::vector<Block>&& batch)
    : blocks(std::move(batch)), hashes(dispatcher, pointersTo(blocks)) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    positions.emplace(getBlockHash(blocks[i]), i);
  }
}

bool PrehashedBlocks::find(const crypto::Hash& id, crypto::Hash& proofOfWork) {
  auto found = positions.find(id);
  return found != positions.end() && hashes.wait(found->second, proofOfWork);
}

}  // namespace cn
