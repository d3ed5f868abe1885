// The command splitter, the command list, dispatch and the command loop over
// a pipe standing in for standard input.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/console_handler.h"
#include "common/console_tools.h"

using namespace common;

namespace {

// Exercises a ConsoleHandler and its ConsoleInput inside the test process. The splitter and
// dispatch are called directly; the loop tests put a script in a Pipe, give its read end to a
// reader and run the handler on that reader. start(false) comes back when the loop has ended, so
// log and output can be checked at once, while start(true) leaves the loop on a thread that stop()
// or wait() ends. Pipe, reader and handler are declared in that order, so the handler is destroyed
// before what it reads from.
typedef std::vector<std::string> Words;

// Owns both descriptors. The write end can be closed early to give the reader its end of input.
struct Pipe {
  Pipe() { EXPECT_EQ(0, ::pipe(fds)); }
  ~Pipe() {
    closeWrite();
    ::close(fds[0]);
  }
  // A failed ASSERT leaves just this function, not the calling test. The write blocks once the
  // pipe is full, so a text larger than the pipe needs a thread of its own while the test reads.
  void write(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(fds[1], text.data(), text.size())); }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    // The -1 lets the destructor call this again without closing a descriptor number that may
    // since belong to something else.
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

}  // namespace

// Pins the splitting rules: a run of spaces separates words but a tab does not, a quote starts or
// ends a word even in the middle of text, empty quotes yield no word, and an unclosed quote runs
// to the end of the line.
TEST(CommandSplitter, Table) {
  struct Case {
    const char* line;
    Words words;
  } cases[] = {
      {"help", {"help"}},
      {"help   ", {"help"}},
      {"print_block  12 ab", {"print_block", "12", "ab"}},
      {"a\"b c\"d", {"a", "b c", "d"}},
      {"say \"\"", {"say"}},
      {"say \"unterminated  quote", {"say", "unterminated  quote"}},
      {"tab\tinside", {"tab\tinside"}},
      {"   ", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.words, ConsoleHandler::splitCommandLine(c.line)) << c.line;
}

// The longest name, print_block, has 11 characters, so descriptions start at column 14 and help
// gets 10 spaces. help is listed first although it was added second.
TEST(CommandList, PadsToLongestNamePlusThree) {
  ConsoleHandler handler;
  EXPECT_EQ("", handler.commandListText());
  handler.addCommand("print_block", [](const Words&) { return true; }, "Print block");
  handler.addCommand("help", [](const Words&) { return true; }, "old");
  handler.addCommand("help", [](const Words&) { return true; }, "Show help");  // replaces
  EXPECT_EQ("help          Show help\nprint_block   Print block\n", handler.commandListText());
}

TEST(Dispatch, RunsKnownCommandsAndReportsUnknownOnes) {
  ConsoleHandler handler;
  Words seen;
  // Returns false on purpose, to tell the two results apart: dispatchCommand answers whether the
  // command was found, runCommand what the handler returned.
  handler.addCommand("go", [&](const Words& args) { seen = args; return false; }, "");
  EXPECT_TRUE(handler.dispatchCommand({"go", "1", "2"}));  // whatever the handler returned
  EXPECT_EQ((Words{"1", "2"}), seen);
  // A blank line splits into no words, so an empty list must be refused without looking at a first
  // word.
  EXPECT_FALSE(handler.dispatchCommand({}));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler.dispatchCommand({"nope", "x"}));
  EXPECT_EQ("Unknown command: nope\n", testing::internal::GetCapturedStdout());

  // runCommand also passes on the handler's own verdict.
  handler.addCommand("ok", [](const Words&) { return true; }, "");
  EXPECT_FALSE(handler.runCommand({"go", "3"}));
  EXPECT_EQ((Words{"3"}), seen);
  EXPECT_TRUE(handler.runCommand({"ok"}));
  EXPECT_FALSE(handler.runCommand({}));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(handler.runCommand({"nope"}));
  EXPECT_EQ("Unknown command: nope\n", testing::internal::GetCapturedStdout());
}

