// The pool's state file: a byte-exact round trip, another version, damaged
// files (truncated, flipped, inconsistent), what is trusted from a file, and
// the atomic replacement of the old file.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "common/string_output_stream.h"
#include "common/string_tools.h"
#include "core_fixtures.h"
#include "currency/core_serialization.h"
#include "serialization/binary_output_stream_serializer.h"

namespace {

using namespace core_test;
namespace fs = boost::filesystem;

const cn::Currency& currency() { return qova_test::testCurrency(true); }

struct StatePool {
  explicit StatePool(const fs::path& folder) : folder(folder) {}
  bool init() { return pool.init(folder.string()); }
  cn::TxVerificationResult add(const cn::Transaction& tx, bool keptByBlock = false) {
    cn::TxVerificationResult result;
    pool.addTransaction(tx, result, keptByBlock, 10);
    return result;
  }
  fs::path file() const { return folder / currency().poolFileName(); }

  fs::path folder;
  CapturingLogger logger;
  FakeClock clock;
  FakeValidator validator;
  cn::TransactionPool pool{currency(), validator, clock, logger};
};

struct Folder {
  Folder() : path(chain_test::freshFolder("pool-state")) {}
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

std::string readFile(const fs::path& path) {
  std::string bytes;
  EXPECT_TRUE(common::loadFileToString(path.string(), bytes));
  return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  ASSERT_TRUE(common::saveStringToFile(path.string(), bytes));
}

// A pool with a paying record, a kept-by-block record sharing its key image,
// a TTL record, a multisignature spend and a recently deleted id.
void fill(StatePool& p) {
  ASSERT_TRUE(p.add(makeTransaction({{1000, 1}}, {900})).addedToPool);
  ASSERT_TRUE(p.add(makeTransaction({{1000, 1}, {2000, 2}}, {2500}), true).addedToPool);
  ASSERT_TRUE(p.add(makeTransaction({{1000, 3}}, {1000}, p.clock.time + 40000)).addedToPool);
  ASSERT_TRUE(p.add(makeMultisignatureSpend(7000, 4, 6000)).addedToPool);
  const cn::Transaction old = makeTransaction({{1000, 9}}, {900});
  p.clock.time -= 50000;
  ASSERT_TRUE(p.add(old).addedToPool);
  p.clock.time += 50000;
  p.pool.removeExpiredTransactions();
  ASSERT_FALSE(p.pool.contains(cn::getObjectHash(old)));
}

std::vector<cn::PoolTransactionRecord> recordsOf(cn::TransactionPool& pool) { return pool.getTransactionDetails(); }

bool sameRecords(const std::vector<cn::PoolTransactionRecord>& a, const std::vector<cn::PoolTransactionRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].id != b[i].id || !(a[i].tx == b[i].tx) || a[i].fee != b[i].fee || a[i].blobSize != b[i].blobSize ||
        a[i].keptByBlock != b[i].keptByBlock || a[i].receiveTime != b[i].receiveTime ||
        a[i].maxUsedBlock.id != b[i].maxUsedBlock.id || a[i].maxUsedBlock.height != b[i].maxUsedBlock.height) {
      return false;
    }
  }
  return true;
}

