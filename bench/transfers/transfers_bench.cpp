// The wallet's scan of new blocks against its bare cryptographic cost, in
// one run: 1000 blocks of 20 transactions (two key inputs and four key
// outputs each, one per block paying the tracked account and one spending
// an earlier output of it) scanned by a transfers consumer for one view key,
// against one key derivation per transaction and one output key per output
// of the same transactions, computed alone.
//
// Both sides are timed in turn, 100 blocks at a time, so that the load of a
// shared machine falls on both alike.
// BM_ScanOneThread_ratio: the consumer with one scanning thread over the
// bare cost on one thread (target 1.3 at most), in wall time and in the
// processor time of all the process's threads.
// BM_ScanAllThreads: the consumer on every hardware thread against itself on
// one: speedup and efficiency = speedup / threads (target 0.8 at least); the
// bare cost spread over the same threads gives the scaling the machine
// allows at the moment.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "../../tests/transfers/null_node.h"
#include "crypto/crypto.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "logging/logger_group.h"
#include "transactions/account.h"
#include "transactions/transaction_api.h"
#include "transactions/transaction_keys.h"
#include "transfers/blockchain_synchronizer.h"
#include "transfers/transfers_consumer.h"

namespace {

constexpr uint32_t BLOCKS = 1000;
constexpr size_t TRANSACTIONS_PER_BLOCK = 20;
constexpr size_t OUTPUTS = 4;
constexpr size_t INPUTS = 2;

logging::ILogger& silent() {
  static logging::LoggerGroup group(logging::FATAL);
  return group;
}

const cn::Currency& currency() {
  static const cn::Currency c = cn::CurrencyBuilder(silent()).testnet(true).currency();
  return c;
}

crypto::PublicKey randomPoint() {
  crypto::PublicKey key;
  crypto::SecretKey secret;
  crypto::generate_key_pair(key, secret);
  return key;
}

// Answers every index request at once, one index per output.
class IndexNode : public transfers_test::NullNode {
 public:
  uint32_t localTopHeight() const override { return BLOCKS; }
  uint32_t networkTopHeight() const override { return BLOCKS; }
  void getOutputIndexes(const crypto::Hash&, size_t outputCount, std::vector<uint32_t>& indexes,
                        const Callback& c) override {
    indexes.clear();
    const uint32_t base = m_next.fetch_add(static_cast<uint32_t>(outputCount));
    for (size_t i = 0; i < outputCount; ++i) indexes.push_back(base + static_cast<uint32_t>(i));
    c({});
  }

 private:
  std::atomic<uint32_t> m_next{0};
};

struct Batch {
  cn::AccountKeys account;
  std::vector<cn::SyncBlock> blocks;
  std::vector<const cn::ITransactionReader*> transactions;  // every one, in chain order
  std::vector<size_t> firstTransaction;                     // per block, and the end
  size_t ownedOutputs = 0;

