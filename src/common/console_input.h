// The process's one reader of standard input, shared by every prompt, menu and
// command loop, so that no typed-ahead text is lost between them. It waits with
// poll() on the input and on a wake-up pipe: a reader whose stop flag is set
// and who is woken returns at once, without closing the input.
//
// One read runs at a time (others wait for it); wake() may be called from any
// thread, including a signal watcher.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace common {

class ConsoleInput {
 public:
  enum class Result { Line, EndOfInput, Stopped };

  // The reader of standard input.
  static ConsoleInput& instance();

  // A reader of another descriptor (a pipe in tests); the descriptor is not owned.
  explicit ConsoleInput(int fd);
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // The next line without its line end ("\n" or "\r\n"). A last line without
  // a line end is returned as a line before the end of input is reported.
  // A line longer than 64 KiB is skipped whole, with one line on standard
  // output saying so, and the next line is read.
  Result readLine(std::string& line, const std::atomic<bool>& stop);
  // The next byte, for callers that read keys one at a time (password entry).
  Result readChar(char& c, const std::atomic<bool>& stop);

  // Makes every waiting read look at its stop flag again.
  void wake();

 private:
  // Reads more input into the buffer; false when the input has ended.
  Result fill(const std::atomic<bool>& stop);

  int m_fd;
  int m_wakeRead = -1;
  int m_wakeWrite = -1;
  std::mutex m_readMutex;
  std::string m_buffer;
  size_t m_offset = 0;
  bool m_ended = false;
  bool m_discarding = false;  // inside an over-long line, until its line end
};

}  // namespace common
