// The core's and the pool's clock, replaceable in tests.
#pragma once

#include <cstdint>
#include <ctime>

namespace cn {

class ITimeProvider {
 public:
  virtual ~ITimeProvider() = default;
  // Unix time in seconds.
  virtual uint64_t now() = 0;
};

class RealTimeProvider : public ITimeProvider {
 public:
  uint64_t now() override { return static_cast<uint64_t>(std::time(nullptr)); }
};

}  // namespace cn
