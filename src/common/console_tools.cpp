/*
 * Maps a colour to an attribute and then to an escape sequence for standard output, and switches
 * the terminal on standard input to unseen single-key reading. The two halves share no state; the
 * input mode lives in a HiddenTerminalInput object, which saves it before the change and puts it
 * back at the end.
 */
#include "common/console_tools.h"

#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

namespace common {

namespace {

// Indexed by the ConsoleColor value, so the order must follow the enum: BrightRed is 10, giving 12
// (8 bright + 4 red), which selects "\033[1;31m".
constexpr uint8_t kAttributes[15] = {7, 1, 2, 4, 6, 7, 3, 5, 9, 10, 12, 14, 15, 11, 13};

// Indexed by attribute: ANSI orders colours red=1, green=2, blue=4, the
// console blue=1, green=2, red=4; grey (7) is the terminal's own default.
const char* const kSequences[16] = {
    "\033[0;30m", "\033[0;34m", "\033[0;32m", "\033[0;36m", "\033[0;31m", "\033[0;35m", "\033[0;33m", "\033[0m",
    "\033[1;30m", "\033[1;34m", "\033[1;32m", "\033[1;36m", "\033[1;31m", "\033[1;35m", "\033[1;33m", "\033[1;37m"};

}  // namespace

uint8_t consoleTextAttribute(ConsoleColor color) {
  size_t index = static_cast<size_t>(color);
  return index < 15 ? kAttributes[index] : kAttributes[0];
}

// The mask keeps the index within the 16 entries.
const char* ansiSequence(uint8_t attribute) { return kSequences[attribute & 15]; }

bool isStandardOutputTerminal() {
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

bool isStandardInputTerminal() { return ::isatty(STDIN_FILENO) == 1; }

HiddenTerminalInput::HiddenTerminalInput() {
  static_assert(sizeof(termios) <= sizeof(m_saved), "room for the saved terminal mode");
  termios mode;
  if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
  std::memcpy(m_saved, &mode, sizeof(mode));
  // Signals stay on, so Ctrl-C still reaches the program's signal watcher.
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
  // Without ICANON these two govern read(): it waits without a time limit until at least one byte
  // is there.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  m_active = ::tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

HiddenTerminalInput::~HiddenTerminalInput() {
  if (!m_active) return;
  termios mode;
  std::memcpy(&mode, m_saved, sizeof(mode));
  ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
}

void setConsoleTextColor(ConsoleColor color) {
  if (!isStandardOutputTerminal()) return;
  std::cout << ansiSequence(consoleTextAttribute(color)) << std::flush;
}

}  // namespace common
