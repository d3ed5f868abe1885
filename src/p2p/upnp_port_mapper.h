// Mapping the P2P port on the local router. The node server calls it only
// when the operator asked for it: discovery sends multicast packets on the
// local network and opens a port to the outside world.
#pragma once

#include <cstdint>

#include "logging/logger_ref.h"

namespace cn {

class IPortMapper {
 public:
  // Failures are logged; they never stop the node.
  virtual void addPortMapping(uint32_t port, logging::LoggerHandle& logger) = 0;

 protected:
  ~IPortMapper() = default;
};

// Through an Internet gateway device found by UPnP discovery (miniupnpc).
class UpnpPortMapper : public IPortMapper {
 public:
  void addPortMapping(uint32_t port, logging::LoggerHandle& logger) override;
};

}  // namespace cn
