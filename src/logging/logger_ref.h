// The handle through which a component logs: a logger (which must outlive the
// handle) and the component's category.
#pragma once

#include <string>

#include "logging/logger_message.h"

namespace logging {

class LoggerHandle {
 public:
  LoggerHandle(ILogger& logger, const std::string& category) : m_logger(&logger), m_category(category) {}

  LoggerMessage operator()(Level level = INFO, const std::string& color = DEFAULT) const {
    return LoggerMessage(*m_logger, m_category, level, color);
  }

  ILogger& getLogger() const { return *m_logger; }
  const std::string& getCategory() const { return m_category; }

 private:
  ILogger* m_logger;
  std::string m_category;
};

}  // namespace logging
