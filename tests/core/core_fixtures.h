// Shared pieces of the pool and core tests: a clock the test sets, a chain
// stand-in whose answers the test chooses, synthetic transactions, a protocol
// that records relays, and a core over a fresh data folder.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "../blockchain/chain_fixtures.h"
#include "../blockchain/node_chain.h"
#include "core/core.h"
#include "core/transaction_pool.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "test_chain.h"

namespace core_test {

using chain_test::CapturingLogger;

inline std::string allLines(CapturingLogger& logger) {
  std::string text;
  for (const auto& line : logger.matching("")) text += line + "\n";
  return text;
}

class FakeClock : public cn::ITimeProvider {
 public:
  explicit FakeClock(uint64_t start = 1700000000) : time(start) {}
  uint64_t now() override { return time; }
  uint64_t time;
};

// Answers the pool's questions as the test says: every transaction is valid
// unless its id is listed (invalid, or with inputs the chain does not know),
// and the chain's tail is whatever `tail` holds.
class FakeValidator : public cn::ITransactionValidator {
 public:
  bool checkTransactionInputs(const cn::Transaction& tx, cn::BlockInfo&, cn::BlockInfo&) override {
    ++readyChecks;
    return invalid.count(cn::getObjectHash(tx)) == 0;
  }
  bool checkTransactionInputs(const cn::Transaction& tx, cn::BlockInfo& maxUsedBlock,
                              cn::InputsRefusal& refusal) override {
    ++inputChecks;
    if (duringInputCheck) {
      auto hook = std::move(duringInputCheck);
      duringInputCheck = nullptr;
      hook();
    }
    crypto::Hash id = cn::getObjectHash(tx);
    refusal = unknownInputs.count(id) != 0 ? cn::InputsRefusal::ChainState : cn::InputsRefusal::Invalid;
    if (invalid.count(id) != 0 || unknownInputs.count(id) != 0) return false;
    maxUsedBlock = usedBlock;
    return true;
  }
  bool anyKeyImageSpent(const cn::Transaction& tx) override {
    for (const auto& input : tx.vin) {
      const auto* key = std::get_if<cn::KeyInput>(&input);
      if (key != nullptr && spentInChain.count(key->k_image) != 0) return true;
    }
    return false;
  }
  bool checkTransactionSize(size_t blobSize) override { return blobSize < sizeLimit; }

  std::set<crypto::Hash> invalid;
  std::set<crypto::Hash> unknownInputs;  // refused as the chain now stands
  std::set<crypto::KeyImage> spentInChain;
  cn::BlockInfo usedBlock{7, crypto::Hash{{7}}};
  size_t sizeLimit = 1000000;
  std::function<void()> duringInputCheck;  // runs once, inside the next admission's input check
  size_t readyChecks = 0;
  size_t inputChecks = 0;  // admission's input checks, where the signatures are
};

// blameless: refused for the pool's, chain's or clock's state, which an
// honest sender can meet.
struct Flags {
  bool returned, added, relay, failed, impossible, blameless;
};

inline void expectFlags(const Flags& expected, bool returned, const cn::TxVerificationResult& result,
                 const std::string& name) {
  EXPECT_EQ(returned, expected.returned) << name;
  EXPECT_EQ(result.addedToPool, expected.added) << name;
  EXPECT_EQ(result.shouldRelay, expected.relay) << name;
  EXPECT_EQ(result.verificationFailed, expected.failed) << name;
  EXPECT_EQ(result.verificationImpossible, expected.impossible) << name;
  EXPECT_EQ(result.senderBlameless, expected.blameless) << name;
}

inline crypto::KeyImage keyImage(uint32_t n) { return chain_test::imageOf(n, 1); }

inline void appendTtl(cn::BinaryArray& extra, uint64_t ttl) {
  cn::BinaryArray value;
  do {
    uint8_t byte = ttl & 0x7f;
    ttl >>= 7;
    value.push_back(static_cast<uint8_t>(byte | (ttl != 0 ? 0x80 : 0)));
  } while (ttl != 0);
  extra.push_back(cn::TX_EXTRA_TTL);
  extra.push_back(static_cast<uint8_t>(value.size()));
  extra.insert(extra.end(), value.begin(), value.end());
}

// A transaction with one key input per entry of `inputs` (amount, key image
// number) and the given outputs; not signed in any meaningful way, which the
// fake validator does not mind.
inline cn::Transaction makeTransaction(const std::vector<std::pair<uint64_t, uint32_t>>& inputs,
                                       const std::vector<uint64_t>& outputs, uint64_t ttl = 0) {
  cn::Transaction tx;
  tx.version = 1;
  for (const auto& input : inputs) {
    cn::KeyInput key;
    key.amount = input.first;
    key.key_offsets = {input.second};
    key.k_image = keyImage(input.second);
    tx.vin.push_back(key);
  }
  uint32_t n = 0;
  for (uint64_t amount : outputs) tx.vout.push_back({amount, cn::KeyOutput{chain_test::keyOf(9999, n++)}});
  if (ttl != 0) appendTtl(tx.extra, ttl);
  chain_test::signaturesFor(tx);
  return tx;
}

// A transaction spending one plain multisignature output (version 2).
inline cn::Transaction makeMultisignatureSpend(uint64_t amount, uint32_t outputIndex, uint64_t output) {
  cn::Transaction tx;
  tx.version = 2;
  cn::MultisignatureInput input;
  input.amount = amount;
  input.signatures = 1;
  input.outputIndex = outputIndex;
  tx.vin.push_back(input);
  tx.vout.push_back({output, cn::KeyOutput{chain_test::keyOf(9998, outputIndex)}});
  chain_test::signaturesFor(tx);
  return tx;
}

inline cn::BinaryArray blobOf(const cn::Transaction& tx) { return cn::toBinaryArray(tx); }

// Records every relay.
class RecordingProtocol : public cn::i_cryptonote_protocol {
 public:
  void relay_block(cn::NOTIFY_NEW_BLOCK::request& arg) override { blocks.push_back(arg); }
  void relay_transactions(cn::NOTIFY_NEW_TRANSACTIONS::request& arg) override { transactions.push_back(arg); }

