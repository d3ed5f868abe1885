// The extra-field writers: the bytes of each field kind, the refusals, and
// that what they write reads back through the extra parser.
#include <gtest/gtest.h>

#include <string>

#include "common/string_tools.h"
#include "currency/transaction_extra.h"
#include "transactions/extra_field_list.h"
#include "transactions/extra_writers.h"

namespace {

// Takes ints so that the tables can mix numbers and characters without casts; each value is cut to
// its low eight bits.
cn::BinaryArray bytes(std::initializer_list<int> list) {
  cn::BinaryArray out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(ExtraWriters, WriteEachFieldKindAsTheParserReadsIt) {
  crypto::PublicKey key{};
  key.data[0] = 0xaa;
  crypto::Hash root{};
  root.data[31] = 0x55;
  struct Case {
    const char* what;
    cn::TransactionExtraField field;
    size_t size;           // bytes written
    cn::BinaryArray head;  // their first bytes
  };
  // Sizes count the tag byte. The number 300 is written as 0xac 0x02: the low seven bits, 44, with
  // the continuation bit, then 2. The merge-mining tag is thus 1 tag byte, 1 length byte and a
  // body of 2 + 32 = 34, in all 36. Padding has no length byte, so a padding of 3 is three zero
  // bytes.
  const Case cases[] = {
      {"padding of 3", cn::TransactionExtraPadding{3}, 3, bytes({0, 0, 0})},
      {"padding of 255", cn::TransactionExtraPadding{255}, 255, bytes({0})},
      {"public key", cn::TransactionExtraPublicKey{key}, 33, bytes({1, 0xaa})},
      {"nonce", cn::TransactionExtraNonce{bytes({9, 8})}, 4, bytes({2, 2, 9, 8})},
      {"nonce of 255", cn::TransactionExtraNonce{cn::BinaryArray(255, 1)}, 257, bytes({2, 255, 1})},
      {"merge-mining tag", cn::TransactionExtraMergeMiningTag{300, root}, 36, bytes({3, 34, 0xac, 0x02})},
      {"message", cn::tx_extra_message{"hi"}, 4, bytes({4, 2, 'h', 'i'})},
      {"ttl 300", cn::TransactionExtraTTL{300}, 4, bytes({5, 2, 0xac, 0x02})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cn::BinaryArray extra = bytes({0x7f});  // appended to, never replaced
    ASSERT_TRUE(cn::writeExtraField(extra, c.field));
    ASSERT_EQ(1 + c.size, extra.size());
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), extra.begin() + 1));

    // The leading 0x7f is cut off, since the parser would otherwise start on it and not on the
    // written field.
    cn::BinaryArray alone(extra.begin() + 1, extra.end());
    std::vector<cn::TransactionExtraField> read;
    ASSERT_TRUE(cn::readExtraFields(alone, read));
    ASSERT_EQ(1u, read.size());
    EXPECT_TRUE(read[0] == c.field);
  }

  // One past the largest accepted sizes, 255 for both. A refused field must leave the buffer
  // untouched, with no tag or length already written.
  const cn::TransactionExtraField refused[] = {cn::TransactionExtraPadding{256},
                                               cn::TransactionExtraNonce{cn::BinaryArray(256, 1)}};
  for (const auto& field : refused) {
    cn::BinaryArray extra = bytes({1, 2});
    EXPECT_FALSE(cn::writeExtraField(extra, field));
    EXPECT_EQ(bytes({1, 2}), extra);
  }

  // A list stops at its first refusal and keeps what came before it.
  cn::BinaryArray extra;
  EXPECT_TRUE(cn::writeExtraFields(extra, {}));
  EXPECT_TRUE(extra.empty());
  // The key's 33 bytes stay, the padding is refused, and the time-to-live after it is not written.
  // A caller that gets false therefore holds a partly extended buffer.
  EXPECT_FALSE(cn::writeExtraFields(extra, {cn::TransactionExtraPublicKey{key}, cn::TransactionExtraPadding{300},
                                            cn::TransactionExtraTTL{1}}));
  EXPECT_EQ(33u, extra.size());
}

