#include "common/console_input.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <stdexcept>
#include <system_error>

namespace common {

namespace {

// A longer line is refused whole: cutting it would run its tail as a line of
// its own, and buffering it would let endless input grow memory.
constexpr size_t kMaxLineSize = 64 * 1024;

void reportOverlongLine() {
  std::cout << "Error: a line longer than " << kMaxLineSize << " bytes is ignored whole" << std::endl;
}

}  // namespace

ConsoleInput& ConsoleInput::instance() {
  // Never destroyed: threads that outlive main's return may still be waiting in it.
  static ConsoleInput* input = new ConsoleInput(STDIN_FILENO);
  return *input;
}

ConsoleInput::ConsoleInput(int fd) : m_fd(fd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "ConsoleInput::ConsoleInput, pipe2 failed");
  }
  m_wakeRead = fds[0];
  m_wakeWrite = fds[1];
}

ConsoleInput::~ConsoleInput() {
  ::close(m_wakeRead);
  ::close(m_wakeWrite);
}

void ConsoleInput::wake() {
  char byte = 0;
  // A full pipe already holds a wake-up; nothing is lost by dropping this one.
  while (::write(m_wakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
}

ConsoleInput::Result ConsoleInput::fill(const std::atomic<bool>& stop) {
  for (;;) {
    if (stop.load()) return Result::Stopped;
    struct pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeRead, POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      m_ended = true;
      return Result::EndOfInput;
    }
    if (fds[1].revents != 0) {
      char drain[64];
      while (::read(m_wakeRead, drain, sizeof(drain)) > 0) {
      }
      continue;  // the stop flag is looked at again
    }
    if (fds[0].revents & POLLNVAL) {
      m_ended = true;
      return Result::EndOfInput;
    }
    if (fds[0].revents == 0) continue;
    char chunk[4096];
    ssize_t got = ::read(m_fd, chunk, sizeof(chunk));
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      m_ended = true;
      return Result::EndOfInput;
    }
    if (m_offset > 0) {
      m_buffer.erase(0, m_offset);
      m_offset = 0;
    }
    m_buffer.append(chunk, static_cast<size_t>(got));
    return Result::Line;
  }
}

ConsoleInput::Result ConsoleInput::readLine(std::string& line, const std::atomic<bool>& stop) {
  std::lock_guard<std::mutex> lock(m_readMutex);
  size_t searchFrom = m_offset;
  for (;;) {
    if (stop.load()) return Result::Stopped;
    const size_t end = m_buffer.find('\n', searchFrom);
    if (m_discarding) {
      if (end != std::string::npos) {
        m_discarding = false;
        m_offset = end + 1;
        searchFrom = m_offset;
        reportOverlongLine();
        continue;
      }
      m_buffer.clear();
      m_offset = 0;
      if (m_ended) {
        m_discarding = false;
        reportOverlongLine();
        return Result::EndOfInput;
      }
    } else if (end != std::string::npos || (m_ended && m_offset < m_buffer.size())) {
      const size_t lineEnd = end != std::string::npos ? end : m_buffer.size();
      size_t length = lineEnd - m_offset;
      if (length > 0 && m_buffer[lineEnd - 1] == '\r') --length;
      const size_t start = m_offset;
      m_offset = end != std::string::npos ? end + 1 : lineEnd;
      if (length > kMaxLineSize) {
        searchFrom = m_offset;
        reportOverlongLine();
        continue;
      }
      line.assign(m_buffer, start, length);
      return Result::Line;
    } else if (m_buffer.size() - m_offset > kMaxLineSize + 1) {
      // Longer than any line taken, even with the '\r' of a "\r\n" still to come.
      m_discarding = true;
      m_buffer.clear();
      m_offset = 0;
    }
    if (m_ended) return Result::EndOfInput;
    const size_t pending = m_buffer.size() - m_offset;
    Result result = fill(stop);
    if (result == Result::Stopped) return result;
    searchFrom = m_offset + pending;  // fill() may have moved the pending text to the front
  }
}

ConsoleInput::Result ConsoleInput::readChar(char& c, const std::atomic<bool>& stop) {
  std::lock_guard<std::mutex> lock(m_readMutex);
  for (;;) {
    if (stop.load()) return Result::Stopped;
    if (m_offset < m_buffer.size()) {
      c = m_buffer[m_offset++];
      return Result::Line;
    }
    if (m_ended) return Result::EndOfInput;
    Result result = fill(stop);
    if (result == Result::Stopped) return result;
  }
}

}  // namespace common
