// Child process for the console tests: a command loop on standard input and
// the control-signal handler, printing what happens so the test can check the
// order. Usage: common_console_program <exit-handler delay ms> [stop-after ms]
// [keep]; with "keep" the exit handler leaves the console running.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "common/console_handler.h"
#include "common/signal_handler.h"

// One write a line: the command thread, the signal watcher and main print
// at once, and pieces of their lines must not interleave.
void say(const std::string& line) { std::cout << (line + "\n") << std::flush; }

int main(int argc, char** argv) {
  int exitDelay = argc > 1 ? std::atoi(argv[1]) : 0;
  int stopAfter = argc > 2 ? std::atoi(argv[2]) : -1;
  bool keepRunning = argc > 3 && std::string(argv[3]) == "keep";

  common::ConsoleHandler handler;
  handler.addCommand("echo", [](const std::vector<std::string>& args) {
    std::string line = "echo";
    for (const std::string& arg : args) line += " [" + arg + "]";
    say(line);
    return true;
  }, "print the words");
  handler.addCommand("fail", [](const std::vector<std::string>&) -> bool { throw std::runtime_error("broken"); }, "");
  handler.addCommand("exit", [&](const std::vector<std::string>&) {
    handler.stopReader();
    return true;
  }, "");

  common::setConsoleExitHandler([&handler, exitDelay, keepRunning] {
    say("exit handler start");
    std::this_thread::sleep_for(std::chrono::milliseconds(exitDelay));
    say("exit handler end");
    if (!keepRunning) handler.stopReader();
  });

  handler.start(true);
  say("ready");
  if (stopAfter >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(stopAfter));
    auto started = std::chrono::steady_clock::now();
    handler.stop();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    say("stop took " + std::to_string(took.count()) + " ms");
  }
  handler.wait();
  say("console stopped");
  say("state saved");
  return 0;
}
