// Shared pieces of the chain tests: a logger that keeps what it is told, a
// pool fake, a builder of real (serialized, unmined) blocks, and a snapshot of
// everything the chain derives from its block files.
#pragma once

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/filesystem.hpp>

#include "blockchain/blockchain.h"
#include "blockchain/chain_limits.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "currency/checkpoints.h"
#include "currency/currency.h"
#include "currency/transaction_checks.h"
#include "currency/currency_constants.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "logging/i_logger.h"

namespace chain_test {

// Supplies the chain tests with collaborators and data. growChain asks transactionsAt for a
// height's transactions, has nextBlock wrap them in a block that pays the exact reward, and pushes
// it. Transactions depend on the height alone, so a chain can be continued after a reload and a
// test can name any key or image in advance. acceptSynthetic has to run on every chain object
// before a synthetic block is pushed to it; growChain does so itself.
// BlockchainInspector::snapshot then copies the derived state into a value that can be compared
// with that of another chain.
class CapturingLogger : public logging::ILogger {
 public:
  void log(const std::string& category, logging::Level level, boost::posix_time::ptime,
           const std::string& body) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    bool inColor = false;
    // Drops the colour codes, which stand between two delimiters, so tests match plain text: with
    // # as the delimiter, "#red#hello" is kept as "hello". Trailing line breaks go as well, while
    // inner ones stay.
    for (char c : body) {
      if (c == logging::COLOR_DELIMETER) {
        inColor = !inColor;
      } else if (!inColor) {
        text.push_back(c);
      }
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    m_lines.push_back({category, level, text});
  }
  // The filter settings are ignored, so a test sees every line whatever level the code under test
  // sets.
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}

  // Counts lines, not occurrences: a line that holds the fragment twice counts once. The match is
  // case-sensitive.
  size_t count(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::count_if(m_lines.begin(), m_lines.end(),
                         [&](const Line& line) { return line.text.find(fragment) != std::string::npos; });
  }
  // Takes no lock of its own, since count() does and the mutex is not recursive.
  bool has(const std::string& fragment) { return count(fragment) != 0; }
  // Returns copies in the order of logging, which stay valid after clear().
  std::vector<std::string> matching(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    for (const Line& line : m_lines) {
      if (line.text.find(fragment) != std::string::npos) out.push_back(line.text);
    }
    return out;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  struct Line {
    std::string category;
    logging::Level level;
    std::string text;
  };
  std::mutex m_mutex;
  std::vector<Line> m_lines;
};

class FakePool : public cn::ITransactionPool {
 public:
  // Lets a caller hold the pool across several calls; the methods below then lock the same mutex
  // again on that thread.
  void lock() override { m_mutex.lock(); }
  void unlock() override { m_mutex.unlock(); }

  // Moves the transaction out of the pool: on success it is erased, and on a miss the outputs stay
  // untouched.
  bool takeTransaction(const crypto::Hash& id, cn::Transaction& transaction, size_t& blobSize,
                       uint64_t& fee) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Checked before the lookup, so it throws even for an id the pool does not hold, and nothing
    // has been removed by then.
    if (throwOnTake && *throwOnTake == id) throw std::runtime_error("pool failure");
    auto found = m_transactions.find(id);
    if (found == m_transactions.end()) return false;
    transaction = found->second;
    blobSize = cn::serializedSize(transaction);
    // The fake does not compute fees; every transaction is reported with a fee of 0.
    fee = 0;
    m_transactions.erase(found);
    return true;
  }

