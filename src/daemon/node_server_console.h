// The console's view of the P2P node. Its peer lists and connections belong
// to the dispatcher's thread, so the prints run there, with a bounded wait.
#pragma once

#include <chrono>

#include "daemon/daemon_commands_handler.h"

namespace platform_system {
class Dispatcher;
}

namespace cn {

class NodeServer;

class NodeServerConsole : public IConsoleNetwork {
 public:
  // How long a print waits for the dispatcher's thread before giving up.
  static constexpr std::chrono::milliseconds PRINT_TIMEOUT{5000};

  NodeServerConsole(NodeServer& nodeServer, platform_system::Dispatcher& dispatcher)
      : m_nodeServer(nodeServer), m_dispatcher(dispatcher) {}

  bool printPeerlist() override;
  bool printConnections() override;
  void sendStopSignal() override;

 private:
  NodeServer& m_nodeServer;
  platform_system::Dispatcher& m_dispatcher;
};

}  // namespace cn