// Both ways in, the start-up and the public loader, give the whole pool: the
// records, and the spent sets and indexes that follow from them.
TEST(PoolState, RoundTripsByteForByteAndRestoresEveryRule) {
  Folder folder;
  std::string written;
  std::vector<cn::PoolTransactionRecord> before;
  {
    StatePool p(folder.path);
    ASSERT_TRUE(p.init());
    fill(p);
    before = recordsOf(p.pool);
    ASSERT_TRUE(p.pool.deinit());
    written = readFile(p.file());
  }
  for (const bool throughInit : {true, false}) {
    SCOPED_TRACE(throughInit ? "init" : "loadFromFile");
    StatePool q(folder.path);
    q.clock.time += 10;
    if (throughInit) {
      ASSERT_TRUE(q.init());
      EXPECT_FALSE(q.logger.has("Failed to load"));
    } else {
      // Into a pool that already holds a record of its own: the file replaces it.
      ASSERT_TRUE(q.add(makeTransaction({{1000, 8}}, {900})).addedToPool);
      ASSERT_TRUE(q.pool.loadFromFile(q.file().string()));
    }
    EXPECT_TRUE(sameRecords(recordsOf(q.pool), before));
    std::string reason;
    ASSERT_TRUE(q.pool.storeToFile((folder.path / "again.bin").string(), reason)) << reason;
    EXPECT_EQ(readFile(folder.path / "again.bin"), written);

    // The spent sets, the recently deleted id and the TTL index came back.
    EXPECT_TRUE(q.add(makeTransaction({{1000, 2}}, {900})).verificationFailed);
    EXPECT_TRUE(q.add(makeMultisignatureSpend(7000, 4, 5000)).verificationFailed);
    const cn::TxVerificationResult deleted = q.add(makeTransaction({{1000, 9}}, {900}));
    EXPECT_FALSE(deleted.addedToPool || deleted.verificationFailed);
    EXPECT_TRUE(q.add(makeTransaction({{1000, 8}}, {800})).addedToPool);
    cn::Block block;
    size_t size = 0;
    uint64_t fee = 0;
    q.pool.fillBlockTemplate(block, 1000000, 1000000, 0, size, fee);
    EXPECT_EQ(block.tx_hashes.size(), 3u);  // not the TTL record, and one of the two sharing a key image
    q.clock.time += 40000;
    q.pool.removeExpiredTransactions();
    EXPECT_EQ(q.pool.getTransactionsCount(), 4u);
  }

  // A file that fails leaves nothing of what the pool held before.
  StatePool r(folder.path);
  ASSERT_TRUE(r.add(makeTransaction({{1000, 1}}, {900})).addedToPool);
  writeFile(folder.path / "cut.bin", written.substr(0, written.size() - 1));
  EXPECT_FALSE(r.pool.loadFromFile((folder.path / "cut.bin").string()));
  EXPECT_EQ(r.pool.getTransactionsCount(), 0u);
  EXPECT_TRUE(r.add(makeTransaction({{1000, 1}}, {800})).addedToPool);
}

TEST(PoolState, AnotherVersionLoadsNothingAndSaysNothing) {
  Folder folder;
  StatePool p(folder.path);
  writeFile(p.file(), std::string("\x02\x05garbage", 9));
  ASSERT_TRUE(p.init());
  EXPECT_EQ(p.pool.getTransactionsCount(), 0u);
  EXPECT_FALSE(p.logger.has("Failed to load"));
}

