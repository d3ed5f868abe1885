// Hands heap memory that is free again back to the operating system, so that
// a process's resident size returns near its start after one large message or
// request instead of keeping its peak. Safe from any thread; costs a walk of
// the allocator's free lists, so call it after large work, not per message.
#pragma once

#include <cstddef>

namespace common {

// Releases now when at least `threshold` bytes were handled since the last
// release; `handled` is the size of the work just finished. Returns true when
// it released.
bool releaseFreedMemoryAfter(std::size_t handled, std::size_t threshold = 4 * 1024 * 1024);

// Releases now.
void releaseFreedMemory();

}  // namespace common
