// Work too long for the dispatcher's thread, run on a few threads of the
// process while the calling fiber waits and every other fiber goes on.
#pragma once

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

}  // namespace platform_system
