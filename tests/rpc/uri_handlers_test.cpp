// The binary and JSON URIs against a core holding the 40-block kit chain:
// what each answers on success, and every status text of a failure.
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_test;
using cn::HttpStatus;

// Binary answers carry blocks and transactions as raw bytes in strings; this puts the expected
// value in the same form.
std::string blob(const cn::BinaryArray& bytes) { return common::bytesToString(bytes); }

// Gives each test a server over the shared core. A test that needs to change its core builds a
// local one and calls makeServer again, so that its later requests go there.
class UriTest : public ServerTest {
 protected:
  // Read-only tests share one core; tests that change it make their own.
  static TestNode& sharedCore() {
    // Built on first use and kept until the process ends, so the 40 blocks are replayed once.
    // Anything a test changed in it would be seen by the tests after it.
    static TestNode core(fixtureChain());
    return core;
  }
  void SetUp() override { makeServer(sharedCore()); }

  const qova_test::TestChain& kit = fixtureChain();
  // Must stay below kit, which it is initialized from.
  const crypto::Hash genesis = kit.block(0).id;
};

TEST_F(UriTest, GetBlocksFollowsTheClientsChain) {
  using Command = cn::COMMAND_RPC_GET_BLOCKS;
  Command::request fromGenesis;
  // A client that knows only the genesis block gets the whole chain, the block it knows included:
  // heights 0 to 39.
  fromGenesis.block_ids = {genesis};
  Command::response all = postBinary<Command>(*server, "/getblocks.bin", fromGenesis);
  EXPECT_EQ(all.status, "OK");
  EXPECT_EQ(all.start_height, 0u);
  EXPECT_EQ(all.current_height, 40u);
  ASSERT_EQ(all.blocks.size(), 40u);
  for (uint32_t height = 0; height < 40; ++height) {
    const qova_test::ChainBlock& expected = kit.block(height);
    EXPECT_EQ(all.blocks[height].block, blob(cn::toBinaryArray(expected.block))) << height;
    // An assertion and not an expectation, because the loop below indexes txs by the kit's count.
    ASSERT_EQ(all.blocks[height].txs.size(), expected.transactions.size()) << height;
    for (size_t i = 0; i < expected.transactions.size(); ++i) {
      EXPECT_EQ(all.blocks[height].txs[i], blob(cn::toBinaryArray(expected.transactions[i]))) << height;
    }
  }

  Command::request sparse;
  // Ids run from the newest to the genesis block. The answer starts at the newest known one, 25,
  // and includes it: 40 - 25 = 15 blocks.
  sparse.block_ids = {kit.block(25).id, kit.block(20).id, genesis};
  Command::response rest = postBinary<Command>(*server, "/getblocks.bin", sparse);
  EXPECT_EQ(rest.start_height, 25u);
  EXPECT_EQ(rest.blocks.size(), 15u);

  // Three lists that do not end in the genesis block: an empty one, one without it, and one that
  // has it first instead of last.
  for (const auto& ids : {std::vector<crypto::Hash>{}, std::vector<crypto::Hash>{kit.block(3).id},
                          std::vector<crypto::Hash>{genesis, kit.block(3).id}}) {
    Command::request refused;
    refused.block_ids = ids;
    Command::response answer = postBinary<Command>(*server, "/getblocks.bin", refused);
    EXPECT_EQ(answer.status, "Failed") << ids.size();
    EXPECT_TRUE(answer.blocks.empty());
  }
}

TEST_F(UriTest, GetBlocksStopsWhereTheChainMovedOn) {
  // A core of its own, because missingBlocks changes what the core answers.
  TestNode core(kit);
  makeServer(core);
  using Command = cn::COMMAND_RPC_GET_BLOCKS;
  Command::request request;
  request.block_ids = {genesis};
  // Block 30 cannot be found, so the answer ends before it: heights 0 to 29 make 30 blocks, still
  // with status OK.
  core.missingBlocks = {kit.block(30).id};
  Command::response part = postBinary<Command>(*server, "/getblocks.bin", request);
  EXPECT_EQ(part.status, "OK");
  EXPECT_EQ(part.blocks.size(), 30u);
  // With the very first block gone there is nothing to return, and an empty answer counts as a
  // failure.
  core.missingBlocks = {genesis};
  Command::response none = postBinary<Command>(*server, "/getblocks.bin", request);
  EXPECT_EQ(none.status, "Failed");
  EXPECT_TRUE(none.blocks.empty());
}

