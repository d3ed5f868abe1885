// Hands heap memory that is free again back to the operating system, so that
// a process's resident size returns near its start after one large message or
// request instead of keeping its peak. Safe from any thread; costs a walk of
// the allocator's free lists, so call it after large work, not per message.
#pragma once

#include <cstddef>

namespace common {

// Counts `handled`, the size of the work just finished; true once at least
// `threshold` bytes were handled since the last release, when the caller is
// to call releaseFreedMemory (where it may spend the time). Only the caller
// that gets true is due: the count starts again at once, so callers on
// other threads or fibers do not release again meanwhile.
bool freedMemoryReleaseDue(std::size_t handled, std::size_t threshold = 4 * 1024 * 1024);

// Releases now, and the count starts again.
void releaseFreedMemory();

// Releases made so far in the process.
std::size_t freedMemoryReleases();

}  // namespace common
