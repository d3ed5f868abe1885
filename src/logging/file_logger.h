// Appends lines to a file that it owns. A file that cannot be opened is
// reported once on standard error; its lines are then dropped.
#pragma once

#include <fstream>

#include "logging/stream_logger.h"

namespace logging {

class FileLogger : public StreamLogger {
 public:
  explicit FileLogger(Level level = DEBUG);
  // False when the file cannot be opened for appending.
  bool init(const std::string& filename);

 private:
  std::ofstream m_fileStream;
};

}  // namespace logging