TEST_F(UriTest, QueryBlocksInBothForms) {
  // Blocks older than the timestamp less the future limit come as ids only,
  // and so do later ones older than the timestamp itself.
  cn::COMMAND_RPC_QUERY_BLOCKS::request request;
  request.block_ids = {kit.block(5).id, genesis};
  // Less the limit, this is exactly the timestamp of block 10. Blocks 5 to 9 are older than that
  // and block 10 is not, which gives the full_offset of 10 below.
  request.timestamp = kit.block(10).block.timestamp + kit.currency().futureTimeLimit();
  auto ids = postBinary<cn::COMMAND_RPC_QUERY_BLOCKS>(*server, "/queryblocks.bin", request);
  EXPECT_EQ(ids.status, "OK");
  EXPECT_EQ(ids.start_height, 5u);
  EXPECT_EQ(ids.current_height, 40u);
  // The offset is a height in the chain, not a position in items.
  EXPECT_EQ(ids.full_offset, 10u);
  ASSERT_EQ(ids.items.size(), 35u);
  for (size_t i = 0; i < ids.items.size(); ++i) {
    // Items start at the newest known block, height 5, so item i is height 5 + i and 40 - 5 = 35
    // items come back.
    EXPECT_EQ(ids.items[i].block_id, kit.block(static_cast<uint32_t>(5 + i)).id) << i;
    EXPECT_TRUE(ids.items[i].block.empty()) << i;
  }

  // No block is older than 0, so full blocks begin with the first item and full_offset equals the
  // start height.
  request.timestamp = 0;
  auto full = postBinary<cn::COMMAND_RPC_QUERY_BLOCKS>(*server, "/queryblocks.bin", request);
  EXPECT_EQ(full.full_offset, 5u);
  ASSERT_EQ(full.items.size(), 35u);
  // Item 11 is height 5 + 11 = 16, a block with two transactions.
  EXPECT_EQ(full.items[11].block, blob(cn::toBinaryArray(kit.block(16).block)));
  EXPECT_EQ(full.items[11].txs.size(), 2u);

  auto lite = postBinary<cn::COMMAND_RPC_QUERY_BLOCKS_LITE>(*server, "/queryblockslite.bin", request);
  EXPECT_EQ(lite.status, "OK");
  EXPECT_EQ(lite.startHeight, 5u);
  EXPECT_EQ(lite.currentHeight, 40u);
  EXPECT_EQ(lite.fullOffset, 5u);
  ASSERT_EQ(lite.items.size(), 35u);
  ASSERT_EQ(lite.items[11].txPrefixes.size(), 2u);
  // The hash is that of the whole transaction, which a client could not work out from the prefix
  // alone.
  EXPECT_EQ(lite.items[11].txPrefixes[1].txHash, cn::getObjectHash(kit.block(16).transactions[1]));

  // With no ids there is no common block to start from; both forms refuse with the same text.
  cn::COMMAND_RPC_QUERY_BLOCKS::request empty;
  EXPECT_EQ(postBinary<cn::COMMAND_RPC_QUERY_BLOCKS>(*server, "/queryblocks.bin", empty).status,
            "Failed to perform query");
  EXPECT_EQ(postBinary<cn::COMMAND_RPC_QUERY_BLOCKS_LITE>(*server, "/queryblockslite.bin", empty).status,
            "Failed to perform query");
}

TEST_F(UriTest, OutputIndexesOfATransaction) {
  using Command = cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES;
  Command::request request;
  request.txid = cn::getObjectHash(kit.block(15).transactions[0]);
  Command::response found = postBinary<Command>(*server, "/get_o_indexes.bin", request);
  EXPECT_EQ(found.status, "OK");
  // The kit's index lists run one place ahead of its transactions, so transaction 0 has its list
  // at 1.
  const auto& expected = kit.block(15).globalIndexes[1];
  // The answer holds 64-bit indexes, so the expected list is copied into that type before the
  // comparison.
  EXPECT_EQ(found.o_indexes, std::vector<uint64_t>(expected.begin(), expected.end()));

  // Flipping one bit is enough to make an id that the chain does not hold.
  request.txid.data[0] ^= 1;
  Command::response missing = postBinary<Command>(*server, "/get_o_indexes.bin", request);
  EXPECT_EQ(missing.status, "Failed");
  EXPECT_TRUE(missing.o_indexes.empty());
}

