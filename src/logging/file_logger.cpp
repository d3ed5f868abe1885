/*
 * Connects a file stream it owns to the line writing inherited from StreamLogger.
 */
#include "logging/file_logger.h"

#include <iostream>

#include "common/string_tools.h"

namespace logging {

FileLogger::FileLogger(Level level) : StreamLogger(level) {}

bool FileLogger::init(const std::string& filename) {
  m_fileStream.open(filename, std::ios::app);
  // Attached even after a failed open: the stream is then not good(), so writeLine() drops each
  // line.
  attachToStream(m_fileStream);
  if (!m_fileStream.good()) {
    std::cerr << "Cannot open log file \"" << common::escapeForLog(filename) << "\" for appending; its lines are dropped"
              << std::endl;
    return false;
  }
  return true;
}

}  // namespace logging