  Batch() {
    cn::WalletAccount wallet;
    wallet.generate();
    account = wallet.m_keys;
    std::vector<crypto::KeyImage> ownImages;

    for (uint32_t height = 0; height < BLOCKS; ++height) {
      cn::SyncBlock block;
      cn::Block body;
      body.timestamp = 1000000 + height * 120ull;
      body.nonce = height;
      body.miner_tx.version = 1;
      body.miner_tx.vin.push_back(cn::BaseInput{height});
      cn::appendExtraPublicKey(body.miner_tx.extra, randomPoint());
      body.miner_tx.vout.push_back({1000000, cn::KeyOutput{randomPoint()}});
      block.blockHash = cn::getBlockHash(body);
      block.transactions.push_back(cn::createTransactionPrefixFromTransaction(body.miner_tx));

      for (size_t t = 0; t < TRANSACTIONS_PER_BLOCK; ++t) {
        cn::KeyPair transactionKey;
        crypto::generate_key_pair(transactionKey.publicKey, transactionKey.secretKey);
        cn::Transaction tx;
        tx.version = 1;
        for (size_t i = 0; i < INPUTS; ++i) {
          cn::KeyInput input;
          input.amount = 250000;
          input.key_offsets = {height * 7u + static_cast<uint32_t>(i)};
          crypto::KeyImage image{};
          const bool spendsOwn = t == 1 && i == 0 && !ownImages.empty();
          if (spendsOwn) {
            image = ownImages.back();
            ownImages.pop_back();
          } else {
            const crypto::PublicKey point = randomPoint();
            std::memcpy(image.data, point.data, sizeof(image.data));
          }
          input.k_image = image;
          tx.vin.push_back(input);
          tx.signatures.emplace_back(1);
        }
        for (size_t o = 0; o < OUTPUTS; ++o) {
          crypto::PublicKey key = randomPoint();
          if (t == 0 && o == 0) {
            crypto::KeyDerivation derivation;
            crypto::generate_key_derivation(account.m_account_address.m_view_public_key, transactionKey.secretKey,
                                            derivation);
            crypto::derive_public_key(derivation, o, account.m_account_address.m_spend_public_key, key);
            cn::KeyPair ephemeral;
            crypto::KeyImage image;
            cn::deriveEphemeralKeysAndKeyImage(account, transactionKey.publicKey, o, ephemeral, image);
            ownImages.push_back(image);
            ++ownedOutputs;
          }
          tx.vout.push_back({250000, cn::KeyOutput{key}});
        }
        cn::appendExtraPublicKey(tx.extra, transactionKey.publicKey);
        block.transactions.push_back(cn::createTransactionPrefixFromTransaction(tx));
      }
      block.block = body;
      blocks.push_back(std::move(block));
    }
    for (const auto& block : blocks) {
      firstTransaction.push_back(transactions.size());
      for (const auto& tx : block.transactions) transactions.push_back(tx.get());
    }
    firstTransaction.push_back(transactions.size());
  }

  // The batch's transactions of blocks [first, end), as indexes into
  // transactions.
  std::pair<size_t, size_t> transactionsOf(size_t firstBlock, size_t endBlock) const {
    return {firstTransaction[firstBlock], firstTransaction[endBlock]};
  }

  // One derivation per transaction, one output key per output: the least a
  // scan for one view key must compute. Transactions [first, end).
  size_t bare(size_t first, size_t end) const {
    size_t found = 0;
    for (size_t t = first; t < end; ++t) {
      const cn::ITransactionReader& tx = *transactions[t];
      crypto::KeyDerivation derivation;
      if (!crypto::generate_key_derivation(tx.getTransactionPublicKey(), account.m_view_secret_key, derivation)) {
        continue;
      }
      const cn::TransactionPrefix prefix = tx.getTransactionPrefix();
      for (size_t o = 0; o < prefix.vout.size(); ++o) {
        const auto& key = std::get<cn::KeyOutput>(prefix.vout[o].target).key;
        crypto::PublicKey derived;
        if (crypto::derive_public_key(derivation, o, account.m_account_address.m_spend_public_key, derived) &&
            derived == key) {
          ++found;
        }
      }
    }
    return found;
  }

  size_t bareOnThreads(size_t first, size_t end, size_t threads) const {
    std::vector<std::thread> workers;
    std::atomic<size_t> found{0};
    const size_t n = end - first;
    for (size_t w = 0; w < threads; ++w) {
      workers.emplace_back([&, w] { found += bare(first + n * w / threads, first + n * (w + 1) / threads); });
    }
    for (auto& worker : workers) worker.join();
    return found;
  }
};

// A consumer of the batch fed a chunk of blocks at a time, so that its time
// can be taken in turn with the reference's, chunk by chunk, and the load of
// a shared machine falls on both alike.
class Scanner {
 public:
  Scanner(const Batch& batch, cn::INode& node, size_t workers)
      : m_batch(batch), m_consumer(currency(), node, silent(), batch.account.m_view_secret_key) {
    m_consumer.setWorkerCount(workers);
    cn::AccountSubscription subscription;
    subscription.keys = batch.account;
    subscription.transactionSpendableAge = 10;
    m_tracked = &m_consumer.addSubscription(subscription);
  }

