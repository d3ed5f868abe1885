// Line formatting, filtering, colour markers and message delivery of the loggers.
#include <sstream>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "logging/console_logger.h"
#include "logging/logger_group.h"
#include "logging/logger_ref.h"
#include "logging/stream_logger.h"

using namespace logging;
using boost::posix_time::ptime;

namespace {

// A fixed time, so whole lines can be compared. at(0) prints as "09:04:05" and at(123) as
// "09:04:05.000123": the fraction appears only when it is not zero.
ptime at(int microseconds) {
  return ptime(boost::gregorian::date(2026, boost::gregorian::Dec, 20),
               boost::posix_time::hours(9) + boost::posix_time::minutes(4) + boost::posix_time::seconds(5) +
                   boost::posix_time::microseconds(microseconds));
}

// Keeps every finished line as it reaches writeLine().
class CapturingLogger : public CommonLogger {
 public:
  // The default level TRACE lets every level through, so a test that does not set a level sees
  // formatting alone.
  explicit CapturingLogger(Level level = TRACE) : CommonLogger(level) {}
  std::vector<std::string> lines;

 protected:
  // Called after the base class has filtered the message and added the prefix. Colour markers are
  // still in the line at this point.
  void writeLine(const std::string& line) override { lines.push_back(line); }
};

// Keeps every message as delivered, before any formatting.
class RecordingLogger : public ILogger {
 public:
  struct Entry {
    std::string category;
    Level level;
    ptime time;
    std::string body;
  };
  // Applies no filter of its own, and the setters below do nothing, so a missing entry means the
  // sender held it back.
  void log(const std::string& category, Level level, ptime time, const std::string& body) override {
    entries.push_back({category, level, time, body});
  }
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(Level) override {}
  std::vector<Entry> entries;
};

}  // namespace

TEST(LogLine, WorkedExample) {
  std::ostringstream stream;
  StreamLogger logger(stream, TRACE);
  // The same message goes to both loggers: the stream output loses the marker, while the captured
  // line keeps it in front of the prefix.
  logger.log("core", INFO, at(123), GREEN + "Block added\n");
  EXPECT_EQ("2026-Dec-20 09:04:05.000123 INFO [core] Block added\n", stream.str());

  CapturingLogger capture;
  capture.log("core", INFO, at(123), GREEN + "Block added\n");
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ(GREEN + "2026-Dec-20 09:04:05.000123 INFO [core] Block added\n", capture.lines[0]);  // after the marker
}

TEST(LogLine, PatternExpansion) {
  // In "%%X%%%" the first pair gives '%', X is copied, the second pair gives '%' and the lone last
  // '%' gives nothing, so the prefix is "%X%". An unknown letter stands for itself, as in "[%Q]".
  // The prefix goes after a leading marker only, and later markers stay where they are.
  struct Case {
    const char* pattern;
    Level level;
    int micro;
    std::string body;
    std::string line;
  } cases[] = {
      {"%D %T %L [%C] ", WARNING, 0, "x", "2026-Dec-20 09:04:05 WARNING [net] x"},
      {"%T %L ", TRACE, 1, "x", "09:04:05.000001 TRACE x"},
      {"%%X%%%", INFO, 0, "x", "%X%x"},
      {"%X%%%", INFO, 0, "x", "X%x"},  // a final '%' ends the pattern
      {"[%Q]", INFO, 0, "x", "[Q]x"},
      {"", INFO, 0, RED + "x", RED + "x"},
      {"<%C>", INFO, 0, RED + "x" + GREEN + "y", RED + "<net>x" + GREEN + "y"},
      {"<%C>", INFO, 0, "\x1Fx", "<net>\x1Fx"},  // an unterminated marker: prefix at 0
      {"<%C>", INFO, 0, "\x1F", "<net>\x1F"},
  };
  for (const Case& c : cases) {
    CapturingLogger logger;
    logger.setPattern(c.pattern);
    logger.log("net", c.level, at(c.micro), c.body);
    // Stops the test when no line arrived, since lines[0] would then be out of range.
    ASSERT_EQ(1u, logger.lines.size()) << c.pattern;
    EXPECT_EQ(c.line, logger.lines[0]) << c.pattern;
  }
}

