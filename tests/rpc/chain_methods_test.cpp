// The chain and mining methods of "/json_rpc" against a core holding the kit
// chain: every result and every error code and text, and a block template
// mined in the test and submitted back.
#include <algorithm>

#include "common/base58.h"
#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "rpc_test_support.h"

namespace {

using namespace rpc_test;

class ChainMethodsTest : public ServerTest {
 protected:
  static TestNode& sharedCore() {
    static TestNode core(fixtureChain());
    return core;
  }
  void SetUp() override { makeServer(sharedCore()); }

  std::string address(uint64_t seed = 3) const {
    return kit.currency().accountAddressAsString(qova_test::TestAccount::fromSeed(seed).address);
  }
  std::string hexOf(uint32_t height) const { return common::podToHex(kit.block(height).id); }

  const qova_test::TestChain& kit = fixtureChain();
};

// Every error of these methods, and the plain results, by params.
TEST_F(ChainMethodsTest, ResultsAndErrorsTable) {
  // Valid keys under another network's prefix.
  const cn::AccountPublicAddress keys = qova_test::TestAccount::fromSeed(3).address;
  const std::string otherNetwork = common::base58EncodeAddress(
      12345, std::string(reinterpret_cast<const char*>(&keys), sizeof(keys)));
  struct Case {
    std::string method;
    std::string params;
    std::string outcome;  // "result" or "code message"
    std::string result = "";  // the result's text, when given
  } cases[] = {
      {"getblockcount", "[]", "result", R"({"count":40,"status":"OK"})"},
      {"getblockcount", R"(["a","b"])", "result", R"({"count":40,"status":"OK"})"},
      {"getblockcount", "{}", "result", R"({"count":40,"status":"OK"})"},
      {"getblockhash", "[0]", "result", "\"" + hexOf(0) + "\""},
      {"getblockhash", "[39]", "result", "\"" + hexOf(39) + "\""},
      {"on_getblockhash", "[5]", "result", "\"" + hexOf(5) + "\""},
      {"getblockhash", "[40]", "-2 To big height: 40, current blockchain height = 40"},
      {"getblockhash", "[-1]", "-2 To big height: -1, current blockchain height = 40"},
      {"getblockhash", "[4294967296]", "-2 To big height: 4294967296, current blockchain height = 40"},
      {"getblockhash", "[]", "-1 Wrong parameters, expected height"},
      {"getblockhash", "[1,2]", "-1 Wrong parameters, expected height"},
      {"getblockhash", "", "-1 Wrong parameters, expected height"},
      {"getcurrencyid", "", "result", R"({"currency_id_blob":")" + hexOf(0) + R"("})"},
      {"getblocktemplate", R"({"reserve_size":256})", "-3 To big reserved size, maximum 255"},
      {"getblocktemplate", R"({"reserve_size":0})", "-4 Failed to parse wallet address"},
      {"getblocktemplate", R"({"wallet_address":"QvA1Cnot-an-address"})", "-4 Failed to parse wallet address"},
      {"getblocktemplate", R"({"wallet_address":")" + otherNetwork + R"("})", "-4 Failed to parse wallet address"},
      {"submitblock", "[]", "-1 Wrong param"},
      {"submitblock", R"(["00","00"])", "-1 Wrong param"},
      {"submitblock", R"(["zz"])", "-6 Wrong block blob"},
      {"submitblock", R"(["0"])", "-6 Wrong block blob"},
      {"submitblock", R"(["00"])", "-7 Block not accepted"},
      {"submitblock", R"([5])", "-32603 JsonValue type is not STRING"},
      {"submitblock", "", "-1 Wrong param"},
      {"getblockheaderbyhash", R"({"hash":"xyz"})",
       "-1 Failed to parse hex representation of block hash. Hex = xyz."},
      {"getblockheaderbyhash", R"({"hash":")" + std::string(64, 'a') + R"("})",
       "-5 Internal error: can't get block by hash. Hash = " + std::string(64, 'a') + "."},
      {"getblockheaderbyheight", R"({"height":40})", "-2 To big height: 40, current blockchain height = 40"},
      {"getblockheaderbyheight", R"({"height":4294967296})",
       "-2 To big height: 4294967296, current blockchain height = 40"},
      {"getblocktimestamp", R"({"height":39})", "result",
       R"({"status":"OK","timestamp":)" + std::to_string(kit.block(39).block.timestamp) + "}"},
      {"getblocktimestamp", R"({})", "result",
       R"({"status":"OK","timestamp":)" + std::to_string(kit.block(0).block.timestamp) + "}"},
      {"getblocktimestamp", R"({"height":40})", "-2 To big height: 40, current blockchain height = 40"},
  };
  for (const auto& c : cases) {
    common::JsonValue reply = callMethod(*server, c.method, c.params);
    EXPECT_EQ(outcomeOf(reply), c.outcome) << c.method << " " << c.params;
    if (!c.result.empty() && reply.hasMember("result")) {
      EXPECT_EQ(reply.member("result").toString(), c.result) << c.method << " " << c.params;
    }
  }
  // The id of block 0 is the currency's id.
  EXPECT_EQ(callMethod(*server, "getblockhash", "[0]").member("result").getString(),
            callMethod(*server, "getcurrencyid").member("result").member("currency_id_blob").getString());
}

TEST_F(ChainMethodsTest, BlockHeaders) {
  TestNode& core = sharedCore();
  const qova_test::ChainBlock& tip = kit.tip();
  uint64_t reward = 0;
  for (const auto& output : tip.block.miner_tx.vout) reward += output.amount;
  const std::string tipHeader =
      R"({"deposits":)" + std::to_string(core.depositAmountAtHeight(39)) + R"(,"depth":0,"difficulty":)" +
      std::to_string(tip.difficulty) + R"(,"hash":")" + hexOf(39) + R"(","height":39,"major_version":)" +
      std::to_string(tip.block.major_version) + R"(,"minor_version":)" + std::to_string(tip.block.minor_version) +
      R"(,"nonce":)" + std::to_string(tip.block.nonce) + R"(,"orphan_status":false,"prev_hash":")" + hexOf(38) +
      R"(","reward":)" + std::to_string(reward) + R"(,"timestamp":)" + std::to_string(tip.block.timestamp) + "}";
  const std::string expected = R"({"block_header":)" + tipHeader + R"(,"status":"OK"})";
  EXPECT_EQ(callMethod(*server, "getlastblockheader").member("result").toString(), expected);
  EXPECT_EQ(callMethod(*server, "getblockheaderbyhash", R"({"hash":")" + hexOf(39) + R"("})")
                .member("result")
                .toString(),
            expected);
  EXPECT_EQ(callMethod(*server, "getblockheaderbyheight", R"({"height":39})").member("result").toString(), expected);

  common::JsonValue first =
      callMethod(*server, "getblockheaderbyheight", R"({"height":0})").member("result").member("block_header");
  EXPECT_EQ(first.member("depth").getInteger(), 39);
  EXPECT_EQ(first.member("hash").getString(), hexOf(0));
  EXPECT_EQ(first.member("prev_hash").getString(), std::string(64, '0'));
  // Deposits made at height 15 show from there on.
  EXPECT_GT(core.depositAmountAtHeight(39), core.depositAmountAtHeight(0));
}

