// Relay fan-out: one block relayed by a node to 50 handshaked peers on
// 127.0.0.1 until every peer has read it, against the same frame written
// by hand to 50 plain connections and read the same way.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "fake_core.h"
#include "p2p/levin_protocol.h"
#include "p2p_support.h"
#include "platform/event.h"
#include "platform/fiber_group.h"
#include "platform/fiber_task.h"
#include "platform/tcp_connector.h"
#include "platform/tcp_listener.h"
#include "test_chain.h"

namespace {

using namespace p2p_test;

constexpr size_t PEERS = 50;

SilentLogger g_logger;

// A block of the easy chain with a transaction of ~2.5 KB, as a relay
// carries it.
cn::BinaryArray blockNotification() {
  qova_test::TestChain kit =
      qova_test::TestChain::load(qova_test::testCurrency(true), qova_test::fixturePath("testnet_chain_easy.bin"));
  qova_test::TransferOptions ring3;
  ring3.ringSize = 3;
  qova_test::BlockOptions options;
  options.searchNonce = false;
  cn::Transaction transfer = kit.makeTransfer({qova_test::TestAccount::fromSeed(3).address, 1000000}, ring3);
  const qova_test::ChainBlock& block = kit.mineBlock({transfer}, options);
  cn::NOTIFY_NEW_BLOCK::request request;
  cn::BinaryArray blob = cn::toBinaryArray(block.block);
  request.b.block.assign(blob.begin(), blob.end());
  cn::BinaryArray tx = cn::toBinaryArray(transfer);
  request.b.txs.emplace_back(tx.begin(), tx.end());
  request.current_blockchain_height = kit.blockCount();
  return cn::LevinChannel::encode(request);
}

// Readers that count the block notifications their connections bring and
// set an event once a target is reached.
class Readers {
 public:
  explicit Readers(platform_system::Dispatcher& dispatcher) : m_done(dispatcher), m_group(dispatcher) {}
  ~Readers() {
    m_group.interrupt();
    m_group.wait();
  }

  void watch(platform_system::TcpConnection& connection) {
    m_group.spawn([this, &connection] {
      try {
        cn::LevinFrame frame;
        while (cn::LevinChannel(connection).readFrame(frame)) {
          if (frame.command == cn::NOTIFY_NEW_BLOCK::ID && ++m_received == m_target) m_done.set();
        }
      } catch (const std::exception&) {
      }
    });
  }

  // Runs send, then waits until every watched connection has read one more
  // block.
  template <typename Send>
  void round(Send send, size_t connections) {
    m_done.clear();
    m_target = m_received + connections;
    send();
    m_done.wait();
  }

 private:
  size_t m_received = 0;
  size_t m_target = 0;
  platform_system::Event m_done;
  platform_system::FiberGroup m_group;
};

void BM_RelayFanOut(benchmark::State& state) {
  cn::BinaryArray body = blockNotification();
  platform_system::Dispatcher dispatcher;
  FakeCore core(qova_test::testCurrency(true));
  TestNode node(dispatcher, g_logger, core);
  if (!node.start()) throw std::runtime_error("the node did not start");
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (size_t i = 0; i < PEERS; ++i) {
    peers.push_back(std::make_unique<RawPeer>(dispatcher, node.port()));
    cn::COMMAND_HANDSHAKE::response response;
    if (!peers.back()->handshake(response, RawPeer::handshakeRequest(1000 + i))) {
      throw std::runtime_error("a peer did not shake hands");
    }
  }
  Readers readers(dispatcher);
  for (auto& peer : peers) readers.watch(peer->connection);
  // Let every connection reach the normal state before the first relay.
  sleepFor(dispatcher, std::chrono::milliseconds(200));

  for (auto _ : state) {
    readers.round([&] { node.server().relay_to_all_peers(cn::NOTIFY_NEW_BLOCK::ID, body, nullptr); }, PEERS);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PEERS * body.size()));
  state.counters["body bytes"] = double(body.size());
}
BENCHMARK(BM_RelayFanOut)->Unit(benchmark::kMicrosecond);

void BM_PlainFanOut(benchmark::State& state) {
  cn::BinaryArray body = blockNotification();
  platform_system::Dispatcher dispatcher;
  uint16_t port = 0;
  platform_system::TcpListener listener = platform_test::listenOnFreePort(dispatcher, port);
  std::vector<platform_system::TcpConnection> senders;
  std::vector<platform_system::TcpConnection> receivers;
  for (size_t i = 0; i < PEERS; ++i) {
    platform_system::FiberTask<platform_system::TcpConnection> accepting(dispatcher, [&] { return listener.accept(); });
    receivers.push_back(
        platform_system::TcpConnector(dispatcher).connect(platform_system::Ipv4Address("127.0.0.1"), port));
    senders.push_back(accepting.get());
  }
  Readers readers(dispatcher);
  for (auto& connection : receivers) readers.watch(connection);

  for (auto _ : state) {
    readers.round(
        [&] {
          for (auto& connection : senders) cn::LevinChannel(connection).sendFrame(cn::NOTIFY_NEW_BLOCK::ID, body, false);
        },
        PEERS);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PEERS * body.size()));
}
BENCHMARK(BM_PlainFanOut)->Unit(benchmark::kMicrosecond);

}  // namespace