  void feed(size_t firstBlock, size_t endBlock) {
    const uint32_t count = static_cast<uint32_t>(endBlock - firstBlock);
    if (!m_consumer.processNewBlocks(m_batch.blocks.data() + firstBlock, static_cast<uint32_t>(firstBlock) + 1,
                                     count)) {
      std::abort();
    }
  }

  void check() const {
    if (m_tracked->getContainer().transfersCount() != m_batch.ownedOutputs) std::abort();
  }

 private:
  const Batch& m_batch;
  cn::TransfersConsumer m_consumer;
  cn::ITransfersSubscription* m_tracked = nullptr;
};

constexpr size_t CHUNK_BLOCKS = 100;

// Serves the batch's blocks as a daemon's blocks-lite answer: from the
// genesis block to the top when asked from the genesis block, else the top
// alone (nothing new).
class ChainNode : public IndexNode {
 public:
  ChainNode(const crypto::Hash& genesis, const std::vector<cn::SyncBlock>& blocks) {
    cn::WalletBlockShortEntry first;
    first.blockHash = genesis;
    m_entries.push_back(first);
    for (const cn::SyncBlock& block : blocks) {
      cn::WalletBlockShortEntry entry;
      entry.blockHash = block.blockHash;
      entry.hasBlock = true;
      entry.block = *block.block;
      for (size_t i = 1; i < block.transactions.size(); ++i) {
        entry.transactions.push_back(
            {block.transactions[i]->getTransactionHash(), block.transactions[i]->getTransactionPrefix()});
      }
      m_entries.push_back(std::move(entry));
    }
  }

  // The next full answer, made before the timing starts: what the node
  // proxy decodes is its own thread's work, not the pass's.
  void prepare() { m_pending = m_entries; }

  void queryBlocksLite(std::vector<crypto::Hash>&& known, uint64_t, std::vector<cn::WalletBlockShortEntry>& blocks,
                       uint32_t& startHeight, const Callback& c) override {
    if (known.front() == m_entries.front().blockHash) {
      blocks.insert(blocks.end(), std::make_move_iterator(m_pending.begin()), std::make_move_iterator(m_pending.end()));
      m_pending.clear();
      startHeight = 0;
    } else {
      blocks.push_back(m_entries.back());
      startHeight = BLOCKS;
    }
    c({});
  }

  void getPoolChangesLite(const std::vector<crypto::Hash>&, crypto::Hash, bool& isTailBlockActual,
                          std::vector<std::unique_ptr<cn::ITransactionReader>>&, std::vector<crypto::Hash>&,
                          const Callback& c) override {
    isTailBlockActual = true;
    c({});
  }

 private:
  std::vector<cn::WalletBlockShortEntry> m_entries;
  std::vector<cn::WalletBlockShortEntry> m_pending;
};

class Completion : public cn::IBlockchainSynchronizerObserver {
 public:
  void syncCompleted(std::error_code result) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_done = true;
    m_result = result;
    m_changed.notify_all();
  }
  std::error_code wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_done; });
    return m_result;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_done = false;
  std::error_code m_result;
};

const Batch& batch() {
  static const Batch b;
  return b;
}

size_t hardwareThreads() {
  const size_t threads = std::thread::hardware_concurrency();
  return threads == 0 ? 2 : threads;
}

