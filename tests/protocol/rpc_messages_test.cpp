// The RPC records in both encodings: key names and order as a client sees
// them, the two forms of random outputs, the hostile lengths that make a
// request unreadable, and the defaults of absent keys.
#include <gtest/gtest.h>

#include "common/json_value.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "kv_helpers.h"
#include "protocol/rpc_messages.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"

using namespace cn;
using qova_test::errorOf;
using qova_test::fromKv;
using qova_test::kvWithString;
using qova_test::toKv;

namespace {

// Takes a const reference so that temporaries such as response{} can be passed. The cast is needed
// because the same serialize call serves reading and writing and so works on a non-const record.
template <typename T>
common::JsonValue toJson(const T& value) {
  JsonOutputStreamSerializer writer;
  serialize(const_cast<T&>(value), writer);
  return writer.getValue();
}

// Parses the text first, then fills value from the tree. The record is not reset beforehand, so
// whether old contents survive an absent key depends on the field, as the tests of defaults below
// show.
template <typename T>
void fromJson(const std::string& text, T& value) {
  JsonInputValueSerializer reader(common::JsonValue::parse(text));
  serialize(value, reader);
}

// Bytes count up from fill, wrapping at 256, so expectations can rebuild a hash from the same
// fill.
crypto::Hash hashOf(uint8_t fill) {
  crypto::Hash hash;
  for (size_t i = 0; i < sizeof(hash.data); ++i) hash.data[i] = static_cast<uint8_t>(fill + i);
  return hash;
}

// XOR instead of addition gives keys another pattern than hashes: keyOf(1) starts 01 00 03 02. A
// fill below 32 puts a zero byte inside the key, at the index equal to fill, which would cut the
// key short if it were handled as a C string.
crypto::PublicKey keyOf(uint8_t fill) {
  crypto::PublicKey key;
  for (size_t i = 0; i < sizeof(key.data); ++i) key.data[i] = static_cast<uint8_t>(fill ^ i);
  return key;
}

std::string raw(const void* data, size_t size) { return std::string(static_cast<const char*>(data), size); }

// Every call builds an equal prefix, so a test can write one and compare the result with another.
// The input exceeds the output by 1000, and the offsets 3, 1, 4 are unsorted, so a reader that
// reorders them is noticed.
TransactionPrefix samplePrefix() {
  TransactionPrefix prefix;
  prefix.version = 1;
  prefix.unlock_time = 60;
  KeyInput input;
  input.amount = 5000000;
  input.key_offsets = {3, 1, 4};
  input.k_image = crypto::KeyImage{};
  input.k_image.data[0] = 9;
  prefix.vin.push_back(input);
  prefix.vout.push_back(TransactionOutput{4999000, KeyOutput{keyOf(0x42)}});
  prefix.extra = {1, 2, 3};
  return prefix;
}

}  // namespace

