// The extra field: record parsing (and where it stops), the writers, and the
// payment-id and public-key look-ups built on the parser.
#include <gtest/gtest.h>

#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "test_fixtures.h"

namespace cn {
namespace {

using test::bytes;
using test::filled;

std::string keyHex(uint8_t byte) { return common::toHex(filled<crypto::PublicKey>(byte).data, 32); }

TEST(TransactionExtra, ParsesEachRecordKindOrRefusesIt) {
  const std::string key = keyHex(0x42);
  const std::string root = keyHex(0x24);
  struct Case {
    const char* name;
    std::string extra;
    bool ok;
    std::vector<TransactionExtraField> fields;
  };
  TransactionExtraPublicKey publicKey{filled<crypto::PublicKey>(0x42)};
  // The length 0x21 in the cases below is 33: one varint byte for the 5 and 32 for the root. With
  // 0x22 one byte is left over and skipped, and with 0x20 the root no longer fits.
  TransactionExtraMergeMiningTag mmTag{5, filled<crypto::Hash>(0x24)};
  // The padding tag counts towards its own size, so 254 zeros after it make 255, the most allowed.
  // Records read before a fault stay in the list, as the key before the short nonce shows. The TTL
  // length 80 02 decodes to 256 and is refused, whereas 9 is accepted although a single byte
  // follows. Varints must be minimal: 80 00 encodes zero with a needless second byte and is
  // refused.
  const Case cases[] = {
      {"empty", "", true, {}},
      {"padding of 255", "00" + std::string(254 * 2, '0'), true, {TransactionExtraPadding{255}}},
      {"padding of 256", "00" + std::string(255 * 2, '0'), false, {}},
      {"non-zero inside padding", "000005", false, {}},
      {"unknown tag skipped alone", "07" + std::string("01") + key, true, {publicKey}},
      {"key then short nonce", "01" + key + "0205aabbcc", false, {publicKey}},
      {"short key", "01" + key.substr(0, 62), false, {}},
      {"nonce", "0203aabbcc", true, {TransactionExtraNonce{{0xaa, 0xbb, 0xcc}}}},
      {"ttl 123", "05017b", true, {TransactionExtraTTL{123}}},
      {"ttl whose length does not fit 8 bits", "0580027b", false, {}},
      {"ttl length not compared", "05097b", true, {TransactionExtraTTL{123}}},
      {"message", "04026869", true, {tx_extra_message{"hi"}}},
      {"message longer than the extra", "04056869", false, {}},
      {"merge-mining tag", "032105" + root, true, {mmTag}},
      {"merge-mining tag with a spare byte", "032205" + root + "ff", true, {mmTag}},
      {"merge-mining body too short", "032005" + root.substr(0, 62), false, {}},
      {"bad varint", "0480", false, {}},
      {"redundant varint group", "048000", false, {}},
  };
  for (const auto& c : cases) {
    // Starts with a stale record to show that the parser empties the list first, including when it
    // then fails.
    std::vector<TransactionExtraField> fields{TransactionExtraTTL{1}};
    EXPECT_EQ(readExtraFields(bytes(c.extra), fields), c.ok) << c.name;
    EXPECT_EQ(fields, c.fields) << c.name;
  }
}

TEST(TransactionExtra, HugeAnnouncedLengthFailsWithoutAllocatingIt) {
  // A message claiming 2^62 bytes in a 12-byte extra.
  std::vector<TransactionExtraField> fields;
  // Eight ff bytes carry 56 one bits and 3f adds six more, a length just under 2^62 with two bytes
  // left behind it.
  EXPECT_FALSE(readExtraFields(bytes("04ffffffffffffffff3f0000"), fields));
}

TEST(TransactionExtra, PublicKeyIsFoundBeforeAFaultButPaymentIdIsNot) {
  // A payment id is a nonce record: tag 02, length 0x21 = 33, the marker 00, then the 32-byte id.
  const std::string paymentNonce = "022100" + keyHex(0x77);
  crypto::Hash id;
  crypto::Hash expected = filled<crypto::Hash>(0x77);

  BinaryArray good = bytes("01" + keyHex(0x42) + paymentNonce);
  EXPECT_EQ(findExtraPublicKey(good), filled<crypto::PublicKey>(0x42));
  ASSERT_TRUE(findPaymentIdInExtra(good, id));
  EXPECT_EQ(id, expected);

  // The last nonce announces five bytes and holds one, so parsing fails after the key and the
  // payment id have been read. findPaymentIdInExtra insists on a full parse, while
  // findExtraPublicKey and transactionPaymentId use the records found so far.
  BinaryArray faulty = bytes("01" + keyHex(0x42) + paymentNonce + "0205aa");
  EXPECT_EQ(findExtraPublicKey(faulty), filled<crypto::PublicKey>(0x42));
  EXPECT_FALSE(findPaymentIdInExtra(faulty, id));
  Transaction tx;
  tx.extra = faulty;
  // Cleared so that the id found earlier cannot satisfy the comparison below.
  id = crypto::Hash{};
  ASSERT_TRUE(transactionPaymentId(tx, id));
  EXPECT_EQ(id, expected);

  EXPECT_EQ(findExtraPublicKey(bytes("0203aabbcc")), crypto::PublicKey{});
}

TEST(TransactionExtra, PaymentIdNeedsExactly33BytesWithMarkerInTheFirstNonce) {
  crypto::Hash id;
  const std::string idHex = keyHex(0x77);
  EXPECT_TRUE(findPaymentIdInExtra(bytes("022100" + idHex), id));
  EXPECT_FALSE(findPaymentIdInExtra(bytes("022101" + idHex), id));             // wrong marker
  EXPECT_FALSE(findPaymentIdInExtra(bytes("0220" + idHex), id));               // 32 bytes in all
  // The first nonce holds a single byte and is no payment id. The well-formed one after it is not
  // considered.
  EXPECT_FALSE(findPaymentIdInExtra(bytes("020100" "022100" + idHex), id));    // only the first nonce counts
  EXPECT_FALSE(findPaymentIdInExtra(bytes("01" + idHex), id));                 // no nonce
}

TEST(TransactionExtra, WritersProduceWhatTheParserReads) {
  BinaryArray extra;
  appendExtraPublicKey(extra, filled<crypto::PublicKey>(3));
  EXPECT_EQ(extra.size(), 33u);

  // 255 is the largest nonce, since its size is stored in one raw byte. The record takes 1 + 1 +
  // 255 = 257 bytes, with the tag at index 33 and the size at 34. As a varint, 255 would have
  // needed two bytes.
  BinaryArray nonce(255, 0x61);
  ASSERT_TRUE(appendExtraNonce(extra, nonce));
  EXPECT_EQ(extra.size(), 33u + 257u);
  EXPECT_EQ(extra[34], 0xff);
  // A refused nonce must leave extra untouched, with no stray tag or size byte.
  BinaryArray before = extra;
  EXPECT_FALSE(appendExtraNonce(extra, BinaryArray(256, 0x61)));
  EXPECT_EQ(extra, before);

  std::vector<TransactionExtraField> fields;
  ASSERT_TRUE(readExtraFields(extra, fields));
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(std::get<TransactionExtraNonce>(fields[1]).nonce, nonce);

  // 300 needs a two-byte varint, so the record body is 2 + 32 = 34 bytes.
  TransactionExtraMergeMiningTag tag{300, filled<crypto::Hash>(9)};
  BinaryArray mm{TX_EXTRA_MERGE_MINING_TAG};
  // Appends to mm and keeps the tag byte already there. The sizes below are the tag, the length
  // byte, the varint of 300 and the root.
  ASSERT_TRUE(toBinaryArray(tag, mm));
  EXPECT_EQ(mm.size(), 1u + 1u + 2u + 32u);
  TransactionExtraMergeMiningTag found;
  ASSERT_TRUE(findExtraMergeMiningTag(mm, found));
  EXPECT_EQ(found, tag);
  // This extra parses correctly but holds just a key and a nonce, so the look-up reports failure.
  EXPECT_FALSE(findExtraMergeMiningTag(extra, found));
}

}  // namespace
}  // namespace cn
