// The TXT answer parser over crafted answer messages, and the look-up over a
// fake resolver. No query leaves the machine.
#include <gtest/gtest.h>

#include "common/dns_tools.h"

using namespace common;

namespace {

// Builds a DNS answer message for "example.com" with the given records.
class Answer {
 public:
  // The header takes 12 bytes, so the question's name starts at offset 12, which record() relies
  // on. The response code sits in the low four bits of the fourth byte, and the answer count
  // starts at 0. The question asks for type 16, TXT, in class 1, the Internet.
  explicit Answer(int rcode = 0) {
    bytes = {0x12, 0x34, 0x81, static_cast<uint8_t>(0x80 | rcode), 0, 1, 0, 0, 0, 0, 0, 0};
    appendName();
    append16(16);
    append16(1);
  }
  Answer& txt(const std::vector<std::string>& strings) {
    std::vector<uint8_t> data;
    for (const std::string& s : strings) {
      // The length is a single byte, so a string may have at most 255 bytes.
      data.push_back(static_cast<uint8_t>(s.size()));
      data.insert(data.end(), s.begin(), s.end());
    }
    return record(16, data);
  }
  // A declaredLength of 0 or more replaces the true data size in the message, which makes a record
  // that lies about its length.
  Answer& record(uint16_t type, const std::vector<uint8_t>& data, int declaredLength = -1) {
    // The two top bits mark a pointer, and the next byte is the offset it points to.
    bytes.push_back(0xC0);  // the name, compressed to the question's
    bytes.push_back(12);
    append16(type);
    append16(1);
    // The time to live has 32 bits, written as two halves: 0 and 300 seconds.
    append16(0);
    append16(300);
    append16(static_cast<uint16_t>(declaredLength < 0 ? data.size() : static_cast<size_t>(declaredLength)));
    bytes.insert(bytes.end(), data.begin(), data.end());
    ++bytes[7];  // answer count
    return *this;
  }
  std::vector<uint8_t> bytes;

 private:
  // High byte first, as DNS requires: 300 becomes 1, 44.
  void append16(uint16_t v) {
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  // Each label follows its length and a zero ends the name: 7 example 3 com 0.
  void appendName() {
    for (const char* label : {"example", "com"}) {
      bytes.push_back(static_cast<uint8_t>(strlen(label)));
      bytes.insert(bytes.end(), label, label + strlen(label));
    }
    bytes.push_back(0);
  }
};

class FakeResolver : public IDnsResolver {
 public:
  // Fills out even when ok is false, so the caller has to go by the result. The names are kept to
  // show whether a query was made.
  bool queryTxt(const std::string& name, std::vector<uint8_t>& out) override {
    names.push_back(name);
    out = answer;
    return ok;
  }
  std::vector<uint8_t> answer;
  bool ok = true;
  std::vector<std::string> names;
};

}  // namespace

TEST(DnsTxt, RecordsInOrderEachStringEndingWithLineFeed) {
  Answer answer;
  answer.txt({"oa1:qova recipient_address=abc;"})
      .record(5, {3, 'w', 'w', 'w', 0xC0, 12})  // an alias on the way is skipped
      .txt({"a", "b"})
      .txt({"100:ff"});
  // The entry already there shows that the parser appends and does not clear the list.
  std::vector<std::string> records{"kept"};
  ASSERT_TRUE(parseDnsTxtAnswer(answer.bytes.data(), answer.bytes.size(), records));
  EXPECT_EQ((std::vector<std::string>{"kept", "oa1:qova recipient_address=abc;\n", "a\nb\n", "100:ff\n"}), records);
}

TEST(DnsTxt, HostileAnswers) {
  std::vector<std::string> records;
  Answer error(3);  // NXDOMAIN
  EXPECT_FALSE(parseDnsTxtAnswer(error.bytes.data(), error.bytes.size(), records));

  Answer overlong;
  // The string claims 10 bytes but 2 follow. The record's own length is right, so the parser can
  // drop this record and find the next.
  overlong.record(16, {10, 'a', 'b'}).txt({"fine"});  // a string running past its record
  ASSERT_TRUE(parseDnsTxtAnswer(overlong.bytes.data(), overlong.bytes.size(), records));
  EXPECT_EQ((std::vector<std::string>{"fine\n"}), records);

  Answer pastEnd;
  // Here the record length itself is wrong, so no following record could be located and the whole
  // answer is refused.
  pastEnd.record(16, {1, 'a'}, 200);  // record length past the message
  records.clear();
  EXPECT_FALSE(parseDnsTxtAnswer(pastEnd.bytes.data(), pastEnd.bytes.size(), records));
  EXPECT_TRUE(records.empty());

  Answer good;
  good.txt({"x"});
  // Tries each shorter length, from an empty message to one lacking its last byte. A cut message
  // must not be accepted with a record taken from it.
  for (size_t cut = 0; cut < good.bytes.size(); ++cut) {
    records.clear();
    EXPECT_FALSE(parseDnsTxtAnswer(good.bytes.data(), cut, records) && !records.empty()) << cut;
  }
}

TEST(DnsTxt, FetchThroughTheResolver) {
  FakeResolver resolver;
  Answer answer;
  answer.txt({"one"}).txt({"two"}).txt({"three"});
  resolver.answer = answer.bytes;
  std::vector<std::string> records;
  ASSERT_TRUE(fetchDnsTxtRecords("example.com", records, resolver));
  EXPECT_EQ((std::vector<std::string>{"one\n", "two\n", "three\n"}), records);

  // A well-formed answer without records counts as a failure and must leave the caller's list
  // alone.
  Answer none;
  resolver.answer = none.bytes;
  records = {"unchanged"};
  EXPECT_FALSE(fetchDnsTxtRecords("example.com", records, resolver));
  resolver.ok = false;
  EXPECT_FALSE(fetchDnsTxtRecords("example.com", records, resolver));
  EXPECT_EQ((std::vector<std::string>{"unchanged"}), records);

  resolver.names.clear();
  EXPECT_FALSE(fetchDnsTxtRecords("", records, resolver));
  EXPECT_TRUE(resolver.names.empty());  // an empty name sends no query
}
