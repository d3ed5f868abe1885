// The chain store: start-up on empty and stored folders, the cache and
// indices files (equal state after a save and a load, rebuilds from damaged
// or foreign files), pushing and popping blocks without leftovers, rollback,
// checkpoints, printing, and a writer killed while appending.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "chain_fixtures.h"
#include "blockchain/blockchain_serializers.h"
#include "common/string_tools.h"

namespace {

namespace fs = boost::filesystem;
using chain_test::freshFolder;
using chain_test::CapturingLogger;
using chain_test::FakePool;
using Inspector = cn::BlockchainInspector;

// Drives the chain store from the outside, through the files in a temporary folder. A typical test
// opens a chain there, grows it with synthetic blocks, saves it with deinit, changes a file or a
// setting, opens the folder again and compares an Inspector snapshot with rebuiltState(), which
// replays a copy of the two block files alone. Chains made by the fixture share its logger and
// pool, so logger.clear() separates the messages of one phase from the next. Scopes and reset()
// calls destroy one chain before the next opens the same folder.
std::string readFile(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncation matters when the new bytes are shorter than the old file: without it a cut cache
// would keep its former tail. The stream closes on return, so a chain opened next reads the
// complete bytes.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path.string(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Long enough for three progress lines of a rebuild, at heights 0, 1000 and 2000; the
// damaged-cache test expects exactly those texts with "of 2500".
constexpr uint32_t LONG_CHAIN = 2500;

// Each test gets a new fixture object and so its own folder, logger, pool and currency. Only
// s_template is shared between tests.
class BlockchainTest : public ::testing::Test {
 protected:
  // One 2500-block store, built on first use and copied into the folder of
  // each test that asks for it.
  static const fs::path& longChainTemplate() {
    // The path is stored before the store is built, so later callers get the folder at once and
    // pay only for the copy.
    if (s_template == nullptr) {
      s_template = new fs::path(freshFolder("chain-template"));
      CapturingLogger logger;
      const cn::Currency currency = cn::CurrencyBuilder(logger).currency();
      FakePool pool;
      cn::Blockchain chain(currency, pool, logger, true);
      // EXPECT and not ASSERT, because the fatal macros return without a value and cannot be used
      // in a function that returns one.
      EXPECT_TRUE(chain.init(s_template->string(), true));
      Inspector::blocks(chain).setDurableAppends(false);  // speed only; the files are the same
      chain_test::growChain(chain, LONG_CHAIN);
      // The save is what creates blockscache.dat and blockchainindices.dat; copyLongChain needs
      // both next to the two block files.
      EXPECT_TRUE(chain.deinit());
    }
    return *s_template;
  }
  // Runs once after the suite's last test. The pointer is null when no test asked for the long
  // chain, and it is set back to null so that a repeated run in the same process builds the store
  // again.
  static void TearDownTestSuite() {
    if (s_template != nullptr) {
      fs::remove_all(*s_template);
      delete s_template;
      s_template = nullptr;
    }
  }

  void SetUp() override {
    folder = freshFolder("chain");
    currency.reset(new cn::Currency(cn::CurrencyBuilder(logger).currency()));
  }
  // The test body has returned by now and its chains, being locals, are destroyed before their
  // folder is removed.
  void TearDown() override { fs::remove_all(folder); }

  // Tests work on a copy, so the damage they do never reaches the template that other tests copy
  // from.
  void copyLongChain() {
    for (const char* name : {"blocks.dat", "blockindexes.dat", "blockscache.dat", "blockchainindices.dat"}) {
      fs::copy_file(longChainTemplate() / name, folder / name, fs::copy_option::overwrite_if_exists);
    }
  }

  // Only constructs the chain. Tests call init themselves when they expect it to fail, or when
  // checkpoints must be in place before it runs.
  std::unique_ptr<cn::Blockchain> makeChain(bool indexesEnabled = true) {
    return std::unique_ptr<cn::Blockchain>(new cn::Blockchain(*currency, pool, logger, indexesEnabled));
  }

  // A chain opened on the folder; the test fails when init does.
  std::unique_ptr<cn::Blockchain> openChain(bool indexesEnabled = true) {
    auto chain = makeChain(indexesEnabled);
    // A failed init marks the test as failed but the chain is still returned, so the caller's
    // later checks run against it.
    EXPECT_TRUE(chain->init(folder.string(), true));
    return chain;
  }

  // The state a rebuild from the block files gives, for comparison.
  Inspector::State rebuiltState() {
    fs::path other = freshFolder("chain-rebuild");
    // Leaving out the cache and indices files is what forces the rebuild. The source folder may
    // still be in use by an open chain, so the result reflects what that chain has written to its
    // block files.
    for (const char* name : {"blocks.dat", "blockindexes.dat"}) fs::copy_file(folder / name, other / name);
    CapturingLogger quiet;
    FakePool otherPool;
    cn::Blockchain chain(*currency, otherPool, quiet, true);
    EXPECT_TRUE(chain.init(other.string(), true));
    // Guards the comparison itself: a state read from a cache file would prove nothing about the
    // block files.
    EXPECT_TRUE(quiet.has("No actual blockchain cache found"));
    Inspector::State state = Inspector::snapshot(chain);
    fs::remove_all(other);
    return state;
  }

  // Null means not built yet; longChainTemplate fills it and TearDownTestSuite empties it.
  static fs::path* s_template;
  fs::path folder;
  CapturingLogger logger;
  FakePool pool;
  std::unique_ptr<cn::Currency> currency;
};

fs::path* BlockchainTest::s_template = nullptr;

// Three starts on one folder: empty, with all files present, and with the cache deleted.
TEST_F(BlockchainTest, FirstStartCreatesGenesisAndTheNextLoadsWithoutRebuilding) {
  {
    auto chain = openChain();
    // The height is a count of blocks, so the genesis block at index 0 gives 1, and a chain of 30
    // blocks has its top at index 29.
    EXPECT_EQ(1u, chain->getCurrentBlockchainHeight());
    EXPECT_EQ(currency->genesisBlockHash(), chain->getTailId());
    EXPECT_TRUE(logger.has("Blockchain not loaded, generating genesis block."));
    EXPECT_FALSE(logger.has("Loading blockchain"));
    EXPECT_TRUE(fs::exists(folder / "blocks.dat"));
    EXPECT_TRUE(fs::exists(folder / "blockindexes.dat"));
    // A start on an empty folder writes only the block files; the cache appears with deinit
    // further down.
    EXPECT_FALSE(fs::exists(folder / "blockscache.dat"));
    chain_test::growChain(*chain, 30);
    EXPECT_TRUE(chain->deinit());
    EXPECT_TRUE(logger.has("The Blockchain was successfully saved."));
  }
  logger.clear();
  {
    auto chain = openChain();
    EXPECT_TRUE(logger.has("Loading blockchain"));
    EXPECT_FALSE(logger.has("No actual blockchain cache found"));
    EXPECT_FALSE(logger.has("No actual blockchain indices"));
    // The match is case-sensitive, so the "Loading blockchain" line is not counted among the nine.
    EXPECT_EQ(6u + 3u, logger.count("loading "));  // six cache sections, three indexes
    EXPECT_EQ(30u, chain->getCurrentBlockchainHeight());
  }
  // A deleted cache is rebuilt to the state the pushes built.
  logger.clear();
  // This folder still holds the files of the first chain's save, as the second one was closed
  // without deinit. Only the cache is removed; the indices file stays.
  fs::remove(folder / "blockscache.dat");
  auto chain = openChain();
  EXPECT_TRUE(logger.has("No actual blockchain cache found, rebuilding internal structures"));
  EXPECT_TRUE(Inspector::snapshot(*chain) == rebuiltState());
}

// With the indexes disabled the queries still work; what changes is that nothing about them is
// saved.
TEST_F(BlockchainTest, IndexesDisabledWriteOnlyTheCacheAndAFreshStartDropsTheChain) {
  {
    auto chain = openChain(false);
    chain_test::growChain(*chain, 10);
    ASSERT_TRUE(chain->deinit());
  }
  EXPECT_TRUE(fs::exists(folder / "blockscache.dat"));
  EXPECT_FALSE(fs::exists(folder / "blockchainindices.dat"));

  // Without an indices file the explorer indexes are rebuilt at every start.
  logger.clear();
  auto chain = openChain(false);
  EXPECT_TRUE(logger.has("Rebuilding Indices for Height 0 of 10"));
  uint64_t generated = 0;
  // Index 9 is the top of the ten blocks, so an answer here shows that the rebuild reached the end
  // of the chain.
  EXPECT_TRUE(chain->getGeneratedTransactionsNumber(9, generated));
  chain.reset();

  chain = makeChain(false);
  // The second argument of init decides between loading and starting over: with false the ten
  // stored blocks are gone and only the genesis remains.
  ASSERT_TRUE(chain->init(folder.string(), false));
  EXPECT_EQ(1u, chain->getCurrentBlockchainHeight());
  // rebuiltState reads the block files, so equality also shows that the old blocks were dropped on
  // disk and not just in memory.
  EXPECT_TRUE(Inspector::snapshot(*chain) == rebuiltState());
}

// First shows that intact files load to the rebuilt state, then that four kinds of damage each
// lead to a full rebuild with the same result.
TEST_F(BlockchainTest, LoadedCachesEqualRebuiltStateAndDamagedCachesRebuild) {
  copyLongChain();
  // Computed once for all cases, which holds because they change only the cache and the indices
  // and never the block files.
  const Inspector::State rebuilt = rebuiltState();
  {
    auto chain = openChain();
    EXPECT_FALSE(logger.has("No actual blockchain cache found"));
    EXPECT_FALSE(logger.has("No actual blockchain indices"));
    EXPECT_TRUE(Inspector::snapshot(*chain) == rebuilt);
  }

  const std::string cache = readFile(folder / "blockscache.dat");
  const std::string indices = readFile(folder / "blockchainindices.dat");
  // Pins the version to byte 0 of the file. The version case below overwrites that byte and
  // depends on this position.
  ASSERT_EQ(cn::BlockCacheSerializer::CURRENT_VERSION, static_cast<uint8_t>(cache[0]));
  // One pair of file contents; both files are damaged together, so every case expects both rebuild
  // messages.
  struct Case {
    const char* what;
    std::string cacheBytes;
    std::string indicesBytes;
    const char* cacheMessage;  // nullptr: no message of the reader
  };
  std::string cacheV4 = cache;
  cacheV4[0] = 4;
  std::string indicesV2 = indices;
  indicesV2[0] = 2;
  std::string foreignTail = cache;
  // XOR with 1 always changes the byte, whatever it was, and keeps the file's length, so this case
  // is not another truncation.
  foreignTail[5] ^= 1;
  const Case cases[] = {
      {"truncated", cache.substr(0, cache.size() / 2), indices.substr(0, indices.size() / 3),
       "loading failed: Failed to read from IInputStream"},
      {"other version", cacheV4, indicesV2, nullptr},
      {"written for another tail", foreignTail, indices.substr(0, 20), nullptr},
      {"trailing bytes", cache + "x", indices + "x", "loading failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case writes both files anew, so nothing carries over from the case before it.
    writeFile(folder / "blockscache.dat", c.cacheBytes);
    writeFile(folder / "blockchainindices.dat", c.indicesBytes);
    logger.clear();
    auto chain = openChain();
    EXPECT_TRUE(logger.has("No actual blockchain cache found, rebuilding internal structures"));
    EXPECT_TRUE(logger.has("No actual blockchain indices for BlockchainExplorer found, rebuilding"));
    if (c.cacheMessage != nullptr) {
      EXPECT_TRUE(logger.has(c.cacheMessage));
    }
    // Compares the whole list, so a missing, repeated or reordered progress line fails too. The
    // extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::vector<std::string>{"Rebuilding Cache for Height 0 of 2500", "Rebuilding Cache for Height 1000 of 2500",
                                        "Rebuilding Cache for Height 2000 of 2500"}),
              logger.matching("Rebuilding Cache for Height"));
    // The same three steps as for the cache: heights 0, 1000 and 2000.
    EXPECT_EQ(3u, logger.count("Rebuilding Indices for Height"));
    EXPECT_TRUE(Inspector::snapshot(*chain) == rebuilt);
  }
}

