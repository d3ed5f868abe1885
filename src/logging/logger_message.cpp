/*
 * Collects streamed text in a string and hands it to the logger on each flush. The object is its
 * own stream buffer without a put area, so characters arrive through xsputn() or overflow(), and
 * flush() ends up in sync().
 */
#include "logging/logger_message.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace logging {

LoggerMessage::LoggerMessage(ILogger& logger, const std::string& category, Level level, const std::string& color)
    : std::streambuf(),
      std::ostream(static_cast<std::streambuf*>(this)),
      m_message(color),
      m_category(category),
      m_level(level),
      m_logger(logger),
      m_timestamp(boost::posix_time::microsec_clock::local_time()) {}

// The new stream must point at its own buffer, so only text, settings and formatting are carried
// over.
LoggerMessage::LoggerMessage(LoggerMessage&& other)
    : std::streambuf(),
      std::ostream(static_cast<std::streambuf*>(this)),
      m_message(std::move(other.m_message)),
      m_category(other.m_category),
      m_level(other.m_level),
      m_logger(other.m_logger),
      m_timestamp(other.m_timestamp),
      m_gotText(other.m_gotText) {
  copyfmt(other);
  other.m_gotText = false;
  other.m_message.clear();
}

LoggerMessage::~LoggerMessage() {
  if (!m_gotText) return;
  try {
    (*this) << '\n';
    flush();
  } catch (...) {
    // A line that cannot be delivered is lost; logging never ends the process.
  }
}

int LoggerMessage::sync() {
  m_logger.log(m_category, m_level, m_timestamp, m_message);
  m_gotText = false;
  // Only the first delivery has the chosen colour; text after a flush starts in the default one.
  m_message = DEFAULT;
  return 0;
}

int LoggerMessage::overflow(int c) {
  // With eof there is no character to store; not_eof() reports success.
  if (c == std::char_traits<char>::eof()) return std::char_traits<char>::not_eof(c);
  m_message.push_back(static_cast<char>(c));
  m_gotText = true;
  return c;
}

std::streamsize LoggerMessage::xsputn(const char* s, std::streamsize n) {
  m_message.append(s, static_cast<size_t>(n));
  if (n > 0) m_gotText = true;
  return n;
}

}  // namespace logging
