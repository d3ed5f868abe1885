// An interactive command line: reads lines from the shared console input,
// splits them into words and runs the command named by the first word, either
// on a thread of its own or in the caller's thread until stopped.
//
// Commands are added before start() and run one at a time on the command
// thread. stopReader() and stop() may be called from any thread and never
// block on input: the loop ends after the command in progress. A command that
// throws prints "Error: " and its text, and the loop goes on.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/console_input.h"
#include "common/console_tools.h"

namespace common {

class ConsoleHandler {
 public:
  typedef std::function<bool(const std::vector<std::string>&)> ConsoleCommandHandler;

  explicit ConsoleHandler(ConsoleInput& input = ConsoleInput::instance());
  virtual ~ConsoleHandler();
  ConsoleHandler(const ConsoleHandler&) = delete;
  ConsoleHandler& operator=(const ConsoleHandler&) = delete;

  // Adds the command or replaces the handler and usage of one of that name.
  void addCommand(const std::string& name, const ConsoleCommandHandler& handler, const std::string& usage);
  // One line per command in name order: the name padded to the longest name
  // plus 3, then the usage text.
  std::string commandListText() const;
  bool hasCommand(const std::string& name) const { return m_handlers.count(name) != 0; }

  // Runs the loop on a thread of its own or, with ownThread false, in the
  // caller's thread until stopped. A loop started on its own thread must be
  // waited for before the next start (std::logic_error otherwise).
  void start(bool ownThread = true, const std::string& prompt = std::string(),
             ConsoleColor promptColor = ConsoleColor::Default);
  // Ends the command loop after the command in progress; callable from a command.
  void stopReader();
  // Joins the command thread; problems are reported on standard error.
  void wait();
  void stop();

  // Called once on the command thread when the input ends; without one the
  // loop waits for stopReader().
  void setEndOfInputHandler(const std::function<void()>& handler);

  // False for no words or an unknown command (reported on standard output);
  // what the command's handler returns is not looked at.
  bool dispatchCommand(const std::vector<std::string>& arguments);
  // The same, but false also when the handler returns false: a command given
  // on a program's command line can fail the program.
  bool runCommand(const std::vector<std::string>& arguments);

  // Blanks separate words; a double quote toggles quoting and ends a word.
  static std::vector<std::string> splitCommandLine(const std::string& line);

  // Splits the line and dispatches it; the command loop calls it for every
  // non-empty line.
  virtual void handleLine(const std::string& line);

 private:
  // False for no words or an unknown command; `succeeded` is the handler's result.
  bool invoke(const std::vector<std::string>& arguments, bool& succeeded);
  void commandLoop();
  void showPrompt();
  void waitForStop();

  ConsoleInput& m_input;
  std::map<std::string, std::pair<ConsoleCommandHandler, std::string>> m_handlers;
  std::function<void()> m_endOfInputHandler;
  std::string m_prompt;
  ConsoleColor m_promptColor = ConsoleColor::Default;
  std::atomic<bool> m_stopped{true};
  std::mutex m_stopMutex;
  std::condition_variable m_stopCondition;
  // Serialises the join: a Ctrl-C stop and the owner's shutdown may both wait.
  std::mutex m_joinMutex;
  std::atomic<std::thread::id> m_commandThreadId{};
  std::thread m_thread;
};

}  // namespace common