TEST_F(BlockchainTest, CacheFilesCutOrFlippedAnywhereNeverBreakTheStart) {
  {
    auto chain = openChain();
    chain_test::growChain(*chain, 60);
    ASSERT_TRUE(chain->deinit());
  }
  const Inspector::State rebuilt = rebuiltState();
  const std::string cache = readFile(folder / "blockscache.dat");
  const std::string indices = readFile(folder / "blockchainindices.dat");
  // The fixed seed makes the sequence of cuts and flips repeatable, so a round number in a failure
  // message leads back to the same damage for the same files.
  std::mt19937 random(99);
  for (int round = 0; round < 40; ++round) {
    std::string damagedCache = cache;
    std::string damagedIndices = indices;
    // Even rounds cut and odd rounds flip, twenty of each.
    const bool cut = round % 2 == 0;
    if (cut) {
      // The remainder is at most size - 1, so at least one byte goes; it can be 0, which leaves an
      // empty file.
      damagedCache.resize(random() % cache.size());
      damagedIndices.resize(random() % indices.size());
    } else {
      // The mask is 1 + (0..254), so 1..255 and never 0; a zero mask would leave the byte as it
      // was and the round would test nothing.
      damagedCache[random() % cache.size()] ^= static_cast<char>(1 + random() % 255);
      damagedIndices[random() % indices.size()] ^= static_cast<char>(1 + random() % 255);
    }
    writeFile(folder / "blockscache.dat", damagedCache);
    writeFile(folder / "blockchainindices.dat", damagedIndices);
    auto chain = makeChain();
    // Stops at the first failing round, since the checks below need an opened chain.
    ASSERT_TRUE(chain->init(folder.string(), true)) << "round " << round;
    EXPECT_EQ(60u, chain->getCurrentBlockchainHeight());
    // A cut file never loads; a flipped byte may still parse (the format has
    // no checksum), so only the cut rounds must equal the rebuilt state.
    if (cut) {
      EXPECT_TRUE(Inspector::snapshot(*chain) == rebuilt) << "round " << round;
    }
  }
}

