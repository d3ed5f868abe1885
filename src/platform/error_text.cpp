#include "platform/error_text.h"

#include <cstring>
#include <stdexcept>

namespace platform_system {

std::string errorText(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* message = strerror_r(code, buffer, sizeof(buffer));
  return "result=" + std::to_string(code) + ", " + message;
}

void throwSystemError(const char* method, const char* call, int code) {
  throw std::runtime_error(std::string(method) + ", " + call + " failed, " + errorText(code));
}

}  // namespace platform_system
