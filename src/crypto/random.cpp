// getrandom(2) seeds the generator once; the state is wiped at exit and
// seeded afresh should anything draw after that.
#include "crypto/random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/hash.h"

namespace crypto {

std::mutex random_lock;

namespace {

constexpr size_t RATE = 136;
constexpr size_t SEED_SIZE = 32;

uint8_t g_state[KECCAK_STATE_SIZE];
std::atomic<bool> g_seeded{false};
std::mutex g_seed_lock;  // taken only inside a draw or the first seeding; takes nothing else

[[noreturn]] void seed_failure(const char* reason) {
  std::fprintf(stderr, "Failed to seed the random generator: %s\n", reason);
  std::fflush(stderr);
  std::abort();
}

void wipe_state() {
  // Draws run under random_lock, so the exit-time wipe must wait for one in
  // progress on another thread.
  std::lock_guard<std::mutex> draw(random_lock);
  std::lock_guard<std::mutex> lock(g_seed_lock);
  volatile uint8_t* p = g_state;
  for (size_t i = 0; i < sizeof(g_state); ++i) p[i] = 0;
  g_seeded.store(false, std::memory_order_release);
}

void seed_locked() {
  uint8_t seed[SEED_SIZE];
  size_t filled = 0;
  while (filled < SEED_SIZE) {
    ssize_t n = getrandom(seed + filled, SEED_SIZE - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      seed_failure(std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  uint8_t any = 0;
  for (uint8_t b : seed) any |= b;
  if (any == 0) seed_failure("the system returned an all-zero seed");
  std::memset(g_state, 0, sizeof(g_state));
  std::memcpy(g_state, seed, SEED_SIZE);
  std::memset(seed, 0, sizeof(seed));
  static const bool wipe_registered = (std::atexit(wipe_state) == 0);
  (void)wipe_registered;
  g_seeded.store(true, std::memory_order_release);
}

}  // namespace

void seed_random_generator() {
  if (g_seeded.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(g_seed_lock);
  if (!g_seeded.load(std::memory_order_relaxed)) seed_locked();
}

void fill_random_bytes(uint64_t count, void* out) {
  if (count == 0) return;
  seed_random_generator();
  auto* dst = static_cast<uint8_t*>(out);
  hash_permutation(g_state);
  while (count > RATE) {
    std::memcpy(dst, g_state, RATE);
    dst += RATE;
    count -= RATE;
    hash_permutation(g_state);
  }
  std::memcpy(dst, g_state, static_cast<size_t>(count));
}

}  // namespace crypto