// One block is pushed, popped, pushed again, removed, and pushed once more before a pop that the
// pool refuses. After each withdrawal the snapshot must equal the one taken at 40 blocks.
TEST_F(BlockchainTest, PushAndPopLeaveNoTraceAndRestoreGlobalIndexes) {
  auto chain = openChain();
  chain_test::growChain(*chain, 40);
  const Inspector::State before = Inspector::snapshot(*chain);

  // Block 40 with a key spend carrying a payment id and a new deposit.
  const uint32_t height = 40;
  // Height 40 itself has no synthetic transactions (40 % 3 is 1, 40 % 7 is 5). 42 divides by both
  // 3 and 7, which gives a key spend and a deposit, and their key images are new to a chain that
  // ends at 39.
  const std::vector<cn::Transaction> txs = chain_test::transactionsAt(42);
  ASSERT_EQ(2u, txs.size());
  // This pushBlock overload gets no transactions from the caller; it takes those the block lists
  // out of the pool, which is why the pool is empty afterwards.
  for (const auto& tx : txs) pool.put(tx);
  const cn::Block block = chain_test::nextBlock(*chain, *currency, txs);
  const crypto::Hash id = cn::getBlockHash(block);
  cn::BlockVerificationContext context;
  ASSERT_TRUE(chain->pushBlock(block, id, context, height + 1));
  EXPECT_TRUE(context.addedToMainChain);
  EXPECT_EQ(0u, pool.size());
  // A copy, because the pop below removes the entry it is read from.
  const std::vector<cn::Blockchain::TransactionEntry> pushed = Inspector::blocks(*chain).back().transactions;
  EXPECT_TRUE(chain->isKeyImageSpent(chain_test::imageOf(42, 0)));
  EXPECT_EQ(6 * chain_test::DEPOSIT_AMOUNT, chain->fullDepositAmount());  // deposits of 7..35 and 42

  chain->popBlock(id);
  EXPECT_TRUE(Inspector::snapshot(*chain) == before);
  EXPECT_EQ(2u, pool.size());  // given back, kept by block, at the current height
  EXPECT_EQ((std::pair<bool, uint32_t>{true, height + 1}), pool.added.back());

  // A fresh context, so that a flag set by the first push cannot pass for the result of this one.
  context = cn::BlockVerificationContext();
  ASSERT_TRUE(chain->pushBlock(block, id, context, height + 1));
  EXPECT_EQ(pushed, Inspector::blocks(*chain).back().transactions);  // the same global indexes

  ASSERT_TRUE(chain->removeLastBlock());
  EXPECT_EQ(40u, chain->getCurrentBlockchainHeight());
  EXPECT_TRUE(Inspector::snapshot(*chain) == before);
  EXPECT_EQ(0u, pool.size());  // dropped, not given back

  // A pool that refuses the give-back is reported, and the chain is already
  // consistent without the block.
  for (const auto& tx : txs) pool.put(tx);
  context = cn::BlockVerificationContext();
  ASSERT_TRUE(chain->pushBlock(block, id, context, height + 1));
  pool.refuseAdds = true;
  EXPECT_THROW(chain->popBlock(id), std::runtime_error);
  EXPECT_TRUE(Inspector::snapshot(*chain) == before);
}

