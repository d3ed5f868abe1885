// Binary encoding of the ledger types: the canonical bytes, the refusals and
// their texts, and parsing of hostile or truncated blobs.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "common/memory_input_stream.h"
#include "common/vector_output_stream.h"
#include "currency/format_utils.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "test_fixtures.h"

namespace cn {
namespace {

using test::bytes;
using test::filled;
using test::hex;

// Pins the binary format in both directions: known objects are compared with exact hex, then
// parsed back and compared with the original. Two helpers, one writing and one reading, turn a
// refusal into its exception text, and an empty text stands for success, so one table can mix
// accepted and refused values. Tests that use toBinaryArray and fromBinaryArray check whole blobs
// instead, where a missing or trailing byte makes parsing fail. A parsed miner transaction carries
// one empty signature list, which has to be cleared before it can equal the object that was
// written.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Takes the value by copy because the same serialize() call serves reading and writing and so
// needs a modifiable object. Only std::runtime_error becomes text; another exception type would
// escape and fail the test.
template <typename T>
std::string writeError(T value) {
  BinaryArray blob;
  common::VectorOutputStream stream(blob);
  BinaryOutputStreamSerializer serializer(stream);
  try {
    serialize(value, serializer);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// Reads straight from the stream and does not look at bytes left over after the value. That lets a
// table entry stop at the byte that causes the refusal.
template <typename T>
std::string readError(const BinaryArray& blob) {
  T value;
  common::MemoryInputStream stream(blob.data(), blob.size());
  BinaryInputStreamSerializer serializer(stream);
  try {
    serialize(value, serializer);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The 76 bytes are 10 + 32 + 34: ten bytes up to the output tag, the output key, then the extra
// field as length 21 (33 in decimal), tag 01 and the key. The amount 1000000 is the varint c0 84
// 3d, low seven bits first: 64, 4 and 61, with the high bit set on all but the last byte.
TEST(CoreSerialization, MinerTransactionVectorIs76Bytes) {
  Transaction tx;
  tx.version = 1;
  tx.unlock_time = 60;
  tx.vin.push_back(BaseInput{5});
  tx.vout.push_back(TransactionOutput{1000000, KeyOutput{filled<crypto::PublicKey>(0xaa)}});
  crypto::PublicKey txKey = filled<crypto::PublicKey>(0xbb);
  appendExtraPublicKey(tx.extra, txKey);

  BinaryArray blob;
  ASSERT_TRUE(toBinaryArray(tx, blob));
  std::string expected = "013c01ff0501c0843d02" + std::string(64, 'a') + "2101" + std::string(64, 'b');
  EXPECT_EQ(hex(blob), expected);
  EXPECT_EQ(blob.size(), 76u);

  Transaction parsed;
  ASSERT_TRUE(fromBinaryArray(parsed, blob));
  // A miner transaction reads back with one empty signature list.
  ASSERT_EQ(parsed.signatures.size(), 1u);
  EXPECT_TRUE(parsed.signatures[0].empty());
  parsed.signatures.clear();
  EXPECT_EQ(parsed, tx);
}

// Signatures follow the prefix with no count of their own. Two rings of three and one
// multisignature input asking for two give 8 signatures of 64 bytes, and the size check leaves no
// room for anything else.
TEST(CoreSerialization, SignedTransactionRoundTripsWithSignaturesAfterThePrefix) {
  Transaction tx = test::keyTransaction(2, 3);
  MultisignatureInput multisig{777, 2, 9, 22000};
  tx.version = 2;
  tx.vin.push_back(multisig);
  tx.signatures.push_back({filled<crypto::Signature>(1), filled<crypto::Signature>(2)});
  tx.vout.push_back(TransactionOutput{0, MultisignatureOutput{{filled<crypto::PublicKey>(7)}, 1, 22000}});

  BinaryArray blob = toBinaryArray(tx);
  BinaryArray prefix = toBinaryArray(static_cast<const TransactionPrefix&>(tx));
  // Must be an ASSERT: it also proves that the blob is at least as long as the prefix, which the
  // std::equal below relies on.
  ASSERT_EQ(blob.size(), prefix.size() + (3 + 3 + 2) * 64);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), blob.begin()));

  Transaction parsed;
  ASSERT_TRUE(fromBinaryArray(parsed, blob));
  EXPECT_EQ(parsed, tx);
}

// A count above 127 no longer fits one varint byte: 200 is 72 + 128, so it is written as c8 then
// 01. The whole blob is 11 + 12800 = 12811 bytes.
TEST(CoreSerialization, MultisignatureInputWith200SignaturesTakes12800Bytes) {
  Transaction tx;
  tx.version = 2;
  tx.vin.push_back(MultisignatureInput{1, 200, 0, 0});
  tx.signatures.emplace_back(200, filled<crypto::Signature>(0x5a));
  BinaryArray blob = toBinaryArray(tx);
  // version, unlock time, count, tag, amount, signatures as two varint bytes c8 01,
  // index, term, no outputs, empty extra.
  EXPECT_EQ(hex(BinaryArray(blob.begin(), blob.begin() + 11)), "0200010301c80100000000");
  EXPECT_EQ(blob.size(), 11 + 200 * 64u);
  Transaction parsed;
  ASSERT_TRUE(fromBinaryArray(parsed, blob));
  EXPECT_EQ(parsed, tx);
}

// The number of signatures is implied by the inputs, so a mismatch has to be caught while writing;
// a reader would take the wrong bytes as signatures. No lists at all gives a different text from a
// wrong number of lists or a list of the wrong length.
TEST(CoreSerialization, WriterRefusesSignatureListsThatDoNotMatchTheInputs) {
  Transaction unsignedKey = test::keyTransaction(1, 4);
  unsignedKey.signatures.clear();

  Transaction twoInputsOneList = test::keyTransaction(2, 1);
  twoInputsOneList.signatures.pop_back();

  Transaction shortRing = test::keyTransaction(1, 4);
  shortRing.signatures[0].pop_back();

  EXPECT_EQ(writeError(unsignedKey), "Serialization error: signatures are not expected");
  EXPECT_EQ(writeError(twoInputsOneList), "Serialization error: unexpected signatures size");
  EXPECT_EQ(writeError(shortRing), "Serialization error: unexpected signatures size");

  // The same unsigned transaction is a valid prefix, and a key input with an
  // empty ring needs no signatures.
  EXPECT_EQ(writeError(static_cast<TransactionPrefix>(unsignedKey)), "");
  Transaction emptyRing;
  emptyRing.vin.push_back(KeyInput{});
  EXPECT_EQ(writeError(emptyRing), "");
  // The size helper does not throw for a transaction that cannot be written; it returns a marker
  // value that callers have to compare against.
  EXPECT_EQ(serializedSize(shortRing), SERIALIZATION_FAILED_SIZE);
}

// Both ends of each version range are tried, for reading and for writing. The shortest transaction
// is five bytes: version, unlock time, input count, output count and extra length, all zero but
// the version.
TEST(CoreSerialization, VersionsAndTagsOutsideTheFormatAreRefused) {
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string error;
  };
  // 64 hex digits make the 32 zero bytes of the previous block hash. Two lambdas hold this string
  // by reference, so it has to outlive the loop that runs them.
  const std::string key(64, '0');
  const Case cases[] = {
      {"tx version 0", [] { return readError<Transaction>(bytes("0000000000")); }, ""},
      {"tx version 2", [] { return readError<Transaction>(bytes("0200000000")); }, ""},
      // Refused right after the version byte: nothing else is needed.
      {"tx version 3", [] { return readError<Transaction>(bytes("03")); }, "Wrong transaction version"},
      {"writing tx version 3", [] { Transaction t; t.version = 3; return writeError(t); }, "Wrong transaction version"},
      {"major version 0", [&] { return readError<BlockHeader>(bytes("000000" + key + "00000000")); }, ""},
      {"major version 3", [&] { return readError<BlockHeader>(bytes("030000" + key + "00000000")); }, ""},
      {"major version 4", [] { return readError<BlockHeader>(bytes("04")); }, "Wrong major version"},
      {"writing major version 4", [] { BlockHeader h; h.major_version = 4; return writeError(h); }, "Wrong major version"},
      {"input tag 01", [] { return readError<Transaction>(bytes("01000101")); }, "Unknown variant tag"},
      {"output tag ff", [] { return readError<Transaction>(bytes("010000010aff")); }, "Unknown variant tag"},
      {"truncated", [] { return readError<Transaction>(bytes("01000102")); }, "Failed to read from IInputStream"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.error) << c.name;
}

// The timestamp 200 is a varint, c8 01, while the nonce keeps a fixed width: 1 takes four bytes,
// 01 00 00 00.
TEST(CoreSerialization, HeaderWritesTheNonceAsFourLittleEndianBytes) {
  BlockHeader header;
  header.major_version = 1;
  header.timestamp = 200;
  header.prev_id = filled<crypto::Hash>(0xcd);
  header.nonce = 1;
  EXPECT_EQ(hex(toBinaryArray(header)), "0100c801" + repeat("cd", 32) + "01000000");

  Block block = test::blockWith(3);
  Block parsed;
  ASSERT_TRUE(fromBinaryArray(parsed, toBinaryArray(block)));
  // The four bytes of this nonce all differ, so a swapped byte order could not go unnoticed.
  EXPECT_EQ(parsed.nonce, 0x01020304u);
  parsed.miner_tx.signatures.clear();
  EXPECT_EQ(parsed, block);
}

// The keys are written back to back with no tag or length, so 63 bytes can only be a failure.
TEST(CoreSerialization, AccountAddressIsTwoRawKeys) {
  AccountPublicAddress address{filled<crypto::PublicKey>(1), filled<crypto::PublicKey>(2)};
  BinaryArray blob = toBinaryArray(address);
  ASSERT_EQ(blob.size(), 64u);
  AccountPublicAddress parsed;
  ASSERT_TRUE(fromBinaryArray(parsed, blob));
  EXPECT_EQ(parsed, address);
  blob.pop_back();
  EXPECT_FALSE(fromBinaryArray(parsed, blob));
}

// Cuts both blobs at every length from 0 to size - 1, so the empty blob is included. A fresh
// object is used for each cut, so nothing parsed earlier can influence the result.
TEST(CoreSerialization, EveryTruncationOfAValidBlobAndATrailingByteAreRefused) {
  Transaction tx = test::keyTransaction(2, 2);
  tx.version = 2;
  tx.vout.push_back(TransactionOutput{3, MultisignatureOutput{{filled<crypto::PublicKey>(9)}, 1, 5}});
  BinaryArray txBlob = toBinaryArray(tx);
  BinaryArray blockBlob = toBinaryArray(test::blockWith(2));

  for (size_t n = 0; n < txBlob.size(); ++n) {
    Transaction parsed;
    EXPECT_FALSE(fromBinaryArray(parsed, BinaryArray(txBlob.begin(), txBlob.begin() + n))) << n;
  }
  for (size_t n = 0; n < blockBlob.size(); ++n) {
    Block parsed;
    EXPECT_FALSE(fromBinaryArray(parsed, BinaryArray(blockBlob.begin(), blockBlob.begin() + n))) << n;
  }

  Transaction parsedTx;
  EXPECT_TRUE(fromBinaryArray(parsedTx, txBlob));
  txBlob.push_back(0);
  EXPECT_FALSE(fromBinaryArray(parsedTx, txBlob));
  Block parsedBlock;
  // This overload takes the blob first and the result second, the reverse of the calls above, and
  // has to refuse a trailing byte as well.
  EXPECT_TRUE(fromBinaryArray(blockBlob, parsedBlock));
  blockBlob.push_back(0);
  EXPECT_FALSE(fromBinaryArray(blockBlob, parsedBlock));
}

// The list starts with its count, 02. Then come ff 05 for the base input and 02 03 02 01 02 for
// the key input: tag, amount 3, two offsets 1 and 2, followed by the key image. A message and a
// raw byte array are each a length and then the bytes.
TEST(CoreSerialization, InputListAndMessageBlobs) {
  std::vector<TransactionInput> inputs{BaseInput{5}, KeyInput{3, {1, 2}, filled<crypto::KeyImage>(4)}};
  BinaryArray blob;
  ASSERT_TRUE(toBinaryArray(inputs, blob));
  EXPECT_EQ(hex(blob), "02ff050203020102" + repeat("04", 32));

  tx_extra_message message{"hi"};
  EXPECT_EQ(hex(toBinaryArray(message)), "026869");

  BinaryArray raw{1, 2, 3};
  EXPECT_EQ(hex(toBinaryArray(raw)), "03010203");
}

}  // namespace
}  // namespace cn
