/*
 * Keeps one stop function behind a mutex and runs it when a signal arrives.
 */
#include "daemon/stop_signal_relay.h"

#include "common/signal_handler.h"

namespace cn {

StopSignalRelay& StopSignalRelay::instance() {
  static StopSignalRelay* relay = new StopSignalRelay;
  return *relay;
}

bool StopSignalRelay::install() {
  return common::setConsoleExitHandler([] { instance().fire(); });
}

void StopSignalRelay::set(const std::function<void()>& stop) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stop = stop;
}

void StopSignalRelay::clear() { set(nullptr); }

void StopSignalRelay::fire() {
  // Held during the call, so the stop function must not call set or clear: it would deadlock.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stop) m_stop();
}

}  // namespace cn
