// A program started by a test: its input and output through pipes, or all
// three on a pseudo-terminal (for password entry and Ctrl-C). Every wait is
// bounded; a child still running when the object goes is killed by its id.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace console_test {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Mode { Pipes, Terminal };

  struct Options {
    std::string program;
    std::string argv0;  // empty: the program's path
    std::vector<std::string> args;
    std::vector<std::string> environment;  // "NAME=value"
    std::string directory;                 // empty: the test's own
    Mode mode = Mode::Pipes;
  };

  explicit ChildProcess(const Options& options) {
    std::vector<std::string> argvText{options.argv0.empty() ? options.program : options.argv0};
    argvText.insert(argvText.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    for (std::string& arg : argvText) argv.push_back(&arg[0]);
    argv.push_back(nullptr);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (options.mode == Mode::Pipes) {
      if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
      m_pid = ::fork();
    } else {
      m_pid = ::forkpty(&m_terminal, nullptr, nullptr, nullptr);
    }
    if (m_pid == 0) {
      if (options.mode == Mode::Pipes) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
      }
      if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(126);
      for (const std::string& variable : options.environment) ::putenv(const_cast<char*>(variable.c_str()));
      ::execv(options.program.c_str(), argv.data());
      ::_exit(127);
    }
    if (options.mode == Mode::Pipes) {
      ::close(in[0]);
      ::close(out[1]);
      ::close(err[1]);
      m_in = in[1];
      m_out = out[0];
      m_err = err[0];
    } else {
      m_in = m_terminal;
      m_out = m_terminal;
    }
  }

  ~ChildProcess() {
    if (m_pid > 0 && !m_exited) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_terminal < 0) closeInput();
    for (int fd : {m_terminal, m_terminal < 0 ? m_out : -1, m_err}) {
      if (fd >= 0) ::close(fd);
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return m_pid > 0; }

  void write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void closeInput() {
    if (m_terminal >= 0) return;  // a terminal's input ends with the child
    if (m_in >= 0) ::close(m_in);
    m_in = -1;
  }
  void signal(int number) { ::kill(m_pid, number); }

  // The terminal's modes as the child left them (terminal mode only).
  bool terminalModes(termios& modes) const { return m_terminal >= 0 && ::tcgetattr(m_terminal, &modes) == 0; }

  // Reads until `text` is in the output (standard output, or the terminal).
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = Clock::now() + timeout;
    while (out.find(text) == std::string::npos) {
      if (Clock::now() >= deadline || !readSome(deadline)) return out.find(text) != std::string::npos;
    }
    return true;
  }

  // The exit status, 128 + the signal, or -1 when it did not end in time.
  int waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      readSome(Clock::now() + std::chrono::milliseconds(20));
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_exited = true;
        while (readSome(Clock::now() + std::chrono::milliseconds(50))) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  std::string out;
  std::string err;

 private:
  // False once nothing more can be read or the deadline passed.
  bool readSome(Clock::time_point deadline) {
    struct pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    if ((m_out < 0 && m_err < 0) || ::poll(fds, 2, static_cast<int>(left)) <= 0) return false;
    bool got = false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
        got = true;
      } else if (m_terminal < 0) {
        ::close(fds[i].fd);
        (i == 0 ? m_out : m_err) = -1;
      }
    }
    return got;
  }

  pid_t m_pid = -1;
  int m_terminal = -1;
  int m_in = -1;
  int m_out = -1;
  int m_err = -1;
  bool m_exited = false;
};

}  // namespace console_test
