// Reads a wallet password: on a terminal key by key, unseen, one '*' per
// key (0x7F and 0x08 erase), through the process's one line reader; from a
// pipe or file, the next line. The text is wiped when the prompt is wiped or
// destroyed.
#pragma once

#include <atomic>
#include <string>

#include "common/console_input.h"

namespace cn {

class PasswordPrompt {
 public:
  static constexpr size_t kMaxLength = 1024;

  enum class Result {
    Read,
    Ended,   // the input ended or the reader was stopped: the user leaves
    Failed,  // the terminal could not be switched to hidden input
  };

  PasswordPrompt();
  ~PasswordPrompt();
  PasswordPrompt(const PasswordPrompt&) = delete;
  PasswordPrompt& operator=(const PasswordPrompt&) = delete;

  // With terminal set the input is read key by key with the echo off.
  Result read(common::ConsoleInput& input, const std::atomic<bool>& stop, bool terminal);
  void assign(const std::string& text);
  void wipe();

  bool empty = true;
  std::string password;

 private:
  Result readFromConsole(common::ConsoleInput& input, const std::atomic<bool>& stop);
};

}  // namespace cn