// Every refusal must leave the snapshot as it was, which also lets all cases run on one chain
// without rebuilding it.
TEST_F(BlockchainTest, RefusedBlocksChangeNothing) {
  auto chain = openChain();
  chain_test::growChain(*chain, 20);
  const Inspector::State before = Inspector::snapshot(*chain);
  const uint32_t height = 20;

  // A listed transaction the pool does not hold: the taken one goes back.
  std::vector<cn::Transaction> txs = chain_test::transactionsAt(21);  // two transactions
  ASSERT_EQ(2u, txs.size());
  // Only the first of the two listed transactions is present, so the push takes one, misses the
  // other and has to undo the take.
  pool.put(txs[0]);
  cn::Block block = chain_test::blockAt(height, chain->getTailId(), txs);
  cn::BlockVerificationContext context;
  EXPECT_FALSE(chain->pushBlock(block, cn::getBlockHash(block), context, height + 1));
  EXPECT_TRUE(context.verificationFailed);
  EXPECT_TRUE(pool.holds(cn::getObjectHash(txs[0])));

  // Unlike the push above, these hand the transactions over directly, so the pool plays no part.
  struct Case {
    const char* what;
    cn::Block block;
    std::vector<cn::Transaction> txs;
  };
  std::vector<Case> cases;
  {
    cn::Block wrongParent = chain_test::blockAt(height, crypto::Hash{}, {});
    cases.push_back({"wrong parent", wrongParent, {}});
    cn::Block wrongHeight = chain_test::blockAt(height, chain->getTailId(), {});
    // The coinbase is swapped after blockAt; the block's id is computed only in the loop below, so
    // it matches the changed block.
    wrongHeight.miner_tx = chain_test::minerTransaction(height + 1);
    cases.push_back({"coinbase names another height", wrongHeight, {}});
    cn::Block unlisted = chain_test::blockAt(height, chain->getTailId(), {});
    cases.push_back({"transaction not listed", unlisted, {txs[0]}});
    // Its second transaction spends a key image of block 3.
    std::vector<cn::Transaction> doubleSpend = {txs[0], chain_test::transactionsAt(3)[0]};
    cases.push_back({"double spend in the last transaction", chain_test::blockAt(height, chain->getTailId(), doubleSpend),
                     doubleSpend});
    // At height 10 the output index is (10 - 3) / 7 - 1 = 0: the amount-0 multisignature output
    // made at height 7, which block 10 of this chain has already spent.
    std::vector<cn::Transaction> spentDeposit = {chain_test::transactionsAt(10)[0]};
    cases.push_back({"spends a spent deposit", chain_test::blockAt(height, chain->getTailId(), spentDeposit),
                     spentDeposit});
    cn::Block existing = Inspector::blocks(*chain)[5].block;
    cases.push_back({"already in the chain", existing, chain_test::transactionsAt(5)});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    cn::BlockVerificationContext refused;
    EXPECT_FALSE(chain->pushBlock(c.block, c.txs, cn::getBlockHash(c.block), refused));
    EXPECT_TRUE(refused.verificationFailed);
    EXPECT_FALSE(refused.addedToMainChain);
    EXPECT_TRUE(Inspector::snapshot(*chain) == before);
    EXPECT_EQ(20u, chain->getCurrentBlockchainHeight());
  }
}

