// The explorer methods against a core holding the kit chain: block lists and
// details worked out again from the kit's own blocks, transaction details,
// the pool, and raw transactions by height with every range rule.
#include "blockchain/chain_limits.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_test;

// The explorer's fee has a floor of 1000: inputs of 5000 against outputs of 3000 give 2000, but
// against outputs of 4500 they give 1000. The 1000 is added to the outputs instead of taking them
// from the inputs first, so inputs below the outputs also end at the floor and the unsigned
// subtraction does not wrap. Raw transaction records use the plain difference instead.
uint64_t explorerFee(const cn::Transaction& transaction) {
  uint64_t in = cn::totalInputAmount(transaction);
  uint64_t out = cn::totalOutputAmount(transaction);
  return in >= out + 1000 ? in - out : 1000;
}

class ExplorerTest : public ServerTest {
 protected:
  // Built on first use and then shared by the tests of this class, so a test that changes the
  // node, for example by filling its pool, has to make one of its own.
  static TestNode& sharedNode() {
    static TestNode node(fixtureChain());
    return node;
  }
  void SetUp() override { makeServer(sharedNode()); }

  std::string hexOf(uint32_t height) const { return common::podToHex(kit.block(height).id); }
  // The explorer's block size: the blob with the transactions in place of
  // the miner transaction.
  uint64_t blockSize(uint32_t height) const {
    const qova_test::ChainBlock& entry = kit.block(height);
    // A block of 400 bytes holding a miner transaction of 250, with a cumulative size of 3000,
    // counts as 400 - 250 + 3000 = 3150.
    return cn::serializedSize(entry.block) - cn::serializedSize(entry.block.miner_tx) + entry.cumulativeSize;
  }
  // Calls a method that is expected to succeed. An error reply is recorded as a failure with its
  // method and params, and an empty value is returned in place of the absent result. EXPECT is
  // used because the ASSERT macros cannot return from a function with a value.
  common::JsonValue result(const std::string& method, const std::string& params) {
    common::JsonValue reply = callMethod(*server, method, params);
    EXPECT_EQ(outcomeOf(reply), "result") << method << " " << params;
    return reply.hasMember("result") ? reply.member("result") : common::JsonValue();
  }

  // The source of the expected values. The shared node is built from the same chain, so both sides
  // describe the same 40 blocks, heights 0 to 39.
  const qova_test::TestChain& kit = fixtureChain();
};

// A list starts at the requested height and goes down through at most 30 more blocks, stopping at
// block 0.
TEST_F(ExplorerTest, BlocksListNewestFirst) {
  common::JsonValue five = result("f_blocks_list_json", R"({"height":5})");
  // Heights 5 down to 0, so six entries; element i is the block at 5 - i.
  ASSERT_EQ(five.member("blocks").size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    const common::JsonValue& entry = five.member("blocks").element(i);
    uint32_t height = 5 - i;
    // The whole text is compared, so an extra or missing field fails too. The transaction count
    // adds 1 because tx_hashes does not hold the miner transaction.
    EXPECT_EQ(entry.toString(), R"({"cumul_size":)" + std::to_string(blockSize(height)) + R"(,"difficulty":)" +
                                    std::to_string(kit.block(height).difficulty) + R"(,"hash":")" + hexOf(height) +
                                    R"(","height":)" + std::to_string(height) + R"(,"timestamp":)" +
                                    std::to_string(kit.block(height).block.timestamp) + R"(,"tx_count":)" +
                                    std::to_string(kit.block(height).block.tx_hashes.size() + 1) + "}");
  }
  common::JsonValue top = result("f_blocks_list_json", R"({"height":39})");
  // From 39 the list is cut at 31 entries, so the last one, element 30, is height 39 - 30 = 9.
  ASSERT_EQ(top.member("blocks").size(), 31u);
  EXPECT_EQ(top.member("blocks").element(30).member("height").getInteger(), 9);
  // Element 23 is height 39 - 23 = 16, whose two transactions and the miner transaction make 3.
  EXPECT_EQ(top.member("blocks").element(23).member("tx_count").getInteger(), 3);  // height 16
  EXPECT_EQ(top.member("status").getString(), "OK");

  EXPECT_EQ(outcomeOf(callMethod(*server, "f_blocks_list_json", R"({"height":40})")),
            "-2 To big height: 40, current blockchain height = 40");
  // 4294967301 is 2^32 + 5. Narrowed to 32 bits it would be the valid height 5, so the error shows
  // that the height is checked at its full width.
  EXPECT_EQ(outcomeOf(callMethod(*server, "f_blocks_list_json", R"({"height":4294967301})")),
            "-2 To big height: 4294967301, current blockchain height = 40");
}

