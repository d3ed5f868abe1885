// Thrown by every interruptible operation when its fiber is interrupted.
// It is a std::exception on purpose: code that catches std::exception also
// ends its work when interrupted.
#pragma once

#include <exception>

namespace platform_system {

class InterruptedException : public std::exception {
public:
  InterruptedException() = default;
  InterruptedException(const InterruptedException&) = default;
  const char* what() const noexcept override { return "interrupted"; }
};

}  // namespace platform_system