// The write failure is real, produced by a process limit on file size and not by a fake.
TEST_F(BlockchainTest, AFailedStoreLeavesNoStateAndKeepsTheGoodCache) {
  {
    auto chain = openChain();
    chain_test::growChain(*chain, 20);
    ASSERT_TRUE(chain->deinit());
  }
  const std::string goodCache = readFile(folder / "blockscache.dat");
  logger.clear();
  auto chain = openChain();
  const Inspector::State before = Inspector::snapshot(*chain);

  // A file-size limit just above the items file: the next entry cannot be written.
  chain_test::acceptSynthetic(*chain, logger);
  // Built before the limit is lowered, so that only the push runs under it.
  const cn::Block block = chain_test::nextBlock(*chain, *currency, {});
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &saved));
  // By default this signal ends the process when a write passes the limit. Ignored, the write
  // fails with EFBIG, which the chain can report.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit changes, so the process may raise it back without special rights.
  rlimit limited = saved;
  limited.rlim_cur = fs::file_size(folder / "blocks.dat") + 8;
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  cn::BlockVerificationContext context;
  const bool pushed = chain->pushBlock(block, {}, cn::getBlockHash(block), context);
  // Restored before any check. The limit applies to every file of the process, and storeCache
  // below must refuse because of the chain's state and not because of the limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(pushed);
  EXPECT_TRUE(context.verificationFailed);
  // The operating system's reason is in the line ("File too large" here).
  EXPECT_TRUE(logger.has("could not be stored: SwappedVector::push_back, pwrite failed, " +
                         common::systemErrorText(EFBIG)));
  EXPECT_TRUE(Inspector::snapshot(*chain) == before);
  EXPECT_FALSE(chain->storeCache());
  EXPECT_FALSE(logger.has("The Blockchain was successfully saved."));
  // Destroying the chain must not write the cache either, so the bytes are compared after it is
  // gone.
  chain.reset();
  EXPECT_EQ(goodCache, readFile(folder / "blockscache.dat"));

  // The store still opens at the last complete block.
  logger.clear();
  chain = openChain();
  EXPECT_EQ(20u, chain->getCurrentBlockchainHeight());
  EXPECT_FALSE(logger.has("No actual blockchain cache found"));
}

// 101 blocks put the top at index 100, exactly where the wrong checkpoint sits; the matching ones
// are at 50 and 80, and the higher of them must win.
TEST_F(BlockchainTest, CheckpointMismatchRollsBackToTheLastValidOne) {
  {
    auto chain = openChain();
    chain_test::growChain(*chain, 101);
    ASSERT_TRUE(chain->deinit());
  }
  // Indexed by height; only entries 50 and 80 are filled.
  std::string ids[101];
  {
    auto chain = openChain();
    for (uint32_t h : {50u, 80u}) ids[h] = common::podToHex(chain->getBlockIdByHeight(h));
  }
  cn::Checkpoints checkpoints(logger);
  ASSERT_TRUE(checkpoints.addCheckpoint(50, ids[50]));
  ASSERT_TRUE(checkpoints.addCheckpoint(80, ids[80]));
  // 64 hex digits make a well-formed hash, so the checkpoint is accepted here and fails only when
  // compared with block 100.
  ASSERT_TRUE(checkpoints.addCheckpoint(100, std::string(64, '1')));
  logger.clear();
  auto chain = makeChain();
  // Must come before init, because the comparison and the rollback happen during the load.
  chain->setCheckpoints(checkpoints);
  ASSERT_TRUE(chain->init(folder.string(), true));
  EXPECT_TRUE(logger.has("Invalid checkpoint. Rollback blockchain to last valid checkpoint at height 80"));
  EXPECT_TRUE(logger.has("Rollback complete. Synchronization will resume."));
  // Block 80 itself stays, so heights 0 to 80 make 81 blocks.
  EXPECT_EQ(81u, chain->getCurrentBlockchainHeight());
  EXPECT_EQ(ids[80], common::podToHex(chain->getTailId()));
  EXPECT_TRUE(Inspector::snapshot(*chain) == rebuiltState());
}