template <typename F>
double seconds(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of the whole process (every thread), which a loaded
// machine's waits for a core do not inflate.
template <typename F>
double cpuSeconds(F&& f) {
  const std::clock_t start = std::clock();
  f();
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

void BM_ScanOneThread_ratio(benchmark::State& state) {
  const Batch& b = batch();
  IndexNode node;
  double scanSeconds = 0;
  double bareSeconds = 0;
  double scanCpu = 0;
  double bareCpu = 0;
  for (auto _ : state) {
    Scanner scanner(b, node, 1);
    size_t found = 0;
    for (size_t first = 0; first < BLOCKS; first += CHUNK_BLOCKS) {
      const size_t end = first + CHUNK_BLOCKS;
      const auto [from, to] = b.transactionsOf(first, end);
      scanSeconds += seconds([&] { scanCpu += cpuSeconds([&] { scanner.feed(first, end); }); });
      bareSeconds += seconds([&] { bareCpu += cpuSeconds([&] { found += b.bare(from, to); }); });
    }
    scanner.check();
    if (found != b.ownedOutputs) std::abort();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["scan_ms"] = scanSeconds * 1e3 / iterations;
  state.counters["bare_ms"] = bareSeconds * 1e3 / iterations;
  state.counters["ratio"] = scanSeconds / bareSeconds;
  state.counters["cpu_ratio"] = scanCpu / bareCpu;
  state.counters["transactions"] = static_cast<double>(b.transactions.size());
}
BENCHMARK(BM_ScanOneThread_ratio)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ScanAllThreads(benchmark::State& state) {
  const Batch& b = batch();
  const size_t threads = hardwareThreads();
  IndexNode node;
  double one = 0;
  double all = 0;
  double bareOne = 0;
  double bareAll = 0;
  for (auto _ : state) {
    Scanner single(b, node, 1);
    Scanner parallel(b, node, threads);
    size_t found = 0;
    for (size_t first = 0; first < BLOCKS; first += CHUNK_BLOCKS) {
      const size_t end = first + CHUNK_BLOCKS;
      const auto [from, to] = b.transactionsOf(first, end);
      one += seconds([&] { single.feed(first, end); });
      all += seconds([&] { parallel.feed(first, end); });
      bareOne += seconds([&] { found += b.bare(from, to); });
      bareAll += seconds([&] { found += b.bareOnThreads(from, to, threads); });
    }
    single.check();
    parallel.check();
    if (found != 2 * b.ownedOutputs) std::abort();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["one_ms"] = one * 1e3 / iterations;
  state.counters["all_ms"] = all * 1e3 / iterations;
  state.counters["speedup"] = one / all;
  state.counters["efficiency"] = one / all / static_cast<double>(threads);
  state.counters["bare_speedup"] = bareOne / bareAll;
  state.counters["bare_efficiency"] = bareOne / bareAll / static_cast<double>(threads);
  state.counters["tx_per_s"] = static_cast<double>(b.transactions.size()) * iterations / all;
}
BENCHMARK(BM_ScanAllThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A whole chain pass over the same blocks on every hardware thread: the
// decoded blocks-lite answer turned into blocks and readers, the scan, the
// record, then an empty pass and the pool pass; against the scan alone.
void BM_ChainPassAllThreads(benchmark::State& state) {
  const Batch& b = batch();
  const crypto::Hash genesis = currency().genesisBlockHash();
  ChainNode node(genesis, b.blocks);
  double pass = 0;
  double scan = 0;
  for (auto _ : state) {
    node.prepare();
    pass += seconds([&] {
      cn::BlockchainSynchronizer sync(node, genesis);
      cn::TransfersConsumer consumer(currency(), node, silent(), b.account.m_view_secret_key);
      cn::AccountSubscription subscription;
      subscription.keys = b.account;
      subscription.transactionSpendableAge = 10;
      consumer.addSubscription(subscription);
      Completion completion;
      sync.addObserver(&completion);
      sync.addConsumer(&consumer);
      sync.start();
      if (completion.wait()) std::abort();
      sync.stop();
    });
    Scanner scanner(b, node, hardwareThreads());
    scan += seconds([&] { scanner.feed(0, BLOCKS); });
    scanner.check();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["pass_ms"] = pass * 1e3 / iterations;
  state.counters["scan_ms"] = scan * 1e3 / iterations;
  state.counters["ratio"] = pass / scan;
}
BENCHMARK(BM_ChainPassAllThreads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
