// Shared pieces of the transaction tests: the pre-mined testnet chain of the
// test-chain kit, its accounts as wallet keys, and every transaction it holds.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "currency/transaction_extra.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "logging/i_logger.h"
#include "test_chain.h"
#include "transactions/account.h"
#include "transactions/i_transaction.h"
#include "transactions/transaction_construction.h"

namespace wallet_test {

// Keeps every line, so that a refusal can be shown.
class LineLogger : public logging::ILogger {
 public:
  void log(const std::string& category, logging::Level, boost::posix_time::ptime, const std::string& body) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    bool inColour = false;
    for (char c : body) {
      if (c == logging::COLOR_DELIMETER) {
        inColour = !inColour;
      } else if (!inColour && c != '\n') {
        text.push_back(c);
      }
    }
    m_lines.push_back("[" + category + "] " + text);
  }
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}

  std::string text() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (const auto& line : m_lines) all += line + "\n";
    return all;
  }
  bool has(const std::string& fragment) { return text().find(fragment) != std::string::npos; }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_lines;
};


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

// What write puts out in the key-value binary form, handed to read.
template <typename Write, typename Read>
void keyValueRoundTrip(Write write, Read read) {
  cn::KVBinaryOutputStreamSerializer out;
  write(out);
  std::string body;
  common::StringOutputStream stream(body);
  out.dump(stream);
  common::MemoryInputStream in(body.data(), body.size());
  cn::KVBinaryInputStreamSerializer reader(in);
  read(reader);
}

inline const cn::Transaction& transactionAt(const qova_test::TestChain& chain, const qova_test::OutputLocation& at) {
  const auto& block = chain.block(at.height);
  return at.transactionIndex == 0 ? block.block.miner_tx : block.transactions.at(at.transactionIndex - 1);
}

// A source that spends an output the kit owns, in a ring with decoys of its
// amount that the next block may spend, taken evenly from those there are.
inline cn::SpendSource sourceFor(const qova_test::TestChain& chain, const qova_test::OwnedOutput& owned,
                                 size_t ringSize) {
  std::vector<uint32_t> candidates;
  const auto& outputs = chain.keyOutputs().at(owned.amount);
  for (uint32_t index = 0; index < outputs.size(); ++index) {
    if (index != owned.globalIndex && chain.isUnlockedForNextBlock(outputs[index].location.unlockTime)) {
      candidates.push_back(index);
    }
  }
  if (candidates.size() + 1 < ringSize) throw std::runtime_error("not enough decoys for the ring");
  std::vector<uint32_t> members{owned.globalIndex};
  for (size_t i = 0; i + 1 < ringSize; ++i) members.push_back(candidates[i * candidates.size() / (ringSize - 1)]);
  std::sort(members.begin(), members.end());

  cn::SpendSource source;
  for (uint32_t index : members) {
    if (index == owned.globalIndex) source.realMember = source.ring.size();
    source.ring.push_back({index, outputs[index].key});
  }
  source.realTransactionPublicKey = cn::findExtraPublicKey(transactionAt(chain, owned.location).extra);
  source.realOutputInTransaction = owned.location.outputIndex;
  source.amount = owned.amount;
  return source;
}

inline cn::KeyInputInfo keyInputInfoOf(const cn::SpendSource& source) {
  cn::KeyInputInfo info;
  info.amount = source.amount;
  for (const auto& member : source.ring) info.ring.push_back({member.key, member.globalIndex});
  info.realOutput = {source.realTransactionPublicKey, source.realMember, source.realOutputInTransaction};
  return info;
}

// Spendable outputs of the kit with this amount, count of them.
inline std::vector<qova_test::OwnedOutput> ownedOfAmount(const qova_test::TestChain& chain, uint64_t amount,
                                                         size_t count) {
  std::vector<qova_test::OwnedOutput> found = chain.spendableOutputs(amount);
  if (found.size() < count) throw std::runtime_error("the kit owns too few outputs of the amount");
  found.resize(count);
  return found;
}

}  // namespace wallet_test
