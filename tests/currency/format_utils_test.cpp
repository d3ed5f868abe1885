// Identifiers hashed from blobs: transaction ids and prefix hashes, the block
// hashing blob and block id, the difficulty test and the block height.
#include <gtest/gtest.h>

#include "crypto/hash.h"
#include "currency/format_utils.h"
#include "test_fixtures.h"

namespace cn {
namespace {

using test::bytes;
using test::filled;
using test::hex;

// Hashes exactly the bytes given and adds no length prefix, so where an identifier covers a prefix
// the tests have to spell it out in the input.
crypto::Hash keccak(const BinaryArray& data) { return crypto::fast_hash(data.data(), data.size()); }

TEST(FormatUtils, LengthPrefixedBlobHashHashesTheVarintLengthFirst) {
  crypto::Hash hash;
  // An empty blob still has its length hashed: the input is the single byte 0x00, so the result
  // differs from the hash of no bytes at all.
  ASSERT_TRUE(getLengthPrefixedBlobHash({}, hash));
  EXPECT_EQ(hash, keccak({0x00}));
  ASSERT_TRUE(getLengthPrefixedBlobHash({7, 8, 9}, hash));
  EXPECT_EQ(hash, keccak({3, 7, 8, 9}));
  BinaryArray big(200, 1);
  // 200 does not fit in seven bits, so its varint takes two bytes: the low seven bits 0x48 with
  // the continuation bit set give 0xc8, then 200 >> 7 gives 0x01.
  BinaryArray prefixed{0xc8, 0x01};
  prefixed.insert(prefixed.end(), big.begin(), big.end());
  ASSERT_TRUE(getLengthPrefixedBlobHash(big, hash));
  EXPECT_EQ(hash, keccak(prefixed));
}

TEST(FormatUtils, TransactionIdCoversSignaturesAndPrefixHashDoesNot) {
  Transaction tx = test::keyTransaction(2, 2);
  BinaryArray blob = toBinaryArray(tx);

  Transaction parsed;
  crypto::Hash id, prefixHash;
  ASSERT_TRUE(parseTransactionBlob(blob, parsed, id, prefixHash));
  EXPECT_EQ(id, keccak(blob));
  // The cast selects the serialization of the base type, which leaves the signatures out of the
  // hashed bytes.
  EXPECT_EQ(prefixHash, keccak(toBinaryArray(static_cast<const TransactionPrefix&>(tx))));
  EXPECT_EQ(getObjectHash(tx), id);

  size_t size = 0;
  crypto::Hash hash;
  ASSERT_TRUE(getObjectHash(tx, hash, size));
  EXPECT_EQ(size, blob.size());
  EXPECT_EQ(serializedSize(tx), blob.size());

  // One flipped signature bit must change the id and leave the prefix hash alone.
  tx.signatures[1][0].data[5] ^= 1;
  EXPECT_NE(getObjectHash(tx), id);
  EXPECT_EQ(getTransactionPrefixHash(tx), prefixHash);

  // Unserializable: the null hash and the all-ones size.
  tx.signatures.pop_back();
  // Two inputs with one signature list left cannot be serialized. Both results are overwritten on
  // failure, so hash does not keep the id stored by the earlier successful call.
  EXPECT_FALSE(getObjectHash(tx, hash, size));
  EXPECT_EQ(hash, crypto::Hash{});
  EXPECT_EQ(size, SERIALIZATION_FAILED_SIZE);

  // The parser has to consume the whole blob: one byte after a complete transaction is enough for
  // a refusal.
  blob.push_back(0);
  EXPECT_FALSE(parseTransactionBlob(blob, parsed, id, prefixHash));
}

TEST(FormatUtils, BlockHashingBlobIsHeaderRootAndTransactionCount) {
  Block block = test::blockWith(0);
  BinaryArray header = toBinaryArray(static_cast<const BlockHeader&>(block));
  crypto::Hash minerId = getObjectHash(block.miner_tx);

  BinaryArray blob;
  ASSERT_TRUE(buildBlockHashInput(block, blob));
  BinaryArray expected = header;
  expected.insert(expected.end(), minerId.data, minerId.data + 32);  // a lone hash is its own root
  // The count includes the miner transaction, so a block with no other transactions gives 0 + 1 =
  // 1.
  expected.push_back(0x01);
  EXPECT_EQ(blob, expected);

  // 127 hashes plus the miner transaction make 128, the smallest count whose varint needs two
  // bytes: 80 01.
  block = test::blockWith(127);
  blob.clear();
  ASSERT_TRUE(buildBlockHashInput(block, blob));
  EXPECT_EQ(hex(BinaryArray(blob.end() - 2, blob.end())), "8001");
  // A length below 128 is its own varint, which is what lets the prefix below be built from a
  // single byte.
  EXPECT_LE(blob.size(), 91u);

  // The id is the hash of varint(length) and the blob.
  BinaryArray prefixed{static_cast<uint8_t>(blob.size())};
  prefixed.insert(prefixed.end(), blob.begin(), blob.end());
  EXPECT_EQ(getBlockHash(block), keccak(prefixed));
  EXPECT_EQ(getBlockHash(block), getBlockHash(block));
}

TEST(FormatUtils, MerkleRootAndNonceTakeTheirPlacesInTheBlob) {
  Block block = test::blockWith(2);
  // The leaves are the miner transaction's id first, then tx_hashes in stored order. The root
  // depends on that order.
  crypto::Hash ids[3] = {getObjectHash(block.miner_tx), block.tx_hashes[0], block.tx_hashes[1]};
  crypto::Hash root;
  crypto::merkle_root(ids, 3, root);
  EXPECT_EQ(getBlockMerkleRoot(block), root);

  BinaryArray a, b;
  ASSERT_TRUE(buildBlockHashInput(block, a));
  block.nonce = 0xdeadbeef;
  ASSERT_TRUE(buildBlockHashInput(block, b));
  // The loop below indexes b by the size of a, so a mismatch has to stop the test here.
  ASSERT_EQ(a.size(), b.size());
  // The nonce is the last header field and takes four raw bytes, so it starts four bytes before
  // the header ends.
  size_t nonceAt = toBinaryArray(static_cast<const BlockHeader&>(block)).size() - 4;
  for (size_t i = 0; i < a.size(); ++i) {
    // Requires a difference at each nonce byte and equality elsewhere. That works because the two
    // nonces share no byte in the same position: 04 03 02 01 against ef be ad de.
    EXPECT_EQ(a[i] != b[i], i >= nonceAt && i < nonceAt + 4) << i;
  }
  EXPECT_EQ(hex(BinaryArray(b.begin() + nonceAt, b.begin() + nonceAt + 4)), "efbeadde");
}

// The hash is read as a 256-bit little-endian number and passes when its product with the
// difficulty stays below 2^256.
TEST(FormatUtils, HashMeetsDifficultyMultipliesBelow2To256) {
  crypto::Hash zero{};
  // Byte 24 is the lowest byte of the top 64-bit word, so this is 2 * 2^192 = 2^193. Times 2^63 it
  // is exactly 2^256 and fails; times 2^63 - 1 it stays below and passes.
  crypto::Hash top2{};  // most significant word 2
  top2.data[24] = 2;
  crypto::Hash ones = filled<crypto::Hash>(0xff);
  // The value is 2^193 - 1. At the largest difficulty the top word's own product is 2^64 - 1,
  // which still fits, but the lower words carry in 2^64 - 2 more and overflow it. Checking the top
  // word alone would wrongly accept this hash.
  crypto::Hash lowCarry{};  // 2^192 - 1 in the low words, top word 1
  for (int i = 0; i < 24; ++i) lowCarry.data[i] = 0xff;
  lowCarry.data[24] = 1;

  const uint64_t twoTo63 = uint64_t(1) << 63;
  struct Case {
    const char* name;
    crypto::Hash hash;
    uint64_t difficulty;
    bool meets;
  };
  const Case cases[] = {
      {"zero, max difficulty", zero, UINT64_MAX, true},
      {"top word 2 at 2^63", top2, twoTo63, false},
      {"top word 2 at 2^63 - 1", top2, twoTo63 - 1, true},
      {"ones at 0", ones, 0, true},
      {"ones at 1", ones, 1, true},
      {"ones at 2", ones, 2, false},
      // Top word times d fits, but the carry from the lower words does not.
      {"carry into the top", lowCarry, UINT64_MAX, false},
      {"no carry into the top", lowCarry, 2, true},
  };
  for (const auto& c : cases) EXPECT_EQ(hashMeetsDifficulty(c.hash, c.difficulty), c.meets) << c.name;
}

TEST(FormatUtils, BlockHeightComesFromASingleBaseInput) {
  Block block = test::blockWith(0);
  EXPECT_EQ(getBlockHeight(block), 7u);
  EXPECT_TRUE(isCoinbaseTransaction(block.miner_tx));

  // A second base input disqualifies the transaction although both inputs are of the coinbase
  // kind. The height then reads 0, so a result of 0 does not by itself tell a real height from a
  // malformed miner transaction.
  block.miner_tx.vin.push_back(BaseInput{8});
  EXPECT_EQ(getBlockHeight(block), 0u);
  EXPECT_FALSE(isCoinbaseTransaction(block.miner_tx));

  // One input is not enough either: it has to be a base input.
  block.miner_tx.vin = {KeyInput{}};
  EXPECT_EQ(getBlockHeight(block), 0u);
  block.miner_tx.vin.clear();
  EXPECT_EQ(getBlockHeight(block), 0u);
}

}  // namespace
}  // namespace cn
