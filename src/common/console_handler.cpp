/*
 * Turns input lines into calls of registered handlers. The loop shows the prompt, reads through
 * ConsoleInput, trims the line and passes it to handleLine(), which splits it and reaches the
 * handler through invoke(). Stopping takes two steps: stopReader() raises m_stopped and wakes the
 * reader, then wait() joins the thread. m_joinMutex guards the thread object, while m_stopMutex
 * belongs to the condition on which a loop whose input has ended sleeps.
 */
#include "common/console_handler.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace common {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& line) {
  size_t begin = 0;
  size_t end = line.size();
  while (begin < end && isBlank(line[begin])) ++begin;
  while (end > begin && isBlank(line[end - 1])) --end;
  return line.substr(begin, end - begin);
}

// In one write: other threads print too (log lines), and pieces of a line
// must not interleave with theirs.
void printLine(const std::string& line) { std::cout << (line + "\n") << std::flush; }

}  // namespace

ConsoleHandler::ConsoleHandler(ConsoleInput& input) : m_input(input) {}

ConsoleHandler::~ConsoleHandler() {
  stop();
  std::lock_guard<std::mutex> lock(m_joinMutex);
  // Destroying a std::thread that is still joinable would call std::terminate.
  if (m_thread.joinable()) m_thread.detach();  // destroyed from its own command thread
}

void ConsoleHandler::addCommand(const std::string& name, const ConsoleCommandHandler& handler,
                                const std::string& usage) {
  m_handlers[name] = std::make_pair(handler, usage);
}

std::string ConsoleHandler::commandListText() const {
  size_t width = 0;
  for (const auto& entry : m_handlers) width = std::max(width, entry.first.size());
  // With the names "exit" and "help_all" the width is 8 + 3 = 11, so "exit" is followed by 7
  // spaces.
  width += 3;
  std::string text;
  for (const auto& entry : m_handlers) {
    text += entry.first;
    text.append(width - entry.first.size(), ' ');
    text += entry.second.second;
    text += '\n';
  }
  return text;
}

void ConsoleHandler::start(bool ownThread, const std::string& prompt, ConsoleColor promptColor) {
  std::unique_lock<std::mutex> lock(m_joinMutex);
  if (m_thread.joinable()) throw std::logic_error("ConsoleHandler::start, the command loop is already running");
  m_prompt = prompt;
  m_promptColor = promptColor;
  // Cleared before the loop begins, which would otherwise see the old true and return at once.
  m_stopped = false;
  if (ownThread) {
    m_thread = std::thread([this] { commandLoop(); });
    m_commandThreadId = m_thread.get_id();
  } else {
    // Released first because a command run by this loop may call stop(), whose wait() locks the
    // same non-recursive mutex.
    lock.unlock();
    commandLoop();
  }
}

void ConsoleHandler::stopReader() {
  // Once the flag is set the owner may destroy this handler, so nothing of it
  // is touched after the lock is released.
  ConsoleInput& input = m_input;
  {
    // Setting the flag under the mutex keeps waitForStop() from missing the notification between
    // testing the flag and going to sleep.
    std::lock_guard<std::mutex> lock(m_stopMutex);
    m_stopped = true;
    m_stopCondition.notify_all();
  }
  // The flag alone does not end a read that is blocked in poll(); the wake-up makes it look at the
  // flag, so it must come second.
  input.wake();
}

void ConsoleHandler::wait() {
  try {
    // Checked before the lock: another thread may hold it while joining us.
    if (std::this_thread::get_id() == m_commandThreadId.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_thread.joinable()) {
      m_thread.join();
      // Thread ids can be reused, and a stale one could make wait() refuse an unrelated thread.
      m_commandThreadId = std::thread::id();
    }
  } catch (const std::system_error& e) {
    std::cerr << "Exception in ConsoleHandler::wait - " << e.what() << std::endl;
  }
}

void ConsoleHandler::stop() {
  stopReader();
  wait();
}

void ConsoleHandler::setEndOfInputHandler(const std::function<void()>& handler) { m_endOfInputHandler = handler; }

bool ConsoleHandler::invoke(const std::vector<std::string>& arguments, bool& succeeded) {
  succeeded = false;
  if (arguments.empty()) return false;
  auto it = m_handlers.find(arguments.front());
  if (it == m_handlers.end()) {
    printLine("Unknown command: " + arguments.front());
    return false;
  }
  // The handler gets the words after the name: {"add", "x", "2"} calls "add" with {"x", "2"}.
  std::vector<std::string> commandArguments(arguments.begin() + 1, arguments.end());
  succeeded = it->second.first(commandArguments);
  return true;
}

bool ConsoleHandler::dispatchCommand(const std::vector<std::string>& arguments) {
  bool succeeded = false;
  return invoke(arguments, succeeded);
}

bool ConsoleHandler::runCommand(const std::vector<std::string>& arguments) {
  bool succeeded = false;
  return invoke(arguments, succeeded) && succeeded;
}

// The line say "a b"c gives the three words say, a b and c. Empty quotes give no word, and an
// unclosed quote takes the rest of the line as one word.
std::vector<std::string> ConsoleHandler::splitCommandLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  auto endWord = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is emptied before the next word is
    // collected.
    word.clear();
  };
  for (char c : line) {
    if (c == '"') {
      endWord();
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      endWord();
    } else {
      word.push_back(c);
    }
  }
  endWord();
  return words;
}

void ConsoleHandler::handleLine(const std::string& line) { dispatchCommand(splitCommandLine(line)); }

void ConsoleHandler::showPrompt() {
  if (m_prompt.empty()) return;
  if (m_promptColor != ConsoleColor::Default) setConsoleTextColor(m_promptColor);
  std::cout << m_prompt << std::flush;
  if (m_promptColor != ConsoleColor::Default) setConsoleTextColor(ConsoleColor::Default);
}

void ConsoleHandler::waitForStop() {
  std::unique_lock<std::mutex> lock(m_stopMutex);
  // The predicate covers a stop made before the wait as well as spurious wake-ups.
  m_stopCondition.wait(lock, [this] { return m_stopped.load(); });
}

void ConsoleHandler::commandLoop() {
  while (!m_stopped) {
    try {
      showPrompt();
      std::string line;
      ConsoleInput::Result result = m_input.readLine(line, m_stopped);
      if (result == ConsoleInput::Result::Stopped) break;
      if (result == ConsoleInput::Result::EndOfInput) {
        // Caught here and not by the outer handler, which would resume the loop, meet the end of
        // input again and call the handler a second time.
        try {
          if (m_endOfInputHandler) m_endOfInputHandler();
        } catch (const std::exception& e) {
          printLine(std::string("Error: ") + e.what());
        }
        // Further reads would report the end of input at once, so the thread sleeps until it is
        // stopped.
        waitForStop();
        break;
      }
      line = trim(line);
      if (!line.empty()) handleLine(line);
    } catch (const std::exception& e) {
      printLine(std::string("Error: ") + e.what());
    } catch (...) {
      printLine("Error: unknown exception");
    }
  }
}

}  // namespace common