  bool addTransaction(const cn::Transaction& transaction, cn::TxVerificationResult& result, bool keptByBlock,
                      uint32_t height) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Recorded before the refusal, so the list holds every attempt and not just the successful
    // ones.
    added.push_back({keptByBlock, height});
    if (refuseAdds) return false;
    // emplace does not replace an existing entry, so a transaction already in the pool gives false
    // both here and as the return value.
    result.addedToPool = m_transactions.emplace(cn::getObjectHash(transaction), transaction).second;
    return result.addedToPool;
  }

  // Splits the ids into found and missed, appending to both lists without clearing them. The found
  // transactions stay in the pool.
  void findTransactions(const std::vector<crypto::Hash>& ids, std::vector<cn::Transaction>& transactions,
                        std::vector<crypto::Hash>& missed) override {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const crypto::Hash& id : ids) {
      auto found = m_transactions.find(id);
      if (found == m_transactions.end()) {
        missed.push_back(id);
      } else {
        transactions.push_back(found->second);
      }
    }
  }

  // Fills the pool from a test directly: refuseAdds does not apply and nothing is recorded in
  // added.
  void put(const cn::Transaction& transaction) { m_transactions.emplace(cn::getObjectHash(transaction), transaction); }
  bool holds(const crypto::Hash& id) const { return m_transactions.count(id) != 0; }
  size_t size() const { return m_transactions.size(); }

  bool refuseAdds = false;
  std::optional<crypto::Hash> throwOnTake;  // takeTransaction throws for this id
  // The keptByBlock flag and height of each addTransaction call, in call order.
  std::vector<std::pair<bool, uint32_t>> added;

 private:
  // Recursive because a thread that holds the pool through lock() may call the other methods; a
  // plain mutex would deadlock there.
  std::recursive_mutex m_mutex;
  std::unordered_map<crypto::Hash, cn::Transaction> m_transactions;
};

constexpr uint64_t DEPOSIT_AMOUNT = 5000000;
// In blocks. The first deposit is made at height 7, so none comes due within the 2500-block store.
constexpr uint32_t DEPOSIT_TERM = 22000;

