// The program's one root logger. It owns the console and file loggers that
// configure() creates and forwards each message to them under one mutex, so
// the loggers behind it see one message at a time. Before configure() it has
// no loggers and every message is dropped.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "common/json_value.h"
#include "logging/logger_group.h"

namespace logging {

class LoggerManager : public LoggerGroup {
 public:
  LoggerManager();

  void log(const std::string& category, Level level, boost::posix_time::ptime time,
           const std::string& body) override;
  // Under the same mutex as log(): a console's set_log may change the level
  // while other threads log.
  void enableCategory(const std::string& category) override;
  void disableCategory(const std::string& category) override;
  void setMaxLevel(Level level) override;

  // Replaces the loggers. Keys: "globalLevel" (default 5), optional
  // "globalDisabledCategories", and "loggers": objects with "type" ("console"
  // or "file"), "filename" (file), "level" (default 3), "pattern",
  // "disabledCategories". Throws std::runtime_error on a bad configuration;
  // the loggers completed before the bad element then stay in place.
  void configure(const common::JsonValue& configuration);

 private:
  std::vector<std::unique_ptr<CommonLogger>> m_ownLoggers;
  std::mutex m_mutex;
};

}  // namespace logging
