// Documents at the sizes peers and daemons send: honest ones of the densest
// shapes decode, while tiny values that would make the message many times
// the document are refused.
#include <gtest/gtest.h>

#include "kv_helpers.h"
#include "protocol/p2p_messages.h"
#include "protocol/rpc_messages.h"

using namespace cn;
using qova_test::errorOf;
using qova_test::fromKv;
using qova_test::toKv;

namespace {

const std::string HEADER("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9);

// A root of one array member of count elements, each `element`.
std::string arrayDocument(const std::string& name, uint8_t type, uint32_t count, const std::string& element) {
  // The 0x04 is the root's entry count, 1 shifted left by two, since the low two bits of a count
  // tell its width. The name's length takes one plain byte, so a name must stay under 256
  // characters. Setting 0x80 on the type marks an array: 0x0a becomes 0x8a.
  std::string data = HEADER + "\x04" + std::string(1, static_cast<char>(name.size())) + name +
                     std::string(1, static_cast<char>(type | 0x80));
  // Low bits 2 select the four-byte form whatever the count, which leaves 30 bits for the count
  // itself. For 1 << 18 the value is 0x100002, stored as 02 00 10 00 on a little-endian machine,
  // the order the format uses.
  uint32_t packed = count << 2 | 2;
  data.append(reinterpret_cast<const char*>(&packed), 4);
  for (uint32_t i = 0; i < count; ++i) data += element;
  return data;
}

// Each byte is seed + 7 * i modulo 256. As 7 is odd, no value repeats within 256 bytes, and
// different seeds give different blobs.
std::string bytesOf(size_t size, uint8_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7);
  return bytes;
}

TransactionPrefixInfo prefixOf(uint8_t seed) {
  TransactionPrefixInfo info;
  info.txHash.data[0] = seed;
  info.txPrefix.version = 1;
  KeyInput input;
  input.amount = 1000;
  input.key_offsets = {1, 2, 3};
  info.txPrefix.vin.push_back(input);
  for (int i = 0; i < 2; ++i) {
    TransactionOutput output;
    output.amount = 10 + i;
    output.target = KeyOutput{};
    info.txPrefix.vout.push_back(output);
  }
  info.txPrefix.extra.assign(33, seed);
  return info;
}

TEST(HostileDocuments, HonestMessagesOfTheDensestShapesDecode) {
  // The smallest blocks a batch can bring, with and without transactions.
  NOTIFY_RESPONSE_GET_OBJECTS::request objects;
  for (uint8_t i = 0; i < 128; ++i) {
    block_complete_entry entry;
    entry.block = bytesOf(120, i);
    if (i % 2 == 0) entry.txs = {bytesOf(150, i), bytesOf(150, i + 1)};
    objects.blocks.push_back(entry);
  }
  NOTIFY_RESPONSE_GET_OBJECTS::request objectsBack;
  // Decoding must not trip the memory limit that the next test provokes; the count then shows that
  // no entry was dropped.
  EXPECT_NO_THROW(fromKv(toKv(objects), objectsBack));
  EXPECT_EQ(128u, objectsBack.blocks.size());

  NOTIFY_NEW_TRANSACTIONS::request transactions;
  // The cast wraps after 255, so blobs repeat every 256 items; the 7000 strings still add up to
  // 1,050,000 bytes of content.
  for (int i = 0; i < 7000; ++i) transactions.txs.push_back(bytesOf(150, static_cast<uint8_t>(i)));
  NOTIFY_NEW_TRANSACTIONS::request transactionsBack;
  EXPECT_NO_THROW(fromKv(toKv(transactions), transactionsBack));
  EXPECT_EQ(transactions.txs, transactionsBack.txs);

  // A wallet's answers: ids only, and the prefixes of small transactions.
  COMMAND_RPC_QUERY_BLOCKS_LITE::response blocks;
  for (int i = 0; i < 10000; ++i) {
    BlockShortEntry entry;
    entry.blockId.data[0] = static_cast<uint8_t>(i);
    // One entry in a hundred has prefixes, 100 of the 10000.
    if (i % 100 == 0) entry.txPrefixes = {prefixOf(1), prefixOf(2)};
    blocks.items.push_back(entry);
  }
  COMMAND_RPC_QUERY_BLOCKS_LITE::response blocksBack;
  EXPECT_NO_THROW(fromKv(toKv(blocks), blocksBack));
  EXPECT_EQ(10000u, blocksBack.items.size());

  COMMAND_RPC_GET_POOL_CHANGES_LITE::response pool;
  for (uint8_t i = 0; i < 200; ++i) pool.addedTxs.push_back(prefixOf(i));
  COMMAND_RPC_GET_POOL_CHANGES_LITE::response poolBack;
  EXPECT_NO_THROW(fromKv(toKv(pool), poolBack));
  EXPECT_EQ(200u, poolBack.addedTxs.size());

  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response outs;
  for (uint64_t i = 0; i < 1000; ++i) {
    COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
    entry.amount = i;
    entry.outs.resize(3);
    outs.outs.push_back(entry);
  }
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response outsBack;
  EXPECT_NO_THROW(fromKv(toKv(outs), outsBack));
  EXPECT_EQ(1000u, outsBack.outs.size());
}

TEST(HostileDocuments, TinyValuesStandingForLargeMessagesAreRefused) {
  // 262144 elements of one byte each make a document of about 256 KiB, yet each would become a
  // whole string, entry or number in memory.
  const uint32_t count = 1 << 18;
  // Comparing the exact text tells this refusal from a parse error, which would also throw.
  const char* const tooMuch = "Binary storage needs too much memory";
  NOTIFY_NEW_TRANSACTIONS::request transactions;
  // A zero byte is a string of length 0 here, and an object without entries in the 0x0c arrays
  // below.
  EXPECT_EQ(tooMuch, errorOf([&] { fromKv(arrayDocument("txs", 0x0a, count, std::string(1, '\0')), transactions); }));
  NOTIFY_RESPONSE_GET_OBJECTS::request objects;
  EXPECT_EQ(tooMuch, errorOf([&] { fromKv(arrayDocument("blocks", 0x0c, count, std::string(1, '\0')), objects); }));
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request amounts;
  EXPECT_EQ(tooMuch, errorOf([&] { fromKv(arrayDocument("amounts", 0x08, count, std::string(1, '\x01')), amounts); }));
  COMMAND_RPC_QUERY_BLOCKS_LITE::response blocks;
  EXPECT_EQ(tooMuch, errorOf([&] { fromKv(arrayDocument("items", 0x0c, count, std::string(1, '\0')), blocks); }));
}

}  // namespace
