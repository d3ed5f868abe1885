// The daemon's entry: parses the options, starts the node core, the P2P
// node, the RPC server and the console in order, runs the P2P loop on the
// calling thread until a stop ("exit", Ctrl-C, SIGTERM, SIGHUP), and stops
// everything that was started in the reverse order. Returns the exit code:
// 0 after an orderly stop or printed version, 1 for everything else.
#pragma once

namespace cn {

int runDaemon(int argc, char* argv[]);

}  // namespace cn
