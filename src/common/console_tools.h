// Console text colours. They are ANSI sequences written to standard output, and
// only when standard output is a terminal (checked once), so redirected output
// never holds control characters. Safe to call from any thread; callers that
// interleave colours with text keep both under one lock (the console logger does).
#pragma once

#include <cstdint>

namespace common {

enum class ConsoleColor : uint8_t {
  Default,
  Blue,
  Green,
  Red,
  Yellow,
  White,
  Cyan,
  Magenta,
  BrightBlue,
  BrightGreen,
  BrightRed,
  BrightYellow,
  BrightWhite,
  BrightCyan,
  BrightMagenta
};

// The console attribute of a colour (bits: 1 blue, 2 green, 4 red, 8 bright);
// an index above 14 is the default, 7.
uint8_t consoleTextAttribute(ConsoleColor color);
// The ANSI sequence that selects the attribute.
const char* ansiSequence(uint8_t attribute);

void setConsoleTextColor(ConsoleColor color);
bool isStandardOutputTerminal();
bool isStandardInputTerminal();

// While it lives, the terminal on standard input neither echoes nor edits
// lines: keys reach the reader one at a time, unseen (password entry). The
// saved mode is restored on destruction. Does nothing when standard input is
// not a terminal; active() tells whether the mode was changed.
class HiddenTerminalInput {
 public:
  HiddenTerminalInput();
  ~HiddenTerminalInput();
  HiddenTerminalInput(const HiddenTerminalInput&) = delete;
  HiddenTerminalInput& operator=(const HiddenTerminalInput&) = delete;

  bool active() const { return m_active; }

 private:
  bool m_active = false;
  unsigned char m_saved[64];
};

}  // namespace common
