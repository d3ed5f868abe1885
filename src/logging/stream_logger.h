// Writes lines to an output stream that it does not own, without colour
// markers. Lines are dropped while no stream is attached or the stream has
// failed (a file that could not be opened, a full disk).
#pragma once

#include <mutex>
#include <ostream>

#include "logging/common_logger.h"

namespace logging {

class StreamLogger : public CommonLogger {
 public:
  explicit StreamLogger(Level level = DEBUG);
  StreamLogger(std::ostream& stream, Level level = DEBUG);
  void attachToStream(std::ostream& stream);

 protected:
  void writeLine(const std::string& line) override;

 private:
  std::ostream* m_stream = nullptr;
  std::mutex m_mutex;
};

}  // namespace logging