// The counterpart of the test above: a mismatch from a DNS checkpoint is logged and all 31 blocks
// remain.
TEST_F(BlockchainTest, DnsCheckpointMismatchNeverRollsBack) {
  {
    auto chain = openChain();
    chain_test::growChain(*chain, 31);
    ASSERT_TRUE(chain->deinit());
  }
  cn::Checkpoints checkpoints(logger);
  ASSERT_TRUE(checkpoints.addDnsCheckpoint(20, std::string(64, '1')));
  logger.clear();
  auto chain = makeChain();
  chain->setCheckpoints(checkpoints);
  ASSERT_TRUE(chain->init(folder.string(), true));
  EXPECT_TRUE(logger.has("DNS checkpoint at height 20 does not match the stored chain; the chain is kept"));
  EXPECT_FALSE(logger.has("Rollback"));
  EXPECT_EQ(31u, chain->getCurrentBlockchainHeight());
}

TEST_F(BlockchainTest, ForeignGenesisLeavesTheFilesUntouched) {
  {
    // A testnet store, renamed to the main network's file names.
    CapturingLogger quiet;
    const cn::Currency testnet = cn::CurrencyBuilder(quiet).testnet(true).currency();
    FakePool otherPool;
    cn::Blockchain chain(testnet, otherPool, quiet, false);
    ASSERT_TRUE(chain.init(folder.string(), true));
    // The testnet currency is passed on, as growChain would otherwise compute the rewards with the
    // main network's.
    chain_test::growChain(chain, 5, &testnet);
    fs::rename(folder / testnet.blocksFileName(), folder / "blocks.dat");
    fs::rename(folder / testnet.blockIndexesFileName(), folder / "blockindexes.dat");
  }
  // Read after the scope has closed the foreign chain, so nothing can still be writing to these
  // files.
  const std::string blocks = readFile(folder / "blocks.dat");
  const std::string indexes = readFile(folder / "blockindexes.dat");

  auto chain = makeChain();
  EXPECT_FALSE(chain->init(folder.string(), true));
  EXPECT_TRUE(logger.has("Failed to init: genesis block mismatch."));
  // The refusal has to come before any rebuild, which would be wasted work on another network's
  // blocks.
  EXPECT_FALSE(logger.has("Rebuilding cache"));
  chain.reset();
  EXPECT_EQ(blocks, readFile(folder / "blocks.dat"));
  EXPECT_EQ(indexes, readFile(folder / "blockindexes.dat"));
  EXPECT_FALSE(fs::exists(folder / "blockscache.dat"));
}

// Four kinds of damage in turn. A torn end is repaired with the loss of one block; a missing file,
// a broken link and an unreadable item are refused. The original bytes are put back between the
// cases.
TEST_F(BlockchainTest, DamagedStoresAreRefusedWithAMessage) {
  {
    auto chain = openChain();
    // Closed without deinit, so no cache exists and the starts below have to work from the block
    // files.
    chain_test::growChain(*chain, 12);
  }
  const std::string indexes = readFile(folder / "blockindexes.dat");
  const std::string items = readFile(folder / "blocks.dat");

  // A torn last item is cut, through the chain's log, and the chain goes on.
  fs::resize_file(folder / "blocks.dat", items.size() - 3);
  {
    auto chain = openChain();
    EXPECT_TRUE(logger.has("cutting the torn tail"));
    EXPECT_EQ(11u, chain->getCurrentBlockchainHeight());
  }
  // Both files are restored, since the repair shortened the stored chain to 11 blocks.
  writeFile(folder / "blocks.dat", items);
  writeFile(folder / "blockindexes.dat", indexes);

  // One file of the pair missing.
  fs::rename(folder / "blockindexes.dat", folder / "saved");
  // The temporary chain dies at the end of the statement, before the files are renamed back.
  EXPECT_FALSE(makeChain()->init(folder.string(), true));
  EXPECT_TRUE(logger.has("missing"));
  // A lone file must not be completed with an empty partner, which would hide the loss.
  EXPECT_FALSE(fs::exists(folder / "blockindexes.dat"));
  fs::rename(folder / "saved", folder / "blockindexes.dat");

  // Entries that parse but do not link: block 7 stored twice in a row.
  {
    cn::SwappedVector<cn::Blockchain::BlockEntry> blocks;
    ASSERT_TRUE(blocks.open((folder / "blocks.dat").string(), (folder / "blockindexes.dat").string(), 16));
    // Written through the container itself, past the chain's checks. The copy lands at index 12,
    // where its parent id names block 6 and not block 11.
    blocks.push_back(blocks[7]);
  }
  // Taken after the damage, because a refused start must leave even a damaged store as it found
  // it.
  const std::string damaged = readFile(folder / "blockindexes.dat");
  logger.clear();
  EXPECT_FALSE(makeChain()->init(folder.string(), true));
  // The line says what the operator can do.
  const std::string advice = "; move the data folder \"" + folder.string() +
                             "\" aside and start the daemon on an empty folder to synchronise the chain again";
  EXPECT_TRUE(logger.has("the block files are damaged" + advice));
  EXPECT_EQ(damaged, readFile(folder / "blockindexes.dat"));

  // An item that does not parse.
  writeFile(folder / "blockindexes.dat", indexes);
  std::string broken = items;
  broken[0] = '\x7f';  // the major version of block 0 goes out of range
  writeFile(folder / "blocks.dat", broken);
  logger.clear();
  EXPECT_FALSE(makeChain()->init(folder.string(), true));
  EXPECT_TRUE(logger.has("Failed to read the block files"));
  EXPECT_TRUE(logger.has(advice));
}

