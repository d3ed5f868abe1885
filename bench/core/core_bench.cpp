// Speed of the pool and the core, each against a reference measured in the
// same run: admission of a signed ring-5 spend against its input checks
// alone; the wallet difference over 10,000 pool transactions against
// building a hash set of the same 10,000 ids; the template fill over 10,000
// pool transactions; and a block template on a 10,000-block chain against the
// construction of its coinbase alone.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/filesystem.hpp>

#include "../blockchain/bench_chain.h"
#include "core/core.h"
#include "core/transaction_pool.h"

namespace {

namespace fs = boost::filesystem;

// A clock that moves only when a set-up writes to time, so results do not depend on the hour of
// the run. Whoever owns it must set time before the pool or core uses it.
class FixedClock : public cn::ITimeProvider {
 public:
  uint64_t now() override { return time; }
  uint64_t time = 0;
};

// ---------------------------------------------------------------------------
// Admission of a ring-5 spend on a real chain.

constexpr uint32_t RING_CHAIN_BLOCKS = 1200;

// Everything the ring-5 benchmarks share: a chain stored on disk and one signed spend that is
// valid on top of it but not in any block. The chain files are written once; each benchmark opens
// them through its own PoolOverChain.
struct RingSetup {
  bench_chain::SilentLogger logger;
  chain_test::FakePool storePool;
  fs::path folder;
  cn::Transaction spend;
  crypto::Hash spendId{};
  size_t spendSize = 0;
  FixedClock clock;
  // Heights count from 0, so 1200 blocks end at height 1199. Putting the checkpoint on the tip
  // brings the whole stored chain, mined without a nonce search, into the checkpoint zone.
  uint32_t checkpointHeight = RING_CHAIN_BLOCKS - 1;
  crypto::Hash checkpointId{};

  RingSetup() {
    const cn::Currency& currency = qova_test::testCurrency(true);
    qova_test::TestChain kit(currency);
    qova_test::BlockOptions unsolved;
    unsolved.searchNonce = false;
    unsolved.minerOutputs = 4;
    // Genesis is already there, hence one block fewer than the constant.
    kit.mineBlocks(RING_CHAIN_BLOCKS - 1, unsolved);
    qova_test::TransferOptions ring;
    ring.ringSize = 5;
    spend = kit.makeTransfer({qova_test::TestAccount::fromSeed(2).address, 10000}, ring);
    // Also fills spendSize through its second argument; admission is later given both values ready
    // made and need not be charged for computing them here.
    spendId = cn::getObjectHash(spend, spendSize);
    // Two minutes past the tip, so that no stored block lies in the future. It must be set before
    // storeKitChain, which takes the value as its clock.
    clock.time = kit.tip().block.timestamp + 120;
    checkpointId = kit.block(checkpointHeight).id;
    folder = chain_test::freshFolder("bench-core-ring");
    bench_chain::storeKitChain(kit, folder, checkpointHeight, clock.time, storePool, logger);
  }
  ~RingSetup() { fs::remove_all(folder); }
};

RingSetup& ringSetup() {
  static RingSetup s;
  return s;
}

// The pool and the chain as the core holds them.
struct PoolOverChain {
  // Pool and chain refer to each other. The pool is constructed first, with a reference to a chain
  // that does not exist yet, so its constructor may only keep the reference and not call through
  // it.
  explicit PoolOverChain(RingSetup& s)
      : pool(qova_test::testCurrency(true), chain, s.clock, s.logger),
        chain(qova_test::testCurrency(true), pool, s.logger, false) {
    chain.setTimeSource([&s] { return s.clock.time; });
    cn::Checkpoints zone(s.logger);
    // The same checkpoint as when the files were written; without it the unsolved blocks would not
    // be covered when the chain is opened.
    zone.addCheckpoint(s.checkpointHeight, common::podToHex(s.checkpointId));
    chain.setCheckpoints(zone);
    if (!chain.init(s.folder.string(), true)) throw std::runtime_error("the stored chain did not open");
    // The lambda keeps this, so the object must stay where it was built: a copy or move would
    // leave the pool asking the old one.
    pool.setChainTailSource([this] { return chain.getTailId(); });
  }
  // Closes the chain while the pool is still alive. The members then go in reverse order, chain
  // before pool.
  ~PoolOverChain() { chain.deinit(); }

