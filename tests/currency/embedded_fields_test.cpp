// Ledger values embedded in other structures through serializer(field,
// "name"), as messages and stored records do: each lands in the right place
// from any namespace.
#include <gtest/gtest.h>

#include "currency/format_utils.h"
#include "test_fixtures.h"

namespace elsewhere {

struct Record {
  crypto::Hash id;
  std::vector<crypto::Hash> ids;
  crypto::PublicKey key;
  cn::Transaction tx;
  std::vector<cn::TransactionInput> inputs;
  cn::AccountPublicAddress address;

  void serialize(cn::ISerializer& s) {
    s(id, "id");
    s(ids, "ids");
    s(key, "key");
    s(tx, "tx");
    s(inputs, "inputs");
    s(address, "address");
  }
};

}  // namespace elsewhere

namespace cn {
namespace {

using test::filled;

TEST(EmbeddedFields, RecordRoundTripsThroughTheGenericOperator) {
  elsewhere::Record record;
  record.id = filled<crypto::Hash>(1);
  record.ids = {filled<crypto::Hash>(2), filled<crypto::Hash>(3)};
  record.key = filled<crypto::PublicKey>(4);
  record.tx = test::keyTransaction(1, 2);
  record.inputs = {BaseInput{6}};
  record.address = {filled<crypto::PublicKey>(7), filled<crypto::PublicKey>(8)};

  BinaryArray blob;
  ASSERT_TRUE(toBinaryArray(record, blob));
  // Raw 32 bytes for the id, then a count and raw hashes: no lengths.
  EXPECT_EQ(blob.size(), 32 + 1 + 64 + 32 + toBinaryArray(record.tx).size() + 3 + 64);

  elsewhere::Record parsed;
  ASSERT_TRUE(fromBinaryArray(parsed, blob));
  EXPECT_EQ(parsed.id, record.id);
  EXPECT_EQ(parsed.ids, record.ids);
  EXPECT_EQ(parsed.key, record.key);
  EXPECT_EQ(parsed.tx, record.tx);
  EXPECT_EQ(parsed.inputs, record.inputs);
  EXPECT_EQ(parsed.address, record.address);
}

}  // namespace
}  // namespace cn