TEST_F(BlockchainTest, RollbackAndPrinting) {
  auto chain = openChain();
  chain_test::growChain(*chain, 101);

  struct Rollback {
    uint32_t to;
    uint32_t blocksAfter;
  };
  // The cases share one chain, so they run from the highest target down. The first two are at or
  // above the top index 100 and remove nothing; the third keeps heights 0 to 90.
  for (const Rollback& r : {Rollback{0xFFFFFFFF, 101}, Rollback{100, 101}, Rollback{90, 91}}) {
    logger.clear();
    EXPECT_TRUE(chain->rollbackToHeight(r.to));
    EXPECT_EQ(r.blocksAfter, chain->getCurrentBlockchainHeight()) << r.to;
    EXPECT_TRUE(logger.has("Rolling back blockchain to " + std::to_string(r.to)));
    EXPECT_TRUE(logger.has("Rollback complete. Synchronization will resume."));
  }
  // Equality with the block files shows that the rollback shortened the files as well as the state
  // in memory.
  EXPECT_TRUE(Inspector::snapshot(*chain) == rebuiltState());
  uint64_t generated = 0;
  EXPECT_FALSE(chain->getGeneratedTransactionsNumber(91, generated));
  EXPECT_TRUE(chain->getGeneratedTransactionsNumber(90, generated));

  struct Print {
    uint64_t start, end;
    std::vector<uint64_t> heights;
  };
  // The end is exclusive, so 5 to 8 prints 5, 6 and 7. An end of 0 means up to the top, and equal
  // bounds print no block.
  for (const Print& p : {Print{5, 8, {5, 6, 7}}, Print{88, 0, {88, 89, 90}}, Print{4, 4, {}}}) {
    logger.clear();
    chain->printBlockchain(p.start, p.end);
    const std::vector<std::string> printed = logger.matching("Blockchain:");
    ASSERT_EQ(1u, printed.size());
    // Each block takes three line breaks. The integer division ignores up to two that belong to no
    // block: 9, 10 and 11 all give 3.
    EXPECT_EQ(p.heights.size(), std::count(printed[0].begin(), printed[0].end(), '\n') / 3u);
    for (uint64_t h : p.heights) {
      EXPECT_NE(std::string::npos, printed[0].find("height " + std::to_string(h) + ", timestamp ")) << h;
    }
  }
  logger.clear();
  chain->printBlockchain(91, 95);
  EXPECT_TRUE(logger.has("Wrong starter index set: 91, expected max index 90"));
  EXPECT_FALSE(logger.has("Blockchain:"));
}

