// Runs a procedure on a dispatcher's thread from another thread and waits
// for it, for a bounded time. The console reads P2P state this way, since
// that state belongs to the dispatcher's thread.
#pragma once

#include <chrono>
#include <functional>

namespace platform_system {
class Dispatcher;
}

namespace cn {

// True when the procedure ran (an exception from it is thrown here again).
// False when it had not begun within the timeout: it is then cancelled and
// never runs, so it may borrow what the caller owns. One that has begun is
// always waited for.
bool runOnDispatcher(platform_system::Dispatcher& dispatcher, const std::function<void()>& procedure,
                     std::chrono::milliseconds timeout);

}  // namespace cn
