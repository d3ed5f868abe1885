// Work too long for the dispatcher's thread, run on a few threads of the
// process while the calling fiber waits and every other fiber goes on.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/dispatcher.h"

namespace platform_system {

// Runs work on a worker thread and suspends the calling fiber until it has
// returned; rethrows what it threw. The work uses the caller's data, so an
// interrupt of the fiber takes effect only once the work is done, and then
// throws InterruptedException. Calls are taken in the order they came, at
// most WORKER_CALL_THREADS at once across the process.
void runOnWorker(Dispatcher& dispatcher, const std::function<void()>& work);

constexpr unsigned WORKER_CALL_THREADS = 2;

// Work on this many bytes of input or more is worth the hop to a worker.
constexpr size_t WORKER_CALL_MIN_INPUT = 64 * 1024;

// runOnWorker for work on inputSize bytes of input from WORKER_CALL_MIN_INPUT
// on; smaller work runs at once on the calling thread.
void runOnWorkerWhenLarge(Dispatcher& dispatcher, size_t inputSize, const std::function<void()>& work);

}  // namespace platform_system
