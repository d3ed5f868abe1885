// Shared filtering and line formatting of the concrete loggers: drops messages
// above the maximum level or of a disabled category, puts the expanded prefix
// pattern after a leading colour marker and hands the line to writeLine().
// Pattern codes: %D date (2026-Dec-20), %T time (09:04:05 or 09:04:05.000123),
// %L level name, %C category; '%' before any other character gives that
// character.
#pragma once

#include <set>
#include <string>

#include "logging/i_logger.h"

namespace logging {

class CommonLogger : public ILogger {
 public:
  static const char* const DEFAULT_PATTERN;

  void log(const std::string& category, Level level, boost::posix_time::ptime time,
           const std::string& body) override;
  void enableCategory(const std::string& category) override;
  void disableCategory(const std::string& category) override;
  void setMaxLevel(Level level) override;
  void setPattern(const std::string& pattern);

 protected:
  explicit CommonLogger(Level level);
  virtual void writeLine(const std::string& line);
  // The level and category filter that log() applies.
  bool isShown(const std::string& category, Level level) const {
    return level <= m_logLevel && m_disabledCategories.count(category) == 0;
  }

  std::set<std::string> m_disabledCategories;
  Level m_logLevel;
  std::string m_pattern;
};

}  // namespace logging
