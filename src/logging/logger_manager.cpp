/*
 * Builds the loggers from a JSON configuration and serialises their use. m_ownLoggers owns the
 * created objects, while the inherited m_loggers holds plain pointers to them for
 * LoggerGroup::log() to walk. A message passes the global filter first and the filter of each
 * logger second. The overrides and configure() take the same mutex and then call the LoggerGroup
 * versions by name, since calling an override from here would lock that mutex twice.
 */
#include "logging/logger_manager.h"

#include <stdexcept>

#include "logging/console_logger.h"
#include "logging/file_logger.h"

namespace logging {

using common::JsonValue;

namespace {

// Levels are not range-checked, but a huge number must not wrap into a small one.
Level levelFrom(const JsonValue& value) {
  // Clamps to -1..6, one step beyond the real levels at each end, so out-of-range settings keep
  // their meaning: 1000 gives 6, which passes every real level, and -7 gives -1, which passes
  // none.
  JsonValue::Integer level = value.getInteger();
  return static_cast<Level>(level < -1 ? -1 : (level > TRACE + 1 ? TRACE + 1 : level));
}

}  // namespace

LoggerManager::LoggerManager() : LoggerGroup(DEBUG) {}

void LoggerManager::log(const std::string& category, Level level, boost::posix_time::ptime time,
                        const std::string& body) {
  // Held during delivery too, so configure() cannot destroy a logger that is still writing.
  std::lock_guard<std::mutex> lock(m_mutex);
  LoggerGroup::log(category, level, time, body);
}

void LoggerManager::enableCategory(const std::string& category) {
  std::lock_guard<std::mutex> lock(m_mutex);
  LoggerGroup::enableCategory(category);
}

void LoggerManager::disableCategory(const std::string& category) {
  std::lock_guard<std::mutex> lock(m_mutex);
  LoggerGroup::disableCategory(category);
}

void LoggerManager::setMaxLevel(Level level) {
  std::lock_guard<std::mutex> lock(m_mutex);
  LoggerGroup::setMaxLevel(level);
}

void LoggerManager::configure(const JsonValue& configuration) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The plain pointers go first, before the objects they point to are destroyed.
  m_loggers.clear();
  m_ownLoggers.clear();

  Level globalLevel = TRACE;
  if (configuration.hasMember("globalLevel")) {
    const JsonValue& level = configuration.member("globalLevel");
    if (!level.isInteger()) throw std::runtime_error("parameter globalLevel has wrong type");
    globalLevel = levelFrom(level);
  }

  std::vector<std::string> globalDisabledCategories;
  if (configuration.hasMember("globalDisabledCategories")) {
    const JsonValue& categories = configuration.member("globalDisabledCategories");
    if (!categories.isArray()) throw std::runtime_error("parameter globalDisabledCategories has wrong type");
    for (size_t i = 0; i < categories.size(); ++i) {
      // Entries that are not strings are skipped without an error.
      if (categories.element(i).isString()) globalDisabledCategories.push_back(categories.element(i).getString());
    }
  }

  if (!configuration.hasMember("loggers")) throw std::runtime_error("loggers parameter missing");
  const JsonValue& loggers = configuration.member("loggers");
  if (!loggers.isArray()) throw std::runtime_error("loggers parameter has wrong type");

  for (size_t i = 0; i < loggers.size(); ++i) {
    const JsonValue& description = loggers.element(i);
    if (!description.isObject()) throw std::runtime_error("loggers element must be objects");

    Level level = INFO;
    // Applies on top of globalLevel: with globalLevel 2 and level 4, an INFO (3) message is still
    // dropped.
    if (description.hasMember("level")) level = levelFrom(description.member("level"));

    std::unique_ptr<CommonLogger> logger;
    const std::string& type = description.member("type").getString();
    if (type == "console") {
      logger.reset(new ConsoleLogger(level));
    } else if (type == "file") {
      const std::string& filename = description.member("filename").getString();
      std::unique_ptr<FileLogger> fileLogger(new FileLogger(level));
      fileLogger->init(filename);  // an unopened file only drops its lines
      logger = std::move(fileLogger);
    } else {
      throw std::runtime_error("Unknown logger type: " + type);
    }

    if (description.hasMember("pattern")) logger->setPattern(description.member("pattern").getString());

    if (description.hasMember("disabledCategories")) {
      const JsonValue& categories = description.member("disabledCategories");
      for (size_t j = 0; j < categories.size(); ++j) {
        if (categories.element(j).isString()) logger->disableCategory(categories.element(j).getString());
      }
    }

    m_ownLoggers.push_back(std::move(logger));
    // The pointer stays valid when m_ownLoggers grows, because only the unique_ptr moves, not the
    // logger.
    m_loggers.push_back(m_ownLoggers.back().get());
  }

  // Set last, so a configuration that throws above leaves the earlier global level and categories
  // in force.
  LoggerGroup::setMaxLevel(globalLevel);
  for (const std::string& category : globalDisabledCategories) LoggerGroup::disableCategory(category);
}

}  // namespace logging
