/*
 * Passes a message on to the added loggers once it clears the group's own level and category
 * filter.
 */
#include "logging/LoggerGroup.h"

namespace logging {

LoggerGroup::LoggerGroup(Level level) : CommonLogger(level) {}

void LoggerGroup::addLogger(ILogger& logger) { m_loggers.push_back(&logger); }

void LoggerGroup::log(const std::string& category, Level level, boost::posix_time::ptime time,
                      const std::string& body) {
  // A larger level is less severe: at WARNING (2), INFO (3) stops here.
  if (level > m_logLevel || m_disabledCategories.count(category) != 0) return;
  for (ILogger* logger : m_loggers) logger->log(category, level, time, body);
}

}  // namespace logging