TEST_F(UriTest, RandomOutputsInBothFormsAndWithinLimits) {
  using Command = cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS;
  std::vector<uint64_t> amounts;
  for (const auto& entry : kit.keyOutputs()) {
    // Takes the first two amounts that have at least three unlocked outputs, since the request
    // below asks for three of each.
    if (kit.unlockedOutputCount(entry.first) >= 3 && amounts.size() < 2) amounts.push_back(entry.first);
  }
  ASSERT_EQ(amounts.size(), 2u);
  Command::request request;
  request.amounts = amounts;
  request.outs_count = 3;
  Command::response binary = postBinary<Command>(*server, "/getrandom_outs.bin", request);
  EXPECT_EQ(binary.status, "OK");
  ASSERT_EQ(binary.outs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(binary.outs[i].amount, amounts[i]);
    EXPECT_EQ(binary.outs[i].outs.size(), 3u);
    for (const auto& out : binary.outs[i].outs) {
      // The choice is random, so no fixed list can be expected. Instead each global index is
      // looked up among the kit's outputs of that amount, and the key there must be the one
      // returned.
      EXPECT_EQ(out.public_key, kit.keyOutputs().at(amounts[i]).at(out.global_index).key);
    }
  }

  // The JSON form gives the key as hex text, where the binary form gives the raw key.
  common::JsonValue json =
      postJson(*server, "/getrandom_outs", R"({"amounts":[)" + std::to_string(amounts[0]) + R"(],"outs_count":2})");
  EXPECT_EQ(json.member("status").getString(), "OK");
  const common::JsonValue& out = json.member("outs").element(0).member("outs").element(0);
  uint64_t index = static_cast<uint64_t>(out.member("global_index").getInteger());
  EXPECT_EQ(out.member("public_key").getString(), common::podToHex(kit.keyOutputs().at(amounts[0]).at(index).key));

  // The first two cases go one past a single limit. The third breaks both, and its text shows that
  // the number of amounts is checked first.
  struct Case {
    size_t amounts;
    uint64_t outs;
    std::string status;
  } cases[] = {
      {1001, 1, "Failed: more than 1000 amounts"},
      {1, 101, "Failed: more than 100 outputs per amount"},
      {1001, 1000000, "Failed: more than 1000 amounts"},
  };
  for (const auto& c : cases) {
    Command::request big;
    // The same amount is repeated, so the limit is seen to count entries and not distinct amounts.
    big.amounts.assign(c.amounts, amounts[0]);
    big.outs_count = c.outs;
    EXPECT_EQ(postBinary<Command>(*server, "/getrandom_outs.bin", big).status, c.status);
    std::string body = R"({"amounts":[)";
    for (size_t i = 0; i < c.amounts; ++i) body += (i ? "," : "") + std::to_string(amounts[0]);
    body += R"(],"outs_count":)" + std::to_string(c.outs) + "}";
    EXPECT_EQ(postJson(*server, "/getrandom_outs", body).member("status").getString(), c.status);
  }
  // Exactly on both limits. Only the refusal texts are ruled out here; the test leaves open what
  // else the status may say.
  Command::request atLimit;
  atLimit.amounts.assign(1000, amounts[0]);
  atLimit.outs_count = 100;
  EXPECT_EQ(postBinary<Command>(*server, "/getrandom_outs.bin", atLimit).status.find("Failed: more"),
            std::string::npos);
}

