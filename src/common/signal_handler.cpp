/*
 * Turns control signals into calls of a stored function on an ordinary thread. The handler writes
 * the signal number as one byte to a pipe, a detached watcher reads it and passes it to
 * consoleCtrlRoutine, and that starts another detached thread for the function, which leaves the
 * watcher free for the next signal. Until setConsoleExitHandler has succeeded once,
 * consoleCtrlRoutine returns without effect.
 */
#include "common/signal_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace common {

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Process-wide and never destroyed: the watcher and the runs outlive main().
struct SignalState {
  int pipeRead = -1;
  int pipeWrite = -1;
  std::mutex mutex;
  std::function<void()> exitHandler;
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
};

SignalState* g_state = nullptr;
std::atomic<int> g_pipeWrite{-1};

// Keeps to an atomic load and write(), which a signal handler may use, and puts errno back because
// the interrupted code may be about to read it.
extern "C" void onSignal(int signalNumber) {
  int savedErrno = errno;
  int fd = g_pipeWrite.load();
  if (fd >= 0) {
    unsigned char byte = static_cast<unsigned char>(signalNumber);
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
  }
  errno = savedErrno;
}

// The default action is restored and the signal raised again so that the parent process sees a
// death by signal; if that does not end the process, the exit code is 128 plus the number, 143 for
// SIGTERM.
[[noreturn]] void exitWithoutSaving(int signalNumber) {
  char text[96];
  int size = std::snprintf(text, sizeof(text), "Got control signal %d. Exiting without saving...", signalNumber);
  if (size > 0) {
    ssize_t ignored = ::write(STDERR_FILENO, text, static_cast<size_t>(size));
    (void)ignored;
  }
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
  ::_exit(128 + signalNumber);
}

void watch(SignalState* state) {
  for (;;) {
    unsigned char byte;
    ssize_t got = ::read(state->pipeRead, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    consoleCtrlRoutine(byte);
  }
}

bool install() {
  int fds[2];
  // The write end becomes non-blocking next, so a full pipe loses a byte instead of hanging the
  // handler.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  // Stored before the handlers go in: a signal that arrives early leaves its byte in the pipe
  // until the watcher starts.
  g_state->pipeRead = fds[0];
  g_state->pipeWrite = fds[1];
  g_pipeWrite = fds[1];
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  bool installed = true;
  for (int signalNumber : kSignals) installed = installed && ::sigaction(signalNumber, &action, nullptr) == 0;
  if (installed) {
    try {
      std::thread(watch, g_state).detach();
      return true;
    } catch (const std::system_error&) {
    }
  }
  for (int signalNumber : kSignals) ::signal(signalNumber, SIG_DFL);
  g_pipeWrite = -1;
  ::close(fds[0]);
  ::close(fds[1]);
  return false;
}

}  // namespace

void consoleCtrlRoutine(int signalNumber) {
  SignalState* state = g_state;
  if (state == nullptr) return;
  bool interrupt = signalNumber == SIGINT;
  // exchange() tests and marks in one step, so the first SIGTERM goes on and a second one ends the
  // process.
  if (!interrupt && state->stopRequested.exchange(true)) exitWithoutSaving(signalNumber);
  if (state->running.exchange(true)) {
    if (interrupt) return;  // a second Ctrl-C while the stop runs
    exitWithoutSaving(signalNumber);
  }
  // Set for SIGINT too, so a SIGTERM after Ctrl-C exits at once even when the function has already
  // returned.
  state->stopRequested = true;
  std::function<void()> handler;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Copied so that the mutex is not held while the function runs.
    handler = state->exitHandler;
  }
  std::thread([state, handler] {
    if (handler) handler();
    state->running = false;
  }).detach();
}

bool setConsoleExitHandler(const std::function<void()>& exitHandler) {
  static std::mutex installMutex;
  std::lock_guard<std::mutex> installLock(installMutex);
  if (g_state == nullptr) {
    g_state = new SignalState;
    if (!install()) {
      // install() fails only when no watcher was started, so the state can go and a later call
      // tries again.
      delete g_state;
      g_state = nullptr;
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(g_state->mutex);
  g_state->exitHandler = exitHandler;
  return true;
}

}  // namespace common
