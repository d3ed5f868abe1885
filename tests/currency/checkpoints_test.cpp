// Checkpoints: adding and checking pinned ids, the reorganisation rule, and
// DNS records, which pin ids but never widen the checkpointed range.
#include <gtest/gtest.h>

#include <sstream>

#include "common/string_tools.h"
#include "currency/checkpoints.h"
#include "currency/currency.h"
#include "currency/currency_constants.h"
#include "logging/stream_logger.h"

namespace cn {
namespace {

// Repeats one hex digit 64 times, chosen by the low four bits: idText(5) is 64 fives, and 17 would
// give the same text as 1. id() decodes that same text, so idText(n) and id(n) always name the
// same hash.
std::string idText(uint8_t byte) { return std::string(64, "0123456789abcdef"[byte & 15]); }
crypto::Hash id(uint8_t byte) {
  crypto::Hash hash;
  common::podFromHex(idText(byte), hash);
  return hash;
}

// Answers with canned TXT records and counts the queries.
class FakeResolver : public common::IDnsResolver {
 public:
  explicit FakeResolver(std::vector<std::string> records) : m_records(std::move(records)) {}
  bool queryTxt(const std::string& name, std::vector<uint8_t>& answer) override;
  int queries = 0;
  std::string lastName;

 private:
  std::vector<std::string> m_records;
};

// A minimal DNS answer: header, the question, one TXT record per text.
bool FakeResolver::queryTxt(const std::string& name, std::vector<uint8_t>& answer) {
  ++queries;
  lastName = name;
  // The 12-byte DNS header: an id, flags for a successful response, one question, and the number
  // of answers. That count is written to a single byte, so at most 255 records fit.
  answer = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<uint8_t>(m_records.size()), 0, 0, 0, 0};
  // Writes a name in DNS form, each label preceded by its length and a zero byte at the end:
  // "checkpoints.example" becomes 11, "checkpoints", 7, "example", 0.
  auto putName = [&answer](const std::string& n) {
    size_t start = 0;
    while (start < n.size()) {
      size_t dot = n.find('.', start);
      if (dot == std::string::npos) dot = n.size();
      answer.push_back(static_cast<uint8_t>(dot - start));
      answer.insert(answer.end(), n.begin() + start, n.begin() + dot);
      start = dot + 1;
    }
    answer.push_back(0);
  };
  putName(name);
  // Type 16 is TXT and class 1 is IN, closing the question.
  answer.insert(answer.end(), {0, 16, 0, 1});
  for (const auto& text : m_records) {
    // The bytes 0xc0, 12 are a compression pointer to offset 12, where the question's name begins
    // right after the header. Then come TXT, IN, a lifetime of 60 seconds and the data length,
    // which is one more than the text because a length byte precedes it. A 68-character record
    // gives 69 and 68; the text may not exceed 254 characters.
    answer.insert(answer.end(), {0xc0, 12, 0, 16, 0, 1, 0, 0, 0, 60, 0, static_cast<uint8_t>(text.size() + 1)});
    answer.push_back(static_cast<uint8_t>(text.size()));
    answer.insert(answer.end(), text.begin(), text.end());
  }
  return true;
}

class CheckpointsTest : public ::testing::Test {
 protected:
  // The order of these members matters: the logger is built on the stream and the checkpoints on
  // the logger, and they are destroyed in reverse.
  std::ostringstream log;
  logging::StreamLogger logger{log, logging::TRACE};
  Checkpoints checkpoints{logger};
};

TEST_F(CheckpointsTest, AddingAndChecking) {
  EXPECT_TRUE(checkpoints.addCheckpoint(10, idText(1)));
  // The first id for a height stays; a second one is refused rather than replacing it.
  EXPECT_FALSE(checkpoints.addCheckpoint(10, idText(2)));
  EXPECT_NE(log.str().find("Checkpoint already exists for height 10"), std::string::npos);
  // One digit short, and in the next line one digit too many: an id must have exactly 64.
  EXPECT_FALSE(checkpoints.addCheckpoint(11, idText(2).substr(1)));
  EXPECT_FALSE(checkpoints.addCheckpoint(11, idText(2) + "0"));
  EXPECT_NE(log.str().find("Incorrect hash in checkpoints"), std::string::npos);

  // Starts as true so that the check at height 9, which has no checkpoint, must clear it. Such a
  // block passes, and the flag tells that apart from a block that matched a pinned id.
  bool isCheckpoint = true;
  EXPECT_TRUE(checkpoints.checkBlock(9, id(7), isCheckpoint));
  EXPECT_FALSE(isCheckpoint);
  EXPECT_TRUE(checkpoints.checkBlock(10, id(1), isCheckpoint));
  EXPECT_TRUE(isCheckpoint);
  EXPECT_FALSE(checkpoints.checkBlock(10, id(2), isCheckpoint));
  EXPECT_TRUE(isCheckpoint);
  EXPECT_NE(log.str().find("Checkpoint failed for height 10. Expected hash: <" + idText(1) + ">, Fetched hash: <" +
                           idText(2) + ">"),
            std::string::npos);

  EXPECT_TRUE(checkpoints.isCoveredByCheckpoints(10));
  EXPECT_FALSE(checkpoints.isCoveredByCheckpoints(11));
}

TEST_F(CheckpointsTest, ReorganisationRule) {
  // No checkpoints: only depth and height 0 matter.
  EXPECT_TRUE(checkpoints.isReorganizationAllowed(5, 1));
  EXPECT_FALSE(checkpoints.isReorganizationAllowed(5, 0));
  // At height 100 a depth of 10 is the last one allowed; going back to 89 would be 11 deep.
  EXPECT_TRUE(checkpoints.isReorganizationAllowed(100, 90));
  EXPECT_FALSE(checkpoints.isReorganizationAllowed(100, 89));

  checkpoints.addCheckpoint(850000, idText(3));
  EXPECT_FALSE(checkpoints.isReorganizationAllowed(900000, 849990));  // below the checkpoint
  EXPECT_FALSE(checkpoints.isReorganizationAllowed(900000, 880000));  // 20,000 deep
  EXPECT_NE(log.str().find("Reorganization depth too deep : 20000. Block Rejected"), std::string::npos);
  EXPECT_TRUE(checkpoints.isReorganizationAllowed(900000, 899995));
  // Only 5 deep, so depth cannot be the reason: the checkpointed block itself may not be replaced,
  // while the height just above it may.
  EXPECT_FALSE(checkpoints.isReorganizationAllowed(850005, 850000));  // at the checkpoint itself
  EXPECT_TRUE(checkpoints.isReorganizationAllowed(850005, 850001));
}

TEST_F(CheckpointsTest, DnsRecordsPinIdsButNeverWidenTheRange) {
  checkpoints.addCheckpoint(100, idText(1));
  FakeResolver resolver({
      "500:" + idText(5),
      " 600:" + idText(6) + "ffff",  // white space first; only 64 digits are taken
      "100:" + idText(9),            // never replaces a built-in one
      "abc:" + idText(7),
      "700 :" + idText(7),
      "800:" + idText(8).substr(2),
      "no colon at all",
  });

  // No domain: no query.
  EXPECT_TRUE(checkpoints.addDnsCheckpoints(resolver));
  EXPECT_EQ(resolver.queries, 0);

  checkpoints.setDnsDomain("checkpoints.example");
  // Malformed records are skipped one by one, so the call still succeeds and the usable ones are
  // kept.
  EXPECT_TRUE(checkpoints.addDnsCheckpoints(resolver));
  EXPECT_EQ(resolver.queries, 1);
  EXPECT_EQ(resolver.lastName, "checkpoints.example");

  std::vector<uint32_t> heights;
  for (const auto& point : checkpoints.points()) heights.push_back(point.first);
  // The points come out in ascending height, with built-in and DNS entries in one list. Only 500
  // and 600 were added; 100 was there before.
  EXPECT_EQ(heights, (std::vector<uint32_t>{100, 500, 600}));
  EXPECT_TRUE(checkpoints.checkBlock(100, id(1)));
  // An id learned from DNS is enforced like any other, so a different block at that height is
  // refused.
  EXPECT_FALSE(checkpoints.checkBlock(500, id(4)));
  EXPECT_TRUE(checkpoints.checkBlock(600, id(6)));
  EXPECT_NE(log.str().find("Checkpoint already exists for height: 100. Ignoring DNS checkpoint."), std::string::npos);
  EXPECT_NE(log.str().find("Failed to parse DNS checkpoint record: abc:"), std::string::npos);
  EXPECT_NE(log.str().find("Failed to parse DNS checkpoint record: 700 :"), std::string::npos);
  EXPECT_NE(log.str().find("Failed to parse DNS checkpoint record: 800:"), std::string::npos);

  // The range where checks are skipped stays that of the built-in list.
  EXPECT_TRUE(checkpoints.isCoveredByCheckpoints(100));
  EXPECT_FALSE(checkpoints.isCoveredByCheckpoints(101));
  EXPECT_FALSE(checkpoints.isCoveredByCheckpoints(600));
  // Both heights are pinned, but only the one added through addCheckpoint counts as built in.
  EXPECT_TRUE(checkpoints.isBuiltIn(100));
  EXPECT_FALSE(checkpoints.isBuiltIn(500));
}

TEST_F(CheckpointsTest, BuiltInListIsTheGenesisBlock) {
  addBuiltInCheckpoints(checkpoints);
  ASSERT_EQ(checkpoints.points().size(), 1u);
  // Takes the genesis hash from the currency itself, so a change to the genesis block without a
  // matching change to the list fails here.
  Currency currency = CurrencyBuilder(logger).currency();
  EXPECT_TRUE(checkpoints.checkBlock(0, currency.genesisBlockHash()));
  EXPECT_FALSE(checkpoints.checkBlock(0, id(1)));
  EXPECT_EQ(SEED_NODE_COUNT, 0u);
}

}  // namespace
}  // namespace cn