TEST_F(UriTest, PoolChangesInBothForms) {
  TestNode core(kit);
  makeServer(core);
  // The kit is shared and const, so the transfer is made from a copy.
  qova_test::TestChain wallet = kit;
  cn::Transaction pooled = wallet.makeTransfer({qova_test::TestAccount::fromSeed(5).address, 123456});
  ASSERT_TRUE(core.submit(pooled));
  const crypto::Hash pooledId = cn::getObjectHash(pooled);
  // An id the pool does not hold. The client claims to know it, so it has to come back as deleted.
  crypto::Hash gone{};
  gone.data[0] = 0x42;

  cn::COMMAND_RPC_GET_POOL_CHANGES::request request;
  request.tailBlockId = kit.tip().id;
  request.knownTxsIds = {gone};
  auto changes = postBinary<cn::COMMAND_RPC_GET_POOL_CHANGES>(*server, "/get_pool_changes.bin", request);
  EXPECT_EQ(changes.status, "OK");
  EXPECT_TRUE(changes.isTailBlockActual);
  // The pooled transaction is not among the known ids, so it is the one addition.
  ASSERT_EQ(changes.addedTxs.size(), 1u);
  EXPECT_EQ(changes.addedTxs[0], cn::toBinaryArray(pooled));
  EXPECT_EQ(changes.deletedTxsIds, std::vector<crypto::Hash>{gone});

  auto lite = postBinary<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE>(*server, "/get_pool_changes_lite.bin", request);
  EXPECT_TRUE(lite.isTailBlockActual);
  ASSERT_EQ(lite.addedTxs.size(), 1u);
  EXPECT_EQ(lite.addedTxs[0].txHash, pooledId);
  // The cast leaves out the signatures, as the lite form carries only the prefix.
  EXPECT_EQ(lite.addedTxs[0].txPrefix, static_cast<const cn::TransactionPrefix&>(pooled));

  // A stale tail still gets both lists.
  request.tailBlockId = kit.block(38).id;
  // The client now knows the pooled transaction too, so nothing is added, while the unknown id is
  // still reported as deleted. Block 38 is one below the tip at 39.
  request.knownTxsIds = {pooledId, gone};
  auto stale = postBinary<cn::COMMAND_RPC_GET_POOL_CHANGES>(*server, "/get_pool_changes.bin", request);
  EXPECT_EQ(stale.status, "OK");
  EXPECT_FALSE(stale.isTailBlockActual);
  EXPECT_TRUE(stale.addedTxs.empty());
  EXPECT_EQ(stale.deletedTxsIds, std::vector<crypto::Hash>{gone});
  EXPECT_FALSE(postBinary<cn::COMMAND_RPC_GET_POOL_CHANGES_LITE>(*server, "/get_pool_changes_lite.bin", request)
                   .isTailBlockActual);
}

TEST_F(UriTest, InfoAndHeight) {
  p2p.outgoing = 3;
  p2p.connections = 8;
  // Addresses are packed with the first part in the lowest byte, so 7f comes first when they are
  // written out.
  p2p.white = {{0x0100007f, 42000}, {0x0200007f, 42001}};
  p2p.graySize = 7;
  p2p.addresses = {"127.0.0.1", "127.0.0.2"};
  p2p.observedHeight = 45;
  TestNode& core = sharedCore();
  common::JsonValue info = postJson(*server, "/getinfo");
  const qova_test::ChainBlock& tip = kit.tip();
  uint64_t reward = 0;
  // The reward is not stored as one number: it is the sum of the miner transaction's outputs.
  for (const auto& output : tip.block.miner_tx.vout) reward += output.amount;
  uint64_t tipDifficulty = 0;
  // Heights count from 0, so the tip of a 40-block chain is at 39.
  core.getBlockDifficulty(39, tipDifficulty);
  // Values are compared as JSON text, so strings carry their own quotes and numbers do not. Two
  // are derived from the fields set above: incoming is 8 - 3 = 5, and the last known index is 45 -
  // 1 = 44.
  const std::map<std::string, std::string> expected = {
      {"alt_blocks_count", "0"},
      {"block_major_version", std::to_string(tip.block.major_version)},
      {"block_minor_version", std::to_string(tip.block.minor_version)},
      {"connections", R"(["127.0.0.1","127.0.0.2"])"},
      {"difficulty", std::to_string(core.getDifficultyForNextBlock())},
      {"fee_address", R"("")"},
      {"full_deposit_amount", std::to_string(core.fullDepositAmount())},
      {"grey_peerlist_size", "7"},
      {"height", "40"},
      {"incoming_connections_count", "5"},
      {"last_block_difficulty", std::to_string(tipDifficulty)},
      {"last_block_reward", std::to_string(reward)},
      {"last_block_timestamp", std::to_string(tip.block.timestamp)},
      {"last_known_block_index", "44"},
      {"outgoing_connections_count", "3"},
      {"status", R"("OK")"},
      {"top_block_hash", "\"" + common::podToHex(tip.id) + "\""},
      {"tx_count", std::to_string(core.getTotalTransactions() - 40)},
      {"tx_pool_size", "0"},
      {"version", R"("1.0.9")"},
      {"white_peerlist_size", "2"},
  };
  // The loop below looks up only the expected names; this check is what catches an extra field.
  ASSERT_EQ(info.size(), expected.size()) << info.toString();
  for (const auto& field : expected) EXPECT_EQ(info.member(field.first).toString(), field.second) << field.first;
  // Each block brings one miner transaction, and those 40 are left out of tx_count. Five others
  // remain.
  EXPECT_EQ(core.getTotalTransactions() - 40, 5u);
  EXPECT_GT(core.fullDepositAmount(), 0u);

  // Height 1 means index 0. Height 0 must give 0 as well, where a plain unsigned subtraction would
  // wrap around.
  for (uint32_t observed : {0u, 1u}) {
    p2p.observedHeight = observed;
    EXPECT_EQ(postJson(*server, "/getinfo").member("last_known_block_index").getInteger(), 0) << observed;
  }
  EXPECT_EQ(postJson(*server, "/getheight").toString(), R"({"height":40,"status":"OK"})");

  // The smallest chain: height 1, and a transaction count of 1 - 1 = 0.
  TestNode genesisOnly(qova_test::testCurrency(true));
  makeServer(genesisOnly);
  common::JsonValue fresh = postJson(*server, "/getinfo");
  EXPECT_EQ(fresh.member("height").getInteger(), 1);
  EXPECT_EQ(fresh.member("top_block_hash").getString(), common::podToHex(genesis));
  EXPECT_EQ(fresh.member("tx_count").getInteger(), 0);
}