// A valid point, so that miner outputs pass the output checks.
inline crypto::PublicKey keyOf(uint32_t height, uint32_t n) {
  // Height and n go in as four little-endian bytes each, so different pairs give different seeds:
  // height 258 with n 1 becomes 2, 1, 0, 0, 1, 0, 0, 0.
  uint8_t seed[8];
  for (int i = 0; i < 4; ++i) seed[i] = static_cast<uint8_t>(height >> (8 * i));
  for (int i = 0; i < 4; ++i) seed[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  crypto::SecretKey secret;
  // Hashing to a scalar gives a usable secret key, and the public key derived from it is therefore
  // a point on the curve.
  crypto::hash_to_scalar(seed, sizeof(seed), secret);
  crypto::PublicKey key{};
  crypto::secret_key_to_public_key(secret, key);
  return key;
}

// Unique per height and n for n below 256, as only the low byte of n is kept. The mark in byte 31
// keeps imageOf(0, 0) apart from the all-zero image that block 5 spends.
inline crypto::KeyImage imageOf(uint32_t height, uint32_t n) {
  crypto::KeyImage image{};
  for (int i = 0; i < 4; ++i) image.data[i] = static_cast<uint8_t>(height >> (8 * i));
  image.data[4] = static_cast<uint8_t>(n);
  image.data[31] = 0x77;
  return image;
}

inline crypto::Hash paymentIdOf(uint32_t n) {
  crypto::Hash id{};
  // The low byte of n + 1, so small values of n give distinct ids; the tests use 0 to 4 and 7.
  id.data[0] = static_cast<uint8_t>(n + 1);
  id.data[31] = 0x99;
  return id;
}

// Makes one list per input, in input order and with the count that input calls for. It reads
// tx.vin, so it must run after the last input is added; clearing first allows a second call.
inline void signaturesFor(cn::Transaction& tx) {
  tx.signatures.clear();
  for (const auto& input : tx.vin) tx.signatures.emplace_back(cn::getSignatureCount(input));
}

// The height goes into the input, the unlock time and the output amounts, so each height gives a
// different transaction. nextBlock later replaces the first amount with the real reward.
inline cn::Transaction minerTransaction(uint32_t height, size_t outputs = 1) {
  cn::Transaction tx;
  tx.version = 1;
  tx.unlock_time = height + 10;
  tx.vin.push_back(cn::BaseInput{height});
  for (size_t k = 0; k < outputs; ++k) {
    // Key numbers start at 100, and 99 serves the extra field, which keeps them clear of the
    // numbers 1 to 6 used in transactionsAt.
    tx.vout.push_back({1000000 + height, cn::KeyOutput{keyOf(height, static_cast<uint32_t>(100 + k))}});
  }
  cn::appendExtraPublicKey(tx.extra, keyOf(height, 99));
  signaturesFor(tx);
  return tx;
}

inline void addPaymentId(cn::Transaction& tx, uint32_t n) {
  const crypto::Hash id = paymentIdOf(n);
  // One tag byte followed by the id, hence the copy to begin() + 1.
  cn::BinaryArray nonce(1 + sizeof(id.data));
  nonce[0] = cn::TX_EXTRA_NONCE_PAYMENT_ID;
  std::copy(id.data, id.data + sizeof(id.data), nonce.begin() + 1);
  cn::appendExtraNonce(tx.extra, nonce);
}

// The transactions of the synthetic chain at a height: every third block
// spends a key input; every seventh makes a deposit (and a plain
// multisignature output of amount 0, spent three blocks later; deposits stay
// locked for their term); block 5 spends the all-zero key image. Stateless,
// so a chain can be continued.
inline std::vector<cn::Transaction> transactionsAt(uint32_t height) {
  // The order of the branches fixes the order of the result, and tests pick entries by position.
  // At 21 and 42 the list is the key spend and then the deposit; at 24 it is the key spend and
  // then the multisignature spend.
  std::vector<cn::Transaction> out;
  if (height % 3 == 0) {
    cn::Transaction tx;
    tx.version = 2;
    cn::KeyInput input;
    input.amount = 100;
    input.key_offsets = {height % 11};
    input.k_image = height == 5 ? crypto::KeyImage{} : imageOf(height, 0);
    tx.vin.push_back(input);
    // 60 + 40 equals the input of 100, so the transaction pays no fee.
    tx.vout.push_back({60, cn::KeyOutput{keyOf(height, 1)}});
    tx.vout.push_back({40, cn::KeyOutput{keyOf(height, 2)}});
    // Only even multiples of 3 carry an id, for example height 12 with payment id 12 % 5 = 2.
    if (height % 2 == 0) addPaymentId(tx, height % 5);
    signaturesFor(tx);
    out.push_back(tx);
  }
  if (height == 5) {
    cn::Transaction tx;
    tx.version = 2;
    cn::KeyInput input;
    input.amount = 100;
    input.key_offsets = {1};
    input.k_image = crypto::KeyImage{};
    tx.vin.push_back(input);
    tx.vout.push_back({100, cn::KeyOutput{keyOf(height, 3)}});
    signaturesFor(tx);
    out.push_back(tx);
  }
  if (height % 7 == 0 && height > 0) {
    cn::Transaction tx;
    tx.version = 2;
    cn::KeyInput input;
    // Equal to the deposit output below; the second output has amount 0, so no fee arises here
    // either.
    input.amount = DEPOSIT_AMOUNT;
    input.key_offsets = {0};
    input.k_image = imageOf(height, 1);
    tx.vin.push_back(input);
    cn::MultisignatureOutput deposit;
    deposit.keys = {keyOf(height, 4)};
    deposit.required_signatures = 1;
    deposit.term = DEPOSIT_TERM;
    tx.vout.push_back({DEPOSIT_AMOUNT, deposit});
    cn::MultisignatureOutput plain;
    plain.keys = {keyOf(height, 5)};
    plain.required_signatures = 1;
    tx.vout.push_back({0, plain});
    signaturesFor(tx);
    out.push_back(tx);
  }
  // True at 10, 17, 24 and so on. Height 3 is left out because no block before it has made an
  // output to spend, and its index below would be 0 - 1.
  if (height % 7 == 3 && height >= 10) {
    cn::Transaction tx;
    tx.version = 2;
    cn::MultisignatureInput input;
    input.amount = 0;
    input.signatures = 1;
    // The position among the amount-0 multisignature outputs, of which every multiple of 7 adds
    // one: height 10 spends number 0, 17 number 1, 24 number 2. This holds only on a chain made of
    // these synthetic blocks.
    input.outputIndex = (height - 3) / 7 - 1;
    input.term = 0;
    tx.vin.push_back(input);
    tx.vout.push_back({0, cn::KeyOutput{keyOf(height, 6)}});
    addPaymentId(tx, 7);
    signaturesFor(tx);
    out.push_back(tx);
  }
  return out;
}

// Used by blocks that come straight from blockAt; nextBlock overwrites it with the version the
// chain itself names.
inline uint8_t majorVersionAt(uint32_t height) {
  return height <= 1 ? 1 : (height == 2 ? 2 : 3);
}

inline cn::Block blockAt(uint32_t height, const crypto::Hash& prevId, const std::vector<cn::Transaction>& txs) {
  cn::Block block;
  block.major_version = majorVersionAt(height);
  block.minor_version = 0;
  // The steps of 120 seconds are what the timestamp query test counts on. Widening the height
  // first keeps the product in 64 bits.
  block.timestamp = cn::parameters::GENESIS_TIMESTAMP + uint64_t(height) * 120;
  block.prev_id = prevId;
  block.nonce = height;
  block.miner_tx = minerTransaction(height);
  // Hashes are listed in the order of txs, and growChain hands pushBlock the same vector.
  for (const auto& tx : txs) block.tx_hashes.push_back(cn::getObjectHash(tx));
  return block;
}

// Synthetic blocks carry no proof of work, no ring members and no
// signatures, and their timestamps run ahead of the real clock: the chain
// takes them inside a checkpoint zone and with a clock set years ahead.
inline void acceptSynthetic(cn::Blockchain& chain, logging::ILogger& logger) {
  cn::Checkpoints checkpoints(logger);
  // Far above the heights the tests ask for, the largest being 1000000, so every synthetic block
  // lies below it and its hash is never reached.
  checkpoints.addCheckpoint(10000000, std::string(64, '0'));
  chain.setCheckpoints(checkpoints);
  // Ten years are 315360000 seconds, which at 120 seconds a block is room for 2628000 blocks.
  chain.setTimeSource([] { return cn::parameters::GENESIS_TIMESTAMP + 10ull * 365 * 86400; });
}

// The synthetic block at the chain's next height, its miner transaction
// paying exactly the reward.
inline cn::Block nextBlock(cn::Blockchain& chain, const cn::Currency& currency,
                           const std::vector<cn::Transaction>& txs) {
  const uint32_t height = chain.getCurrentBlockchainHeight();
  cn::Block block = blockAt(height, chain.getTailId(), txs);
  // Asks the chain, so the version also fits a network whose upgrade heights differ from
  // majorVersionAt.
  block.major_version = chain.getBlockMajorVersionForHeight(height);
  uint64_t fee = 0;
  uint64_t size = 0;
  for (const auto& tx : txs) {
    // The inputs count with the interest they have earned at this height, so the fee matches a
    // spend of a deposit as well as a plain one.
    fee += currency.inputAmountWithInterest(tx, height) - cn::totalOutputAmount(tx);
    size += cn::serializedSize(tx);
  }
  std::vector<size_t> sizes;
  chain.getLastBlockSizes(sizes, currency.rewardBlocksWindow());
  const uint64_t median = cn::medianOf(std::move(sizes));
  uint64_t reward = 0;
  int64_t emission = 0;
  // The reward depends on the block size, which includes the miner transaction, whose size can
  // change with the amount written into it. Repeating the calculation lets the two settle; the
  // first round starts from the provisional amount of blockAt.
  for (int round = 0; round < 3; ++round) {
    currency.getBlockReward(median, size + cn::serializedSize(block.miner_tx), chain.coinsInCirculation(), fee,
                            height, reward, emission);
    block.miner_tx.vout[0].amount = reward;
  }
  return block;
}

// Appends synthetic blocks until the chain holds `blocks` blocks.
inline void growChain(cn::Blockchain& chain, uint32_t blocks, const cn::Currency* network = nullptr) {
  // Static, so the main currency is built once and reused by all calls. This logger only takes the
  // messages of these helpers, while the chain's own still go to the logger it was made with.
  static CapturingLogger quiet;
  static const cn::Currency mainCurrency = cn::CurrencyBuilder(quiet).currency();
  const cn::Currency& currency = network != nullptr ? *network : mainCurrency;
  acceptSynthetic(chain, quiet);
  // Starts at the next free height, so a grown or reloaded chain is continued: growing a new chain
  // to 30 pushes heights 1 to 29. A chain already that long is left alone.
  for (uint32_t height = chain.getCurrentBlockchainHeight(); height < blocks; ++height) {
    const std::vector<cn::Transaction> txs = transactionsAt(height);
    const cn::Block block = nextBlock(chain, currency, txs);
    cn::BlockVerificationContext context;
    // The transactions go in directly, so the pool is neither needed nor changed.
    if (!chain.pushBlock(block, txs, cn::getBlockHash(block), context)) {
      // An exception and not a test macro, as this also runs in a forked child, which turns it
      // into an exit code.
      throw std::runtime_error("synthetic block refused at height " + std::to_string(height));
    }
  }
}

}  // namespace chain_test

