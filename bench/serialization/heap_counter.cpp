/*
 * Routes plain new and delete through malloc and free, adding each requested size to a running
 * total and raising a peak when the total passes it. A reset copies the total into both base and
 * peak.
 */
#include "heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_current{0};
std::atomic<size_t> g_peak{0};
std::atomic<size_t> g_base{0};

// Each block carries its size in front so delete can subtract it.
constexpr size_t HEADER = alignof(std::max_align_t);

void* allocate(size_t size) {
  void* block = std::malloc(size + HEADER);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  *static_cast<size_t*>(block) = size;
  size_t now = g_current.fetch_add(size) + size;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop also ends once another thread has stored a value
  // at least as high.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  // Stepping by the strictest fundamental alignment keeps malloc's alignment for the caller.
  return static_cast<char*>(block) + HEADER;
}

void release(void* pointer) {
  if (pointer == nullptr) {
    return;
  }
  void* block = static_cast<char*>(pointer) - HEADER;
  g_current.fetch_sub(*static_cast<size_t*>(block));
  std::free(block);
}

}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { release(pointer); }

namespace qova_bench {

void resetHeapPeak() {
  size_t now = g_current.load();
  g_base = now;
  g_peak = now;
}

// With 500 bytes live at reset, allocating 300 and freeing them still gives 300.
size_t heapPeakSinceReset() { return g_peak.load() - g_base.load(); }

}  // namespace qova_bench
