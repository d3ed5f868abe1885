#include "console_wallet/password_prompt.h"

#include <algorithm>
#include <iostream>

#include "common/console_tools.h"

namespace cn {

namespace {

void wipeString(std::string& text) {
  // The whole reserved room, where earlier and longer texts may have stood.
  text.resize(text.capacity());
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

PasswordPrompt::PasswordPrompt() { password.reserve(kMaxLength); }

PasswordPrompt::~PasswordPrompt() { wipe(); }

void PasswordPrompt::wipe() {
  wipeString(password);
  empty = true;
}

void PasswordPrompt::assign(const std::string& text) {
  wipe();
  password = text;
  empty = false;
}

PasswordPrompt::Result PasswordPrompt::read(common::ConsoleInput& input, const std::atomic<bool>& stop,
                                            bool terminal) {
  wipe();
  password.reserve(kMaxLength);
  Result result;
  if (terminal) {
    result = readFromConsole(input, stop);
  } else {
    std::string line;
    line.reserve(kMaxLength);
    result = input.readLine(line, stop) == common::ConsoleInput::Result::Line ? Result::Read : Result::Ended;
    if (result == Result::Read) password.assign(line);
    wipeString(line);
  }
  if (result != Result::Read) {
    wipe();
    return result;
  }
  empty = false;
  return Result::Read;
}

PasswordPrompt::Result PasswordPrompt::readFromConsole(common::ConsoleInput& input, const std::atomic<bool>& stop) {
  common::HiddenTerminalInput hidden;
  // Never fall back to an echoing terminal for a password.
  if (!hidden.active()) return Result::Failed;
  // Asked only now, so that no key typed at once is echoed.
  std::cout << "password: " << std::flush;
  while (password.size() < kMaxLength) {
    char c;
    if (input.readChar(c, stop) != common::ConsoleInput::Result::Line) {
      std::cout << std::endl;
      return Result::Ended;
    }
    if (c == '\n' || c == '\r') {
      std::cout << std::endl;
      return Result::Read;
    }
    if (c == 0x7F || c == 0x08) {
      if (!password.empty()) {
        password.back() = '\0';
        password.pop_back();
        std::cout << "\b \b" << std::flush;
      }
    } else if (c == 0x04 && password.empty()) {
      // Ctrl-D on an empty line ends the input, as it would with echo on.
      std::cout << std::endl;
      return Result::Ended;
    } else {
      password.push_back(c);
      std::cout << '*' << std::flush;
    }
  }
  return Result::Read;
}

}  // namespace cn
