// Texts of system error codes, as every failure message of this layer ends:
// "result=" + the code in signed decimal + ", " + the system's message.
#pragma once

#include <string>

namespace platform_system {

std::string errorText(int code);
// Throws std::runtime_error("<method>, <call> failed, " + errorText(code)).
[[noreturn]] void throwSystemError(const char* method, const char* call, int code);

}  // namespace platform_system