TEST_F(ExplorerTest, BlockDetailsByHashAndByHeight) {
  // Block 16 is used because it carries two transactions besides the miner's, which gives the fee
  // sum and the transaction list something to show.
  const uint32_t height = 16;
  const qova_test::ChainBlock& entry = kit.block(height);
  common::JsonValue details = result("f_block_json", R"({"hash":")" + hexOf(height) + R"("})");
  const common::JsonValue& block = details.member("block");
  EXPECT_EQ(details.member("status").getString(), "OK");

  std::vector<size_t> sizes;
  // The median covers the 17 blocks from 0 to 16, the described block included.
  for (uint32_t h = 0; h <= height; ++h) sizes.push_back(kit.block(h).cumulativeSize);
  uint64_t median = cn::medianOf(sizes);
  uint64_t baseReward = 0;
  int64_t emission = 0;
  // The base reward depends on the coins that existed before this block, so the total is taken
  // from block 15. The emission is only an output the call requires; it is not compared.
  ASSERT_TRUE(kit.currency().getBlockReward(median, 0, kit.block(height - 1).alreadyGeneratedCoins, 0, height,
                                            baseReward, emission));
  uint64_t generatedTransactions = 0;
  // Each block adds 1 for its miner transaction, and the count includes block 16 itself.
  for (uint32_t h = 0; h <= height; ++h) generatedTransactions += 1 + kit.block(h).transactions.size();
  uint64_t reward = cn::totalOutputAmount(entry.block.miner_tx);

  // Values are held as JSON text, so the type is checked along with the number:
  // alreadyGeneratedCoins is a quoted string, while the penalty is a floating point 0.0. The depth
  // is 39 - 16 = 23. The total fee adds up floored fees, so differences of 400 and 2500 would
  // count as 1000 + 2500 = 3500.
  const std::map<std::string, std::string> expected = {
      {"alreadyGeneratedCoins", "\"" + std::to_string(entry.alreadyGeneratedCoins) + "\""},
      {"alreadyGeneratedTransactions", std::to_string(generatedTransactions)},
      {"baseReward", std::to_string(baseReward)},
      {"blockSize", std::to_string(blockSize(height))},
      {"depth", "23"},
      {"difficulty", std::to_string(entry.difficulty)},
      {"effectiveSizeMedian", std::to_string(std::max<uint64_t>(median, kit.currency().fullRewardZone()))},
      {"hash", "\"" + hexOf(height) + "\""},
      {"height", "16"},
      {"major_version", std::to_string(entry.block.major_version)},
      {"minor_version", std::to_string(entry.block.minor_version)},
      {"nonce", std::to_string(entry.block.nonce)},
      {"orphan_status", "false"},
      {"penalty", "0.0"},
      {"prev_hash", "\"" + hexOf(height - 1) + "\""},
      {"reward", std::to_string(reward)},
      {"sizeMedian", std::to_string(median)},
      {"timestamp", std::to_string(entry.block.timestamp)},
      {"totalFeeAmount", std::to_string(explorerFee(entry.transactions[0]) + explorerFee(entry.transactions[1]))},
      {"transactionsCumulativeSize", std::to_string(entry.cumulativeSize)},
  };
  // The one field beyond the map is the transaction list, checked below. Comparing the sizes makes
  // a newly added field fail here until it is given an expected value.
  ASSERT_EQ(block.size(), expected.size() + 1) << block.toString();
  for (const auto& field : expected) EXPECT_EQ(block.member(field.first).toString(), field.second) << field.first;

  // The miner transaction first, with no fee, then the block's transactions.
  const common::JsonValue& transactions = block.member("transactions");
  ASSERT_EQ(transactions.size(), 3u);
  // The fee is a literal 0 because explorerFee would give at least 1000 even for a miner
  // transaction.
  EXPECT_EQ(transactions.element(0).toString(),
            R"({"amount_out":)" + std::to_string(reward) + R"(,"fee":0,"hash":")" +
                common::podToHex(cn::getObjectHash(entry.block.miner_tx)) + R"(","size":)" +
                std::to_string(cn::serializedSize(entry.block.miner_tx)) + "}");
  for (size_t i = 0; i < 2; ++i) {
    const cn::Transaction& transaction = entry.transactions[i];
    // Shifted by one, as element 0 is the miner transaction.
    EXPECT_EQ(transactions.element(i + 1).toString(),
              R"({"amount_out":)" + std::to_string(cn::totalOutputAmount(transaction)) + R"(,"fee":)" +
                  std::to_string(explorerFee(transaction)) + R"(,"hash":")" +
                  common::podToHex(cn::getObjectHash(transaction)) + R"(","size":)" +
                  std::to_string(cn::serializedSize(transaction)) + "}");
  }

  // By height: the same record; the top block is at depth 0.
  EXPECT_EQ(result("getblockbyheight", R"({"blockHeight":16})").member("block").toString(), block.toString());
  EXPECT_EQ(result("getblockbyheight", R"({"blockHeight":39})").member("block").member("depth").getInteger(), 0);
  EXPECT_TRUE(log.contains("RpcServer INFO 1 start"));

  // A hash that is too short or absent fails at parsing with -1, and a well-formed hash of no
  // block fails at the lookup with -5.
  const std::pair<std::string, std::string> errors[] = {
      {R"({"hash":"123"})", "-1 Failed to parse hex representation of block hash. Hex = 123."},
      {R"({"hash":")" + std::string(64, 'c') + R"("})",
       "-5 Internal error: can't get block by hash. Hash = " + std::string(64, 'c') + "."},
      {"", "-1 Failed to parse hex representation of block hash. Hex = ."},
  };
  for (const auto& e : errors) EXPECT_EQ(outcomeOf(callMethod(*server, "f_block_json", e.first)), e.second);
  // This method reports the top block's height, 39, with code -5, while the block list reports the
  // number of blocks, 40, with code -2. Clients see both forms, so they are pinned separately.
  EXPECT_EQ(outcomeOf(callMethod(*server, "getblockbyheight", R"({"blockHeight":40})")),
            "-5 Error: Too big height: 40, current blockchain height = 39");
  EXPECT_EQ(outcomeOf(callMethod(*server, "getblockbyheight", R"({"blockHeight":900})")),
            "-5 Error: Too big height: 900, current blockchain height = 39");
}

