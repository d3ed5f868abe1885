/*
 * Relays a message to the added loggers after the group's own filter, so a logger's settings can
 * only narrow what the group lets through.
 */
#include "logging/logger_group.h"

namespace logging {

LoggerGroup::LoggerGroup(Level level) : CommonLogger(level) {}

void LoggerGroup::addLogger(ILogger& logger) { m_loggers.push_back(&logger); }

void LoggerGroup::log(const std::string& category, Level level, boost::posix_time::ptime time,
                      const std::string& body) {
  if (!isShown(category, level)) return;
  for (ILogger* logger : m_loggers) logger->log(category, level, time, body);
}

}  // namespace logging
