// Writes lines to standard output, showing colour markers as console colours
// (only when standard output is a terminal) and resetting to the default
// colour at the end of a line that set one.
#pragma once

#include <mutex>

#include "common/console_tools.h"
#include "logging/common_logger.h"

namespace logging {

// The colour of a whole marker (both delimiters); Default for an unknown one.
common::ConsoleColor colorOfMarker(const std::string& marker);

class ConsoleLogger : public CommonLogger {
 public:
  explicit ConsoleLogger(Level level = DEBUG);

 protected:
  void writeLine(const std::string& line) override;

 private:
  std::mutex m_mutex;
};

}  // namespace logging
