// Shared pieces of the transaction tests: the pre-mined testnet chain of the
// test-chain kit, its accounts as wallet keys, and every transaction it holds.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "test_chain.h"
#include "transactions/account.h"

namespace wallet_test {

// The 40-block fixture (spends of ring 2 and 3, a deposit, a 2-of-3 output and
// its spend), loaded once per process; tests that extend it take a fork.
inline const qova_test::TestChain& fixtureChain() {
  static std::unique_ptr<qova_test::TestChain> chain;
  if (!chain) {
    chain = std::make_unique<qova_test::TestChain>(qova_test::TestChain::load(
        qova_test::testCurrency(true), qova_test::fixturePath("testnet_chain40.bin")));
  }
  return *chain;
}

inline cn::AccountKeys keysOf(const qova_test::TestAccount& account) {
  cn::AccountKeys keys;
  keys.m_account_address = account.address;
  keys.m_spend_secret_key = account.spendSecretKey;
  keys.m_view_secret_key = account.viewSecretKey;
  return keys;
}

struct ChainTransaction {
  uint32_t height;
  size_t index;  // 0 is the miner transaction
  cn::Transaction transaction;
};

inline std::vector<ChainTransaction> chainTransactions(const qova_test::TestChain& chain) {
  std::vector<ChainTransaction> all;
  for (const auto& entry : chain.blocks()) {
    all.push_back({entry.height, 0, entry.block.miner_tx});
    for (size_t i = 0; i < entry.transactions.size(); ++i) {
      all.push_back({entry.height, i + 1, entry.transactions[i]});
    }
  }
  return all;
}

}  // namespace wallet_test