// Every damaged form leaves an empty pool (the recently deleted list too)
// and one log line, and never ends the process.
TEST(PoolState, DamagedFilesGiveAnEmptyPool) {
  Folder folder;
  std::string good;
  {
    StatePool p(folder.path);
    ASSERT_TRUE(p.init());
    ASSERT_TRUE(p.add(makeTransaction({{1000, 1}}, {900})).addedToPool);
    ASSERT_TRUE(p.pool.deinit());
    good = readFile(p.file());
  }
  const auto loads = [&](const std::string& bytes, size_t* records) {
    writeFile(folder.path / currency().poolFileName(), bytes);
    StatePool p(folder.path);
    EXPECT_TRUE(p.init());
    *records = p.pool.getTransactionsCount();
    return !p.logger.has("Failed to load memory pool from file ");
  };

  size_t records = 0;
  for (size_t length = 0; length < good.size(); ++length) {
    EXPECT_FALSE(loads(good.substr(0, length), &records)) << "cut at " << length;
    EXPECT_EQ(records, 0u) << "cut at " << length;
  }
  EXPECT_FALSE(loads(good + '\0', &records));
  EXPECT_EQ(records, 0u);

  // One record: version, count, id (32 bytes), blob size, fee, then the
  // transaction. A flip in the id or the transaction is always caught; a
  // flip elsewhere may load a self-consistent pool, never a record whose
  // content does not match its id.
  const size_t transactionSize = cn::serializedSize(makeTransaction({{1000, 1}}, {900}));
  const size_t idStart = 2;
  const size_t transactionStart =
      idStart + 32 + common::varintToString(transactionSize).size() + common::varintToString(100).size();
  for (size_t at = 0; at < good.size(); ++at) {
    for (uint8_t mask : {0x01, 0x80}) {
      std::string flipped = good;
      flipped[at] = static_cast<char>(flipped[at] ^ mask);
      writeFile(folder.path / currency().poolFileName(), flipped);
      StatePool p(folder.path);
      ASSERT_TRUE(p.init());
      const bool caught = p.logger.has("Failed to load memory pool from file ");
      const bool inChecked = (at >= idStart && at < idStart + 32) ||
                             (at >= transactionStart && at < transactionStart + transactionSize);
      if (inChecked) {
        EXPECT_TRUE(caught) << "flip at " << at;
      }
      if (caught) {
        EXPECT_EQ(p.pool.getTransactionsCount(), 0u) << "flip at " << at;
      }
      for (const auto& record : recordsOf(p.pool)) {
        EXPECT_EQ(record.id, cn::getObjectHash(record.tx)) << "flip at " << at;
      }
    }
  }
}

// Written with the file's own record and container forms, so a test can
// put into a file what the pool itself would never write.
std::string stateFile(std::vector<cn::PoolTransactionRecord> records,
                      std::map<crypto::KeyImage, std::vector<crypto::Hash>> spentKeyImages,
                      std::set<std::pair<uint64_t, uint64_t>> spentOutputs, std::map<crypto::Hash, uint64_t> deleted,
                      const std::string& tail = "") {
  std::string bytes;
  common::StringOutputStream stream(bytes);
  cn::BinaryOutputStreamSerializer s(stream);
  uint8_t version = 1;
  s(version, "version");
  uint64_t count = records.size();
  s.enterArray(count, "transactions");
  for (auto& record : records) s(record, "");
  s.leaveArray();
  s(spentKeyImages, "m_spent_key_images");
  s(spentOutputs, "m_spentOutputs");
  s(deleted, "m_recentlyDeletedTransactions");
  return bytes + tail;
}

cn::PoolTransactionRecord recordOf(const cn::Transaction& tx, uint64_t fee, uint64_t receiveTime) {
  cn::PoolTransactionRecord record;
  record.id = cn::getObjectHash(tx);
  record.tx = tx;
  record.blobSize = cn::serializedSize(tx);
  record.fee = fee;
  record.receiveTime = receiveTime;
  return record;
}

TEST(PoolState, SpentSetsAreRebuiltFromTheRecordsNotTakenFromTheFile) {
  Folder folder;
  StatePool p(folder.path);
  const cn::Transaction kept = makeTransaction({{1000, 1}}, {900});
  // The file claims key image 2 and a multisignature output that no record
  // spends, and omits the key image its record does spend.
  writeFile(p.file(), stateFile({recordOf(kept, 100, p.clock.time)}, {{keyImage(2), {crypto::Hash{{3}}}}},
                                {{7000, 4}}, {}));
  ASSERT_TRUE(p.init());
  EXPECT_FALSE(p.logger.has("Failed to load"));
  ASSERT_TRUE(p.pool.contains(cn::getObjectHash(kept)));
  EXPECT_TRUE(p.add(makeTransaction({{1000, 2}}, {900})).addedToPool);
  EXPECT_TRUE(p.add(makeMultisignatureSpend(7000, 4, 6000)).addedToPool);
  EXPECT_TRUE(p.add(makeTransaction({{1000, 1}}, {800})).verificationFailed);
}