  cn::TransactionPool pool;
  cn::Blockchain chain;
};

void BM_PoolAdmissionOfARing5Spend(benchmark::State& state) {
  RingSetup& s = ringSetup();
  PoolOverChain node(s);
  for (auto _ : state) {
    cn::TxVerificationResult result;
    // The last argument is the height of the next block: the chain holds heights 0 to 1199, so the
    // spend would enter block 1200.
    const bool added = node.pool.addTransaction(s.spend, s.spendId, s.spendSize, result, false, RING_CHAIN_BLOCKS);
    state.PauseTiming();
    cn::Transaction taken;
    size_t size = 0;
    uint64_t fee = 0;
    // The spend is taken out again with the timer stopped, so that the next iteration admits it
    // into an empty pool. Left in, it would be met as a transaction already known.
    if (!added || !result.addedToPool || !node.pool.takeTransaction(s.spendId, taken, size, fee)) {
      state.SkipWithError("the spend was not admitted");
      break;
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PoolAdmissionOfARing5Spend)->Unit(benchmark::kMicrosecond);

// The reference: the input and output checks admission asks of the chain.
void BM_InputChecksOfARing5Spend(benchmark::State& state) {
  // Opens the same files and checks the same spend as the admission benchmark, so the difference
  // between the two times is the pool's own work.
  RingSetup& s = ringSetup();
  PoolOverChain node(s);
  for (auto _ : state) {
    cn::BlockInfo maxUsedBlock;
    benchmark::DoNotOptimize(node.chain.checkTransactionInputs(s.spend, maxUsedBlock));
  }
}
BENCHMARK(BM_InputChecksOfARing5Spend)->Unit(benchmark::kMicrosecond);

// The two above taken turn about in one loop, so that the load of a shared
// machine falls on both alike; "ratio" is admission time over check time.
void BM_AdmissionAgainstInputChecksInTurn(benchmark::State& state) {
  RingSetup& s = ringSetup();
  PoolOverChain node(s);
  using Clock = std::chrono::steady_clock;
  Clock::duration admission{};
  Clock::duration checks{};
  for (auto _ : state) {
    const auto start = Clock::now();
    cn::TxVerificationResult result;
    const bool added = node.pool.addTransaction(s.spend, s.spendId, s.spendSize, result, false, RING_CHAIN_BLOCKS);
    // Read before the spend is taken out, so the removal counts towards neither total.
    const auto admitted = Clock::now();
    cn::Transaction taken;
    size_t size = 0;
    uint64_t fee = 0;
    if (!added || !node.pool.takeTransaction(s.spendId, taken, size, fee)) {
      state.SkipWithError("the spend was not admitted");
      break;
    }
    // A second start time, because the removal lies between the two measured stretches.
    const auto checkStart = Clock::now();
    cn::BlockInfo maxUsedBlock;
    benchmark::DoNotOptimize(node.chain.checkTransactionInputs(s.spend, maxUsedBlock));
    checks += Clock::now() - checkStart;
    admission += admitted - start;
  }
  // A ratio of summed times, not a mean of ratios: 600 ms of admission against 500 ms of checks
  // gives 1.2. The time the library prints for this benchmark covers the whole loop body, removal
  // included, so only the counter is meaningful.
  state.counters["ratio"] = double(admission.count()) / double(checks.count());
}
BENCHMARK(BM_AdmissionAgainstInputChecksInTurn)->Unit(benchmark::kMicrosecond);

// The readiness check of an admitted spend (the cached check every template
// fill and wallet difference makes) against the full input check, in turn;
// "ratio" is cached time over full time.
void BM_CachedAgainstFullInputCheckInTurn(benchmark::State& state) {
  RingSetup& s = ringSetup();
  PoolOverChain node(s);
  cn::BlockInfo admitted;
  // One full check before the loop, to fill admitted with the block that the cached check relies
  // on. If it failed, the loop would be timing refusals.
  if (!node.chain.checkTransactionInputs(s.spend, admitted)) {
    state.SkipWithError("the spend does not pass its input checks");
    return;
  }
  using Clock = std::chrono::steady_clock;
  Clock::duration cached{};
  Clock::duration full{};
  for (auto _ : state) {
    const auto start = Clock::now();
    // A fresh copy for each pass, since the check takes it by non-const reference and could change
    // it. Each pass thus starts from the state right after admission.
    cn::BlockInfo maxUsedBlock = admitted;
    cn::BlockInfo lastFailedBlock;
    benchmark::DoNotOptimize(node.chain.checkTransactionInputs(s.spend, maxUsedBlock, lastFailedBlock));
    const auto between = Clock::now();
    cn::BlockInfo fresh;
    // Starts from an empty BlockInfo and uses the overload without a last failed block, which is
    // the full check.
    benchmark::DoNotOptimize(node.chain.checkTransactionInputs(s.spend, fresh));
    full += Clock::now() - between;
    cached += between - start;
  }
  state.counters["ratio"] = double(cached.count()) / double(full.count());
}
BENCHMARK(BM_CachedAgainstFullInputCheckInTurn)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// A pool of 10,000 transactions over a chain that accepts them all.

class AcceptingValidator : public cn::ITransactionValidator {
 public:
  // The form with a last failed block is the one used for readiness checks; it leaves both blocks
  // untouched.
  bool checkTransactionInputs(const cn::Transaction&, cn::BlockInfo&, cn::BlockInfo&) override { return true; }
  bool checkTransactionInputs(const cn::Transaction&, cn::BlockInfo& maxUsedBlock, cn::InputsRefusal&) override {
    maxUsedBlock.height = 1;
    // The same id that LargePool reports as the chain's tail, so to the pool every transaction
    // looks checked against the current tip.
    maxUsedBlock.id = crypto::Hash{{1}};
    return true;
  }
  bool anyKeyImageSpent(const cn::Transaction&) override { return false; }
  bool checkTransactionSize(size_t) override { return true; }
};

constexpr size_t POOL_TRANSACTIONS = 10000;

// A pool filled once and then only read by the benchmarks below. They share it, so none of them
// may add or remove transactions.
struct LargePool {
  bench_chain::SilentLogger logger;
  FixedClock clock;
  AcceptingValidator validator;
  // Takes references to validator, clock and logger, so it has to be declared after them: it is
  // then built last and destroyed before them.
  cn::TransactionPool pool{qova_test::testCurrency(true), validator, clock, logger};
  std::vector<crypto::Hash> ids;

  LargePool() {
    clock.time = 1700000000;
    // Set before the first transaction goes in, so that all of them are admitted under the same
    // tail.
    pool.setChainTailSource([] { return crypto::Hash{{1}}; });
    // Transaction i spends 1,000,000 and pays a fee of 100 + (i * 7919) % 5000: number 0 pays 100,
    // number 1 pays 3019. As 7919 and 5000 share no factor, each fee from 100 to 5099 occurs
    // exactly twice among the 10,000, so the order also has ties to settle.
    for (uint32_t i = 0; i < POOL_TRANSACTIONS; ++i) {
      cn::Transaction tx;
      tx.version = 1;
      cn::KeyInput input;
      input.amount = 1000000;
      input.key_offsets = {i};
      // Differs for each transaction; two with the same key image would be a double spend, and the
      // pool would refuse the second.
      input.k_image = chain_test::imageOf(i, 3);
      tx.vin.push_back(input);
      // Fees that differ, so the priority order has work to do.
      tx.vout.push_back({1000000 - 100 - (i * 7919) % 5000, cn::KeyOutput{chain_test::keyOf(i, 0)}});
      // Called once the input is in place, as the signatures have to fit the inputs.
      chain_test::signaturesFor(tx);
      cn::TxVerificationResult result;
      // Both the return value and addedToPool are needed: a transaction can be accepted as valid
      // and still not be kept.
      if (!pool.addTransaction(tx, result, false, 10) || !result.addedToPool) {
        throw std::runtime_error("a pool transaction was refused");
      }
      // The complete list of ids is what the difference benchmarks present as the client's
      // knowledge.
      ids.push_back(cn::getObjectHash(tx));
    }
  }
};

LargePool& largePool() {
  static LargePool s;
  return s;
}

void BM_PoolDifferenceWithTenThousandKnownIds(benchmark::State& state) {
  LargePool& s = largePool();
  std::vector<crypto::Hash> added;
  std::vector<crypto::Hash> deleted;
  for (auto _ : state) {
    // The client names every id in the pool, so the call has to match all 10,000 and finds nothing
    // to report.
    s.pool.getDifference(s.ids, added, deleted);
    benchmark::DoNotOptimize(added.data());
  }
  // Looks at the result of the last call only, outside the timed loop. Any entry would mean that
  // the matching is wrong and the time worthless.
  if (!added.empty() || !deleted.empty()) state.SkipWithError("the client should know everything");
}
BENCHMARK(BM_PoolDifferenceWithTenThousandKnownIds)->Unit(benchmark::kMicrosecond);

// The reference: a hash set of the same 10,000 ids.
void BM_HashSetOfTenThousandIds(benchmark::State& state) {
  LargePool& s = largePool();
  for (auto _ : state) {
    // Built from the same list that getDifference receives, so both sides hash the same ids.
    std::unordered_set<crypto::Hash> known(s.ids.begin(), s.ids.end());
    benchmark::DoNotOptimize(known.size());
  }
}
BENCHMARK(BM_HashSetOfTenThousandIds)->Unit(benchmark::kMicrosecond);

// The two above in turn; "ratio" is difference time over hash-set time.
void BM_DifferenceAgainstHashSetInTurn(benchmark::State& state) {
  LargePool& s = largePool();
  using Clock = std::chrono::steady_clock;
  Clock::duration difference{};
  Clock::duration hashSet{};
  std::vector<crypto::Hash> added;
  std::vector<crypto::Hash> deleted;
  for (auto _ : state) {
    const auto start = Clock::now();
    s.pool.getDifference(s.ids, added, deleted);
    const auto between = Clock::now();
    std::unordered_set<crypto::Hash> known(s.ids.begin(), s.ids.end());
    benchmark::DoNotOptimize(known.size());
    hashSet += Clock::now() - between;
    // The clock reading named between ends the first stretch and starts the second, so no time is
    // lost or counted twice.
    difference += between - start;
  }
  state.counters["ratio"] = double(difference.count()) / double(hashSet.count());
}
BENCHMARK(BM_DifferenceAgainstHashSetInTurn)->Unit(benchmark::kMicrosecond);

void BM_FillBlockTemplateFromTenThousand(benchmark::State& state) {
  LargePool& s = largePool();
  const uint64_t median = state.range(0);
  size_t chosen = 0;
  for (auto _ : state) {
    // A new block in each pass; the count of chosen transactions would otherwise include those of
    // earlier passes.
    cn::Block block;
    size_t size = 0;
    uint64_t fee = 0;
    s.pool.fillBlockTemplate(block, median, 1000000000, 0, size, fee);
    // The pool does not change, so the value of the last pass holds for all. It shows how many of
    // the 10,000 fitted under the given median.
    chosen = block.tx_hashes.size();
  }
  state.counters["chosen"] = double(chosen);
}
// The smallest median a chain has, and one with room for every transaction.
BENCHMARK(BM_FillBlockTemplateFromTenThousand)->Arg(100000)->Arg(2000000)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// A block template on a 10,000-block chain.

constexpr uint32_t LONG_CHAIN_BLOCKS = 10000;

// A complete core running on a stored chain of 10,000 blocks. The chain is built and written
// first, and the core then opens the same folder.
struct LongChainCore {
  bench_chain::SilentLogger logger;
  chain_test::FakePool storePool;
  FixedClock clock;
  fs::path folder;
  // Held by pointer because the core can be made only after the files are written, and must be
  // gone before the folder is removed.
  std::unique_ptr<cn::core> node;
  cn::AccountPublicAddress address;

  LongChainCore() {
    const cn::Currency& currency = qova_test::testCurrency(true);
    qova_test::TestChain kit(currency);
    qova_test::BlockOptions filler;
    filler.searchNonce = false;
    filler.fillerMinerTransaction = true;
    kit.mineBlocks(LONG_CHAIN_BLOCKS - 1, filler);
    address = kit.account().address;
    clock.time = kit.tip().block.timestamp + 120;
    folder = chain_test::freshFolder("bench-core-template");
    bench_chain::storeKitChain(kit, folder, LONG_CHAIN_BLOCKS - 1, clock.time, storePool, logger);
    // The core gets the address of the clock member, which therefore has to stay in place for as
    // long as the node lives.
    node = std::make_unique<cn::core>(currency, nullptr, logger, false, &clock);
    cn::Checkpoints zone(logger);
    // The tip, height 9999, so that all blocks mined without a nonce search lie within the zone.
    // It has to be set before init opens the chain.
    zone.addCheckpoint(LONG_CHAIN_BLOCKS - 1, common::podToHex(kit.tip().id));
    node->setCheckpoints(zone);
    cn::CoreConfig config;
    config.configFolder = folder.string();
    if (!node->init(config, cn::MinerConfig(), true)) throw std::runtime_error("the core did not start");
  }
  ~LongChainCore() {
    // The order matters: the core is shut down and destroyed, releasing its files, before the
    // folder goes.
    node->deinit();
    node.reset();
    fs::remove_all(folder);
  }
};

LongChainCore& longChain() {
  static LongChainCore s;
  return s;
}

void BM_GetBlockTemplateOnTenThousandBlocks(benchmark::State& state) {
  LongChainCore& s = longChain();
  for (auto _ : state) {
    cn::Block block;
    uint64_t difficulty = 0;
    uint32_t height = 0;
    // Nothing changes between passes, so each asks for a template on the same tip with the same
    // address.
    if (!s.node->get_block_template(block, s.address, difficulty, height, cn::BinaryArray(8, 0))) {
      state.SkipWithError("no template");
      break;
    }
  }
}
BENCHMARK(BM_GetBlockTemplateOnTenThousandBlocks)->Unit(benchmark::kMicrosecond);

// The reference: the coinbase a template is built around, made once.
void BM_ConstructMinerTransaction(benchmark::State& state) {
  LongChainCore& s = longChain();
  const cn::Currency& currency = qova_test::testCurrency(true);
  for (auto _ : state) {
    cn::Transaction coinbase;
    // Height 10,000 is the block after the stored tip, the one the template benchmark asks for.
    // Address and eight-byte array are the same as there, so the gap between the two times is what
    // the core adds around the coinbase.
    benchmark::DoNotOptimize(currency.constructMinerTx(LONG_CHAIN_BLOCKS, currency.fullRewardZone(), 0, 0, 0,
                                                       s.address, coinbase, cn::BinaryArray(8, 0), 11));
  }
}
BENCHMARK(BM_ConstructMinerTransaction)->Unit(benchmark::kMicrosecond);

}  // namespace
