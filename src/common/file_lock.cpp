#include "common/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace common {

FileLock::~FileLock() { unlock(); }

FileLock::FileLock(FileLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_error(std::move(other.m_error)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    unlock();
    m_fd = std::exchange(other.m_fd, -1);
    m_error = std::move(other.m_error);
  }
  return *this;
}

FileLock::Status FileLock::lock(const std::string& path) {
  unlock();
  m_error.clear();
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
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
  m_fd = fd;
  return Status::Locked;
}

void FileLock::unlock() {
  if (m_fd >= 0) {
    // Closing the only descriptor of the open file releases the lock.
    ::close(m_fd);
    m_fd = -1;
  }
}

}  // namespace common
