// What the RPC benchmarks share: a chain of a little over 1000 blocks mined
// by the test-chain kit (transfers in every tenth block, and sixteen amounts
// with eleven outputs each or more), a node core holding it in a fresh
// folder, and an RPC server over that core on a dispatcher thread of its own
// bound to 127.0.0.1.
#pragma once

#include <atomic>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/string_tools.h"
#include "core/core.h"
#include "currency/checkpoints.h"
#include "currency/format_utils.h"
#include "logging/i_logger.h"
#include "platform/dispatcher.h"
#include "platform/event.h"
#include "rpc/rpc_server.h"
#include "test_chain.h"

namespace rpc_bench {

struct SilentLogger : logging::ILogger {
  void log(const std::string&, logging::Level, boost::posix_time::ptime, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}
};

struct FixedClock : cn::ITimeProvider {
  uint64_t now() override { return time; }
  uint64_t time = 0;
};

// A node with peers that are all caught up.
struct QuietP2p : cn::IRpcP2p {
  uint64_t getOutgoingConnectionsCount() override { return 8; }
  uint64_t getConnectionsCount() override { return 12; }
  uint64_t getWhitePeerlistSize() override { return 250; }
  uint64_t getGrayPeerlistSize() override { return 1000; }
  std::vector<cn::RpcPeerAddress> getWhitePeerlist() override { return {}; }
  std::vector<std::string> getConnectionAddresses() override {
    std::vector<std::string> addresses;
    for (int i = 1; i <= 12; ++i) addresses.push_back("10.0.0." + std::to_string(i));
    return addresses;
  }
  uint32_t getObservedHeight() override { return 1031; }
  bool isSynchronized() override { return true; }
};

// The sixteen amounts every special transfer pays, one output each.
inline std::vector<uint64_t> ringAmounts() {
  std::vector<uint64_t> amounts;
  for (uint64_t digit = 1; digit <= 9; ++digit) amounts.push_back(digit * 1000);
  for (uint64_t digit = 1; digit <= 7; ++digit) amounts.push_back(digit * 10000);
  return amounts;
}

inline qova_test::TestChain buildChain(uint32_t blockCount) {
  qova_test::TestChain chain(qova_test::testCurrency(true));
  qova_test::BlockOptions plain;
  plain.searchNonce = false;  // the node holds these blocks in its checkpoint zone
  qova_test::BlockOptions filler = plain;
  filler.fillerMinerTransaction = true;
  const qova_test::TestAccount outsider = qova_test::TestAccount::fromSeed(77);

  chain.mineBlocks(30, plain);  // rewards for the kit to spend
  for (int i = 0; i < 11; ++i) {
    qova_test::TransferOptions options;
    for (uint64_t amount : ringAmounts()) options.destinations.push_back({outsider.address, amount});
    chain.mineBlock({chain.makeTransaction({chain.spendableOutputs(5000000).back()}, {}, options)}, plain);
  }
  while (chain.blockCount() < blockCount) {
    if (chain.blockCount() % 10 == 0) {
      qova_test::TransferOptions ring;
      ring.ringSize = 3;
      chain.mineBlock({chain.makeTransfer({outsider.address, 1234000}, ring)}, plain);
    } else {
      chain.mineBlock({}, filler);
    }
  }
  return chain;
}

// The core holding every block of the chain, its clock just past the tip.
class BenchNode {
 public:
  explicit BenchNode(const qova_test::TestChain& chain)
      : folder(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-bench-rpc-%%%%-%%%%")),
        node(chain.currency(), nullptr, log, true, &clock) {
    clock.time = chain.tip().block.timestamp + chain.currency().difficultyTarget();
    cn::Checkpoints zone(log);
    zone.addCheckpoint(chain.blockCount() - 1, common::podToHex(chain.tip().id));
    node.setCheckpoints(zone);
    boost::filesystem::create_directories(folder);
    cn::CoreConfig config;
    config.configFolder = folder.string();
    if (!node.init(config, cn::MinerConfig(), true)) throw std::runtime_error("the benchmark node did not start");
    for (uint32_t height = 1; height < chain.blockCount(); ++height) {
      const qova_test::ChainBlock& entry = chain.block(height);
      for (const cn::Transaction& transaction : entry.transactions) {
        cn::TxVerificationResult ignored;
        node.handleIncomingTransactionBlob(cn::toBinaryArray(transaction), ignored, true);
      }
      cn::BlockVerificationContext result;
      node.handleIncomingBlock(entry.block, result, false, false);
      if (!result.addedToMainChain) throw std::runtime_error("benchmark block refused at " + std::to_string(height));
    }
  }
  ~BenchNode() {
    node.deinit();
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
  }

  SilentLogger log;
  FixedClock clock;
  boost::filesystem::path folder;
  cn::core node;
};

// The RPC server over the node, on a thread of its own; the port is free on
// 127.0.0.1 when the constructor returns.
class ServerThread {
 public:
  explicit ServerThread(cn::core& node, uint16_t port = 0) {
    std::atomic<int> ready{0};
    m_thread = std::thread([&, port] {
      platform_system::Dispatcher dispatcher;
      SilentLogger log;
      QuietP2p p2p;
      cn::RpcServer server(dispatcher, log, node, p2p);
      platform_system::Event stop(dispatcher);
      std::mt19937 random(std::random_device{}());
      for (int attempt = 0; attempt < 100 && m_port == 0; ++attempt) {
        uint16_t candidate =
            port != 0 ? port : static_cast<uint16_t>(std::uniform_int_distribution<int>(20000, 59999)(random));
        try {
          server.start("127.0.0.1", candidate);
          m_port = candidate;
        } catch (const std::runtime_error&) {
          if (port != 0) break;
        }
      }
      m_dispatcher = &dispatcher;
      m_stop = &stop;
      ready = 1;
      if (m_port != 0) stop.wait();
      server.stop();
    });
    while (ready == 0) std::this_thread::yield();
    if (m_port == 0) {
      m_thread.join();
      throw std::runtime_error("no port for the benchmark server");
    }
  }
  ~ServerThread() {
    platform_system::Event* stop = m_stop;
    m_dispatcher->remoteSpawn([stop] { stop->set(); });
    m_thread.join();
  }
  uint16_t port() const { return m_port; }

 private:
  std::thread m_thread;
  uint16_t m_port = 0;
  platform_system::Dispatcher* m_dispatcher = nullptr;
  platform_system::Event* m_stop = nullptr;
};

}  // namespace rpc_bench