TEST_F(BlockchainTest, ExplorerAndDepositQueriesFollowTheChain) {
  auto chain = openChain();
  chain_test::growChain(*chain, 30);

  // Deposits at 7, 14, 21, 28, locked for their whole term.
  EXPECT_EQ(0u, chain->depositAmountAtHeight(6));
  EXPECT_EQ(chain_test::DEPOSIT_AMOUNT, chain->depositAmountAtHeight(7));
  // The multisignature spend at height 10 takes the amount-0 output and not the deposit, so the
  // sum is unchanged.
  EXPECT_EQ(chain_test::DEPOSIT_AMOUNT, chain->depositAmountAtHeight(10));
  EXPECT_EQ(2 * chain_test::DEPOSIT_AMOUNT, chain->depositAmountAtHeight(14));
  EXPECT_EQ(4 * chain_test::DEPOSIT_AMOUNT, chain->fullDepositAmount());

  // Heights 0..29: the miner transactions, one per multiple of 3 past the
  // genesis, one at 5, one per multiple of 7 and one per deposit spend.
  uint64_t generated = 0;
  ASSERT_TRUE(chain->getGeneratedTransactionsNumber(29, generated));
  // 30 miner transactions; 9 at 3, 6, ... 27; 1 at 5; 4 at 7, 14, 21, 28; 3 at 10, 17, 24: 47 in
  // all.
  EXPECT_EQ(30u + 9u + 1u + 4u + 3u, generated);
  EXPECT_EQ(generated, chain->getTotalTransactions());

  std::vector<crypto::Hash> ids;
  uint32_t total = 0;
  const uint64_t genesisTime = cn::parameters::GENESIS_TIMESTAMP;
  // Blocks are 120 seconds apart, so the range covers heights 1 to 5 with both ends included. The
  // limit of 2 shortens the id list, while the total still counts all five.
  EXPECT_TRUE(chain->getBlockIdsByTimestamp(genesisTime + 120, genesisTime + 600, 2, ids, total));
  EXPECT_EQ((std::vector<crypto::Hash>{chain->getBlockIdByHeight(1), chain->getBlockIdByHeight(2)}), ids);
  EXPECT_EQ(5u, total);

  // Payment id 7 rides on every deposit spend.
  ids.clear();
  EXPECT_TRUE(chain->getTransactionIdsByPaymentId(chain_test::paymentIdOf(7), ids));
  // The spends at 10, 17 and 24. Key spends use height % 5, at most 4, so they never carry payment
  // id 7.
  EXPECT_EQ(3u, ids.size());

  // The all-zero key image is spent at height 5 and gone after a rollback.
  EXPECT_TRUE(chain->isKeyImageSpent(crypto::KeyImage{}));
  chain->rollbackToHeight(4);
  EXPECT_FALSE(chain->isKeyImageSpent(crypto::KeyImage{}));
}

// Registration needs no init. Adding twice and removing something not registered both return
// false.
TEST_F(BlockchainTest, ObserverAndQueueRegistration) {
  struct Observer : cn::IBlockchainStorageObserver {
    void blockchainUpdated() override {}
  } observer;
  auto chain = makeChain();
  EXPECT_TRUE(chain->addObserver(&observer));
  EXPECT_FALSE(chain->addObserver(&observer));
  EXPECT_TRUE(chain->removeObserver(&observer));
  EXPECT_FALSE(chain->removeObserver(&observer));

  platform_system::Dispatcher dispatcher;
  cn::Blockchain::BlockchainMessageQueue first(dispatcher);
  cn::Blockchain::BlockchainMessageQueue second(dispatcher);
  EXPECT_TRUE(chain->addMessageQueue(first));
  EXPECT_FALSE(chain->addMessageQueue(first));
  EXPECT_FALSE(chain->removeMessageQueue(second));
  EXPECT_TRUE(chain->addMessageQueue(second));
  // The chain is declared before the queues and so destroyed after them; both are removed here,
  // before they go out of scope.
  EXPECT_TRUE(chain->removeMessageQueue(first));
  EXPECT_FALSE(chain->removeMessageQueue(first));
  EXPECT_TRUE(chain->removeMessageQueue(second));
}

// Each round forks a writer that continues the chain in the same folder, kills it, and checks that
// what it left opens and equals a rebuild.
TEST_F(BlockchainTest, WriterKilledAtRandomPointsAlwaysRestarts) {
  std::mt19937 random(2024);
  uint32_t previous = 0;
  for (int round = 0; round < 6; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      CapturingLogger quiet;
      FakePool childPool;
      cn::Blockchain chain(*currency, childPool, quiet, false);
      // _exit skips destructors and exit handlers, so the child never runs the fixture's TearDown,
      // which would delete the folder under the parent. The codes 2, 3 and 0 tell a failed start,
      // a refused block and a finished run apart.
      if (!chain.init(folder.string(), true)) _exit(2);
      try {
        // A target the child is not meant to reach; ending by itself fails the round below.
        chain_test::growChain(chain, 1000000);
      } catch (...) {
        _exit(3);
      }
      _exit(0);
    }
    // Between 0.1 and just under 0.3 seconds, so the kill falls at a different point of the work
    // in each round.
    usleep(100000 + random() % 200000);
    // SIGKILL cannot be caught, so the child gets no chance to flush or tidy up.
    kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, so the parent never opens files that are still being
    // written.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round << ": "
                                     << WEXITSTATUS(status);

    logger.clear();
    auto chain = openChain(false);
    const uint32_t height = chain->getCurrentBlockchainHeight();
    // Blocks found in an earlier round must survive: a killed process does not lose data it has
    // already handed to the kernel.
    EXPECT_GE(height, previous);
    EXPECT_TRUE(Inspector::snapshot(*chain) == rebuiltState()) << "round " << round;
    previous = height;
  }
  // Without this the test would also pass if no writer had ever got beyond the genesis block.
  EXPECT_GT(previous, 1u);
}

}  // namespace