TEST(ExtraWriters, TtlAndPaymentIdBytes) {
  struct TtlCase {
    uint64_t ttl;
    cn::BinaryArray expected;
  };
  // The middle byte is the length of the number: one byte up to 127, two for 300. A zero is
  // written too; leaving it out is construct_tx's decision and not this writer's.
  for (const TtlCase& c : {TtlCase{0, bytes({5, 1, 0})}, TtlCase{127, bytes({5, 1, 0x7f})},
                           TtlCase{300, bytes({5, 2, 0xac, 0x02})}}) {
    cn::BinaryArray extra;
    cn::appendTtlToExtra(extra, c.ttl);
    EXPECT_EQ(c.expected, extra) << c.ttl;
  }

  const std::string id = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  cn::BinaryArray extra = bytes({1});
  ASSERT_TRUE(cn::addPaymentIdToExtra(id, extra));
  // The byte already there, the nonce tag, the length 33, the marker 0 and the 32 bytes of the id
  // add up to 36.
  ASSERT_EQ(36u, extra.size());
  EXPECT_EQ(bytes({1, 2, 33, 0, 0x00, 0x11}), cn::BinaryArray(extra.begin(), extra.begin() + 6));
  crypto::Hash read;
  ASSERT_TRUE(cn::findPaymentIdInExtra(cn::BinaryArray(extra.begin() + 1, extra.end()), read));
  EXPECT_EQ(id, common::podToHex(read));

  // One digit short, one digit too many, the right length with a letter that is not hex, and
  // empty.
  for (const std::string& bad : {id.substr(1), id + "0", id.substr(1) + "g", std::string()}) {
    cn::BinaryArray untouched = bytes({1});
    EXPECT_FALSE(cn::addPaymentIdToExtra(bad, untouched)) << bad;
    EXPECT_EQ(bytes({1}), untouched);
  }

  // The old three bytes are replaced and not extended: the result is 33 long, the marker and the
  // id, and not 36.
  cn::BinaryArray nonce = bytes({7, 7, 7});
  cn::setPaymentIdInNonce(nonce, read);
  EXPECT_EQ(33u, nonce.size());
  EXPECT_EQ(0, nonce[0]);
}

TEST(ExtraFieldList, SetReplacesTheFirstFieldOfItsKind) {
  cn::ExtraFieldList list;
  crypto::PublicKey first{};
  first.data[0] = 1;
  crypto::PublicKey second{};
  second.data[0] = 2;
  // Key, nonce, key, nonce: the third and fourth calls overwrite the first two in place, so two
  // fields remain and the key still comes first.
  list.set(cn::TransactionExtraPublicKey{first});
  list.set(cn::TransactionExtraNonce{bytes({1})});
  list.set(cn::TransactionExtraPublicKey{second});
  list.set(cn::TransactionExtraNonce{bytes({2, 3})});
  ASSERT_EQ(2u, list.fields().size());

  cn::TransactionExtraPublicKey key;
  // The type of the argument selects the field; a kind that is not in the list gives false.
  ASSERT_TRUE(list.get(key));
  EXPECT_EQ(second, key.publicKey);
  cn::TransactionExtraTTL ttl;
  EXPECT_FALSE(list.get(ttl));

  cn::BinaryArray extra = bytes({9, 9});
  // Unlike writeExtraField, this replaces what the buffer held: the two 9s are gone from the
  // expected bytes.
  ASSERT_TRUE(list.serialize(extra));
  cn::BinaryArray expected(1, 1);
  expected.insert(expected.end(), second.data, second.data + 32);
  // The nonce tag 2, its length 2, then the contents 2 and 3.
  for (int b : {2, 2, 2, 3}) expected.push_back(static_cast<uint8_t>(b));
  EXPECT_EQ(expected, extra);
}

}  // namespace
