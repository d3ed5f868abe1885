// The RPC server over the benchmark chain as a program of its own, for load
// generators outside the process (bench/rpc/nginx_compare.sh). Listens on
// 127.0.0.1 on the port given (or a free one), prints "READY <port>" once it
// serves, and runs until SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "bench_node.h"

int main(int argc, char** argv) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before any thread starts, so only sigwait below receives them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  uint16_t port = argc > 1 ? static_cast<uint16_t>(std::atoi(argv[1])) : 0;
  try {
    qova_test::TestChain chain = rpc_bench::buildChain(1031);
    rpc_bench::BenchNode node(chain);
    rpc_bench::ServerThread server(node.node, port);
    std::cout << "READY " << server.port() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
  } catch (const std::exception& e) {
    std::cerr << "rpc_bench_server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
