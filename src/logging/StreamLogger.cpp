/*
 * Writes formatted lines to an attached stream: colour markers are dropped, control bytes escaped,
 * and the result is written and flushed under a lock.
 */
#include "logging/StreamLogger.h"

#include "logging/LineText.h"

namespace logging {

StreamLogger::StreamLogger(Level level) : CommonLogger(level) {}

StreamLogger::StreamLogger(std::ostream& stream, Level level) : CommonLogger(level), m_stream(&stream) {}

void StreamLogger::attachToStream(std::ostream& stream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_stream = &stream;
}

void StreamLogger::writeLine(const std::string& line) {
  std::string out;
  out.reserve(line.size());
  bool inMarker = false;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == COLOR_DELIMETER) {
      // Delimiters come in pairs and the text between them is skipped: \x1FRED\x1Fok gives ok.
      inMarker = !inMarker;
    } else if (!inMarker) {
      appendLineText(out, c, i + 1 < line.size() ? line[i + 1] : '\0');
    }
  }

  // Only the stream needs the lock; out is local to the call.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stream == nullptr || !m_stream->good()) return;
  m_stream->write(out.data(), static_cast<std::streamsize>(out.size()));
  m_stream->flush();
}

}  // namespace logging
