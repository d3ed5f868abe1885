/*
 * Wraps the POSIX file calls behind SwappedVector and fixes the byte layout of its index fields.
 * Reads and writes carry their own offset, so no shared file position matters. Failures come back
 * as results rather than exceptions, leaving the template to decide whether to warn, throw or
 * refuse further writes.
 */
#include "blockchain/swapped_vector.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/string_tools.h"

namespace cn {
namespace swapped_vector_detail {

OpenResult openExisting(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    return OpenResult::Opened;
  }
  // Only a file that does not exist counts as Missing, because open() creates a new pair,
  // truncating, when both are.
  return errno == ENOENT ? OpenResult::Missing : OpenResult::Failed;
}

bool createFile(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd >= 0;
}

bool fileSize(int fd, uint64_t& size) {
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    return false;
  }
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

// Succeeds only with all the bytes: short reads continue where they stopped, and reaching the end
// of the file early is a failure.
bool readAt(int fd, uint64_t offset, void* buffer, uint64_t size) {
  auto* out = static_cast<char*>(buffer);
  while (size > 0) {
    ssize_t n = ::pread(fd, out, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    out += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// If 6 of 10 bytes are written, the next round writes 4 at offset + 6. A failure can leave part of
// the range written.
bool writeAt(int fd, uint64_t offset, const void* data, uint64_t size) {
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::pwrite(fd, in, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) errno = EIO;  // no progress and no reason: never loop on it
      return false;
    }
    in += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

bool syncFile(int fd) {
  return fd >= 0 && ::fdatasync(fd) == 0;
}

// A new file's name lives in its folder, so syncing the file alone may not preserve it. "a/b"
// syncs "a", "/b" syncs "/", and "b" syncs ".".
bool syncParentFolder(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

void closeFile(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    // Makes a repeated close do nothing, instead of closing a descriptor number reused elsewhere.
    fd = -1;
  }
}

// Lowest byte first whatever the host's order: 258 is stored as 2, 1, then six zeros.
void storeLe64(uint8_t* out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

void storeLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t loadLe64(const uint8_t* in) {
  uint64_t value = 0;
  // Starts from the highest byte, since each shift moves the earlier ones up.
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

uint32_t loadLe32(const uint8_t* in) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

std::string failureText(const char* method, const char* call, int error) {
  return std::string(method) + ", " + call + " failed, " + common::systemErrorText(error);
}

void printStatistics(uint64_t hits, uint64_t misses) {
  const uint64_t total = hits + misses;
  // 3 hits and 1 miss print 25.00%; the zero case avoids dividing by zero.
  const double ratio = total == 0 ? 0.0 : static_cast<double>(misses) / static_cast<double>(total) * 100.0;
  std::printf("SwappedVector cache hits: %llu, misses: %llu (%.2f%%)\n", static_cast<unsigned long long>(hits),
              static_cast<unsigned long long>(misses), ratio);
  std::fflush(stdout);
}

}  // namespace swapped_vector_detail
}  // namespace cn