TEST(CommandLoop, RunsLinesInOrderAndSurvivesFailures) {
  Pipe input;
  ConsoleInput reader(input.fds[0]);
  ConsoleHandler handler(reader);
  std::vector<std::string> log;
  handler.addCommand("add", [&](const Words& args) { log.push_back(args.empty() ? "" : args[0]); return true; }, "");
  // The exception has to be caught per command: the loop prints it after "Error: " and goes on
  // with the next line.
  handler.addCommand("fail", [&](const Words&) -> bool { throw std::runtime_error("disk is full"); }, "");
  // Called from within a command, stopReader lets that command finish and keeps the loop from
  // taking another line.
  handler.addCommand("exit", [&](const Words&) { handler.stopReader(); return true; }, "");

  // The blank line runs nothing, and the \r of the two \r\n endings must not end up in the name
  // "bogus" or the argument "4". The write end stays open, so it is "exit" that ends the loop, not
  // the end of the input.
  input.write("add 1\n   \nfail\nbogus\r\nadd \"2 3\"\nadd 4\r\nexit\nadd never\n");
  testing::internal::CaptureStdout();
  handler.start(false, "> ");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<std::string>{"1", "2 3", "4"}), log);
  EXPECT_NE(std::string::npos, out.find("Error: disk is full\n")) << out;
  EXPECT_NE(std::string::npos, out.find("Unknown command: bogus\n")) << out;
  // The seven lines are add 1, the blank one, fail, bogus, add "2 3", add 4 and exit. No message
  // in the output contains a '>' of its own.
  EXPECT_EQ(7, std::count(out.begin(), out.end(), '>'));  // one prompt per line read

  // The line after "exit" was not lost: the next reader of the input gets it.
  std::string line;
  std::atomic<bool> stop{false};
  ASSERT_EQ(ConsoleInput::Result::Line, reader.readLine(line, stop));
  EXPECT_EQ("add never", line);
}

TEST(CommandLoop, StopWithoutInputReturnsPromptly) {
  Pipe input;
  ConsoleInput reader(input.fds[0]);
  ConsoleHandler handler(reader);
  handler.start(true);
  // Gives the command thread time to block on the silent pipe, so that stop() has to wake it
  // rather than catch it before its first read.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto started = std::chrono::steady_clock::now();
  handler.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(CommandLoop, EndOfInputCallsTheHandlerOnce) {
  Pipe input;
  ConsoleInput reader(input.fds[0]);
  ConsoleHandler handler(reader);
  std::vector<std::string> log;
  handler.addCommand("add", [&](const Words& args) { log.push_back(args.at(0)); return true; }, "");
  int ends = 0;
  handler.setEndOfInputHandler([&] {
    ++ends;
    // The end of input does not stop a console by itself, so this call is what lets start(false)
    // return.
    handler.stopReader();
  });
  input.write("add 1\nadd 2");  // the last line has no line end
  // Without the close the reader would go on waiting for the rest of "add 2".
  input.closeWrite();
  handler.start(false);
  EXPECT_EQ(1, ends);
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), log);
}

TEST(CommandLoop, WaitFromTheCommandThreadIsReported) {
  Pipe input;
  ConsoleInput reader(input.fds[0]);
  ConsoleHandler handler(reader);
  std::atomic<bool> done{false};
  handler.addCommand("wait", [&](const Words&) {
    // The command thread cannot wait for its own end. The call must report that and return, so
    // that the two lines below still run.
    handler.wait();
    handler.stopReader();
    done = true;
    return true;
  }, "");
  testing::internal::CaptureStderr();
  handler.start(true);
  input.write("wait\n");
  // Returns after the command thread has ended, so done and the captured text are final when
  // checked.
  handler.wait();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(done);
  EXPECT_EQ(0u, err.find("Exception in ConsoleHandler::wait - ")) << err;
}

// The daemon's Ctrl-C stop and its shutdown both call stop(); they may meet.
TEST(CommandLoop, StopFromTwoThreadsAtOnceJoinsOnce) {
  // Whether the two calls really overlap depends on timing, hence many rounds.
  for (int round = 0; round < 50; ++round) {
    Pipe input;
    ConsoleInput reader(input.fds[0]);
    ConsoleHandler handler(reader);
    handler.start(true);
    testing::internal::CaptureStderr();
    // Holds the second thread in a spin until this one is about to stop too; otherwise the time to
    // start a thread would keep the calls apart.
    std::atomic<bool> go{false};
    std::thread other([&] {
      while (!go) {
      }
      handler.stop();
    });
    go = true;
    handler.stop();
    other.join();
    EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "round " << round;
  }
}

TEST(ConsoleColors, AttributeMapping) {
  // The position is the colour's index. Entries 8 to 14 are entries 1 to 7 plus 8, for example 1
  // becomes 9 and 6 becomes 14. Index 16, which the loop in the next test leaves out, gets 7 just
  // as index 0 does.
  const uint8_t attributes[] = {7, 1, 2, 4, 6, 7, 3, 5, 9, 10, 12, 14, 15, 11, 13, 7, 7};
  for (int index = 0; index < 17; ++index) {
    EXPECT_EQ(attributes[index], consoleTextAttribute(static_cast<ConsoleColor>(index))) << index;
  }
}