// Uses its own node because a transaction is put in the pool, which would otherwise stay in the
// shared node for later tests.
TEST_F(ExplorerTest, TransactionDetailsFromTheChainOnly) {
  TestNode node(kit);
  makeServer(node);
  const cn::Transaction& spend = kit.block(16).transactions[1];
  const std::string id = common::podToHex(cn::getObjectHash(spend));
  common::JsonValue details = result("f_transaction_json", R"({"hash":")" + id + R"("})");
  EXPECT_EQ(details.member("status").getString(), "OK");
  cn::Transaction shown;
  {
    // The shown transaction is read back from JSON and compared as a value. The casts to
    // TransactionPrefix limit both the reading and the comparison to the prefix, so signatures
    // play no part.
    cn::JsonInputValueSerializer reader(details.member("tx"));
    cn::serialize(static_cast<cn::TransactionPrefix&>(shown), reader);
  }
  EXPECT_EQ(static_cast<const cn::TransactionPrefix&>(shown), static_cast<const cn::TransactionPrefix&>(spend));

  // The reported mixin is the largest number of key offsets in one input: inputs with 3 and 5
  // offsets give 5, not 4. Inputs of other kinds are skipped.
  uint64_t ring = 0;
  for (const auto& input : spend.vin) {
    if (const auto* key = std::get_if<cn::KeyInput>(&input)) ring = std::max<uint64_t>(ring, key->key_offsets.size());
  }
  EXPECT_EQ(details.member("txDetails").toString(),
            R"({"amount_out":)" + std::to_string(cn::totalOutputAmount(spend)) + R"(,"fee":)" +
                std::to_string(explorerFee(spend)) + R"(,"hash":")" + id + R"(","mixin":)" + std::to_string(ring) +
                R"(,"paymentId":"","size":)" + std::to_string(cn::serializedSize(spend)) + "}");
  EXPECT_EQ(details.member("block").member("height").getInteger(), 16);
  EXPECT_EQ(details.member("block").member("hash").getString(), hexOf(16));
  EXPECT_EQ(details.member("block").member("cumul_size").getInteger(), static_cast<int64_t>(blockSize(16)));

  // A transaction only in the pool is not found.
  qova_test::TestChain wallet = kit;
  // The transfer is made on a copy of the chain, since the kit is shared and const here.
  cn::Transaction pooled = wallet.makeTransfer({qova_test::TestAccount::fromSeed(5).address, 777000});
  ASSERT_TRUE(node.submit(pooled));
  const std::string pooledId = common::podToHex(cn::getObjectHash(pooled));
  // The id is well formed and the node does hold the transaction, so this is the lookup failing,
  // with -1 where an unknown block gives -5.
  EXPECT_EQ(outcomeOf(callMethod(*server, "f_transaction_json", R"({"hash":")" + pooledId + R"("})")),
            "-1 transaction wasn't found. Hash = " + pooledId + ".");
  EXPECT_EQ(outcomeOf(callMethod(*server, "f_transaction_json", R"({"hash":"xx"})")),
            "-1 Failed to parse hex representation of transaction hash. Hex = xx.");

  // The pool as the explorer and as raw records see it.
  common::JsonValue pool = result("f_on_transactions_pool_json", "");
  // The full text also shows that the pool holds this one transaction and nothing else.
  EXPECT_EQ(pool.toString(), R"({"status":"OK","transactions":[{"amount_out":)" +
                                 std::to_string(cn::totalOutputAmount(pooled)) + R"(,"fee":)" +
                                 std::to_string(explorerFee(pooled)) + R"(,"hash":")" + pooledId + R"(","size":)" +
                                 std::to_string(cn::serializedSize(pooled)) + "}]}");
  common::JsonValue raw = result("getrawtransactionspool", "");
  ASSERT_EQ(raw.member("transactions").size(), 1u);
  const common::JsonValue& record = raw.member("transactions").element(0);
  EXPECT_EQ(record.member("hash").getString(), pooledId);
  // A pooled transaction has no block, so its record carries a zero hash and height 0. The height
  // alone would look like block 0; the hash tells them apart.
  EXPECT_EQ(record.member("block_hash").getString(), std::string(64, '0'));
  EXPECT_EQ(record.member("height").getInteger(), 0);
  EXPECT_EQ(record.member("fee").getInteger(), static_cast<int64_t>(kit.currency().minimumFee()));
  // With no block time to show, the record carries the time of the node's own clock.
  EXPECT_EQ(static_cast<uint64_t>(record.member("timestamp").getInteger()), node.clock.time);
  // Global output indexes belong to outputs in the chain, so a pooled transaction has none.
  EXPECT_EQ(record.member("output_indexes").size(), 0u);
  EXPECT_FALSE(record.member("transaction").hasMember("signatures"));
  // The URI form returns the same record without the JSON-RPC envelope. Nothing touches the pool
  // between the two calls, so the texts can be compared whole.
  EXPECT_EQ(postJson(*server, "/getrawtransactionspool").toString(), raw.toString());
}

