// Forwards every message that passes its own level and category filter,
// unchanged, to each added logger in the order added. The loggers are not
// owned and must outlive the group's use of them. Takes no lock.
#pragma once

#include <vector>

#include "logging/common_logger.h"

namespace logging {

class LoggerGroup : public CommonLogger {
 public:
  explicit LoggerGroup(Level level = DEBUG);
  void addLogger(ILogger& logger);
  void log(const std::string& category, Level level, boost::posix_time::ptime time,
           const std::string& body) override;

 protected:
  std::vector<ILogger*> m_loggers;
};

}  // namespace logging
