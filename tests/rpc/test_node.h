// The node core for the RPC tests: the real core over a fresh data folder
// holding the first blocks of a kit chain, on a clock the test sets, with a
// relay protocol that records what it is given and a fake of the P2P side.
// A test can make two core queries fail, for the handlers' failure paths.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "../http/support.h"
#include "core/core.h"
#include "rpc/i_rpc_p2p.h"
#include "test_chain.h"

namespace rpc_test {

using http_test::CapturingLogger;

class FakeProtocol : public cn::i_cryptonote_protocol {
 public:
  void relay_block(cn::NOTIFY_NEW_BLOCK::request& block) override { blocks.push_back(block); }
  void relay_transactions(cn::NOTIFY_NEW_TRANSACTIONS::request& transactions) override {
    this->transactions.push_back(transactions);
  }

  std::vector<cn::NOTIFY_NEW_BLOCK::request> blocks;
  std::vector<cn::NOTIFY_NEW_TRANSACTIONS::request> transactions;
};

class FakeP2p : public cn::IRpcP2p {
 public:
  uint64_t getOutgoingConnectionsCount() override { return outgoing; }
  uint64_t getConnectionsCount() override { return connections; }
  uint64_t getWhitePeerlistSize() override { return white.size(); }
  uint64_t getGrayPeerlistSize() override { return graySize; }
  std::vector<cn::RpcPeerAddress> getWhitePeerlist() override { return white; }
  std::vector<std::string> getConnectionAddresses() override { return addresses; }
  uint32_t getObservedHeight() override { return observedHeight; }
  bool isSynchronized() override { return synchronized; }

  uint64_t outgoing = 0;
  uint64_t connections = 0;
  std::vector<cn::RpcPeerAddress> white;
  uint64_t graySize = 0;
  std::vector<std::string> addresses;
  uint32_t observedHeight = 0;
  bool synchronized = true;
};

class FixedClock : public cn::ITimeProvider {
 public:
  uint64_t now() override { return time; }
  uint64_t time = 0;
};

// What the core borrows, built before it.
struct TestNodeParts {
  CapturingLogger log;
  FakeProtocol protocol;
  FixedClock clock;
  boost::filesystem::path folder;
};

class TestNode : private TestNodeParts, public cn::core {
 public:
  // The first blockCount blocks of the kit chain (all of them by default);
  // the clock stands two minutes after the last.
  explicit TestNode(const qova_test::TestChain& kit, uint32_t blockCount = UINT32_MAX);
  // The genesis block only.
  explicit TestNode(const cn::Currency& currency);
  ~TestNode() override;

  using TestNodeParts::clock;
  using TestNodeParts::log;
  using TestNodeParts::protocol;

  // getBlock finds nothing for these ids; getBlockByHash throws this text
  // when it is not empty.
  std::vector<crypto::Hash> missingBlocks;
  std::string failBlockQuery;

  // Every transaction copy getTransactions has handed out; heavy requests
  // ask from the server's own threads.
  std::atomic<size_t> transactionsHandedOut{0};

  std::unique_ptr<cn::IBlock> getBlock(const crypto::Hash& id) override;
  bool getBlockByHash(const crypto::Hash& id, cn::Block& block) override;
  void getTransactions(const std::vector<crypto::Hash>& ids, std::list<cn::Transaction>& transactions,
                       std::list<crypto::Hash>& missedIds, bool checkTxPool = false) override;

  // Hands a transaction to the core as a wallet would; true when it joined the pool.
  bool submit(const cn::Transaction& transaction);

 private:
  void start();
};

// The pre-mined 40-block testnet chain, loaded once per process.
const qova_test::TestChain& fixtureChain();

}  // namespace rpc_test