// Default records written as JSON: every key name of the wire contract, in
// one place. JSON objects list their members sorted by key.
TEST(RpcMessages, JsonKeyNames) {
  // Adjacent raw literals join into one string, which lets long expectations be split at any
  // point. In these defaults include_miner_txs is the only value that is not zero, false or empty.
  // The lite block query has keys like startHeight where the full one has start_height, and a
  // client depends on both spellings.
  struct Case {
    const char* message;
    std::string json;
    std::string expected;
  } cases[] = {
      {"get_height", toJson(COMMAND_RPC_GET_HEIGHT::response{}).toString(), R"({"height":0,"status":""})"},
      {"fee_address", toJson(COMMAND_RPC_GET_FEE_ADDRESS::response{}).toString(),
       R"({"fee_address":"","status":""})"},
      {"peers", toJson(COMMAND_RPC_GET_PEERS::response{}).toString(), R"({"peers":[],"status":""})"},
      {"send_raw", toJson(COMMAND_RPC_SEND_RAW_TRANSACTION::request{}).toString(), R"({"tx_as_hex":""})"},
      {"get_transactions", toJson(COMMAND_RPC_GET_TRANSACTIONS::response{}).toString(),
       R"({"missed_tx":[],"status":"","txs_as_hex":[]})"},
      {"random_outs request", toJson(COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request{}).toString(),
       R"({"amounts":[],"outs_count":0})"},
      {"by_heights request", toJson(COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::request{}).toString(),
       R"({"heights":[],"include_miner_txs":true,"range":false})"},
      {"query_blocks_lite", toJson(COMMAND_RPC_QUERY_BLOCKS_LITE::response{}).toString(),
       R"({"currentHeight":0,"fullOffset":0,"items":[],"startHeight":0,"status":""})"},
      {"query_blocks", toJson(COMMAND_RPC_QUERY_BLOCKS::response{}).toString(),
       R"({"current_height":0,"full_offset":0,"items":[],"start_height":0,"status":""})"},
      {"get_info", toJson(COMMAND_RPC_GET_INFO::response{}).toString(),
       R"({"alt_blocks_count":0,"block_major_version":0,"block_minor_version":0,"connections":[],)"
       R"("difficulty":0,"fee_address":"","full_deposit_amount":0,"grey_peerlist_size":0,"height":0,)"
       R"("incoming_connections_count":0,"last_block_difficulty":0,"last_block_reward":0,)"
       R"("last_block_timestamp":0,"last_known_block_index":0,"outgoing_connections_count":0,)"
       R"("status":"","top_block_hash":"","tx_count":0,"tx_pool_size":0,"version":"",)"
       R"("white_peerlist_size":0})"},
      {"last_block_header", toJson(COMMAND_RPC_GET_LAST_BLOCK_HEADER::response{}).toString(),
       R"({"block_header":{"deposits":0,"depth":0,"difficulty":0,"hash":"","height":0,"major_version":0,)"
       R"("minor_version":0,"nonce":0,"orphan_status":false,"prev_hash":"","reward":0,"timestamp":0},)"
       R"("status":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.json) << c.message;
}

// "/getrandom_outs.bin" packs each output into 40 bytes (index little-endian,
// then the key); "/getrandom_outs" lists objects with a hex key.
TEST(RpcMessages, RandomOutputsInBothForms) {
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response response;
  response.outs.resize(2);
  response.outs[0].amount = 5000000;
  // Eight different bytes in the first index make the byte order visible: it must come out as 08
  // 07 06 down to 01.
  response.outs[0].outs = {RandomOutputEntry{0x0102030405060708, keyOf(1)}, RandomOutputEntry{7, keyOf(2)}};
  response.outs[1].amount = 10;  // no usable outputs
  response.status = "OK";

  std::string document = toKv(response);
  // Two outputs of 8 + 32 bytes each. The second index holds zero bytes, so its literal needs the
  // length 8; the first has none.
  std::string packed = "\x08\x07\x06\x05\x04\x03\x02\x01" + raw(keyOf(1).data, 32) +
                       std::string("\x07\0\0\0\0\0\0\0", 8) + raw(keyOf(2).data, 32);
  // The packed string is 80 bytes, beyond the 63 of a one-byte length, so its length takes two: 80
  // << 2 | 1 = 321 = 0x141, stored as 41 01. Searching from the key name and the type 0x0a on also
  // pins that the outputs are one string, not an array.
  EXPECT_NE(std::string::npos, document.find(std::string("\x04outs\x0a", 6) + "\x41\x01" + packed));

  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response binary;
  fromKv(document, binary);
  ASSERT_EQ(2u, binary.outs.size());
  EXPECT_EQ(5000000u, binary.outs[0].amount);
  ASSERT_EQ(2u, binary.outs[0].outs.size());
  EXPECT_EQ(0x0102030405060708u, binary.outs[0].outs[0].global_index);
  EXPECT_EQ(keyOf(2), binary.outs[0].outs[1].public_key);
  EXPECT_EQ(10u, binary.outs[1].amount);
  EXPECT_TRUE(binary.outs[1].outs.empty());
  EXPECT_EQ("OK", binary.status);

  common::JsonValue json = toJson(response);
  const common::JsonValue& first = json.member("outs").element(0).member("outs").element(0);
  EXPECT_EQ(0x0102030405060708, first.member("global_index").getInteger());
  EXPECT_EQ(common::podToHex(keyOf(1)), first.member("public_key").getString());
  EXPECT_EQ(0u, json.member("outs").element(1).member("outs").size());

  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response fromText;
  // The same type reads the list of objects back, so the form follows the serializer and not the
  // caller.
  fromJson(json.toString(), fromText);
  ASSERT_EQ(2u, fromText.outs[0].outs.size());
  EXPECT_EQ(7u, fromText.outs[0].outs[1].global_index);
  EXPECT_EQ(keyOf(2), fromText.outs[0].outs[1].public_key);

  // Writes the shape of the response by hand, an array "outs" with one object whose own "outs" is
  // a string, so that the inner length can be any value and not just a multiple of 40.
  struct Packed {
    std::string outs;
    void serialize(ISerializer& s) {
      uint64_t count = 1;
      s.enterArray(count, "outs");
      // Array elements have no key, hence the empty name. Each enter is closed by its leave in
      // reverse order.
      s.enterObject("");
      s.value(outs, "outs");
      s.leaveObject();
      s.leaveArray();
    }
  };
  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response bad;
  // 41 bytes are one more than a single packed output.
  EXPECT_EQ("Invalid blob size given!", errorOf([&] { fromKv(toKv(Packed{std::string(41, 'x')}), bad); }));
}

// Requests whose binary fields have the wrong length are unreadable; an
// empty hash list is simply empty.
TEST(RpcMessages, HostileBinaryLengths) {
  COMMAND_RPC_GET_BLOCKS::request blocks;
  EXPECT_EQ("Invalid blob size given!",
            errorOf([&] { fromKv(kvWithString("block_ids", std::string(33, 'a')), blocks); }));
  // Set again before the second read, so the check shows that an empty string clears the list.
  blocks.block_ids = {hashOf(1)};
  fromKv(kvWithString("block_ids", ""), blocks);
  EXPECT_TRUE(blocks.block_ids.empty());

  // A single id must be exactly 32 bytes. Length 0 is refused as well, unlike in a hash list,
  // where it means no ids, and the message differs from the one for lists.
  for (size_t length : {31u, 33u, 0u}) {
    COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request indexes;
    EXPECT_EQ("Binary block size mismatch",
              errorOf([&] { fromKv(kvWithString("txid", std::string(length, 'a')), indexes); }))
        << length;
  }
  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request good;
  fromKv(kvWithString("txid", raw(hashOf(5).data, 32)), good);
  EXPECT_EQ(hashOf(5), good.txid);

  // 64 bytes would be two ids in a hash list, but tailBlockId is a single id.
  COMMAND_RPC_GET_POOL_CHANGES::request pool;
  EXPECT_EQ("Binary block size mismatch",
            errorOf([&] { fromKv(kvWithString("tailBlockId", std::string(64, 'a')), pool); }));
}

TEST(RpcMessages, JsonRequestDefaults) {
  COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::request byHeights;
  // The fields differ on an absent key: the list filled here is emptied, while include_miner_txs
  // still reads true and not false.
  byHeights.heights = {1};
  fromJson("{}", byHeights);
  EXPECT_TRUE(byHeights.heights.empty());
  EXPECT_TRUE(byHeights.include_miner_txs);
  EXPECT_FALSE(byHeights.range);

  fromJson(R"({"heights":[4,5],"include_miner_txs":false,"range":true})", byHeights);
  // The extra parentheses stop the preprocessor from splitting the braced list at its comma into
  // macro arguments.
  EXPECT_EQ((std::vector<uint32_t>{4, 5}), byHeights.heights);
  EXPECT_FALSE(byHeights.include_miner_txs);
  EXPECT_TRUE(byHeights.range);

  COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request outs;
  // A top-level array is valid JSON, so the refusal comes from reading the record and not from
  // parsing.
  EXPECT_EQ("Serializer doesn't support this type of serialization: Object expected.",
            errorOf([&] { fromJson("[1,2]", outs); }));
  // A height beyond 32 bits is an error, not a truncated height.
  EXPECT_THROW(fromJson(R"({"heights":[4294967296]})", byHeights), std::exception);
}

TEST(RpcMessages, PoolChanges) {
  COMMAND_RPC_GET_POOL_CHANGES::response nothing;
  nothing.isTailBlockActual = true;
  nothing.status = "OK";
  // After the nine header bytes, 0x08 is the count 2 shifted left by two: the flag and the status
  // are present, while the empty lists leave no key. 0x11 is the 17 letters of isTailBlockActual,
  // unshifted, 0x0b is the flag's type, and the 0x08 before OK is its length 2, shifted.
  std::string expected = std::string("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9) + "\x08" +
                         "\x11isTailBlockActual\x0b\x01" + "\x06status\x0a\x08OK";
  EXPECT_EQ(expected, toKv(nothing));

  COMMAND_RPC_GET_POOL_CHANGES::response changes;
  changes.addedTxs = {BinaryArray{1, 0, 2}, BinaryArray{0xff}};
  changes.deletedTxsIds = {hashOf(3)};
  COMMAND_RPC_GET_POOL_CHANGES::response read;
  // Three old entries against two arriving ones: a reader that only overwrote or appended would
  // leave the wrong number.
  read.addedTxs = {BinaryArray{9}, BinaryArray{9}, BinaryArray{9}};
  fromKv(toKv(changes), read);
  EXPECT_EQ(changes.addedTxs, read.addedTxs);
  EXPECT_EQ(changes.deletedTxsIds, read.deletedTxsIds);
  EXPECT_FALSE(read.isTailBlockActual);

  COMMAND_RPC_GET_POOL_CHANGES_LITE::response lite;
  lite.isTailBlockActual = true;
  lite.addedTxs = {TransactionPrefixInfo{hashOf(7), samplePrefix()}};
  COMMAND_RPC_GET_POOL_CHANGES_LITE::response liteRead;
  fromKv(toKv(lite), liteRead);
  ASSERT_EQ(1u, liteRead.addedTxs.size());
  EXPECT_EQ(hashOf(7), liteRead.addedTxs[0].txHash);
  EXPECT_EQ(samplePrefix(), liteRead.addedTxs[0].txPrefix);
  EXPECT_TRUE(liteRead.isTailBlockActual);
}

TEST(RpcMessages, BlockEntriesRoundTrip) {
  COMMAND_RPC_GET_BLOCKS::response blocks;
  blocks.blocks = {block_complete_entry{"b1", {"t1", "t2"}}};
  blocks.start_height = 3;
  blocks.current_height = 9;
  blocks.status = "OK";
  COMMAND_RPC_GET_BLOCKS::response blocksRead;
  fromKv(toKv(blocks), blocksRead);
  ASSERT_EQ(1u, blocksRead.blocks.size());
  EXPECT_EQ((std::vector<std::string>{"t1", "t2"}), blocksRead.blocks[0].txs);
  EXPECT_EQ(3u, blocksRead.start_height);
  EXPECT_EQ(9u, blocksRead.current_height);

  COMMAND_RPC_QUERY_BLOCKS::response full;
  full.items = {BlockFullEntry{"blob", {"tx"}, hashOf(1)}};
  full.full_offset = 2;
  COMMAND_RPC_QUERY_BLOCKS::response fullRead;
  fromKv(toKv(full), fullRead);
  ASSERT_EQ(1u, fullRead.items.size());
  EXPECT_EQ(hashOf(1), fullRead.items[0].block_id);
  EXPECT_EQ("blob", fullRead.items[0].block);
  EXPECT_EQ(2u, fullRead.full_offset);

  COMMAND_RPC_QUERY_BLOCKS_LITE::response lite;
  // The initializers start with the id here, while BlockFullEntry above ends with it. The block
  // blob is empty, and the entry must still be readable with just an id and prefixes.
  lite.items = {BlockShortEntry{hashOf(2), "", {TransactionPrefixInfo{hashOf(3), samplePrefix()}}}};
  lite.startHeight = 5;
  std::string document = toKv(lite);
  // 0x0b is the key's length, 11, so the match covers the whole name. The binary keys use the same
  // spelling as the JSON ones.
  EXPECT_NE(std::string::npos, document.find("\x0bstartHeight"));
  EXPECT_EQ(std::string::npos, document.find("start_height"));
  COMMAND_RPC_QUERY_BLOCKS_LITE::response liteRead;
  fromKv(document, liteRead);
  ASSERT_EQ(1u, liteRead.items.size());
  EXPECT_EQ(hashOf(2), liteRead.items[0].blockId);
  EXPECT_TRUE(liteRead.items[0].block.empty());
  ASSERT_EQ(1u, liteRead.items[0].txPrefixes.size());
  EXPECT_EQ(samplePrefix(), liteRead.items[0].txPrefixes[0].txPrefix);
  EXPECT_EQ(5u, liteRead.startHeight);
}

// The raw-transaction records carry the prefix only: no signatures.
TEST(RpcMessages, TransactionWithOutputIndexesJson) {
  COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::response response;
  TransactionWithOutputIndexes record;
  record.transaction = samplePrefix();
  record.hash = hashOf(1);
  record.block_hash = hashOf(2);
  record.height = 12;
  record.fee = 1000;
  record.timestamp = 1797811320;
  // Index 0 is a real value and must not be dropped as if unset.
  record.output_indexes = {0, 17};
  response.transactions = {record};
  response.missed_txs = {"ab"};
  response.status = "OK";

  common::JsonValue json = toJson(response);
  const common::JsonValue& written = json.member("transactions").element(0);
  EXPECT_FALSE(written.member("transaction").hasMember("signatures"));
  // Keeps the check above from passing merely because the transaction object came out empty.
  EXPECT_TRUE(written.member("transaction").hasMember("vin"));
  EXPECT_EQ(common::podToHex(hashOf(2)), written.member("block_hash").getString());
  EXPECT_EQ(17, written.member("output_indexes").element(1).getInteger());

  COMMAND_RPC_GET_RAW_TRANSACTIONS_BY_HEIGHTS::response read;
  fromJson(json.toString(), read);
  ASSERT_EQ(1u, read.transactions.size());
  EXPECT_EQ(samplePrefix(), read.transactions[0].transaction);
  EXPECT_EQ(hashOf(1), read.transactions[0].hash);
  EXPECT_EQ(12u, read.transactions[0].height);
  EXPECT_EQ(1797811320u, read.transactions[0].timestamp);
  EXPECT_EQ(record.output_indexes, read.transactions[0].output_indexes);
  EXPECT_EQ(response.missed_txs, read.missed_txs);
}

// The JSON-RPC records: key names of the results and records as a client
// sees them, and the shapes that differ from the rest ("getcurrencyid" and
// "check_reserve_proof" without "status").
TEST(RpcMethodMessages, JsonKeyNames) {
  // The penalty prints as 0.0 because it is a floating-point field, and alreadyGeneratedCoins is a
  // quoted string, so its value is not bound by the range of a JSON number. The header reply is
  // compared by its first 16 characters, exactly the length of {"block_header":, as the keys
  // inside the header have a row of their own.
  struct Case {
    const char* message;
    std::string json;
    std::string expected;
  } cases[] = {
      {"block header", toJson(BlockHeaderResponse{}).toString(),
       R"({"deposits":0,"depth":0,"difficulty":0,"hash":"","height":0,"major_version":0,"minor_version":0,)"
       R"("nonce":0,"orphan_status":false,"prev_hash":"","reward":0,"timestamp":0})"},
      {"block short", toJson(BlockShortResponse{}).toString(),
       R"({"cumul_size":0,"difficulty":0,"hash":"","height":0,"timestamp":0,"tx_count":0})"},
      {"transaction short", toJson(TransactionShortResponse{}).toString(),
       R"({"amount_out":0,"fee":0,"hash":"","size":0})"},
      {"transaction details", toJson(TransactionDetailsResponse{}).toString(),
       R"({"amount_out":0,"fee":0,"hash":"","mixin":0,"paymentId":"","size":0})"},
      {"block details", toJson(BlockDetailsResponse{}).toString(),
       R"({"alreadyGeneratedCoins":"","alreadyGeneratedTransactions":0,"baseReward":0,"blockSize":0,)"
       R"("depth":0,"difficulty":0,"effectiveSizeMedian":0,"hash":"","height":0,"major_version":0,)"
       R"("minor_version":0,"nonce":0,"orphan_status":false,"penalty":0.0,"prev_hash":"","reward":0,)"
       R"("sizeMedian":0,"timestamp":0,"totalFeeAmount":0,"transactions":[],"transactionsCumulativeSize":0})"},
      {"block count", toJson(COMMAND_RPC_GET_BLOCK_COUNT::response{}).toString(), R"({"count":0,"status":""})"},
      {"template", toJson(COMMAND_RPC_GET_BLOCK_TEMPLATE::response{}).toString(),
       R"({"blocktemplate_blob":"","difficulty":0,"height":0,"reserved_offset":0,"status":""})"},
      {"currency id", toJson(COMMAND_RPC_GET_CURRENCY_ID::response{}).toString(), R"({"currency_id_blob":""})"},
      {"header reply", toJson(COMMAND_RPC_GET_LAST_BLOCK_HEADER::response{}).toString().substr(0, 16), R"({"block_header":)"},
      {"timestamp", toJson(COMMAND_RPC_GET_BLOCK_TIMESTAMP::response{}).toString(),
       R"({"status":"","timestamp":0})"},
      {"blocks list", toJson(COMMAND_RPC_GET_BLOCKS_LIST::response{}).toString(), R"({"blocks":[],"status":""})"},
      {"pool", toJson(COMMAND_RPC_GET_POOL::response{}).toString(), R"({"status":"","transactions":[]})"},
      {"tx proof", toJson(COMMAND_RPC_CHECK_TX_PROOF::response{}).toString(),
       R"({"confirmations":0,"outputs":[],"received_amount":0,"signature_valid":false,"status":""})"},
      {"reserve proof", toJson(COMMAND_RPC_CHECK_RESERVE_PROOF::response{}).toString(),
       R"({"good":false,"spent":0,"total":0})"},
      {"template request", toJson(COMMAND_RPC_GET_BLOCK_TEMPLATE::request{}).toString(),
       R"({"reserve_size":0,"wallet_address":""})"},
      {"tx proof request", toJson(COMMAND_RPC_CHECK_TX_PROOF::request{}).toString(),
       R"({"dest_address":"","signature":"","tx_id":""})"},
      {"reserve proof request", toJson(COMMAND_RPC_CHECK_RESERVE_PROOF::request{}).toString(),
       R"({"address":"","message":"","signature":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.json) << c.message;

  // Params absent from an object keep their defaults; a height past 32 bits
  // is refused, not cut.
  COMMAND_RPC_GET_BLOCK_TIMESTAMP::request timestamp;
  // The preset 9 survives the empty object, so an absent number is left alone, unlike the list of
  // heights in the test of request defaults.
  timestamp.height = 9;
  fromJson("{}", timestamp);
  EXPECT_EQ(9u, timestamp.height);
  EXPECT_THROW(fromJson(R"({"height":4294967296})", timestamp), std::exception);
  COMMAND_RPC_GET_BLOCK_HEADER_BY_HEIGHT::request byHeight;
  // This request takes the same number that the one above refuses, so its field holds more than 32
  // bits; the two heights are not interchangeable.
  fromJson(R"({"height":4294967296})", byHeight);
  EXPECT_EQ(4294967296u, byHeight.height);
}

TEST(RpcMethodMessages, FilledRecordsRoundTripThroughJson) {
  COMMAND_RPC_GET_TRANSACTION_DETAILS::response out;
  static_cast<TransactionPrefix&>(out.tx) = samplePrefix();
  // One list for the one input, with three signatures to match its three key offsets.
  out.tx.signatures = {std::vector<crypto::Signature>(3)};
  out.tx.signatures[0][1].data[0] = 0x5a;
  out.txDetails.hash = common::podToHex(hashOf(3));
  out.txDetails.mixin = 3;
  out.txDetails.fee = 1000;
  out.block.height = 12;
  out.block.cumul_size = 345;
  out.status = "OK";
  COMMAND_RPC_GET_TRANSACTION_DETAILS::response in;
  fromJson(toJson(out).toString(), in);
  // The prefix only: the JSON form of a transaction keeps one signature.
  EXPECT_EQ(static_cast<const TransactionPrefix&>(out.tx), static_cast<const TransactionPrefix&>(in.tx));
  EXPECT_EQ(3u, in.txDetails.mixin);
  EXPECT_EQ(345u, in.block.cumul_size);
  EXPECT_EQ("OK", in.status);

  COMMAND_RPC_GET_BLOCK_BY_HEIGHT::response details;
  // 0.25 is exact in binary, so the value read back can be compared with EXPECT_EQ.
  details.block.penalty = 0.25;
  // This is 2^64 - 1, which neither a signed 64-bit integer nor a double holds exactly; as a
  // string it survives unchanged.
  details.block.alreadyGeneratedCoins = "18446744073709551615";
  details.block.transactions.resize(2);
  // Only the second element is marked, so the check also covers order.
  details.block.transactions[1].fee = 7;
  COMMAND_RPC_GET_BLOCK_BY_HEIGHT::response back;
  fromJson(toJson(details).toString(), back);
  EXPECT_EQ(0.25, back.block.penalty);
  EXPECT_EQ("18446744073709551615", back.block.alreadyGeneratedCoins);
  ASSERT_EQ(2u, back.block.transactions.size());
  EXPECT_EQ(7u, back.block.transactions[1].fee);

  COMMAND_RPC_CHECK_TX_PROOF::response proof;
  proof.outputs = samplePrefix().vout;
  proof.signature_valid = true;
  COMMAND_RPC_CHECK_TX_PROOF::response proofBack;
  fromJson(toJson(proof).toString(), proofBack);
  EXPECT_EQ(proof.outputs, proofBack.outputs);
  EXPECT_TRUE(proofBack.signature_valid);
}

// The binary reserve proof, byte for byte: varint count, each entry's fields
// raw except the varint index, then the signature; anything more or less
// does not decode.
TEST(RpcMethodMessages, ReserveProofBinaryForm) {
  ReserveProof proof;
  proof.proofs.resize(2);
  for (size_t i = 0; i < 2; ++i) {
    ReserveProofEntry& entry = proof.proofs[i];
    entry.txid = hashOf(static_cast<uint8_t>(10 + i));
    // A varint carries seven bits per byte, so 3 takes one byte and 300 takes two, which covers
    // both lengths.
    entry.index_in_tx = i == 0 ? 3 : 300;
    entry.shared_secret = keyOf(static_cast<uint8_t>(20 + i));
    entry.key_image.data[0] = static_cast<uint8_t>(30 + i);
    // The last byte of this signature and the first byte of the next are neighbours in the binary
    // form, so an offset wrong by one shows here.
    entry.shared_secret_sig.data[63] = static_cast<uint8_t>(40 + i);
    entry.key_image_sig.data[0] = static_cast<uint8_t>(50 + i);
  }
  proof.signature.data[5] = 0x77;

  // Rebuilds an entry by hand in field order: 224 fixed bytes plus the index. The caller passes
  // the encoded index, so the expectation does not lean on the encoder under test.
  auto entryBytes = [&](const ReserveProofEntry& entry, const std::string& index) {
    return raw(entry.txid.data, 32) + index + raw(entry.shared_secret.data, 32) + raw(entry.key_image.data, 32) +
           raw(entry.shared_secret_sig.data, 64) + raw(entry.key_image_sig.data, 64);
  };
  // 300 is 2 * 128 + 44: the low part 44 = 0x2c gets the continuation bit and becomes 0xac, then
  // 0x02 follows. The total is 1 + 225 + 226 + 64 = 516 bytes.
  const std::string bytes = "\x02" + entryBytes(proof.proofs[0], "\x03") +
                            entryBytes(proof.proofs[1], "\xac\x02") + raw(proof.signature.data, 64);
  EXPECT_EQ(bytes, common::bytesToString(toBinaryArray(proof)));

  ReserveProof decoded;
  ASSERT_TRUE(reserveProofFromBinary(bytes, decoded));
  ASSERT_EQ(2u, decoded.proofs.size());
  EXPECT_EQ(300u, decoded.proofs[1].index_in_tx);
  EXPECT_EQ(proof.proofs[1].key_image, decoded.proofs[1].key_image);
  EXPECT_EQ(proof.signature, decoded.signature);

  ReserveProof empty;
  // A proof without entries decodes as long as the signature follows, 1 + 64 bytes. The zero count
  // is built with an explicit size because a plain literal would be empty.
  EXPECT_TRUE(reserveProofFromBinary(std::string(1, '\0') + raw(proof.signature.data, 64), empty));
  EXPECT_TRUE(empty.proofs.empty());

  // All input must be used, the fixed-size parts must be complete, and the count must match the
  // entries. A count of 3 makes the reader look for a third entry where just the 64 signature
  // bytes remain. The bytes ff ff ff ff 0f are the varint of 2^32 - 1, far more entries than the
  // input could hold.
  const std::pair<const char*, std::string> refused[] = {
      {"one byte appended", bytes + "x"},
      {"signature cut short", bytes.substr(0, bytes.size() - 1)},
      {"nothing", ""},
      {"count larger than the entries", "\x03" + bytes.substr(1)},
      {"huge count", "\xff\xff\xff\xff\x0f" + bytes.substr(1)},
  };
  for (const auto& r : refused) {
    ReserveProof out;
    // Malformed input is reported by the return value; an exception would fail the test.
    EXPECT_FALSE(reserveProofFromBinary(r.second, out)) << r.first;
  }
}
