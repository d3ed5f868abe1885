// The relay notifications as key-value binary documents: exact bytes, round
// trips, absent keys, hash lists and the documents that must be refused.
#include <gtest/gtest.h>

#include "kv_helpers.h"
#include "protocol/p2p_messages.h"

using namespace cn;
using qova_test::errorOf;
using qova_test::fromKv;
using qova_test::kvWithString;
using qova_test::toKv;

namespace {

// Bytes count up from fill, wrapping at 256: hashOf(1) starts 01 02 03. Two different fills differ
// at every position, so swapped ids cannot compare equal.
crypto::Hash hashOf(uint8_t fill) {
  crypto::Hash hash;
  for (size_t i = 0; i < sizeof(hash.data); ++i) hash.data[i] = static_cast<uint8_t>(fill + i);
  return hash;
}

// A key as the document stores it: one plain length byte, not shifted like the other lengths, then
// the text. "hop" becomes 03 68 6f 70.
std::string name(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }

const std::string HEADER("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9);

}  // namespace

TEST(ProtocolNotifications, IdsAreTheProtocolNumbers) {
  EXPECT_EQ(2001u, NOTIFY_NEW_BLOCK::ID);
  EXPECT_EQ(2002u, NOTIFY_NEW_TRANSACTIONS::ID);
  EXPECT_EQ(2003u, NOTIFY_REQUEST_GET_OBJECTS::ID);
  EXPECT_EQ(2004u, NOTIFY_RESPONSE_GET_OBJECTS::ID);
  EXPECT_EQ(2006u, NOTIFY_REQUEST_CHAIN::ID);
  EXPECT_EQ(2007u, NOTIFY_RESPONSE_CHAIN_ENTRY::ID);
  EXPECT_EQ(2008u, NOTIFY_REQUEST_TX_POOL::ID);
}

// Key order, key names, value widths and the nested entry are all visible in
// the bytes a peer receives.
TEST(ProtocolNotifications, NewBlockDocumentBytes) {
  NOTIFY_NEW_BLOCK::request request;
  request.b.block = std::string("\x01", 1);
  request.b.txs = {"ab"};
  request.current_blockchain_height = 5;
  request.hop = 1;

  // Starting from HEADER keeps each + a string concatenation. Counts and string lengths are
  // shifted left by two, with low bits 0 for the one-byte form: 3 gives 0x0c, the two bytes of
  // "ab" give 0x08. 0x8a is the string type 0x0a with the array bit 0x80. "\x08" and "ab" stay
  // apart because the hex escape would swallow the letters, and the numbers need explicit lengths
  // to keep their zero bytes.
  std::string expected = HEADER + "\x0c" +                                        // 3 root entries
                         name("b") + "\x0c" + "\x08" +                            // object of 2 entries
                         name("block") + "\x0a" + "\x04" + std::string("\x01", 1) +  // string of 1 byte
                         name("txs") + "\x8a" + "\x04" + "\x08" + "ab" +          // array of 1 string
                         name("current_blockchain_height") + "\x06" + std::string("\x05\0\0\0", 4) +
                         name("hop") + "\x06" + std::string("\x01\0\0\0", 4);
  EXPECT_EQ(expected, toKv(request));
}

TEST(ProtocolNotifications, EveryNotificationSurvivesARoundTrip) {
  block_complete_entry entry;
  // The explicit lengths keep the embedded zero bytes; built from the plain literal, the string
  // would end at "blk".
  entry.block = std::string("blk\0blob", 8);
  entry.txs = {std::string("tx\0one", 6), "tx two"};

  {
    NOTIFY_NEW_BLOCK::request in;
    in.b = entry;
    in.current_blockchain_height = 0xfffffffe;
    in.hop = 7;
    NOTIFY_NEW_BLOCK::request out;
    fromKv(toKv(in), out);
    EXPECT_EQ(entry.block, out.b.block);
    EXPECT_EQ(entry.txs, out.b.txs);
    EXPECT_EQ(0xfffffffeu, out.current_blockchain_height);
    EXPECT_EQ(7u, out.hop);
  }
  {
    NOTIFY_NEW_TRANSACTIONS::request in;
    // Lengths up to 63 fit the one-byte form; 300 does not and takes two bytes, 300 << 2 | 1 =
    // 1201, stored as b1 04. The last item is a lone zero byte, not an empty string.
    in.txs = {"a", std::string(300, 'x'), std::string("\0", 1)};
    NOTIFY_NEW_TRANSACTIONS::request out;
    fromKv(toKv(in), out);
    EXPECT_EQ(in.txs, out.txs);
  }
  {
    NOTIFY_REQUEST_GET_OBJECTS::request in;
    in.txs = {hashOf(1)};
    // Different counts and ids in the two lists make an exchange of their keys visible.
    in.blocks = {hashOf(2), hashOf(3), hashOf(4)};
    NOTIFY_REQUEST_GET_OBJECTS::request out;
    fromKv(toKv(in), out);
    EXPECT_EQ(in.txs, out.txs);
    EXPECT_EQ(in.blocks, out.blocks);
  }
  {
    NOTIFY_RESPONSE_GET_OBJECTS::request in;
    in.txs = {"loose"};
    // The key "txs" occurs at two levels, in the request and in an entry, so the values differ to
    // show a mix-up. The second entry has no transactions and must come back that way.
    in.blocks = {entry, block_complete_entry{"second", {}}};
    in.missed_ids = {hashOf(9), hashOf(10)};
    in.current_blockchain_height = 41;
    NOTIFY_RESPONSE_GET_OBJECTS::request out;
    fromKv(toKv(in), out);
    EXPECT_EQ(in.txs, out.txs);
    ASSERT_EQ(2u, out.blocks.size());
    EXPECT_EQ(entry.block, out.blocks[0].block);
    EXPECT_EQ(entry.txs, out.blocks[0].txs);
    EXPECT_EQ("second", out.blocks[1].block);
    EXPECT_TRUE(out.blocks[1].txs.empty());
    EXPECT_EQ(in.missed_ids, out.missed_ids);
    EXPECT_EQ(41u, out.current_blockchain_height);
  }
  {
    NOTIFY_REQUEST_CHAIN::request in;
    in.block_ids = {hashOf(20), hashOf(21)};
    NOTIFY_REQUEST_CHAIN::request out;
    fromKv(toKv(in), out);
    EXPECT_EQ(in.block_ids, out.block_ids);
  }
  {
    NOTIFY_RESPONSE_CHAIN_ENTRY::request in;
    in.start_height = 12;
    in.total_height = 99;
    in.m_block_ids = {hashOf(30), hashOf(31), hashOf(32)};
    NOTIFY_RESPONSE_CHAIN_ENTRY::request out;
    fromKv(toKv(in), out);
    EXPECT_EQ(12u, out.start_height);
    EXPECT_EQ(99u, out.total_height);
    EXPECT_EQ(in.m_block_ids, out.m_block_ids);
  }
  {
    NOTIFY_REQUEST_TX_POOL::request in;
    in.txs = {hashOf(40)};
    NOTIFY_REQUEST_TX_POOL::request out;
    fromKv(toKv(in), out);
    EXPECT_EQ(in.txs, out.txs);
  }
}

// A hash list is the ids back to back in one string: 64 bytes are two ids,
// anything that is not a whole number of ids is refused.
TEST(ProtocolNotifications, HashListLengths) {
  std::string two;
  // The byte ranges 0x10 to 0x2f and 0x80 to 0x9f do not overlap, so a split at the wrong offset
  // shows up.
  crypto::Hash first = hashOf(0x10);
  crypto::Hash second = hashOf(0x80);
  two.append(reinterpret_cast<const char*>(first.data), 32);
  two.append(reinterpret_cast<const char*>(second.data), 32);

  NOTIFY_REQUEST_CHAIN::request request;
  fromKv(kvWithString("block_ids", two), request);
  ASSERT_EQ(2u, request.block_ids.size());
  EXPECT_EQ(first, request.block_ids[0]);
  EXPECT_EQ(second, request.block_ids[1]);

  // A single byte, one byte off a whole id on either side, and one past two ids; 32 and 64 would
  // be whole numbers of ids.
  for (size_t length : {1u, 31u, 33u, 65u}) {
    NOTIFY_REQUEST_CHAIN::request bad;
    EXPECT_EQ("Invalid blob size given!",
              errorOf([&] { fromKv(kvWithString("block_ids", std::string(length, 'x')), bad); }))
        << length;
  }
}

// An empty hash list leaves no key (the writer omits empty blobs); a peer
// that sends the key with an empty string is read the same way.
TEST(ProtocolNotifications, EmptyHashListsAndAbsentKeys) {
  NOTIFY_REQUEST_GET_OBJECTS::request empty;
  // A lone zero byte after the header is a root with no entries. It needs the length argument, as
  // the plain literal would give an empty string.
  EXPECT_EQ(HEADER + std::string("\x00", 1), toKv(empty));

  NOTIFY_REQUEST_TX_POOL::request fromEmptyString;
  // Filled beforehand, so the check proves that reading clears the list instead of leaving or
  // extending it.
  fromEmptyString.txs = {hashOf(1)};
  fromKv(kvWithString("txs", ""), fromEmptyString);
  EXPECT_TRUE(fromEmptyString.txs.empty());

  NOTIFY_RESPONSE_CHAIN_ENTRY::request absent;
  absent.m_block_ids = {hashOf(1)};
  // A document of another message with an empty list serves as one without the key; the old id
  // must still go.
  fromKv(toKv(NOTIFY_REQUEST_TX_POOL::request{}), absent);
  EXPECT_TRUE(absent.m_block_ids.empty());
}

TEST(ProtocolNotifications, MissingKeysReadAsZeroOrEmpty) {
  // A new-block notification without "hop" (an older relay) has hop 0.
  struct NoHop {
    block_complete_entry b{"blob", {"t"}};
    uint32_t height = 3;
    void serialize(ISerializer& s) {
      s(b, "b");
      s(height, "current_blockchain_height");
    }
  };
  NOTIFY_NEW_BLOCK::request block;
  fromKv(toKv(NoHop{}), block);
  EXPECT_EQ("blob", block.b.block);
  EXPECT_EQ(3u, block.current_blockchain_height);
  EXPECT_EQ(0u, block.hop);

  // No "blocks": an empty list, also over a request that held entries.
  struct OnlyHeight {
    uint32_t height = 8;
    void serialize(ISerializer& s) { s(height, "current_blockchain_height"); }
  };
  NOTIFY_RESPONSE_GET_OBJECTS::request objects;
  objects.blocks = {block_complete_entry{"old", {}}};
  objects.txs = {"old"};
  fromKv(toKv(OnlyHeight{}), objects);
  EXPECT_TRUE(objects.blocks.empty());
  EXPECT_TRUE(objects.txs.empty());
  EXPECT_EQ(8u, objects.current_blockchain_height);

  // No "b" at all leaves the entry as it was.
  NOTIFY_NEW_BLOCK::request noEntry;
  // Lists are emptied when their key is absent, but a missing object is not touched, so a reused
  // request can carry the block of an earlier document.
  noEntry.b.block = "kept";
  fromKv(toKv(OnlyHeight{}), noEntry);
  EXPECT_EQ("kept", noEntry.b.block);
}

TEST(ProtocolNotifications, MalformedDocumentsAreRefused) {
  // A well-formed document whose "hop" is a string. Missing keys are allowed, as the test above
  // shows, so the type of the value is what gets it refused.
  struct HopAsString {
    std::string hop = "1";
    void serialize(ISerializer& s) { s(hop, "hop"); }
  };
  struct BlocksAsString {
    std::string blocks = "x";
    void serialize(ISerializer& s) { s(blocks, "blocks"); }
  };
  // Two of the bad variants are made from this one: two bytes cut off the end, or the first byte
  // replaced by 'x' with the rest intact.
  std::string good = toKv(NOTIFY_NEW_BLOCK::request{});

  struct Case {
    const char* what;
    std::string document;
  } cases[] = {
      {"a number of the wrong kind", toKv(HopAsString{})},
      {"a truncated document", good.substr(0, good.size() - 2)},
      {"a bad signature", "x" + good.substr(1)},
      {"nothing at all", ""},
  };
  for (const auto& c : cases) {
    // A new request for each case, so nothing read before a failure reaches the next one.
    NOTIFY_NEW_BLOCK::request request;
    EXPECT_THROW(fromKv(c.document, request), std::exception) << c.what;
  }

  NOTIFY_RESPONSE_GET_OBJECTS::request objects;
  EXPECT_THROW(fromKv(toKv(BlocksAsString{}), objects), std::exception);
}
