/*
 * Passes the console's requests on to the node server, the prints by way of runOnDispatcher.
 */
#include "daemon/node_server_console.h"

#include "daemon/dispatcher_call.h"
#include "p2p/node_server.h"

namespace cn {

bool NodeServerConsole::printPeerlist() {
  return runOnDispatcher(m_dispatcher, [this] { m_nodeServer.print_peerlist(); }, PRINT_TIMEOUT);
}

bool NodeServerConsole::printConnections() {
  return runOnDispatcher(m_dispatcher, [this] { m_nodeServer.get_protocol_handler().print_connections(); },
                         PRINT_TIMEOUT);
}

// Called directly on the caller's thread, so a busy dispatcher cannot delay it.
void NodeServerConsole::sendStopSignal() { m_nodeServer.sendStopSignal(); }

}  // namespace cn
