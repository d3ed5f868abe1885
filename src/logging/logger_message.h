// One log message written as a stream. The text is delivered to the logger at
// every flush (std::endl, std::flush) and, when text is pending, at
// destruction with a line end added. The time is taken when the message is
// made. A message belongs to the thread that made it.
#pragma once

#include <ostream>
#include <streambuf>
#include <string>

#include "logging/i_logger.h"

namespace logging {

class LoggerMessage : private std::streambuf, public std::ostream {
 public:
  LoggerMessage(ILogger& logger, const std::string& category, Level level, const std::string& color);
  // Takes over the text written so far (a moved-from message delivers nothing).
  LoggerMessage(LoggerMessage&& other);
  ~LoggerMessage() override;

  LoggerMessage(const LoggerMessage&) = delete;
  LoggerMessage& operator=(const LoggerMessage&) = delete;
  LoggerMessage& operator=(LoggerMessage&&) = delete;

 private:
  int sync() override;
  int overflow(int c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

  std::string m_message;
  std::string m_category;
  Level m_level;
  ILogger& m_logger;
  boost::posix_time::ptime m_timestamp;
  bool m_gotText = false;
};

}  // namespace logging