TEST_F(UriTest, TransactionsByIdFromTheChainOnly) {
  TestNode core(kit);
  makeServer(core);
  qova_test::TestChain wallet = kit;
  cn::Transaction pooled = wallet.makeTransfer({qova_test::TestAccount::fromSeed(5).address, 1000});
  ASSERT_TRUE(core.submit(pooled));
  const cn::Transaction& chained = kit.block(16).transactions[1];
  const std::string chainedId = common::podToHex(cn::getObjectHash(chained));
  const std::string pooledId = common::podToHex(cn::getObjectHash(pooled));
  // Well-formed hex of the right length, so it passes parsing and is reported as missed.
  const std::string unknownId(64, 'e');

  common::JsonValue answer = postJson(*server, "/gettransactions",
                                      R"({"txs_hashes":[")" + chainedId + R"(",")" + pooledId + R"(",")" + unknownId +
                                          R"("]})");
  // The pooled transaction counts as missed although the core holds it in its pool. Missed ids
  // keep the order of the request.
  EXPECT_EQ(answer.toString(), R"({"missed_tx":[")" + pooledId + R"(",")" + unknownId +
                                   R"("],"status":"OK","txs_as_hex":[")" +
                                   common::toHex(cn::toBinaryArray(chained)) + R"("]})");

  // Valid hex of 31 and 33 bytes fails on size, while an odd number of digits or a letter outside
  // hex fails in parsing.
  const std::pair<std::string, std::string> refused[] = {
      {std::string(62, 'a'), "Failed, size of data mismatch"},
      {std::string(66, 'a'), "Failed, size of data mismatch"},
      {std::string(63, 'a'), "Failed to parse hex representation of transaction hash"},
      {std::string(64, 'z'), "Failed to parse hex representation of transaction hash"},
  };
  for (const auto& r : refused) {
    common::JsonValue reply = postJson(*server, "/gettransactions",
                                       R"({"txs_hashes":[")" + chainedId + R"(",")" + r.first + R"("]})");
    // One bad id refuses the whole request: the good id before it is neither returned nor listed
    // as missed.
    EXPECT_EQ(reply.toString(), R"({"missed_tx":[],"status":")" + r.second + R"(","txs_as_hex":[]})") << r.first;
  }

  // One id named over and over: each copy is a whole transaction in the
  // answer, so a small request must not stand for an answer of any size.
  auto repeated = [&](size_t count) {
    std::string body = R"({"txs_hashes":[)";
    for (size_t i = 0; i < count; ++i) body += (i ? ",\"" : "\"") + chainedId + "\"";
    return postJson(*server, "/gettransactions", body + "]}");
  };
  common::JsonValue atLimit = repeated(1000);
  EXPECT_EQ(atLimit.member("status").getString(), "OK");
  EXPECT_EQ(atLimit.member("txs_as_hex").size(), 1000u);
  // One past the limit returns nothing at all, not the first 1000.
  common::JsonValue overLimit = repeated(1001);
  EXPECT_EQ(overLimit.member("status").getString(), "Failed: more than 1000 transactions");
  EXPECT_EQ(overLimit.member("txs_as_hex").size(), 0u);
  EXPECT_EQ(overLimit.member("missed_tx").size(), 0u);
}

