// Heap use seen by the serialization benchmarks: this executable replaces the
// global operator new/delete to keep a running and a peak byte count.
#pragma once

#include <cstddef>

namespace qova_bench {

void resetHeapPeak();
// Peak bytes allocated above the level at the last reset.
size_t heapPeakSinceReset();

}  // namespace qova_bench
