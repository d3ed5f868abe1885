/*
 * Filters messages and builds the text line for the concrete loggers. log() checks level and
 * category, expands the pattern into a prefix and passes the line to the virtual writeLine(),
 * which decides where it goes. Nothing here locks, so settings must not change while another
 * thread logs unless the caller serialises both.
 */
#include "logging/common_logger.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace logging {

namespace {

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Digits come out lowest first and are then copied backwards after the zero padding: value 123
// with width 6 gives 000123. A negative value is written as 0.
void appendDigits(std::string& out, long value, int width) {
  char digits[24];
  int count = 0;
  unsigned long v = value < 0 ? 0 : static_cast<unsigned long>(value);
  do {
    digits[count++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  for (int i = count; i < width; ++i) out.push_back('0');
  while (count > 0) out.push_back(digits[--count]);
}

void appendDate(std::string& out, const boost::posix_time::ptime& time) {
  // A special value such as not_a_date_time has no calendar fields, so nothing is appended.
  if (time.is_special()) return;
  boost::gregorian::date::ymd_type ymd = time.date().year_month_day();
  appendDigits(out, ymd.year, 4);
  out.push_back('-');
  out += kMonths[ymd.month - 1];
  out.push_back('-');
  appendDigits(out, ymd.day, 2);
}

void appendTime(std::string& out, const boost::posix_time::ptime& time) {
  if (time.is_special()) return;
  boost::posix_time::time_duration day = time.time_of_day();
  appendDigits(out, day.hours(), 2);
  out.push_back(':');
  appendDigits(out, day.minutes(), 2);
  out.push_back(':');
  appendDigits(out, day.seconds(), 2);
  // Scales ticks to microseconds whatever resolution the library was built with; a whole second
  // gets no fraction.
  long micro = static_cast<long>(day.fractional_seconds() * 1000000 / boost::posix_time::time_duration::ticks_per_second());
  if (micro != 0) {
    out.push_back('.');
    appendDigits(out, micro, 6);
  }
}

}  // namespace

const char* const CommonLogger::DEFAULT_PATTERN = "%D %T %L [%C] ";

CommonLogger::CommonLogger(Level level) : m_logLevel(level), m_pattern(DEFAULT_PATTERN) {}

void CommonLogger::log(const std::string& category, Level level, boost::posix_time::ptime time,
                       const std::string& body) {
  if (!isShown(category, level)) return;
  if (m_pattern.empty()) {
    writeLine(body);
    return;
  }

  // The prefix goes after a leading marker so that it takes the colour too: in \x1FRED\x1Ftext the
  // second delimiter is at 4 and insertAt becomes 5. An unclosed marker leaves it at 0.
  size_t insertAt = 0;
  if (body.size() > 1 && body[0] == COLOR_DELIMETER) {
    size_t second = body.find(COLOR_DELIMETER, 1);
    if (second != std::string::npos) insertAt = second + 1;
  }

  std::string line;
  line.reserve(body.size() + 48);
  line.append(body, 0, insertAt);
  for (size_t i = 0; i < m_pattern.size(); ++i) {
    char c = m_pattern[i];
    if (c != '%') {
      line.push_back(c);
      continue;
    }
    // A lone '%' at the end of the pattern is dropped.
    if (++i == m_pattern.size()) break;
    switch (m_pattern[i]) {
      case 'C': line += category; break;
      case 'D': appendDate(line, time); break;
      case 'T': appendTime(line, time); break;
      // The range check keeps the index inside the six-entry table; other levels print no name.
      case 'L': line += (level >= FATAL && level <= TRACE) ? LEVEL_NAMES[level] : ""; break;
      default: line.push_back(m_pattern[i]); break;
    }
  }
  line.append(body, insertAt, std::string::npos);
  writeLine(line);
}

void CommonLogger::enableCategory(const std::string& category) { m_disabledCategories.erase(category); }

void CommonLogger::disableCategory(const std::string& category) { m_disabledCategories.insert(category); }

void CommonLogger::setMaxLevel(Level level) { m_logLevel = level; }

void CommonLogger::setPattern(const std::string& pattern) { m_pattern = pattern; }

void CommonLogger::writeLine(const std::string&) {}

}  // namespace logging
