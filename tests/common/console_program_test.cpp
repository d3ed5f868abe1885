// The console and control handlers in a real process: commands piped to
// standard input, SIGINT, SIGTERM and stopping without input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs the console program as a separate process and watches it from outside, through three pipes,
// signals and its exit status. The constructor starts the program, the wait functions collect what
// it prints into out and err, and expectInOrder and countOf examine that text. Tests that send
// signals first wait for a line showing how far the program has come, since a signal sent too
// early would meet it in another state. Output is complete once waitForExit has returned a status,
// because it reads both streams to their end before it collects the process.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The copies on 0, 1 and 2 remain. If the child kept in[1], it would hold its own standard
      // input open and could not see it end.
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      std::vector<char*> argv{const_cast<char*>(QOVA_CONSOLE_PROGRAM)};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      // execv finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends were closed just above; an out[1] or err[1] still open here would keep
    // readSome from seeing the end of that stream.
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
  }

  ~Child() {
    // A test that fails halfway must not leave a process behind. Once the child has been waited
    // for, its number may be reused, so it is no longer signalled.
    if (m_pid > 0 && !m_exited) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    closeInput();
    ::close(m_out);
    ::close(m_err);
  }

  void write(const std::string& text) { ASSERT_EQ(static_cast<ssize_t>(text.size()), ::write(m_in, text.data(), text.size())); }
  void closeInput() {
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
  }
  void signal(int number) { ::kill(m_pid, number); }

  // Reads output until `text` appears in standard output or the time is up.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + timeout;
    // Searches everything read so far, so waiting for text that was already printed succeeds at
    // once.
    while (out.find(text) == std::string::npos) {
      if (Clock::now() >= deadline || !readSome(deadline)) return false;
    }
    return true;
  }

  // The exit status (or 128 + signal), -1 when it did not end in time.
  int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = Clock::now() + timeout;
    // Reading comes before waiting: a child blocked on a full pipe could not exit. Both loops
    // share one deadline.
    while (readSome(deadline)) {
    }
    // The streams close shortly before the process can be collected, so it is polled without
    // blocking.
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        // A child killed by SIGTERM, number 15, gives 143.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(5000);
    }
    return -1;
  }

  std::string out;
  std::string err;

 private:
  // False once both outputs are closed or the deadline passed.
  bool readSome(Clock::time_point deadline) {
    // A closed stream stays in the array as -1; poll skips negative descriptors and sets their
    // revents to 0.
    struct pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    int openCount = 0;
    for (auto& fd : fds) openCount += fd.fd >= 0;
    if (openCount == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A negative timeout would make poll wait without limit, so time already used up is caught
    // first.
    if (left <= 0 || ::poll(fds, 2, static_cast<int>(left)) <= 0) return false;
    bool open = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) {
        open = open || fds[i].fd >= 0;
        continue;
      }
      char buffer[4096];
      // Also reached when poll reports just a hang-up: read then returns what is left in the pipe,
      // and later 0, which closes the stream below.
      ssize_t got = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (got > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(got));
        open = true;
      } else {
        ::close(fds[i].fd);
        (i == 0 ? m_out : m_err) = -1;
      }
    }
    return open || m_out >= 0 || m_err >= 0;
  }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_exited = false;
};

// The positions of the texts in `text`, which must appear in this order.
void expectInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t position = 0;
  for (const std::string& part : parts) {
    size_t found = text.find(part, position);
    ASSERT_NE(std::string::npos, found) << "missing or out of order: " << part << "\nin:\n" << text;
    // The next search starts behind this match, so a part listed twice must appear twice.
    position = found + part.size();
  }
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moving on by one character counts overlapping matches too: "aa" is found twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

TEST(ConsoleProgram, PipedCommandsRunInOrder) {
  Child child({"0"});
  child.write("echo one\nfail\nnosuch\necho \"two words\" three\nexit\necho after-exit\n");
  ASSERT_EQ(0, child.waitForExit());
  expectInOrder(child.out, {"echo [one]\n", "Error: broken\n", "Unknown command: nosuch\n",
                            "echo [two words] [three]\n", "console stopped\n", "state saved\n"});
  EXPECT_EQ(std::string::npos, child.out.find("after-exit"));
}

