// Texts of system error codes, as every failure message of this layer ends:
// "result=" + the code in signed decimal + ", " + the system's message.
#pragma once

#include <string>

namespace platform_system {

std::string errorText(int code);
// errorText of the calling thread's current errno.
std::string lastErrorText();

}  // namespace platform_system