TEST(LogLine, LevelAndCategoryFilters) {
  CapturingLogger logger(INFO);
  // A disabled category outranks severity: the p2p ERROR would pass the INFO level but is dropped
  // until the category is enabled again.
  logger.disableCategory("p2p");
  logger.log("core", DEBUG, at(0), "too verbose");
  logger.log("p2p", ERROR, at(0), "disabled");
  logger.log("core", INFO, at(0), "passes");
  logger.enableCategory("p2p");
  logger.log("p2p", FATAL, at(0), "enabled again");
  ASSERT_EQ(2u, logger.lines.size());
  EXPECT_NE(std::string::npos, logger.lines[0].find("passes"));
  EXPECT_NE(std::string::npos, logger.lines[1].find("FATAL [p2p] enabled again"));
}

TEST(ColorMarkers, MapToConsoleColors) {
  struct Case {
    // A reference, so the table copies no marker strings. The constants it names outlive the
    // table.
    const std::string& marker;
    common::ConsoleColor color;
    // The values add up from 1 for blue, 2 for green, 4 for red and 8 for bright: yellow is 4 + 2
    // = 6 and bright red 4 + 8 = 12. Default and white share 7.
    uint8_t attribute;
  } cases[] = {{DEFAULT, common::ConsoleColor::Default, 7},
               {BLUE, common::ConsoleColor::Blue, 1},
               {GREEN, common::ConsoleColor::Green, 2},
               {RED, common::ConsoleColor::Red, 4},
               {YELLOW, common::ConsoleColor::Yellow, 6},
               {WHITE, common::ConsoleColor::White, 7},
               {CYAN, common::ConsoleColor::Cyan, 3},
               {MAGENTA, common::ConsoleColor::Magenta, 5},
               {BRIGHT_BLUE, common::ConsoleColor::BrightBlue, 9},
               {BRIGHT_GREEN, common::ConsoleColor::BrightGreen, 10},
               {BRIGHT_RED, common::ConsoleColor::BrightRed, 12},
               {BRIGHT_YELLOW, common::ConsoleColor::BrightYellow, 14},
               {BRIGHT_WHITE, common::ConsoleColor::BrightWhite, 15},
               {BRIGHT_CYAN, common::ConsoleColor::BrightCyan, 11},
               {BRIGHT_MAGENTA, common::ConsoleColor::BrightMagenta, 13}};
  for (const Case& c : cases) {
    // substr(1) leaves out the leading control byte, so the failure text starts with the colour
    // name.
    EXPECT_EQ(c.color, colorOfMarker(c.marker)) << c.marker.substr(1);
    EXPECT_EQ(c.attribute, common::consoleTextAttribute(colorOfMarker(c.marker))) << c.marker.substr(1);
  }
  // Twelve characters of name plus a delimiter on each side.
  EXPECT_EQ(14u, BRIGHT_GREEN.size());
  // A well-formed marker with an unknown name falls back to the default colour.
  EXPECT_EQ(common::ConsoleColor::Default, colorOfMarker("\x1FPURPLE\x1F"));
}

TEST(ColorMarkers, StreamOutputDropsMarkersAndEscapesControlBytes) {
  std::ostringstream stream;
  StreamLogger logger(stream, TRACE);
  logger.setPattern("");
  // Both markers vanish, even the unknown one. The escape byte and the '\r' before a tab become
  // visible text, while tabs, "\r\n" and '\n' pass unchanged. "b" is a separate literal because
  // "\x1Fb" would be read as one longer hex escape.
  logger.log("c", INFO, at(0), RED + "a" + "\x1FUNKNOWN\x1F" + "b\x1b[2J\r\tc\r\nd\n");
  EXPECT_EQ("ab\\x1b[2J\\x0d\tc\r\nd\n", stream.str());
}

