// Costs of the fiber layer: a switch, a spawn, remote spawns from another
// thread, and echo throughput over loopback with 1, 16 and 256 connections.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatcher.h"
#include "platform/fair_share_budget.h"
#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/interrupted_exception.h"
#include "platform/tcp_connection.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"

using namespace platform_system;

namespace {

const Ipv4Address kLoopback(0x7F000001);

uint16_t freePort() {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(0x7F000001);
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// Two contexts handing over to each other directly: two switches per
// iteration, no system call.
void BM_FiberSwitch(benchmark::State& state) {
  Dispatcher dispatcher;
  bool stop = false;
  FiberContext* mainContext = dispatcher.runningContext();
  FiberContext* partner = nullptr;
  FiberGroup group(dispatcher);
  group.spawn([&] {
    partner = dispatcher.runningContext();
    while (!stop) {
      dispatcher.makeReady(mainContext);
      dispatcher.dispatch();
    }
  });
  dispatcher.makeReady(mainContext);
  dispatcher.dispatch();  // partner runs once and hands back
  for (auto _ : state) {
    dispatcher.makeReady(partner);
    dispatcher.dispatch();
  }
  stop = true;
  dispatcher.makeReady(partner);
  group.wait();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_FiberSwitch);

// Two contexts taking turns through yield, which also polls the event loop.
void BM_Yield(benchmark::State& state) {
  Dispatcher dispatcher;
  bool stop = false;
  FiberGroup group(dispatcher);
  group.spawn([&] {
    while (!stop) {
      dispatcher.yield();
    }
  });
  for (auto _ : state) {
    dispatcher.yield();
  }
  stop = true;
  group.wait();
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_Yield);

// Spawning a procedure into a group and running it to the end, fibers reused.
void BM_FiberSpawn(benchmark::State& state) {
  Dispatcher dispatcher;
  FiberGroup group(dispatcher);
  int ran = 0;
  for (auto _ : state) {
    group.spawn([&] { ++ran; });
    group.wait();
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FiberSpawn);

long residentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm != nullptr) {
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
      resident = 0;
    }
    fclose(statm);
  }
  return resident * sysconf(_SC_PAGESIZE);
}

// Memory of fibers parked in a wait: resident bytes per fiber, and the time
// to create and start 10,000 of them.
void BM_ManyWaitingFibers(benchmark::State& state) {
  constexpr int kFibers = 10000;
  double perFiber = 0;
  for (auto _ : state) {
    Dispatcher dispatcher;
    Event release(dispatcher);
    long before = residentBytes();
    FiberGroup group(dispatcher);
    for (int i = 0; i < kFibers; ++i) {
      group.spawn([&] { release.wait(); });
    }
    dispatcher.yield();
    perFiber = static_cast<double>(residentBytes() - before) / kFibers;
    release.set();
    group.wait();
  }
  state.counters["resident_bytes_per_fiber"] = perFiber;
  state.SetItemsProcessed(state.iterations() * kFibers);
}
BENCHMARK(BM_ManyWaitingFibers)->Unit(benchmark::kMillisecond);

// Procedures handed over from another thread, run as fibers.
void BM_RemoteSpawn(benchmark::State& state) {
  Dispatcher dispatcher;
  const int64_t batch = 10000;
  for (auto _ : state) {
    int ran = 0;
    Event done(dispatcher);
    std::thread producer([&] {
      for (int64_t i = 0; i < batch; ++i) {
        dispatcher.remoteSpawn([&] {
          if (++ran == batch) {
            done.set();
          }
        });
      }
    });
    done.wait();
    producer.join();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_RemoteSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();

void writeAll(TcpConnection& connection, const uint8_t* data, std::size_t size) {
  while (size != 0) {
    std::size_t written = connection.write(data, size);
    data += written;
    size -= written;
  }
}

// Each iteration every connection sends 64 KiB and reads the echo back.
void BM_LoopbackEcho(benchmark::State& state) {
  const int connections = static_cast<int>(state.range(0));
  constexpr std::size_t kMessage = 64 * 1024;
  Dispatcher dispatcher;
  uint16_t port = freePort();
  TcpListener listener(dispatcher, kLoopback, port);

  FiberGroup server(dispatcher);
  server.spawn([&] {
    for (int i = 0; i < connections; ++i) {
      auto connection = std::make_shared<TcpConnection>(listener.accept());
      server.spawn([connection] {
        std::vector<uint8_t> buffer(16384);
        while (std::size_t count = connection->read(buffer.data(), buffer.size())) {
          writeAll(*connection, buffer.data(), count);
        }
      });
    }
  });
  std::vector<TcpConnection> clients;
  for (int i = 0; i < connections; ++i) {
    clients.push_back(TcpConnector(dispatcher).connect(kLoopback, port));
  }

  std::vector<uint8_t> message(kMessage, 0x5A);
  for (auto _ : state) {
    FiberGroup round(dispatcher);
    for (auto& client : clients) {
      round.spawn([&] {
        FiberGroup writer(dispatcher);
        writer.spawn([&] { writeAll(client, message.data(), message.size()); });
        std::vector<uint8_t> buffer(16384);
        std::size_t received = 0;
        while (received < kMessage) {
          received += client.read(buffer.data(), buffer.size());
        }
        writer.wait();
      });
    }
    round.wait();
  }
  clients.clear();
  server.interrupt();
  server.wait();
  state.SetBytesProcessed(state.iterations() * connections * static_cast<int64_t>(kMessage) * 2);
}
BENCHMARK(BM_LoopbackEcho)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// A share given back and taken again while the budget is full and many
// waiters from other addresses do not fit: what every release of a large
// body costs the dispatcher under a flood. Arg: holders and waiters each.
void BM_FairShareBudgetTurnBesideBlockedWaiters(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  const uint64_t body = 1 << 20;
  Dispatcher dispatcher;
  FairShareBudget budget(dispatcher, count * body, count);
  FairShareBudget::Bounds bounds;
  bounds.wait = std::chrono::seconds(1000);
  bounds.hold = std::chrono::seconds(100);
  std::vector<FairShareBudget::Share> held(count);
  FiberGroup takers(dispatcher);
  for (size_t i = 0; i < count; ++i) {
    takers.spawn([&, i] { held[i] = budget.take(static_cast<uint32_t>(1 + i), body, [] {}, bounds); });
  }
  dispatcher.yield();
  // Equal holders: none may be evicted for these, and none of them fits.
  FiberGroup waiters(dispatcher);
  for (size_t i = 0; i < count; ++i) {
    waiters.spawn([&, i] {
      try {
        budget.take(static_cast<uint32_t>(100000 + i), body + 1, [] {}, bounds);
      } catch (const InterruptedException&) {
      }
    });
  }
  dispatcher.yield();
  size_t next = 0;
  for (auto _ : state) {
    held[next].release();
    held[next] = budget.take(static_cast<uint32_t>(1 + next), body, [] {}, bounds);
    next = (next + 1) % count;
  }
  waiters.interrupt();
  waiters.wait();
  takers.wait();
  held.clear();
}
BENCHMARK(BM_FairShareBudgetTurnBesideBlockedWaiters)->Arg(16)->Arg(128)->Arg(256)->Unit(benchmark::kMicrosecond);

}  // namespace
