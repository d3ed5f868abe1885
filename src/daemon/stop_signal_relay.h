// Where the process's stop signals (Ctrl-C, SIGTERM, SIGHUP) go. main sets
// the stop function while the node runs and clears it before tearing the
// node down; clearing waits for a call in progress, so the function may
// borrow main's locals. A signal with no function set does nothing.
#pragma once

#include <functional>
#include <mutex>

namespace cn {

class StopSignalRelay {
 public:
  // Process-wide and never destroyed: a signal may come at any time.
  static StopSignalRelay& instance();
  // Routes common's console exit handler here; false when signals cannot be caught.
  static bool install();

  void set(const std::function<void()>& stop);
  void clear();
  // Runs the stop function, if any; any thread.
  void fire();

 private:
  std::mutex m_mutex;
  std::function<void()> m_stop;
};

}  // namespace cn