TEST_F(UriTest, SendRawTransactionIsCheckedAddedAndRelayedOnce) {
  TestNode core(kit);
  makeServer(core);
  qova_test::TestChain wallet = kit;
  qova_test::TestChain otherWallet = kit;  // picks the same outputs: a double spend
  qova_test::TransferOptions ring;
  ring.ringSize = 2;
  cn::Transaction transfer = wallet.makeTransfer({qova_test::TestAccount::fromSeed(5).address, 2500000}, ring);
  cn::Transaction doubleSpend =
      otherWallet.makeTransfer({qova_test::TestAccount::fromSeed(6).address, 2500000}, ring);
  // The two must differ in id, or the second would be refused as a repeat and not for spending the
  // same outputs.
  ASSERT_NE(cn::getObjectHash(transfer), cn::getObjectHash(doubleSpend));
  const cn::BinaryArray bytes = cn::toBinaryArray(transfer);
  auto send = [&](const std::string& hex) {
    return postJson(*server, "/sendrawtransaction", R"({"tx_as_hex":")" + hex + R"("})").member("status").getString();
  };

  EXPECT_EQ(send(common::toHex(bytes)), "OK");
  ASSERT_EQ(core.protocol.transactions.size(), 1u);
  // What is relayed is the raw bytes, not the hex text that came in.
  EXPECT_EQ(core.protocol.transactions[0].txs, std::vector<std::string>{blob(bytes)});
  EXPECT_EQ(core.getPoolTransactionsCount(), 1u);

  // The repeat is valid but already in the pool, so it is neither a failure nor relayed again.
  EXPECT_EQ(send(common::toHex(bytes)), "Not relayed");
  EXPECT_EQ(send(common::toHex(cn::toBinaryArray(doubleSpend))), "Failed");
  // From here on the input is malformed: an odd digit count, letters outside hex, a single zero
  // byte, and a transaction cut to its first 20 bytes.
  EXPECT_EQ(send("abc"), "Failed");
  EXPECT_EQ(send("zz"), "Failed");
  EXPECT_EQ(send("00"), "Failed");
  EXPECT_EQ(send(common::toHex(bytes).substr(0, 40)), "Failed");
  // Sent without a body, so there is no transaction text at all.
  EXPECT_EQ(postJson(*server, "/sendrawtransaction").member("status").getString(), "Failed");
  // Both counts still stand at 1: none of the refused requests reached the relay or the pool.
  EXPECT_EQ(core.protocol.transactions.size(), 1u);
  EXPECT_EQ(core.getPoolTransactionsCount(), 1u);
  // The status is the same "Failed" for several causes; the log is where they can be told apart.
  EXPECT_TRUE(log.contains("RpcServer INFO - rpcserver - [on_send_raw_tx]: Failed to parse tx from hexbuff: abc"))
      << log.all();
  EXPECT_TRUE(log.contains("- rpcserver - [on_send_raw_tx]: tx accepted, but not relayed"));
  EXPECT_TRUE(log.contains("- rpcserver - [on_send_raw_tx]: Failed to process tx"));
}

TEST_F(UriTest, PeersFromTheWhiteListOnly) {
  // Set so that a handler which reported gray peers would not pass unnoticed.
  p2p.graySize = 12;
  EXPECT_EQ(postJson(*server, "/peers").toString(), R"({"peers":[],"status":"OK"})");
  // The second value shows the byte order with four different parts: the lowest byte 0d is written
  // first as 13, and the highest, 0a, last as 10.
  p2p.white = {{0x0100007f, 42000}, {0x0a0b0c0d, 1}};
  const std::string expected = R"({"peers":["127.0.0.1:42000","13.12.11.10:1"],"status":"OK"})";
  EXPECT_EQ(postJson(*server, "/peers").toString(), expected);
  // Both URIs must give the same answer.
  EXPECT_EQ(postJson(*server, "/getpeers").toString(), expected);
}

}  // namespace
