// What the wallet engine builds over the node: a blockchain synchroniser and
// a transfers synchroniser with its subscriptions, driven here through
// whole synchronisation runs against a fake node serving a kit chain.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "consumer_fixtures.h"
#include "fake_node.h"
#include "ledger_fixtures.h"
#include "logging/logger_group.h"
#include "sync_observer.h"
#include "test_chain.h"
#include "transfers/blockchain_synchronizer.h"
#include "transfers/transfers_synchronizer.h"

namespace transfers_test {

inline const cn::Currency& chainCurrency() { return qova_test::testCurrency(true); }

// The 40-block fixture and its branches, each loaded once per process.
inline const qova_test::TestChain& fixture(const std::string& name) {
  static std::map<std::string, std::unique_ptr<qova_test::TestChain>> loaded;
  auto& chain = loaded[name];
  if (!chain) {
    chain = std::make_unique<qova_test::TestChain>(
        qova_test::TestChain::load(chainCurrency(), qova_test::fixturePath(name)));
  }
  return *chain;
}

inline const qova_test::TestChain& mainChain() { return fixture("testnet_chain40.bin"); }

// The miner of the fixtures, who also spends, and the account it pays.
inline const qova_test::TestAccount& miner() {
  static const qova_test::TestAccount account = qova_test::TestAccount::fromSeed(1);
  return account;
}
inline const qova_test::TestAccount& payee() {
  static const qova_test::TestAccount account = qova_test::TestAccount::fromSeed(2);
  return account;
}

// Every transaction hash of the chains, for per-transaction comparisons.
inline std::vector<crypto::Hash> transactionHashes(const std::vector<const qova_test::TestChain*>& chains) {
  std::vector<crypto::Hash> hashes;
  for (const auto* chain : chains) {
    for (const auto& block : chain->blocks()) {
      hashes.push_back(cn::getObjectHash(block.block.miner_tx));
      for (const auto& tx : block.transactions) hashes.push_back(cn::getObjectHash(tx));
    }
  }
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

class ChainWallet {
 public:
  explicit ChainWallet(FakeNode& node)
      : sync(node, chainCurrency().genesisBlockHash()),
        transfers(chainCurrency(), m_logger, sync, node) {
    sync.addObserver(&events);
  }

  cn::ITransfersSubscription& subscribe(const qova_test::TestAccount& account, uint64_t timestamp = 0) {
    return transfers.addSubscription(subscriptionOf(keysOf(account), timestamp, 10));
  }
  cn::TransfersContainer& container(const qova_test::TestAccount& account) {
    cn::ITransfersSubscription* subscription = transfers.getSubscription(account.address);
    EXPECT_NE(nullptr, subscription);
    return static_cast<cn::TransfersContainer&>(subscription->getContainer());
  }

  // One start-to-completion run; the result of its completion.
  std::error_code run() {
    const size_t before = events.completions();
    sync.start();
    const std::error_code result = events.waitForCompletion(before + 1);
    sync.stop();
    return result;
  }

  std::string saved() {
    std::ostringstream out;
    transfers.save(out);
    return out.str();
  }
  void load(const std::string& bytes) {
    std::istringstream in(bytes);
    transfers.load(in);
  }

  std::string state(const qova_test::TestAccount& account, const std::vector<crypto::Hash>& hashes) {
    return snapshot(container(account), hashes);
  }

 private:
  logging::LoggerGroup m_logger{logging::FATAL};

 public:
  // Outlives the synchronisers, whose worker reports to it.
  SyncObserver events;
  cn::BlockchainSynchronizer sync;
  cn::TransfersSyncronizer transfers;
};

}  // namespace transfers_test
