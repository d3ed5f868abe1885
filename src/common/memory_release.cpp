#include "common/memory_release.h"

#include <atomic>

#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define COMMON_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COMMON_ASAN 1
#endif
#endif

#ifdef COMMON_ASAN
// Declared here: not every compiler ships the sanitizer allocator header.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace common {

namespace {

std::atomic<std::size_t> handledSinceRelease{0};
std::atomic<std::size_t> releases{0};

}  // namespace

void releaseFreedMemory() {
  handledSinceRelease.store(0, std::memory_order_relaxed);
  releases.fetch_add(1, std::memory_order_relaxed);
#ifdef COMMON_ASAN
  // The sanitizer's allocator keeps freed blocks in a quarantine; glibc's
  // trim would not see them.
  __sanitizer_purge_allocator();
#else
  malloc_trim(0);
#endif
}

bool freedMemoryReleaseDue(std::size_t handled, std::size_t threshold) {
  std::size_t count = handledSinceRelease.load(std::memory_order_relaxed);
  bool due;
  do {
    due = count + handled >= threshold;
  } while (!handledSinceRelease.compare_exchange_weak(count, due ? 0 : count + handled, std::memory_order_relaxed));
  return due;
}

std::size_t freedMemoryReleases() { return releases.load(std::memory_order_relaxed); }

}  // namespace common
