// One process at a time on a folder or a file: an exclusive advisory lock
// (flock) on a lock file, taken without waiting and held while the FileLock
// lives. The system drops it when the process ends, however it ends, so the
// lock file left on disk blocks nothing; it holds no data and is never
// removed (removing it would let a process that opened it just before lock
// a file no later process can see). The descriptor is close-on-exec, so a
// program started from here does not keep the lock alive.
//
// Two FileLocks on one path conflict within one process too. Not for
// concurrent use of one object.
#pragma once

#include <string>

namespace common {

class FileLock {
 public:
  enum class Status {
    Locked,  // this object holds the lock
    Busy,    // another process (or another FileLock) holds it
    Failed,  // the lock file cannot be opened or created; error() says why
  };

  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Opens the lock file at path (created, mode 0600, when missing) and tries
  // the lock once; a lock this object held before is released first.
  Status lock(const std::string& path);
  void unlock();
  bool locked() const { return m_fd >= 0; }
  const std::string& error() const { return m_error; }

 private:
  int m_fd = -1;
  std::string m_error;
};

}  // namespace common