TEST(ConsoleProgram, TwoInterruptsDuringASlowExitRunItOnce) {
  // The 700 ms leave room for the second interrupt to arrive while the exit handler is still
  // running.
  Child child({"700"});
  ASSERT_TRUE(child.waitForOutput("ready\n"));
  child.signal(SIGINT);
  ASSERT_TRUE(child.waitForOutput("exit handler start\n"));
  child.signal(SIGINT);
  ASSERT_EQ(0, child.waitForExit());
  EXPECT_EQ(1u, countOf(child.out, "exit handler start"));
  expectInOrder(child.out, {"exit handler start\n", "exit handler end\n", "console stopped\n", "state saved\n"});
  // A repeated interrupt is dropped silently, unlike the second terminate signal tested below.
  EXPECT_EQ("", child.err);
}

TEST(ConsoleProgram, InterruptAfterAFinishedRunRunsItAgain) {
  // The -1 fills the stop-after place without causing a stop, so that "keep" can be the third
  // argument.
  Child child({"0", "-1", "keep"});
  ASSERT_TRUE(child.waitForOutput("ready\n"));
  child.signal(SIGINT);
  ASSERT_TRUE(child.waitForOutput("exit handler end\n"));
  // The run's thread clears its guard just after the function returns; an
  // interrupt that still meets the guard is dropped, so repeat it.
  const std::string secondRun = "exit handler start\nexit handler end\nexit handler start\n";
  for (int attempt = 0; attempt < 50 && child.out.find(secondRun) == std::string::npos; ++attempt) {
    child.signal(SIGINT);
    child.waitForOutput(secondRun, std::chrono::milliseconds(200));
  }
  // Waits for the second run to finish before "exit" is sent, as the process could otherwise end
  // in the middle of it.
  ASSERT_TRUE(child.waitForOutput("exit handler start\nexit handler end\nexit handler start\nexit handler end\n"));
  child.write("echo still here\nexit\n");
  ASSERT_EQ(0, child.waitForExit());
  EXPECT_GE(countOf(child.out, "exit handler end"), 2u);
  expectInOrder(child.out, {"echo [still] [here]\n", "console stopped\n"});
}

TEST(ConsoleProgram, TerminateStopsInOrder) {
  Child child({"50"});
  ASSERT_TRUE(child.waitForOutput("ready\n"));
  child.signal(SIGTERM);
  ASSERT_EQ(0, child.waitForExit());
  expectInOrder(child.out, {"exit handler start\n", "exit handler end\n", "console stopped\n", "state saved\n"});
}

TEST(ConsoleProgram, SecondTerminateDuringTheStopExitsWithoutSaving) {
  // Five seconds keep the exit handler busy, so an exit before it ends can be told from a normal
  // one.
  Child child({"5000"});
  ASSERT_TRUE(child.waitForOutput("ready\n"));
  child.signal(SIGHUP);
  ASSERT_TRUE(child.waitForOutput("exit handler start\n"));
  child.signal(SIGTERM);
  // Holds whether the program exits with status 143 or dies of the signal, as waitForExit gives
  // 143 for both.
  EXPECT_EQ(128 + SIGTERM, child.waitForExit());
  EXPECT_EQ("Got control signal 15. Exiting without saving...", child.err);
  EXPECT_EQ(std::string::npos, child.out.find("state saved"));
}

TEST(ConsoleProgram, StopWithNoInputReturnsWithinASecond) {
  Child child({"0", "100"});  // stdin stays open and silent
  ASSERT_TRUE(child.waitForOutput("state saved\n", std::chrono::seconds(5)));
  size_t at = child.out.find("stop took ");
  ASSERT_NE(std::string::npos, at) << child.out;
  // "stop took " is 10 characters long, and stoi stops reading at the space before "ms". The
  // number is complete because "state saved" is printed after it.
  EXPECT_LT(std::stoi(child.out.substr(at + 10)), 1000);
  EXPECT_EQ(0, child.waitForExit());
}

TEST(ConsoleProgram, EndOfInputKeepsWaitingUntilStopped) {
  Child child({"0"});
  child.write("echo last\n");
  child.closeInput();
  ASSERT_TRUE(child.waitForOutput("echo [last]\n"));
  // Here -1 is the wanted result: with its input ended, the program must still be waiting when the
  // 200 ms are over.
  EXPECT_EQ(-1, child.waitForExit(std::chrono::milliseconds(200)));  // still running
  child.signal(SIGINT);
  ASSERT_EQ(0, child.waitForExit());
  expectInOrder(child.out, {"exit handler start\n", "console stopped\n", "state saved\n"});
}
