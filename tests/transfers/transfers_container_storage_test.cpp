// The container's stored form: its bytes, the older version without unlock
// jobs, the narrowed 32-bit fields, round trips byte for byte, and streams
// that are cut, damaged or of a later version, which change nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "common/string_tools.h"
#include "ledger_fixtures.h"

namespace {

using namespace transfers_test;
using cn::TransfersContainer;

const cn::Currency& currency() { return qova_test::testCurrency(true); }

std::string bytesOf(const std::string& hex) {
  const std::vector<uint8_t> bytes = common::fromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

std::string saved(TransfersContainer& container) {
  std::ostringstream out;
  container.save(out);
  return out.str();
}

void loadInto(TransfersContainer& container, const std::string& bytes) {
  std::istringstream in(bytes);
  container.load(in);
}

// A ledger with something in every collection: a spent output, an available
// key output and deposit, a pool output, a record with an extra byte of 0xC8.
struct FullLedger {
  TransfersContainer container{currency(), 10};
  std::vector<crypto::Hash> hashes;

  FullLedger() {
    TransactionSpec spec;
    spec.tag = 0xC8;
    auto first = makeTransaction(spec);
    container.addTransaction(at(5), *first, {keyTransfer(100, 0, 1, 3), multisignatureTransfer(5000, 1, 30, 4)},
                             {"hello"});
    spec.tag = 2;
    spec.inputs = {keyInput(100, 1)};
    auto spend = makeTransaction(spec);
    container.addTransaction(at(9, 2), *spend, {keyTransfer(60, 0, 2, 8)}, {});
    spec.tag = 3;
    spec.inputs = {};
    auto pool = makeTransaction(spec);
    container.addTransaction(inPool(), *pool, {keyTransfer(7, 0, 3)}, {});
    container.advanceHeight(12);
    hashes = {first->getTransactionHash(), spend->getTransactionHash(), pool->getTransactionHash()};
  }
};

TEST(TransfersContainerStorage, AnEmptyContainerIsVersionHeightAndFiveEmptyArrays) {
  TransfersContainer container(currency(), 10);
  const std::string bytes = saved(container);
  EXPECT_EQ("01000000000000", common::toHex(bytes.data(), bytes.size()));
}

TEST(TransfersContainerStorage, RoundTripsByteForByteAndReproducesEveryQuery) {
  FullLedger ledger;
  const std::string bytes = saved(ledger.container);
  TransfersContainer loaded(currency(), 10);
  loadInto(loaded, bytes);
  EXPECT_EQ(bytes, saved(loaded));
  EXPECT_EQ(snapshot(ledger.container, ledger.hashes), snapshot(loaded, ledger.hashes));

  // Loading replaces everything a container held before.
  TransfersContainer busy(currency(), 10);
  TransactionSpec other;
  other.tag = 77;
  busy.addTransaction(at(50), *makeTransaction(other), {keyTransfer(1, 0, 9, 1)}, {});
  loadInto(busy, bytes);
  EXPECT_EQ(snapshot(ledger.container, ledger.hashes), snapshot(busy, ledger.hashes));

  // And the loaded ledger goes on: the unlock jobs came with it.
  EXPECT_EQ(ledger.container.advanceHeight(40).size(), loaded.advanceHeight(40).size());
  EXPECT_EQ(snapshot(ledger.container, ledger.hashes), snapshot(loaded, ledger.hashes));
}

TEST(TransfersContainerStorage, FieldEncodings) {
  FullLedger ledger;
  const std::string bytes = saved(ledger.container);
  const std::string hex = common::toHex(bytes.data(), bytes.size());
  // The pool transfer's height and global index, as 0xFFFFFFFF narrowed.
  EXPECT_NE(std::string::npos, hex.find("ffffffff0f"));
  // The 0xC8 byte of the first record's extra, as a varint.
  EXPECT_NE(std::string::npos, hex.find("0402" "02c801"));

  // A transaction record alone, with its height as the ten-byte varint of
  // 2^64 - 1 (read as the pool height) and then as 2^32 (refused).
  auto streamWithHeight = [](const std::string& heightVarint) {
    std::string hex = "01" "00" "01";
    hex += std::string(64, 'a') + std::string(64, 'b') + heightVarint;
    hex += "00" "00" "00" "00" "00" + std::string(64, '0') + "00";
    hex += "00" "00" "00" "00";
    return bytesOf(hex);
  };
  TransfersContainer container(currency(), 10);
  loadInto(container, streamWithHeight("ffffffffffffffffff01"));
  std::vector<crypto::Hash> pool;
  container.getUnconfirmedTransactions(pool);
  EXPECT_EQ(1u, pool.size());

  const std::string before = saved(container);
  std::istringstream tooHigh(streamWithHeight("8080808010"));
  try {
    container.load(tooHigh);
    ADD_FAILURE() << "a height of 2^32 loaded";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Deserialization error: wrong value", e.what());
  }
  EXPECT_EQ(before, saved(container));
}

TEST(TransfersContainerStorage, VersionZeroHasNoJobsAndGetsThemRebuilt) {
  FullLedger ledger;
  std::string bytes = saved(ledger.container);
  // Version 1 ends with the jobs of the two available transfers: a count,
  // then per job its height, hash and output index.
  const size_t jobsSize = 1 + 2 * (1 + 32 + 1);
  std::string versionZero = bytes.substr(0, bytes.size() - jobsSize);
  versionZero[0] = 0;

  TransfersContainer loaded(currency(), 10);
  loadInto(loaded, versionZero);
  EXPECT_EQ(bytes, saved(loaded));
  EXPECT_EQ(ledger.container.advanceHeight(40).size(), loaded.advanceHeight(40).size());
}

// Every cut of a stored ledger, a later version, and jobs that do not name
// the available transfers are refused, and the container keeps its state.
TEST(TransfersContainerStorage, CutOrDamagedStreamsAreRefusedAndChangeNothing) {
  FullLedger ledger;
  const std::string bytes = saved(ledger.container);

  std::vector<std::pair<std::string, std::string>> damaged;
  for (size_t length = 0; length < bytes.size(); ++length) {
    damaged.push_back({"cut at " + std::to_string(length), bytes.substr(0, length)});
  }
  std::string later = bytes;
  later[0] = 2;
  damaged.push_back({"version 2", later});
  std::string strayJob = bytes;
  strayJob[strayJob.size() - 1] ^= 0x01;  // the last job names another output
  damaged.push_back({"a job without its transfer", strayJob});
  std::string hugeArray = bytesOf("0100ffffffff0f");
  damaged.push_back({"an array count far beyond the data", hugeArray});

  TransfersContainer target(currency(), 10);
  TransactionSpec own;
  own.tag = 99;
  target.addTransaction(at(3), *makeTransaction(own), {keyTransfer(5, 0, 4, 2)}, {});
  const std::string before = saved(target);
  for (const auto& [what, stream] : damaged) {
    std::istringstream in(stream);
    EXPECT_ANY_THROW(target.load(in)) << what;
    EXPECT_EQ(before, saved(target)) << what;
  }
  try {
    loadInto(target, later);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Unsupported transfers storage version", e.what());
  }
}

}  // namespace
