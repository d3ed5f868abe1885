#include "p2p/proof_of_work_batch.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include "currency/format_utils.h"
#include "platform/event.h"

namespace cn {

struct ProofOfWorkBatch::State {
  State(platform_system::Dispatcher& dispatcher, std::vector<const Block*>&& blocks)
      : dispatcher(dispatcher),
        blocks(std::move(blocks)),
        hashes(this->blocks.size()),
        hashed(this->blocks.size(), 0),
        done(this->blocks.size(), 0),
        ready(dispatcher) {}

  static void work(const std::shared_ptr<State>& self) {
    State& state = *self;
    crypto::SlowHashContext context;
    for (;;) {
      size_t index = state.next.fetch_add(1);
      if (state.stop.load() || index >= state.blocks.size()) {
        return;
      }
      crypto::Hash hash;
      bool ok = getBlockPowHash(context, *state.blocks[index], hash);
      bool wake = false;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.hashes[index] = hash;
        state.hashed[index] = ok ? 1 : 0;
        state.done[index] = 1;
        if (state.waitingFor == index) {
          state.waitingFor = NOBODY;
          wake = true;
        }
      }
      // The wake-up holds the state, so it may still run after the batch.
      if (wake) {
        state.dispatcher.remoteSpawn([self] { self->ready.set(); });
      }
    }
  }

  static constexpr size_t NOBODY = std::numeric_limits<size_t>::max();

  platform_system::Dispatcher& dispatcher;
  std::vector<const Block*> blocks;
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::vector<crypto::Hash> hashes;
  std::vector<char> hashed;
  std::vector<char> done;
  size_t waitingFor = NOBODY;
  // Dispatcher thread only; set through remoteSpawn.
  platform_system::Event ready;
};

ProofOfWorkBatch::ProofOfWorkBatch(platform_system::Dispatcher& dispatcher, std::vector<const Block*> blocks,
                                   size_t threads)
    : m_state(std::make_shared<State>(dispatcher, std::move(blocks))) {
  if (threads == 0) {
    // One hardware thread stays free for the dispatcher, which hands the
    // hashed blocks to the core meanwhile.
    unsigned hardware = std::thread::hardware_concurrency();
    threads = hardware > 1 ? hardware - 1 : 1;
  }
  threads = std::min(threads, m_state->blocks.size());
  for (size_t i = 0; i < threads; ++i) {
    std::shared_ptr<State> state = m_state;
    m_workers.emplace_back([state] { State::work(state); });
  }
}

ProofOfWorkBatch::~ProofOfWorkBatch() {
  m_state->stop.store(true);
  for (std::thread& worker : m_workers) {
    worker.join();
  }
}

bool ProofOfWorkBatch::wait(size_t index, crypto::Hash& proofOfWork) {
  State& state = *m_state;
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

}  // namespace cn