TEST(ColorMarkers, ConsoleWithoutTerminalWritesPlainText) {
  // Checked before the capture starts, because from then on standard output is redirected and the
  // answer would no longer describe the real one.
  if (common::isStandardOutputTerminal()) GTEST_SKIP() << "standard output is a terminal";
  ConsoleLogger logger(TRACE);
  logger.setPattern("%L ");
  testing::internal::CaptureStdout();
  // "cut" follows a marker that is never closed, so it is missing from the expected output. The
  // literal is split because 'c' would otherwise join the hex escape.
  logger.log("c", INFO, at(0), BRIGHT_RED + "alarm" + "\x1FPURPLE\x1F" + " end\n" + "\x1F" "cut");
  EXPECT_EQ("INFO alarm end\n", testing::internal::GetCapturedStdout());
}

TEST(LoggerMessage, DeliveryRules) {
  RecordingLogger sink;
  LoggerHandle handle(sink, "core");
  { auto message = handle(INFO, GREEN); }
  EXPECT_TRUE(sink.entries.empty());  // nothing written, nothing delivered

  { handle(ERROR, BRIGHT_RED) << "failed " << 42 << std::endl; }
  // std::endl ends the line and the message then goes out of scope, yet only one entry may arrive,
  // with one line end.
  ASSERT_EQ(1u, sink.entries.size());
  EXPECT_EQ(BRIGHT_RED + "failed 42\n", sink.entries[0].body);
  EXPECT_EQ(ERROR, sink.entries[0].level);
  EXPECT_EQ("core", sink.entries[0].category);

  sink.entries.clear();
  { handle(WARNING) << "no line end"; }
  ASSERT_EQ(1u, sink.entries.size());
  // With no colour given the body starts with DEFAULT, and the missing line end is added when the
  // message is destroyed.
  EXPECT_EQ(DEFAULT + "no line end\n", sink.entries[0].body);

  sink.entries.clear();
  {
    // One message can deliver several lines, one for each std::endl.
    auto message = handle(INFO, YELLOW);
    message << "first" << std::endl;
    message << "second" << std::endl;
  }
  ASSERT_EQ(2u, sink.entries.size());
  EXPECT_EQ(YELLOW + "first\n", sink.entries[0].body);
  // The colour covers only the first line. Later lines of the same message start again with
  // DEFAULT.
  EXPECT_EQ(DEFAULT + "second\n", sink.entries[1].body);
  EXPECT_EQ(sink.entries[0].time, sink.entries[1].time);  // one time per message
}

TEST(LoggerMessage, MoveKeepsTheText) {
  RecordingLogger sink;
  LoggerHandle handle(sink, "wallet");
  auto errorStream = [&]() {
    LoggerMessage message = handle(ERROR, BRIGHT_RED);
    message << "Error: ";
    // Building the result from std::move forces a real move, where returning the local directly
    // could be elided. The moved-from local is destroyed on return and must deliver nothing, or
    // there would be two entries below.
    return LoggerMessage(std::move(message));
  };
  { errorStream() << "not enough money"; }
  ASSERT_EQ(1u, sink.entries.size());
  // The colour, the category and the text written before the move all survive, and text added
  // afterwards joins the same line.
  EXPECT_EQ(BRIGHT_RED + "Error: not enough money\n", sink.entries[0].body);
  EXPECT_EQ("wallet", sink.entries[0].category);
}

TEST(LoggerGroup, ForwardsUnchangedInOrder) {
  RecordingLogger first;
  // Accepts every level, so the DEBUG message missing from it was stopped by the group's own INFO
  // level.
  CapturingLogger second(TRACE);
  LoggerGroup group(INFO);
  group.addLogger(first);
  group.addLogger(second);
  group.disableCategory("quiet");
  group.log("core", INFO, at(0), "body");
  group.log("core", DEBUG, at(0), "dropped by the group");
  group.log("quiet", ERROR, at(0), "dropped too");
  ASSERT_EQ(1u, first.entries.size());
  EXPECT_EQ("body", first.entries[0].body);  // no prefix from the group
  ASSERT_EQ(1u, second.lines.size());
  // The prefix comes from this logger's own pattern. No line end follows, as neither the group nor
  // the logger adds one to a body that lacks it.
  EXPECT_EQ("2026-Dec-20 09:04:05 INFO [core] body", second.lines[0]);

  LoggerGroup empty(DEBUG);
  empty.log("core", INFO, at(0), "nowhere");  // no loggers: nothing happens
}
