// One process at a time on a folder or a file: an exclusive advisory lock
// (flock) on a lock file, taken without waiting and held while the FileLock
// lives. The system drops it when the process ends, however it ends, so a
// lock file left on disk blocks nothing and holds no data. The descriptor is
// close-on-exec, so a program started from here does not keep the lock alive.
//
// A holder may remove the lock file it created (unlockAndRemove), as a
// creation that did not complete must leave nothing behind. That is safe
// because every lock() checks, once it holds the lock, that the path still
// names the file it locked, and starts again when it does not: a process
// that opened the file just before its removal never ends up holding a lock
// no later process can see. A lock file is only ever removed by its holder.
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
  // Removes the lock file, then releases the lock; only a holder removes.
  // False (the lock released all the same) when the removal failed.
  bool unlockAndRemove();
  bool locked() const { return m_fd >= 0; }
  // Whether the lock this object holds is on a file its lock() created.
  bool created() const { return m_fd >= 0 && m_created; }
  const std::string& error() const { return m_error; }

 private:
  int m_fd = -1;
  bool m_created = false;
  std::string m_path;
  std::string m_error;
};

}  // namespace common
