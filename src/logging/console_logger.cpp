/*
 * Renders a line for standard output. renderLine() copies the text and reports each colour marker,
 * which becomes an ANSI sequence at that point in the same buffer; the finished buffer is then
 * written in one go under the mutex.
 */
#include "logging/console_logger.h"

#include <iostream>
#include <unordered_map>

#include "common/console_tools.h"
#include "logging/line_text.h"

namespace logging {

common::ConsoleColor colorOfMarker(const std::string& marker) {
  static const std::unordered_map<std::string, common::ConsoleColor> table = {
      {DEFAULT, common::ConsoleColor::Default},
      {BLUE, common::ConsoleColor::Blue},
      {GREEN, common::ConsoleColor::Green},
      {RED, common::ConsoleColor::Red},
      {YELLOW, common::ConsoleColor::Yellow},
      {WHITE, common::ConsoleColor::White},
      {CYAN, common::ConsoleColor::Cyan},
      {MAGENTA, common::ConsoleColor::Magenta},
      {BRIGHT_BLUE, common::ConsoleColor::BrightBlue},
      {BRIGHT_GREEN, common::ConsoleColor::BrightGreen},
      {BRIGHT_RED, common::ConsoleColor::BrightRed},
      {BRIGHT_YELLOW, common::ConsoleColor::BrightYellow},
      {BRIGHT_WHITE, common::ConsoleColor::BrightWhite},
      {BRIGHT_CYAN, common::ConsoleColor::BrightCyan},
      {BRIGHT_MAGENTA, common::ConsoleColor::BrightMagenta}};
  auto it = table.find(marker);
  return it == table.end() ? common::ConsoleColor::Default : it->second;
}

ConsoleLogger::ConsoleLogger(Level level) : CommonLogger(level) {}

void ConsoleLogger::writeLine(const std::string& line) {
  // Colours go into the same buffer as the text, so that each switch takes
  // effect exactly where its marker stood.
  const bool colors = common::isStandardOutputTerminal();
  std::string out;
  out.reserve(line.size() + 16);
  bool colorSet = false;
  renderLine(line, out, [&](std::string_view marker) {
    // Without a terminal the marker just disappears, so redirected output holds plain text:
    // \x1FRED\x1Fdisk gives disk.
    if (colors) out += common::ansiSequence(common::consoleTextAttribute(colorOfMarker(std::string(marker))));
    colorSet = true;
  });
  // The reset keeps a colour from running into whatever is printed next; a line without markers
  // needs none.
  if (colorSet && colors) out += common::ansiSequence(common::consoleTextAttribute(common::ConsoleColor::Default));

  // The lock covers only the output, so lines from several threads cannot mix, while rendering can
  // run in parallel.
  std::lock_guard<std::mutex> lock(m_mutex);
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
}

}  // namespace logging
