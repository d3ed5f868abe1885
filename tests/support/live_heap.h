// The heap a test program holds at the moment, for tests that bound what a
// hostile input makes the code under test keep.
#pragma once

#include <malloc.h>

#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOVA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QOVA_TEST_ASAN 1
#endif
#ifdef QOVA_TEST_ASAN
// From the sanitizer runtime (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace qova_test {

// Bytes allocated and not freed; blocks waiting in the sanitizer's
// quarantine do not count.
inline size_t liveHeapBytes() {
#ifdef QOVA_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace qova_test
