/*
 * Sends rendered lines to an attached stream; the empty marker callback makes colour markers
 * vanish from the text. Until a stream is attached, or once it has failed, lines are dropped.
 */
#include "logging/stream_logger.h"

#include "logging/line_text.h"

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
  renderLine(line, out, [](std::string_view) {});

  // Rendering needs no lock, since out is local.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_stream == nullptr || !m_stream->good()) return;
  m_stream->write(out.data(), static_cast<std::streamsize>(out.size()));
  m_stream->flush();
}

}  // namespace logging