TEST_F(ExplorerTest, RawTransactionsByHeights) {
  // Reduces an answer to its transaction hashes in order, so a comparison covers the order and
  // repeats as well as the content.
  auto ids = [](const common::JsonValue& answer) {
    std::vector<std::string> out;
    for (size_t i = 0; i < answer.member("transactions").size(); ++i) {
      out.push_back(answer.member("transactions").element(i).member("hash").getString());
    }
    return out;
  };
  // The hashes expected for one block: the miner transaction first, if wanted, then the others in
  // block order.
  auto idsAt = [&](uint32_t height, bool miner) {
    std::vector<std::string> out;
    if (miner) out.push_back(common::podToHex(cn::getObjectHash(kit.block(height).block.miner_tx)));
    for (const auto& transaction : kit.block(height).transactions) {
      out.push_back(common::podToHex(cn::getObjectHash(transaction)));
    }
    return out;
  };

  common::JsonValue sixteen = result("getrawtransactionsbyheights", R"({"heights":[16]})");
  EXPECT_EQ(ids(sixteen), idsAt(16, true));
  for (size_t i = 0; i < 3; ++i) {
    const common::JsonValue& entry = sixteen.member("transactions").element(i);
    EXPECT_EQ(entry.member("block_hash").getString(), hexOf(16));
    EXPECT_EQ(entry.member("height").getInteger(), 16);
    EXPECT_EQ(static_cast<uint64_t>(entry.member("timestamp").getInteger()), kit.block(16).block.timestamp);
    // The kit's index lists start with the miner transaction, so they share i with the answer,
    // while the block's transactions are one behind at i - 1. The sizes must match before the
    // first index is read.
    ASSERT_EQ(entry.member("output_indexes").size(), kit.block(16).globalIndexes[i].size());
    EXPECT_EQ(static_cast<uint32_t>(entry.member("output_indexes").element(0).getInteger()),
              kit.block(16).globalIndexes[i][0]);
    // The plain difference, no floor; none for the miner transaction.
    uint64_t fee = i == 0 ? 0
                          : cn::totalInputAmount(kit.block(16).transactions[i - 1]) -
                                cn::totalOutputAmount(kit.block(16).transactions[i - 1]);
    // A difference of 400 shows as 400 here, where the explorer methods would show 1000.
    EXPECT_EQ(static_cast<uint64_t>(entry.member("fee").getInteger()), fee);
  }

  // An empty error text means that success is expected; otherwise ids is not looked at.
  struct Case {
    std::string params;
    std::vector<std::string> ids;  // when it succeeds
    std::string error = "";
  };
  // A range excludes its end: [1,5] gives blocks 1 to 4.
  std::vector<std::string> oneToFour;
  for (uint32_t h = 1; h < 5; ++h) {
    for (const auto& id : idsAt(h, true)) oneToFour.push_back(id);
  }
  // A range past the top is cut there: [35,45] gives blocks 35 to 39.
  std::vector<std::string> tail;
  for (uint32_t h = 35; h < 40; ++h) {
    for (const auto& id : idsAt(h, true)) tail.push_back(id);
  }
  // One 0 and a thousand more make 1001 entries. They all name the same block, so the limit counts
  // the heights as listed, not the distinct blocks. The closing brackets are added where the text
  // is used.
  std::string thousandAndOne = R"({"heights":[0)";
  for (int i = 0; i < 1000; ++i) thousandAndOne += ",0";
  // Both differences of a range are limited to 1000. For [5,1], 1 - 5 wraps to 4294967292 and is
  // reported. For [4294967000,5] the wrapped difference is only 301, so the sorted one,
  // 4294966995, is reported. A range wholly above the chain gives an empty list, but a single
  // listed height above it is an error.
  const Case cases[] = {
      {R"({"heights":[16],"include_miner_txs":false})", idsAt(16, false)},
      {R"({"heights":[10],"include_miner_txs":false})", {}},
      {R"({"heights":[16,16]})", [&] {
         auto twice = idsAt(16, true);
         // A second list is built because a vector must not insert a range of its own elements
         // into itself.
         auto again = idsAt(16, true);
         twice.insert(twice.end(), again.begin(), again.end());
         return twice;
       }()},
      {R"({"heights":[1,5],"range":true})", oneToFour},
      {R"({"heights":[5,1],"range":true})", {}, "-5 Error: Requested blocks count: 4294967292 exceeded max limit of 1000"},
      // The unsigned difference wraps to 1 here, but the range sorted runs
      // from 0 to the top of the chain, however long it is.
      {R"({"heights":[4294967295,0],"range":true})", {},
       "-5 Error: Requested blocks count: 4294967295 exceeded max limit of 1000"},
      {R"({"heights":[4294967000,5],"range":true})", {},
       "-5 Error: Requested blocks count: 4294966995 exceeded max limit of 1000"},
      {R"({"heights":[7,7],"range":true})", {}},
      {R"({"heights":[35,45],"range":true})", tail},
      {R"({"heights":[50,60],"range":true})", {}},
      {R"({"heights":[0,1000],"range":true})", [&] {
         // A span of exactly 1000 is still allowed, and the answer holds just the 40 blocks that
         // exist.
         std::vector<std::string> all;
         for (uint32_t h = 0; h < 40; ++h) {
           for (const auto& id : idsAt(h, true)) all.push_back(id);
         }
         return all;
       }()},
      {R"({"heights":[0,1001],"range":true})", {}, "-5 Error: Requested blocks count: 1001 exceeded max limit of 1000"},
      {R"({"heights":[1,2,3],"range":true})", {},
       "-5 Error: The range is set to true but heights size is not equal to 2"},
      {R"({"heights":[],"range":true})", {}, "-5 Error: The range is set to true but heights size is not equal to 2"},
      {thousandAndOne + "]}", {}, "-5 Error: Requested blocks count: 1001 exceeded max limit of 1000"},
      {R"({"heights":[3,40]})", {}, "-5 Error: To big height: 40, current blockchain height = 39"},
      {R"({})", {}},
  };
  for (const auto& c : cases) {
    common::JsonValue reply = callMethod(*server, "getrawtransactionsbyheights", c.params);
    if (!c.error.empty()) {
      // The params are cut to 60 characters so that the list of 1001 heights does not flood a
      // failure message.
      EXPECT_EQ(outcomeOf(reply), c.error) << c.params.substr(0, 60);
      // The URI form has no error member: the request fails as a whole.
      EXPECT_EQ(post(*server, "/get_raw_transactions_by_heights", c.params).getStatus(), cn::HttpStatus::status500);
      continue;
    }
    ASSERT_EQ(outcomeOf(reply), "result") << c.params;
    EXPECT_EQ(ids(reply.member("result")), c.ids) << c.params;
    EXPECT_EQ(reply.member("result").member("status").getString(), "OK");
    // The URI answer has the transactions at its top level, so it goes to ids directly, while the
    // JSON-RPC reply is unwrapped first.
    EXPECT_EQ(ids(postJson(*server, "/get_raw_transactions_by_heights", c.params)), c.ids) << c.params;
  }
}

}  // namespace
