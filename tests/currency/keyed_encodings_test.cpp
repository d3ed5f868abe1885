// The same serialize operations over the JSON and key-value binary
// serializers: round trips, the object layout of inputs and targets, and what
// the keyed formats leave out.
#include <gtest/gtest.h>

#include "common/json_value.h"
#include "common/memory_input_stream.h"
#include "common/vector_output_stream.h"
#include "currency/core_serialization.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"
#include "test_fixtures.h"

namespace cn {
namespace {

using test::filled;

// Takes a copy because serialize needs a modifiable object: the same call that writes the fields
// here fills them in fromJson.
template <typename T>
std::string toJson(T value) {
  JsonOutputStreamSerializer serializer;
  serialize(value, serializer);
  return serializer.getValue().toString();
}

// Parses the text first, then lets serialize fill a fresh value from it. Exceptions pass through
// to the caller, which the test of the missing type relies on.
template <typename T>
T fromJson(const std::string& text) {
  JsonInputValueSerializer serializer(common::JsonValue::parse(text));
  T value;
  serialize(value, serializer);
  return value;
}

// Works in two steps: serialize hands the fields to the serializer, and dump then writes the
// result through the stream into out. Without the dump, out would stay empty.
template <typename T>
BinaryArray toKv(T value) {
  KVBinaryOutputStreamSerializer serializer;
  serialize(value, serializer);
  BinaryArray out;
  common::VectorOutputStream stream(out);
  serializer.dump(stream);
  return out;
}

// Mirror of toKv: the serializer is built over the stream, then serialize fills a fresh value by
// field name.
template <typename T>
T fromKv(const BinaryArray& blob) {
  common::MemoryInputStream stream(blob.data(), blob.size());
  KVBinaryInputStreamSerializer serializer(stream);
  T value;
  serialize(value, serializer);
  return value;
}

// Every input and output kind, a ring, a deposit and an extra.
TransactionPrefix everyKindPrefix() {
  TransactionPrefix prefix;
  // Multisignature inputs and outputs need version 2.
  prefix.version = 2;
  prefix.unlock_time = 500000123;
  prefix.vin.push_back(BaseInput{9});
  // Uses the ends of the ranges: the largest 64-bit amount, a zero offset, and an offset above
  // 2^31 - 1 that a signed 32-bit number could not hold.
  prefix.vin.push_back(KeyInput{UINT64_MAX, {3, 0, 4000000000u}, filled<crypto::KeyImage>(0x1a)});
  prefix.vin.push_back(MultisignatureInput{77, 200, 5, 22000});
  prefix.vout.push_back(TransactionOutput{1, KeyOutput{filled<crypto::PublicKey>(0x2b)}});
  prefix.vout.push_back(TransactionOutput{
      2, MultisignatureOutput{{filled<crypto::PublicKey>(0x3c), filled<crypto::PublicKey>(0x4d)}, 2, 264000}});
  prefix.extra = {0x02, 0x01, 0xff};
  return prefix;
}

TEST(KeyedEncodings, JsonRoundTripsPrefixesAndBlocks) {
  TransactionPrefix prefix = everyKindPrefix();
  EXPECT_EQ(fromJson<TransactionPrefix>(toJson(prefix)), prefix);

  Block block = test::blockWith(3, 3);
  Block parsed = fromJson<Block>(toJson(block));
  // A coinbase input needs no signatures; reading gives it an empty list.
  ASSERT_EQ(parsed.miner_tx.signatures.size(), 1u);
  // The original has no signature lists, while the parsed one has an empty list for its single
  // input. With that difference checked and removed, the blocks can be compared whole.
  parsed.miner_tx.signatures.clear();
  EXPECT_EQ(parsed, block);
}

TEST(KeyedEncodings, JsonShowsInputsAsTypeAndValueAndTargetsAsTypeAndData) {
  Transaction tx;
  tx.version = 1;
  tx.vin.push_back(BaseInput{5});
  tx.vout.push_back(TransactionOutput{1000000, KeyOutput{filled<crypto::PublicKey>(0xaa)}});
  std::string json = toJson(tx);
  // The tag appears as a hex string and the height as a number. The compared text also fixes the
  // member order, which is alphabetical in both cases: type before value here, data before type in
  // the target.
  EXPECT_NE(json.find(R"("vin":[{"type":"ff","value":{"height":5}}])"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("target":{"data":{"key":")" + std::string(64, 'a') + R"("},"type":"02"})"),
            std::string::npos)
      << json;

  BlockHeader header;
  header.nonce = 1;
  // The nonce is written as its four raw bytes in hex, lowest first, so 1 becomes 01000000 and not
  // a JSON number.
  EXPECT_NE(toJson(header).find(R"("nonce":"01000000")"), std::string::npos);
}

TEST(KeyedEncodings, JsonSignaturesCollapseIntoOneUnnamedMember) {
  Transaction tx = test::keyTransaction(2, 2);
  // The fixture fills both signatures of an input with the same byte. Making the first one unique
  // shows which of the four survives; otherwise keeping the second would look the same. As one is
  // kept, this JSON cannot restore all the signatures.
  tx.signatures[0][0] = filled<crypto::Signature>(0x01);
  common::JsonValue value = common::JsonValue::parse(toJson(tx));
  ASSERT_TRUE(value.hasMember(""));
  // The first signature written is the one kept.
  EXPECT_EQ(value.member("").getString(), common::toHex(filled<crypto::Signature>(0x01).data, 64));
}

TEST(KeyedEncodings, JsonInputWithoutTypeIsAnUnknownTag) {
  const std::string text = R"({"version":1,"unlock_time":0,"vin":[{"value":{"height":1}}],"vout":[],"extra":""})";
  // Caught by hand because the message matters as well as the exception type. FAIL is reached only
  // when nothing is thrown.
  try {
    fromJson<TransactionPrefix>(text);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown variant tag");
  }
}

TEST(KeyedEncodings, KeyValueBinaryRoundTripsPrefixes) {
  TransactionPrefix prefix = everyKindPrefix();
  EXPECT_EQ(fromKv<TransactionPrefix>(toKv(prefix)), prefix);

  // An empty "vin" and an empty "extra" are left out and read back empty.
  TransactionPrefix bare;
  bare.version = 1;
  // The outputs stay filled, so the blob still has content and the two missing names can be put
  // down to their fields being empty.
  bare.vout = prefix.vout;
  BinaryArray blob = toKv(bare);
  // The search relies on field names standing in the binary form as plain characters.
  std::string text(blob.begin(), blob.end());
  EXPECT_EQ(text.find("vin"), std::string::npos);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(fromKv<TransactionPrefix>(blob), bare);
}

}  // namespace
}  // namespace cn
