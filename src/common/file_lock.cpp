#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace common {

namespace {

constexpr int kAttempts = 100;

int openFile(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the path still names the open file: its holder may have removed
// it (and another process made a new one) between our open and our flock.
bool pathNamesFile(const std::string& path, int fd) {
  struct stat held;
  struct stat named;
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

FileLock::~FileLock() { unlock(); }

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_created(other.m_created),
      m_path(std::move(other.m_path)),
      m_error(std::move(other.m_error)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    m_fd = std::exchange(other.m_fd, -1);
    m_created = other.m_created;
    m_path = std::move(other.m_path);
    m_error = std::move(other.m_error);
  }
  return *this;
}

FileLock::Status FileLock::lock(const std::string& path) {
  unlock();
  m_error.clear();
  // Each turn that finds the file gone or replaced under it starts again; a
  // path that keeps changing that often is somebody's fault, and refused.
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Made here, or opened as it is: only a file made here is ours to remove.
    bool created = true;
    int fd = openFile(path, O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = openFile(path, O_CREAT);
    }
    if (fd < 0) {
      m_error = "FileLock::lock, open failed, " + std::string(std::strerror(errno));
      return Status::Failed;
    }
    int result;
    do {
      result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return Status::Busy;
      m_error = "FileLock::lock, flock failed, " + std::string(std::strerror(error));
      return Status::Failed;
    }
    if (!pathNamesFile(path, fd)) {
      ::close(fd);
      continue;
    }
    m_fd = fd;
    m_created = created;
    m_path = path;
    return Status::Locked;
  }
  m_error = "FileLock::lock, the lock file was replaced " + std::to_string(kAttempts) + " times while it was locked";
  return Status::Failed;
}

void FileLock::unlock() {
  if (m_fd >= 0) {
    // Closing the only descriptor of the open file releases the lock.
    ::close(m_fd);
    m_fd = -1;
  }
}

bool FileLock::unlockAndRemove() {
  if (m_fd < 0) return false;
  // Removed while still held: a process waiting to lock it finds, once it
  // holds it, that the path no longer names it, and starts again.
  bool removed = ::unlink(m_path.c_str()) == 0;
  if (!removed) m_error = "FileLock::unlockAndRemove, unlink failed, " + std::string(std::strerror(errno));
  unlock();
  return removed;
}

}  // namespace common
