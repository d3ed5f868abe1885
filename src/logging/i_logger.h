// The logger interface, the levels and the colour markers. A colour marker is
// a colour name between two 0x1F bytes and travels inside the message text;
// the console logger shows it as a colour, other loggers drop it.
#pragma once

#include <string>

#include <boost/date_time/posix_time/ptime.hpp>

namespace logging {

// A fixed underlying type, so that a configured level outside 0-5 (above 5
// passes everything, below 0 nothing) is a valid value.
enum Level : int { FATAL = 0, ERROR = 1, WARNING = 2, INFO = 3, DEBUG = 4, TRACE = 5 };

constexpr char COLOR_DELIMETER = '\x1F';

inline const std::string BLUE = "\x1F" "BLUE" "\x1F";
inline const std::string GREEN = "\x1F" "GREEN" "\x1F";
inline const std::string RED = "\x1F" "RED" "\x1F";
inline const std::string YELLOW = "\x1F" "YELLOW" "\x1F";
inline const std::string WHITE = "\x1F" "WHITE" "\x1F";
inline const std::string CYAN = "\x1F" "CYAN" "\x1F";
inline const std::string MAGENTA = "\x1F" "MAGENTA" "\x1F";
inline const std::string BRIGHT_BLUE = "\x1F" "BRIGHT_BLUE" "\x1F";
inline const std::string BRIGHT_GREEN = "\x1F" "BRIGHT_GREEN" "\x1F";
inline const std::string BRIGHT_RED = "\x1F" "BRIGHT_RED" "\x1F";
inline const std::string BRIGHT_YELLOW = "\x1F" "BRIGHT_YELLOW" "\x1F";
inline const std::string BRIGHT_WHITE = "\x1F" "BRIGHT_WHITE" "\x1F";
inline const std::string BRIGHT_CYAN = "\x1F" "BRIGHT_CYAN" "\x1F";
inline const std::string BRIGHT_MAGENTA = "\x1F" "BRIGHT_MAGENTA" "\x1F";
inline const std::string DEFAULT = "\x1F" "DEFAULT" "\x1F";

// Indexed by level.
extern const char* const LEVEL_NAMES[6];

// Settings (level, categories) are made before other threads log through the
// logger; log() itself may be called from any thread.
class ILogger {
 public:
  virtual ~ILogger() = default;
  virtual void log(const std::string& category, Level level, boost::posix_time::ptime time,
                   const std::string& body) = 0;
  virtual void enableCategory(const std::string& category) = 0;
  virtual void disableCategory(const std::string& category) = 0;
  virtual void setMaxLevel(Level level) = 0;
};

}  // namespace logging
