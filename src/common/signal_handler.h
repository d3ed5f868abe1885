// The orderly stop on a control signal. A watcher thread receives SIGINT,
// SIGTERM and SIGHUP through a self-pipe (nothing runs inside the signal
// handler) and runs the program's exit function on a thread of its own; the
// function should only tell other threads to stop.
//
// SIGINT (Ctrl-C) during a run of the function is dropped, and a later one
// runs it again. SIGTERM or SIGHUP after a stop has begun ends the process at
// once with "Got control signal <n>. Exiting without saving...".
#pragma once

#include <functional>

namespace common {

// Installs the signal handling on first use and stores the function
// (replacing an earlier one). False when the handlers cannot be installed.
bool setConsoleExitHandler(const std::function<void()>& exitHandler);

// What the watcher does with one signal; exposed for the tests' program.
void consoleCtrlRoutine(int signalNumber);

}  // namespace common