// A block template is mined in the test and accepted back; a template of
// the block before, or a block without a valid nonce, is not.
TEST_F(ChainMethodsTest, TemplateMinedAndSubmitted) {
  TestNode core(kit, 3);  // a short chain: the lowest difficulty
  makeServer(core);
  auto blockTemplate = [&](uint64_t reserveSize) {
    common::JsonValue reply = callMethod(
        *server, "getblocktemplate",
        R"({"reserve_size":)" + std::to_string(reserveSize) + R"(,"wallet_address":")" + address() + R"("})");
    EXPECT_EQ(outcomeOf(reply), "result");
    return reply.member("result");
  };

  common::JsonValue answer = blockTemplate(8);
  EXPECT_EQ(answer.member("status").getString(), "OK");
  EXPECT_EQ(answer.member("height").getInteger(), 3);
  EXPECT_EQ(static_cast<uint64_t>(answer.member("difficulty").getInteger()), core.getDifficultyForNextBlock());
  cn::BinaryArray blob = common::fromHex(answer.member("blocktemplate_blob").getString());
  cn::Block block;
  ASSERT_TRUE(cn::fromBinaryArray(block, blob));
  EXPECT_EQ(block.prev_id, kit.block(2).id);

  // The offset lies past the transaction key, its two tag bytes and the
  // nonce length, and all reserved bytes fit in the blob.
  crypto::PublicKey key = cn::findExtraPublicKey(block.miner_tx.extra);
  auto position = std::search(blob.begin(), blob.end(), std::begin(key.data), std::end(key.data)) - blob.begin();
  EXPECT_EQ(answer.member("reserved_offset").getInteger(), position + 35);
  EXPECT_EQ(blob[position + 32], cn::TX_EXTRA_NONCE);
  EXPECT_EQ(blob[position + 33], 8);
  EXPECT_LE(answer.member("reserved_offset").getInteger() + 8, static_cast<int64_t>(blob.size()));
  EXPECT_EQ(blockTemplate(0).member("reserved_offset").getInteger(), 0);
  common::JsonValue widest = blockTemplate(255);
  EXPECT_LE(widest.member("reserved_offset").getInteger() + 255,
            static_cast<int64_t>(widest.member("blocktemplate_blob").getString().size() / 2));

  const uint64_t difficulty = static_cast<uint64_t>(answer.member("difficulty").getInteger());
  ASSERT_GT(difficulty, 1u);  // else every nonce would do
  auto submit = [&](const cn::Block& candidate) {
    return callMethod(*server, "submitblock", "[\"" + common::toHex(cn::toBinaryArray(candidate)) + "\"]");
  };
  // A bad template: a nonce that misses the difficulty.
  cn::Block unsolved = block;
  while (qova_test::TestChain::meetsDifficulty(unsolved, difficulty)) ++unsolved.nonce;
  EXPECT_EQ(outcomeOf(submit(unsolved)), "-7 Block not accepted");

  cn::Block solved = block;
  ASSERT_TRUE(qova_test::TestChain::solve(solved, difficulty));

  common::JsonValue accepted = submit(solved);
  EXPECT_EQ(accepted.member("result").toString(), R"({"status":"OK"})") << accepted.toString();
  EXPECT_EQ(core.getCurrentBlockchainHeight(), 4u);
  EXPECT_EQ(core.getBlockIdByHeight(3), cn::getBlockHash(solved));
  EXPECT_EQ(core.protocol.blocks.size(), 1u);

  // The same block again, and the template of the block before: both are
  // not added to the main chain.
  EXPECT_EQ(outcomeOf(submit(solved)), "-7 Block not accepted");
  cn::Block stale = block;
  stale.timestamp += 1;  // another block on the old parent
  ASSERT_TRUE(qova_test::TestChain::solve(stale, difficulty));
  EXPECT_EQ(outcomeOf(submit(stale)), "-7 Block not accepted");
  EXPECT_EQ(core.getCurrentBlockchainHeight(), 4u);
  EXPECT_EQ(core.protocol.blocks.size(), 1u);

  // The template now builds on the new tip.
  EXPECT_EQ(blockTemplate(0).member("height").getInteger(), 4);
}

}  // namespace