namespace cn {

// Reads the chain's private members for the tests.
class BlockchainInspector {
 public:
  using Location = std::tuple<uint32_t, uint16_t, uint16_t>;
  using Usage = std::tuple<uint32_t, uint16_t, uint16_t, bool>;

  // Ordered maps and sets replace the chain's own containers, so the comparison does not depend on
  // the iteration order of a hash table.
  struct State {
    std::vector<crypto::Hash> blockIds;
    std::map<crypto::Hash, std::pair<uint32_t, uint16_t>> transactions;
    std::set<crypto::KeyImage> spentKeys;
    std::map<uint64_t, std::vector<Location>> outputs;
    std::map<uint64_t, std::vector<Usage>> multisignatureOutputs;
    DepositIndex deposits;
    PaymentIdIndex paymentIds;
    TimestampIndex timestamps;
    GeneratedTransactionsIndex generated;
    // What the next block is judged by.
    uint64_t nextDifficulty = 0;
    uint64_t coinsInCirculation = 0;
    uint64_t blockSizeLimit = 0;

    // Lists the fields by hand: one added to State is not compared until it is added here as well.
    bool operator==(const State& o) const {
      return blockIds == o.blockIds && transactions == o.transactions && spentKeys == o.spentKeys &&
             outputs == o.outputs && multisignatureOutputs == o.multisignatureOutputs && deposits == o.deposits &&
             paymentIds == o.paymentIds && timestamps == o.timestamps && generated == o.generated &&
             nextDifficulty == o.nextDifficulty && coinsInCirculation == o.coinsInCirculation &&
             blockSizeLimit == o.blockSizeLimit;
    }
  };