  std::vector<cn::NOTIFY_NEW_BLOCK::request> blocks;
  std::vector<cn::NOTIFY_NEW_TRANSACTIONS::request> transactions;
};

class CountingObserver : public cn::ICoreObserver {
 public:
  void blockchainUpdated() override { ++chainUpdates; }
  void poolUpdated() override { ++poolUpdates; }
  int chainUpdates = 0;
  int poolUpdates = 0;
};

// A pre-mined testnet kit chain, loaded once per process.
inline const qova_test::TestChain& fixture(const std::string& name) { return chain_test::loadFixture(name); }

// A testnet core over a fresh data folder (removed at the end), on a clock
// the test sets. A checkpoint on a kit block puts every block up to it in the
// checkpoint zone, where blocks built without a nonce search pass.
class NodeCore {
 public:
  explicit NodeCore(uint64_t startTime, const std::string& folderName = "core", bool indexes = true)
      : folder(chain_test::freshFolder(folderName.c_str())), clock(startTime) {
    make(indexes);
  }
  ~NodeCore() {
    if (node) node->deinit();
    node.reset();
    boost::filesystem::remove_all(folder);
  }

  void make(bool indexes = true) {
    node = std::make_unique<cn::core>(qova_test::testCurrency(true), &protocol, logger, indexes, &clock);
    if (checkpoint) node->setCheckpoints(*checkpoint);
  }
  bool init() {
    cn::CoreConfig config;
    config.configFolder = folder.string();
    return node->init(config, cn::MinerConfig(), true);
  }
  // Stops and starts the node again over the same folder.
  bool restart() {
    node->deinit();
    node.reset();
    make();
    return init();
  }
  void setCheckpoint(const qova_test::TestChain& kit, uint32_t height) {
    checkpoint = std::make_unique<cn::Checkpoints>(logger);
    checkpoint->addCheckpoint(height, common::podToHex(kit.block(height).id));
    node->setCheckpoints(*checkpoint);
  }
  void feed(const qova_test::TestChain& kit, uint32_t from, uint32_t to) {
    for (uint32_t height = from; height < to; ++height) {
      cn::BlockVerificationContext result;
      const auto& entry = kit.block(height);
      for (const auto& tx : entry.transactions) {
        cn::TxVerificationResult txResult;
        node->handleIncomingTransactionBlob(blobOf(tx), txResult, true);
      }
      node->handleIncomingBlock(entry.block, result, false, false);
      ASSERT_TRUE(result.addedToMainChain) << "height " << height;
    }
  }

  boost::filesystem::path folder;
  CapturingLogger logger;
  FakeClock clock;
  RecordingProtocol protocol;
  std::unique_ptr<cn::Checkpoints> checkpoint;
  std::unique_ptr<cn::core> node;
};

}  // namespace core_test