TEST(PoolState, InconsistentRecordsAndHalfReadListsAreNotKept) {
  Folder folder;
  const cn::Transaction tx = makeTransaction({{1000, 1}}, {900});
  const cn::Transaction recent = makeTransaction({{1000, 5}}, {900});
  struct Case {
    const char* name;
    std::string bytes;
  };
  StatePool probe(folder.path);
  const uint64_t now = probe.clock.time;
  cn::PoolTransactionRecord wrongFee = recordOf(tx, 99, now);
  cn::PoolTransactionRecord wrongSize = recordOf(tx, 100, now);
  wrongSize.blobSize += 1;
  cn::PoolTransactionRecord wrongId = recordOf(tx, 100, now);
  wrongId.id.data[5] ^= 1;
  const std::map<crypto::Hash, uint64_t> deleted = {{cn::getObjectHash(recent), now}};
  const std::vector<Case> cases = {
      {"a fee that is not inputs minus outputs", stateFile({wrongFee}, {}, {}, deleted)},
      {"a blob size that is not the transaction's", stateFile({wrongSize}, {}, {}, deleted)},
      {"an id that is not the transaction's", stateFile({wrongId}, {}, {}, deleted)},
      {"bytes after the last list", stateFile({recordOf(tx, 100, now)}, {}, {}, deleted, "x")},
  };
  for (const Case& c : cases) {
    writeFile(probe.file(), c.bytes);
    StatePool p(folder.path);
    ASSERT_TRUE(p.init()) << c.name;
    EXPECT_TRUE(p.logger.has("Failed to load memory pool from file ")) << c.name;
    EXPECT_EQ(p.pool.getTransactionsCount(), 0u) << c.name;
    // The recently deleted entry the file held is dropped with the rest.
    EXPECT_TRUE(p.add(recent).addedToPool) << c.name;
  }
}

TEST(PoolState, StartUpExpiresStaleRecordsAndTheFileIsReplacedWhole) {
  Folder folder;
  const cn::Transaction stale = makeTransaction({{1000, 1}}, {900});
  const cn::Transaction fresh = makeTransaction({{1000, 2}}, {900});
  {
    StatePool p(folder.path);
    p.clock.time -= 43201;
    ASSERT_TRUE(p.add(stale).addedToPool);
    p.clock.time += 43201;
    ASSERT_TRUE(p.add(fresh).addedToPool);
    ASSERT_TRUE(p.init());  // no file yet: nothing loaded, nothing expired
    EXPECT_EQ(p.pool.getTransactionsCount(), 2u);
    ASSERT_TRUE(p.pool.deinit());
  }
  // Another name for the old file's bytes: an atomic replacement leaves them
  // alone, a write in place would change them.
  const fs::path file = folder.path / currency().poolFileName();
  const fs::path oldName = folder.path / "old-poolstate.bin";
  fs::create_hard_link(file, oldName);
  const std::string oldBytes = readFile(oldName);

  StatePool q(folder.path);
  ASSERT_TRUE(q.init());
  EXPECT_FALSE(q.pool.contains(cn::getObjectHash(stale)));
  EXPECT_TRUE(q.pool.contains(cn::getObjectHash(fresh)));
  EXPECT_TRUE(q.add(stale).addedToPool == false);  // remembered as deleted at start-up
  ASSERT_TRUE(q.pool.deinit());
  EXPECT_EQ(readFile(oldName), oldBytes);
  EXPECT_NE(readFile(file), oldBytes);
  size_t entries = 0;
  for (fs::directory_iterator it(folder.path), end; it != end; ++it) ++entries;
  EXPECT_EQ(entries, 2u);  // no temporary file left behind

  // A folder that cannot be made: nothing written, false.
  StatePool blocked(file / "below");
  ASSERT_TRUE(blocked.init());
  EXPECT_FALSE(blocked.pool.deinit());
  EXPECT_TRUE(blocked.logger.has("Failed to create data directory: "));
}

}  // namespace
