// The prefix field and the hash list in the binary and keyed forms, absent
// elements, and a hostile count that must not size an allocation.
#include <gtest/gtest.h>

#include "common/memory_input_stream.h"
#include "common/vector_output_stream.h"
#include "currency/format_utils.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "transactions/wallet_serialization.h"
#include "wallet_fixtures.h"

namespace {

struct Record {
  cn::TransactionPrefix prefix;
  std::vector<crypto::Hash> hashes;
  bool prefixRead = false;
  bool hashesRead = false;

  void serialize(cn::ISerializer& s) {
    prefixRead = cn::serializeTransactionPrefixField(s, prefix, "txPrefix");
    hashesRead = cn::serializeHashVector(s, hashes, "hashes");
  }
};

Record sample() {
  Record record;
  record.prefix = wallet_test::fixtureChain().block(14).transactions.at(0);
  for (uint8_t i = 0; i < 3; ++i) {
    crypto::Hash hash{};
    hash.data[0] = i;
    hash.data[31] = 0xf0;
    record.hashes.push_back(hash);
  }
  return record;
}

TEST(WalletSerialization, BinaryFormIsThePrefixThenTheCountAndRawHashes) {
  Record record = sample();
  cn::BinaryArray blob;
  common::VectorOutputStream stream(blob);
  cn::BinaryOutputStreamSerializer out(stream);
  record.serialize(out);

  const cn::BinaryArray prefix = cn::toBinaryArray(record.prefix);
  ASSERT_EQ(prefix.size() + 1 + 3 * 32, blob.size());
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), blob.begin()));
  EXPECT_EQ(3, blob[prefix.size()]);

  Record read;
  common::MemoryInputStream in(blob.data(), blob.size());
  cn::BinaryInputStreamSerializer reader(in);
  read.serialize(reader);
  EXPECT_TRUE(read.prefixRead && read.hashesRead);
  EXPECT_TRUE(read.prefix == record.prefix);
  EXPECT_EQ(record.hashes, read.hashes);

  // A count of a million hashes with two bytes behind it fails on the
  // missing bytes, having grown the list only as far as bytes went.
  cn::BinaryArray hostile = prefix;
  for (uint8_t byte : {0xc0, 0x84, 0x3d, 0x01, 0x02}) hostile.push_back(byte);
  common::MemoryInputStream hostileIn(hostile.data(), hostile.size());
  cn::BinaryInputStreamSerializer hostileReader(hostileIn);
  Record victim;
  EXPECT_THROW(victim.serialize(hostileReader), std::runtime_error);
  EXPECT_LE(victim.hashes.capacity(), 1u);
}

TEST(WalletSerialization, KeyedFormAndAbsentElements) {
  Record record = sample();
  Record read;
  wallet_test::keyValueRoundTrip([&](cn::ISerializer& s) { record.serialize(s); },
                                 [&](cn::ISerializer& s) { read.serialize(s); });
  EXPECT_TRUE(read.prefixRead && read.hashesRead);
  EXPECT_TRUE(read.prefix == record.prefix);
  EXPECT_EQ(record.hashes, read.hashes);

  // An empty object: the prefix is left as it was, the list emptied.
  Record kept = sample();
  wallet_test::keyValueRoundTrip([](cn::ISerializer&) {}, [&](cn::ISerializer& s) { kept.serialize(s); });
  EXPECT_FALSE(kept.prefixRead);
  EXPECT_FALSE(kept.hashesRead);
  EXPECT_TRUE(kept.prefix == record.prefix);
  EXPECT_TRUE(kept.hashes.empty());
}

}  // namespace