TEST(ConsoleColors, NothingWrittenWhenOutputIsNotATerminal) {
  // Asked before the capture starts, because capturing redirects standard output to a file and the
  // answer would then be no in every run.
  if (isStandardOutputTerminal()) GTEST_SKIP() << "standard output is a terminal";
  testing::internal::CaptureStdout();
  for (int index = 0; index < 16; ++index) setConsoleTextColor(static_cast<ConsoleColor>(index));
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(ConsoleInputReader, LinesAndKeysShareOneBuffer) {
  Pipe input;
  ConsoleInput reader(input.fds[0]);
  std::atomic<bool> stop{false};
  // One write carries a full line and the start of the next. What readLine takes in beyond the
  // first line must stay available: readChar gets the 's', and the later "cond" joins the 'e' to
  // make "econd".
  input.write("first\r\nse");
  std::string line;
  ASSERT_EQ(ConsoleInput::Result::Line, reader.readLine(line, stop));
  EXPECT_EQ("first", line);
  char c = 0;
  ASSERT_EQ(ConsoleInput::Result::Line, reader.readChar(c, stop));
  EXPECT_EQ('s', c);
  input.write("cond\n");
  ASSERT_EQ(ConsoleInput::Result::Line, reader.readLine(line, stop));
  EXPECT_EQ("econd", line);

  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The flag is set before the wake-up; the other way round, the reader could wake, see no stop
    // and block again.
    stop = true;
    reader.wake();
  });
  EXPECT_EQ(ConsoleInput::Result::Stopped, reader.readChar(c, stop));
  // Joined before stop is reset below, or the thread might set it again afterwards.
  stopper.join();

  stop = false;
  input.closeWrite();
  EXPECT_EQ(ConsoleInput::Result::EndOfInput, reader.readLine(line, stop));
  EXPECT_EQ(ConsoleInput::Result::EndOfInput, reader.readChar(c, stop));
}

// A line over 64 KiB is skipped whole with one line saying so; nothing of it,
// its tail included, is ever handed out, and the next line is read.
TEST(ConsoleInputReader, AnOverlongLineIsSkippedWhole) {
  // The limit counts the text without its line end: 65536 bytes pass with \n or \r\n, one more
  // byte is refused.
  const size_t limit = 64 * 1024;
  const struct {
    std::string text;  // written, then the input ends
    std::vector<std::string> lines;
    size_t refused;
  } cases[] = {
      {std::string(limit, 'a') + "\n", {std::string(limit, 'a')}, 0},
      {std::string(limit, 'a') + "\r\n", {std::string(limit, 'a')}, 0},
      {std::string(limit + 1, 'a') + "\nnext\n", {"next"}, 1},
      // Cut at 64 KiB, the tail would run as a command of its own.
      {"help " + std::string(limit - 5, 'x') + "status\nnext\n", {"next"}, 1},
      {"one\n" + std::string(3 * limit, 'y') + "\n" + std::string(limit + 7, 'z') + "\ntwo", {"one", "two"}, 2},
      {std::string(limit + 2, 'w'), {}, 1},  // the input ends inside it
  };
  for (const auto& c : cases) {
    Pipe input;
    ConsoleInput reader(input.fds[0]);
    std::atomic<bool> stop{false};
    std::thread writer([&] {  // more than a pipe holds
      input.write(c.text);
      input.closeWrite();
    });
    testing::internal::CaptureStdout();
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line, stop) == ConsoleInput::Result::Line) lines.push_back(line);
    // The thread uses input and c, so it must end before this round's objects go away.
    writer.join();
    const std::string said = testing::internal::GetCapturedStdout();
    // Compared by length and first letter: a failure need not print 64 KiB.
    auto shape = [](const std::vector<std::string>& list) {
      std::string text;
      // A line of 65536 letters a becomes "65536a,".
      for (const std::string& l : list) text += std::to_string(l.size()) + (l.empty() ? ' ' : l[0]) + ",";
      return text;
    };
    EXPECT_EQ(shape(c.lines), shape(lines)) << c.text.substr(0, 20);
    // Compares the full contents as a bool, so a mismatch in the middle of a line fails without
    // printing it.
    EXPECT_TRUE(c.lines == lines) << c.text.substr(0, 20);
    std::string expected;
    for (size_t i = 0; i < c.refused; ++i) expected += "Error: a line longer than 65536 bytes is ignored whole\n";
    EXPECT_EQ(expected, said) << c.text.substr(0, 20);
  }
}