  static State snapshot(Blockchain& chain) {
    // Uses the chain's own lock for the whole copy, so the parts belong to the same moment.
    std::lock_guard<Blockchain> lock(chain);
    State state;
    state.blockIds = chain.m_blockIndex.getBlockIds(0, chain.m_blockIndex.size());
    for (const auto& entry : chain.m_transactionMap) {
      state.transactions[entry.first] = {entry.second.block, entry.second.tx};
    }
    for (const auto& key : chain.m_spentKeys) state.spentKeys.insert(key.value);
    for (const auto& entry : chain.m_outputs) {
      // The entry is created even when the chain's list for the amount is empty, so an empty list
      // left behind by a pop shows up as a difference. The order within an amount is kept and
      // compared too.
      auto& list = state.outputs[entry.first.value];
      for (const auto& l : entry.second) list.emplace_back(l.transactionIndex.block, l.transactionIndex.tx, l.outputIndex);
    }
    for (const auto& entry : chain.m_multisignatureOutputs) {
      auto& list = state.multisignatureOutputs[entry.first.value];
      // Includes the used flag, so a spend that was not undone is noticed even though the output
      // itself is still there.
      for (const auto& u : entry.second) list.emplace_back(u.txindex.block, u.txindex.tx, u.outindex, u.used);
    }
    state.deposits = chain.m_depositIndex;
    state.paymentIds = chain.m_paymentIdIndex;
    state.timestamps = chain.m_timestampIndex;
    state.generated = chain.m_generatedTransactionsIndex;
    // With no blocks stored these two values are not asked for and keep their default of 0.
    if (!chain.m_blocks.empty()) {
      state.nextDifficulty = chain.getDifficultyForNextBlock();
      state.coinsInCirculation = chain.coinsInCirculation();
    }
    state.blockSizeLimit = chain.currentBlockSizeLimit();
    return state;
  }

  // Returns the live container and not a copy, so changes such as setDurableAppends act on the
  // chain. No lock is taken here.
  static Blockchain::Blocks& blocks(Blockchain& chain) { return chain.m_blocks; }
};

}  // namespace cn

namespace chain_test {

constexpr uint32_t NO_CHECKPOINT = std::numeric_limits<uint32_t>::max();

inline boost::filesystem::path freshFolder(const char* name) {
  namespace fs = boost::filesystem;
  // Each percent sign becomes a random hex digit, so tests running at the same time get different
  // folders. The caller removes the folder.
  fs::path folder = fs::temp_directory_path() / fs::unique_path(std::string(name) + "-%%%%-%%%%");
  fs::create_directories(folder);
  return folder;
}

}  // namespace chain_test
