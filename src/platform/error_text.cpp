#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace platform_system {

std::string errorText(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* message = strerror_r(code, buffer, sizeof(buffer));
  return "result=" + std::to_string(code) + ", " + message;
}

std::string lastErrorText() {
  return errorText(errno);
}

}  // namespace platform_system
