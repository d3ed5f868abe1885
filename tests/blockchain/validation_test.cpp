// Consensus checks of the main chain on real mined blocks and signed
// transactions: the pre-mined 40-block testnet chain is pushed block by
// block, then blocks and transactions that must be refused are offered to
// it, and every refusal must leave the chain exactly as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain_fixtures.h"
#include "node_chain.h"
#include "crypto/ed25519.h"
#include "test_chain.h"

namespace {

namespace fs = boost::filesystem;
using chain_test::CapturingLogger;
using chain_test::FakePool;
using Inspector = cn::BlockchainInspector;
using qova_test::TestChain;

// The fixture's blocks have heights 0 to 39, so a block offered on top of the full chain has
// height 40. That is the height in the expected messages below.
constexpr uint32_t FIXTURE_BLOCKS = 40;

// The chain is built once and shared, so a test that adds or removes blocks has to undo it before
// it ends. SetUp takes a snapshot before each test, and expectUnchanged compares the chain with
// it.
class ValidationTest : public ::testing::Test {
 protected:
  // One chain for the suite, fed the whole fixture once; every test leaves it
  // as it found it.
  static void SetUpTestSuite() {
    // The address of the loader's own object is kept, so the suite does not own the kit and never
    // deletes it. It has to be set before the chain gets its clock, because now() reads the kit's
    // tip.
    s_kit = &chain_test::loadFixture("testnet_chain40.bin");
    s_folder = new fs::path(fs::temp_directory_path() / fs::unique_path("chain-validation-%%%%-%%%%"));
    s_logger = new CapturingLogger;
    s_pool = new FakePool;
    s_chain = new cn::Blockchain(qova_test::testCurrency(true), *s_pool, *s_logger, false);
    // The clock depends on the fixture and not on the machine. The kit is const here and its tip
    // does not move, so the timestamp limits come out the same on every run.
    s_chain->setTimeSource([] { return now(); });
    ASSERT_TRUE(s_chain->init(s_folder->string(), true));
    Inspector::blocks(*s_chain).setDurableAppends(false);  // speed only
    // No checkpoints have been set at this point, so the fixture blocks go in with their proof of
    // work and signatures checked.
    extendTo(FIXTURE_BLOCKS);
  }
  static void TearDownTestSuite() {
    // The chain was built on the pool and the logger, so it goes first. The folder is removed only
    // after the chain that was opened in it is gone.
    delete s_chain;
    delete s_pool;
    delete s_logger;
    fs::remove_all(*s_folder);
    delete s_folder;
  }

  // The order matters. A wrong height stops the test before its body runs, so a chain left short
  // or long by an earlier test shows up here. The log is cleared after the checkpoints are reset,
  // and the snapshot is taken last, from the state the test really starts with.
  void SetUp() override {
    ASSERT_EQ(FIXTURE_BLOCKS, chain().getCurrentBlockchainHeight());
    leaveCheckpointZone();
    logger().clear();
    before = Inspector::snapshot(chain());
  }
  // A failed ASSERT returns from a test at once and skips its own call to leave the zone. This
  // call keeps the zone from reaching the next test.
  void TearDown() override { leaveCheckpointZone(); }

  // The clock one target after the fixture's last block.
  static uint64_t now() { return s_kit->tip().block.timestamp + 120; }
  static cn::Blockchain& chain() { return *s_chain; }
  static CapturingLogger& logger() { return *s_logger; }
  static const TestChain& kit() { return *s_kit; }
  static const cn::Currency& currency() { return qova_test::testCurrency(true); }

  // Begins at the chain's present height, so it serves both the first fill and the refill after
  // truncateTo, and does nothing when the chain is long enough. A failed ASSERT ends only this
  // helper and the caller runs on; the height check in the next SetUp then catches the short
  // chain.
  static void extendTo(uint32_t count) {
    for (uint32_t height = chain().getCurrentBlockchainHeight(); height < count; ++height) {
      const qova_test::ChainBlock& entry = kit().block(height);
      cn::BlockVerificationContext context;
      ASSERT_TRUE(chain().pushBlock(entry.block, entry.transactions, entry.id, context)) << "height " << height;
    }
  }
  // Takes blocks off the tail until count are left: truncateTo(16) on 40 blocks removes heights 39
  // down to 16. The ASSERT also ends the loop, which would never finish if a removal failed and
  // the height stayed the same.
  static void truncateTo(uint32_t count) {
    while (chain().getCurrentBlockchainHeight() > count) {
      ASSERT_TRUE(chain().removeLastBlock());
    }
  }

  // Inside the zone no proof of work and no signature is checked.
  static void enterCheckpointZone(uint32_t pinnedHeight = 0, const std::string& pinnedId = "") {
    cn::Checkpoints checkpoints(logger());
    // Height 1000 is far above any block this suite pushes, so all its blocks lie below the
    // checkpoint and none has to match the id given here.
    checkpoints.addCheckpoint(1000, std::string(64, '0'));
    if (!pinnedId.empty()) checkpoints.addCheckpoint(pinnedHeight, pinnedId);
    chain().setCheckpoints(checkpoints);
  }
  // An empty set takes the place of the earlier one, so the same call also drops a pinned id.
  static void leaveCheckpointZone() { chain().setCheckpoints(cn::Checkpoints(logger())); }

  // The next block of the fixture chain, not solved.
  static cn::Block nextBlock(const std::vector<cn::Transaction>& transactions = {}) {
    // Without the nonce search the block will hardly ever meet the difficulty. Callers therefore
    // push it inside the checkpoint zone, or use it to show that weak work is refused.
    qova_test::BlockOptions options;
    options.searchNonce = false;
    return kit().buildBlock(transactions, options).block;
  }

  // The checks are not fatal, so a loop over cases goes on after a failure. The height is compared
  // on its own because it prints as a number, while the snapshot comparison can only say equal or
  // not equal.
  void expectUnchanged() {
    EXPECT_EQ(FIXTURE_BLOCKS, chain().getCurrentBlockchainHeight());
    EXPECT_TRUE(Inspector::snapshot(chain()) == before);
  }

  static const TestChain* s_kit;
  static fs::path* s_folder;
  static CapturingLogger* s_logger;
  static FakePool* s_pool;
  static cn::Blockchain* s_chain;
  // Taken anew for each test in SetUp, after the zone has been left.
  Inspector::State before;
};

const TestChain* ValidationTest::s_kit = nullptr;
fs::path* ValidationTest::s_folder = nullptr;
CapturingLogger* ValidationTest::s_logger = nullptr;
FakePool* ValidationTest::s_pool = nullptr;
cn::Blockchain* ValidationTest::s_chain = nullptr;

// Compares the chain's own results with the kit's at every height, so a difference in id, coins or
// difficulty is reported at the first block where it appears and not just at the tip.
TEST_F(ValidationTest, TheMinedChainIsAcceptedWithItsSpendsDepositAndMultisignature) {
  // Everything the fixture holds went through every check in the suite's
  // set-up; the chain derives what the kit derived.
  for (uint32_t height = 0; height < FIXTURE_BLOCKS; ++height) {
    SCOPED_TRACE(height);
    EXPECT_EQ(kit().block(height).id, chain().getBlockIdByHeight(height));
    EXPECT_EQ(kit().block(height).alreadyGeneratedCoins, chain().alreadyGeneratedCoinsAt(height));
    EXPECT_EQ(kit().block(height).difficulty, chain().block_difficulty(height));
  }
  // The ring-3 spend of block 14 and the 2-of-3 spend of block 16.
  const auto& ringSpend = kit().block(14).transactions.at(0);
  // A key input has one offset for each ring member, so three offsets mean a ring of three.
  ASSERT_EQ(3u, std::get<cn::KeyInput>(ringSpend.vin.at(0)).key_offsets.size());
  EXPECT_TRUE(chain().isKeyImageSpent(std::get<cn::KeyInput>(ringSpend.vin.at(0)).k_image));
  EXPECT_TRUE(chain().haveTransaction(cn::getObjectHash(kit().block(16).transactions.at(0))));
  EXPECT_EQ(kit().nextDifficulty(), chain().getDifficultyForNextBlock());
  EXPECT_EQ(currency().depositMinTerm(), 22000u);
  EXPECT_LT(0u, chain().fullDepositAmount());
}

// Each case changes one thing in a copy of the same good block, so a refusal can be put down to
// that change. The limits are tested from both sides: a timestamp of now() + 7200 passes and now()
// + 7201 fails, and an unlock time of 49 or 51 fails where height 40 calls for 50.
TEST_F(ValidationTest, BlockChecksRefuseAndChangeNothing) {
  const cn::Block good = nextBlock();
  const uint64_t reward = cn::totalOutputAmount(good.miner_tx);
  // Median of the last 30 timestamps (an even count: the two middle ones).
  std::vector<uint64_t> timestamps;
  // Collects heights 10 to 39 in chain order without sorting them. Entries 14 and 15, from heights
  // 24 and 25, are the middle values only as long as the fixture's timestamps rise with height.
  for (uint32_t h = FIXTURE_BLOCKS - 30; h < FIXTURE_BLOCKS; ++h) timestamps.push_back(kit().block(h).block.timestamp);
  const uint64_t median = (timestamps[14] + timestamps[15]) / 2;

  // The change is a plain function pointer, so its lambda cannot capture anything. That is why the
  // median comes in as an argument, while now() can be called directly because it is static.
  struct Case {
    const char* what;
    void (*change)(cn::Block&, uint64_t reward, uint64_t median);
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {"timestamp at the future limit", [](cn::Block& b, uint64_t, uint64_t) { b.timestamp = now() + 7200; }, nullptr},
      {"timestamp one past the future limit", [](cn::Block& b, uint64_t, uint64_t) { b.timestamp = now() + 7201; },
       "bigger than adjusted time + 2 hours"},
      {"timestamp equal to the median", [](cn::Block& b, uint64_t, uint64_t m) { b.timestamp = m; }, nullptr},
      {"timestamp one below the median", [](cn::Block& b, uint64_t, uint64_t m) { b.timestamp = m - 1; },
       "less than median of last 30 blocks"},
      {"wrong major version", [](cn::Block& b, uint64_t, uint64_t) { b.major_version = 2; },
       "has wrong major version: 2, at height 40 expected version is 3"},
      {"wrong parent", [](cn::Block& b, uint64_t, uint64_t) { b.prev_id.data[0] ^= 1; }, "has wrong previousBlockHash"},
      {"two coinbase inputs",
       [](cn::Block& b, uint64_t, uint64_t) { b.miner_tx.vin.push_back(cn::BaseInput{40}); },
       // No single base input states height 0, whose version comes first.
       "has wrong major version: 3, at height 0 expected version is 1"},
      {"coinbase of another height",
       [](cn::Block& b, uint64_t, uint64_t) { std::get<cn::BaseInput>(b.miner_tx.vin[0]).height = 39; },
       "The miner transaction in block has invalid height: 39, expected: 40"},
      {"unlock time one early", [](cn::Block& b, uint64_t, uint64_t) { b.miner_tx.unlock_time = 49; },
       "have wrong unlock time=49, expected 50"},
      {"unlock time one late", [](cn::Block& b, uint64_t, uint64_t) { b.miner_tx.unlock_time = 51; },
       "have wrong unlock time=51, expected 50"},
      {"a zero-amount miner output",
       [](cn::Block& b, uint64_t, uint64_t) { b.miner_tx.vout.push_back(b.miner_tx.vout[0]), b.miner_tx.vout.back().amount = 0; },
       "miner transaction have invalid outputs"},
      {"65536 miner outputs",
       [](cn::Block& b, uint64_t, uint64_t) { b.miner_tx.vout.resize(65536, b.miner_tx.vout[0]); },
       "miner transaction has too many outputs"},
      {"pays one unit too much", [](cn::Block& b, uint64_t, uint64_t) { b.miner_tx.vout[0].amount += 1; },
       "Coinbase transaction spend too much money"},
      {"pays one unit too little", [](cn::Block& b, uint64_t, uint64_t) { b.miner_tx.vout[0].amount -= 1; },
       "Coinbase transaction doesn't use full amount of block reward"},
      {"bigger than the block size limit",
       [](cn::Block& b, uint64_t, uint64_t) {
         // The extra field grows by the bytes still free under the limit plus one. With a limit of
         // 200000 and a miner transaction of 100 bytes it grows by 199901, which puts the miner
         // transaction alone over the limit.
         const uint64_t limit = qova_test::testCurrency(true).maxBlockSizeAt(40);
         b.miner_tx.extra.resize(b.miner_tx.extra.size() + limit - cn::serializedSize(b.miner_tx) + 1, 0);
       },
       "exptected no more than"},
  };
  enterCheckpointZone();  // the proof of work is judged below
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger().clear();
    cn::Block block = good;
    c.change(block, reward, median);
    // The id is computed after the change. An id taken from the unchanged block would be refused
    // as not belonging to this block, and the rule under test would never be reached.
    const crypto::Hash id = cn::getBlockHash(block);
    cn::BlockVerificationContext context;
    const bool pushed = chain().pushBlock(block, {}, id, context);
    if (c.message == nullptr) {
      EXPECT_TRUE(pushed);
      EXPECT_TRUE(context.addedToMainChain);
      // An accepted block is taken off again so that the next case also starts at height 40. The
      // comparison after it then shows that popping restores the full state.
      chain().popBlock(id);
    } else {
      EXPECT_FALSE(pushed);
      EXPECT_TRUE(context.verificationFailed);
      EXPECT_FALSE(context.addedToMainChain);
      EXPECT_TRUE(logger().has(c.message)) << c.message;
    }
    expectUnchanged();
  }

  // The miner transaction's own form, as the version check cannot see it.
  {
    // These blocks go straight to the miner transaction check with the height given. Through
    // pushBlock, a miner transaction without a single base input is already refused for its
    // version, as the two-input case above shows.
    cn::Block twoInputs = good;
    twoInputs.miner_tx.vin.push_back(cn::BaseInput{40});
    EXPECT_FALSE(chain().prevalidateMinerTransaction(twoInputs, 40));
    cn::Block keyInput = good;
    keyInput.miner_tx.vin[0] = cn::KeyInput{};
    EXPECT_FALSE(chain().prevalidateMinerTransaction(keyInput, 40));
    cn::Block twoSignatureLists = good;
    twoSignatureLists.miner_tx.signatures.resize(2);
    EXPECT_FALSE(chain().prevalidateMinerTransaction(twoSignatureLists, 40));
    EXPECT_TRUE(logger().has("coinbase transaction in the block has no inputs"));
    EXPECT_TRUE(logger().has("coinbase transaction in the block has the wrong type"));
    EXPECT_TRUE(logger().has("shouldn't have more than 1 signature. Signature count: 2"));
    // The unchanged block passes the same check, so the three refusals come from the changes and
    // not from the block they were made to.
    EXPECT_TRUE(chain().prevalidateMinerTransaction(good, 40));
  }

  // A block listing more transactions than 16 bits can number.
  {
    logger().clear();
    cn::Block block = good;
    // A 16-bit count ends at 65535, so 65536 is the smallest number that does not fit. All entries
    // are the same default transaction and the listed hashes match it, so the list and the
    // transactions agree in number and content.
    std::vector<cn::Transaction> transactions(65536);
    block.tx_hashes.assign(65536, cn::getObjectHash(transactions[0]));
    cn::BlockVerificationContext context;
    EXPECT_FALSE(chain().pushBlock(block, transactions, cn::getBlockHash(block), context));
    EXPECT_TRUE(logger().has("failed to pass prevalidation"));
    expectUnchanged();
  }

  // An id that is not the block's.
  {
    logger().clear();
    cn::BlockVerificationContext context;
    crypto::Hash other = cn::getBlockHash(good);
    other.data[0] ^= 1;
    EXPECT_FALSE(chain().pushBlock(good, {}, other, context));
    EXPECT_TRUE(logger().has("is not the id of the block given"));
    expectUnchanged();
  }

  // A pinned id at the height refuses any other block there.
  enterCheckpointZone(40, std::string(64, 'a'));
  cn::BlockVerificationContext pinned;
  // The same block with just its timestamp moved was accepted above under the checkpoint at 1000
  // alone, so the refusal here comes from the pinned id at height 40.
  EXPECT_FALSE(chain().pushBlock(good, {}, cn::getBlockHash(good), pinned));
  EXPECT_TRUE(pinned.verificationFailed);
  expectUnchanged();

  // Outside the zone: a nonce that misses the difficulty.
  leaveCheckpointZone();
  logger().clear();
  // A block that was never solved can still meet the difficulty by luck. The nonce is moved on
  // until it does not, which makes the refusal certain, and the id is computed only after that.
  cn::Block weak = good;
  const uint64_t difficulty = chain().getDifficultyForNextBlock();
  while (TestChain::meetsDifficulty(weak, difficulty)) ++weak.nonce;
  cn::BlockVerificationContext context;
  EXPECT_FALSE(chain().pushBlock(weak, {}, cn::getBlockHash(weak), context));
  EXPECT_TRUE(context.verificationFailed);
  EXPECT_TRUE(logger().has("has too weak proof of work"));
  expectUnchanged();
}

// A copy of an owned output's one-member spend whose key image carries an
// order-2 component, re-signed so that the ring signature itself verifies.
cn::Transaction smallOrderSpend(TestChain& kit, crypto::KeyImage& image) {
  qova_test::TransferOptions options;
  // A ring of one has no other members, so the output's own key and secret are enough to sign the
  // changed transaction again.
  options.ringSize = 1;
  const qova_test::OwnedOutput owned = kit.spendableOutputs().back();  // the largest
  cn::Transaction tx = kit.makeTransaction({owned}, {}, options);
  crypto::PointExtended point;
  crypto::PointExtended order2;
  // Builds the encoding of the point whose y is -1, which has order 2. The field prime is 2^255 -
  // 19, so -1 is 2^255 - 20: in little-endian order a low byte of 0xec, then 0xff bytes, and 0x7f
  // at the top.
  uint8_t minusOne[32];
  std::fill(minusOne, minusOne + 32, 0xff);
  minusOne[0] = 0xec;
  minusOne[31] = 0x7f;
  EXPECT_EQ(0, crypto::point_from_bytes_vartime(point, owned.keyImage.data));
  EXPECT_EQ(0, crypto::point_from_bytes_vartime(order2, minusOne));
  // Adds the order-2 point to the real key image. The addition takes its second operand in cached
  // form and gives a completed point, which has to be made projective before it can be written as
  // 32 bytes.
  crypto::PointCached cached;
  crypto::point_to_cached(cached, order2);
  crypto::PointCompleted sum;
  crypto::point_add_cached(sum, point, cached);
  crypto::PointProjective projective;
  crypto::point_completed_to_projective(projective, sum);
  crypto::point_to_bytes(image.data, projective);
  // The image has to be in the input before the prefix hash is taken, because the hash covers the
  // inputs and the signature is made over that hash.
  std::get<cn::KeyInput>(tx.vin[0]).k_image = image;
  const crypto::Hash prefix = cn::getTransactionPrefixHash(tx);
  const crypto::PublicKey* member = &owned.key;
  // c·T vanishes for even c, so about every other signature verifies.
  for (int attempt = 0; attempt < 64; ++attempt) {
    EXPECT_TRUE(crypto::generate_ring_signature(prefix, image, &member, 1, owned.secretKey, 0, tx.signatures[0].data()));
    // Stops at the first signature that verifies and leaves it in the transaction. With about
    // every other try succeeding, 64 failures in a row are practically impossible, and the caller
    // asserts the result anyway.
    if (crypto::verify_ring_signature(prefix, image, &member, 1, tx.signatures[0].data())) break;
  }
  return tx;
}

// The refused transactions are mostly changed copies of one good spend. They run twice: first with
// full checks, looking at message, kind of refusal and signature cost, then inside the checkpoint
// zone, where only the yes or no is compared.
TEST_F(ValidationTest, TransactionInputChecks) {
  // The spends are made on a fork, because making them needs a kit that can be changed and the
  // suite's kit is shared and const.
  TestChain spender = kit().fork(FIXTURE_BLOCKS);
  qova_test::TransferOptions ring3;
  ring3.ringSize = 3;
  const cn::Transaction good = spender.makeTransfer({qova_test::TestAccount::fromSeed(2).address, 1000000}, ring3);
  const auto& goodInput = std::get<cn::KeyInput>(good.vin.at(0));
  // Indexes of this amount run from 0 to amountOutputs - 1, so the count itself is the smallest
  // index that does not exist.
  const size_t amountOutputs = kit().keyOutputs().at(goodInput.amount).size();

  // The accepted spend names the newest block its ring reaches.
  cn::BlockInfo maxUsed;
  ASSERT_TRUE(chain().checkTransactionInputs(good, maxUsed));
  EXPECT_LT(maxUsed.height, FIXTURE_BLOCKS);
  EXPECT_EQ(chain().getBlockIdByHeight(maxUsed.height), maxUsed.id);

  crypto::KeyImage smallOrderImage;
  const cn::Transaction smallOrder = smallOrderSpend(spender, smallOrderImage);
  {
    const auto& input = std::get<cn::KeyInput>(smallOrder.vin[0]);
    auto keys = spender.keyOutputs().at(input.amount);
    const crypto::PublicKey* member = &keys.at(input.key_offsets[0]).key;
    // Makes sure that the plain ring check accepts this signature. Without that, the chain's
    // refusal could be due to a bad signature and would say nothing about the order-2 part. The
    // first offset of a ring is an absolute index, so it can be used directly to find the key.
    ASSERT_TRUE(crypto::verify_ring_signature(cn::getTransactionPrefixHash(smallOrder), input.k_image, &member, 1,
                                              smallOrder.signatures[0].data()));
  }

  struct Case {
    const char* what;
    cn::Transaction tx;
    const char* message;  // logged by the refusal; null: no message of its own
    // What the second loop expects. It is true where the fault lies in a ring or a signature, and
    // false where it lies in the form of the input, a spent key image or a multisignature output.
    bool passesInCheckpointZone;
    // Invalid: no honest sender makes it; ChainState: this chain as it
    // stands refuses it.
    cn::InputsRefusal refusal;
  };
  constexpr cn::InputsRefusal INVALID = cn::InputsRefusal::Invalid;
  constexpr cn::InputsRefusal CHAIN = cn::InputsRefusal::ChainState;
  std::vector<Case> cases;
  cases.push_back({"spent key image (the ring-3 spend of block 14)", kit().block(14).transactions.at(0),
                   "Key image already spent in blockchain: ", false, CHAIN});
  {
    cn::Transaction tx = good;
    std::get<cn::KeyInput>(tx.vin[0]).key_offsets.clear();
    cases.push_back({"no key offsets", tx, "empty in_to_key.outputIndexes in transaction with id", false, INVALID});
  }
  {
    cn::Transaction tx = good;
    auto& offsets = std::get<cn::KeyInput>(tx.vin[0]).key_offsets;
    // Offsets after the first are distances from the member before, so the last one is set to make
    // the total equal the list length. With 10 outputs and offsets 2, 3, 1 the sum is 5, the last
    // offset becomes 5, and the ring points at index 10 where 9 is the highest.
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < offsets.size(); ++i) sum += offsets[i];
    offsets.back() = static_cast<uint32_t>(amountOutputs) - sum;
    const std::string message = "Wrong index in transaction inputs: " + std::to_string(amountOutputs) +
                                ", expected maximum " + std::to_string(amountOutputs - 1);
    cases.push_back({"ring index equal to the list length", tx, nullptr, true, CHAIN});
    // The message is checked here and not in the loop, because it is built in a string local to
    // this block and a case keeps only a pointer to its text.
    EXPECT_FALSE(chain().checkTransactionInputs(tx, nullptr));
    EXPECT_TRUE(logger().has(message)) << message;
  }
  {
    cn::Transaction tx = good;
    tx.signatures[0][1].data[5] ^= 1;
    cases.push_back({"ring signature changed", tx, "Failed to check input in transaction", true, INVALID});
  }
  {
    cn::Transaction tx = good;
    tx.signatures[0].pop_back();
    cases.push_back({"one signature short", tx, "mismatch with outputs keys count", true, INVALID});
  }
  cases.push_back(
      {"key image with an order-2 part", smallOrder, "Failed to check input in transaction", true, INVALID});
  {
    cn::Transaction tx = good;
    tx.vin.insert(tx.vin.begin(), cn::BaseInput{3});
    // Signature lists are matched to inputs by position. The new first input gets an empty list so
    // that the good input keeps its own.
    tx.signatures.insert(tx.signatures.begin(), std::vector<crypto::Signature>());
    cases.push_back({"coinbase input", tx, "contains input of unsupported type.", false, INVALID});
  }
  {
    cn::Transaction tx = good;
    tx.version = 2;
    tx.vin.insert(tx.vin.begin(), cn::MultisignatureInput{777, 1, 0, 0});
    tx.signatures.insert(tx.signatures.begin(), std::vector<crypto::Signature>(1));
    cases.push_back({"multisignature input of an amount without outputs", tx,
                     "contains multisignature input with invalid amount.", false, CHAIN});
  }
  {
    const auto& plain = kit().multisignatureOutputs().at(2000000);
    cn::Transaction tx = good;
    tx.version = 2;
    // The fields are amount, signature count, output index and term. The list's size used as an
    // index is one past its last output.
    tx.vin.insert(tx.vin.begin(), cn::MultisignatureInput{2000000, 2, static_cast<uint32_t>(plain.size()), 0});
    tx.signatures.insert(tx.signatures.begin(), std::vector<crypto::Signature>(2));
    cases.push_back({"multisignature index past the list", tx,
                     "contains multisignature input with invalid outputIndex.", false, CHAIN});
    // Output 0 of this amount exists but was spent in the fixture, so the same transaction now
    // gets past the index check and fails on the double spend.
    tx.vin.front() = cn::MultisignatureInput{2000000, 2, 0, 0};
    cases.push_back({"multisignature output already used", tx, "contains double spending multisignature input.",
                     false, CHAIN});
  }

  // After an input whose ring signature verifies: the lookups of every
  // input come before any signature.
  const auto afterGood = [&](const cn::TransactionInput& input) {
    cn::Transaction tx = good;
    if (std::holds_alternative<cn::MultisignatureInput>(input)) tx.version = 2;
    tx.vin.push_back(input);
    // A new input changes the prefix hash and so breaks the old signature. Signing again makes the
    // first input verify, which leaves the added one as the reason for the refusal.
    spender.signOwnInputs(tx);
    return tx;
  };
  cases.push_back({"a ring member this chain does not have, after a signed input",
                   afterGood(cn::KeyInput{goodInput.amount, {static_cast<uint32_t>(amountOutputs)}, chain_test::imageOf(77, 1)}),
                   "Failed to get output keys for tx", true, CHAIN});
  cases.push_back({"a spent key image, after a signed input",
                   afterGood(kit().block(14).transactions.at(0).vin.at(0)), "Key image already spent in blockchain: ",
                   false, CHAIN});
  cases.push_back({"a used multisignature output, after a signed input",
                   afterGood(cn::MultisignatureInput{2000000, 2, 0, 0}),
                   "contains double spending multisignature input.", false, CHAIN});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger().clear();
    cn::BlockInfo info;
    // Starts as ChainState, so the cases that expect Invalid pass only if the call really sets it.
    cn::InputsRefusal refusal = cn::InputsRefusal::ChainState;
    const uint64_t signaturesBefore = chain().signatureChecks();
    EXPECT_FALSE(chain().checkTransactionInputs(c.tx, info, refusal));
    EXPECT_EQ(c.refusal, refusal);
    // What this chain's view refuses has cost no signature.
    if (c.refusal == CHAIN) {
      // An unchanged counter shows that the refusal came from lookups alone, even where the input
      // before the bad one carries a valid signature.
      EXPECT_EQ(signaturesBefore, chain().signatureChecks());
    }
    if (c.message != nullptr) {
      EXPECT_TRUE(logger().has(c.message)) << c.message;
    }
  }
  // Inside the zone signatures and rings are not looked at; key images and
  // multisignature outputs still are.
  enterCheckpointZone();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cn::BlockInfo info;
    EXPECT_EQ(c.passesInCheckpointZone, chain().checkTransactionInputs(c.tx, info));
  }
  leaveCheckpointZone();
  expectUnchanged();
}

// The two block infos carry what an earlier check found: the newest block a good ring reached, or
// the tail at the time of a failure. The test swaps a good and a broken transaction behind those
// infos to tell a remembered answer from a new check.
TEST_F(ValidationTest, PoolCacheAnswersFromTheBlocksOfAnEarlierCheck) {
  TestChain spender = kit().fork(FIXTURE_BLOCKS);
  qova_test::TransferOptions ring3;
  ring3.ringSize = 3;
  const cn::Transaction good = spender.makeTransfer({qova_test::TestAccount::fromSeed(2).address, 1000000}, ring3);
  cn::Transaction broken = good;
  broken.signatures[0][0].data[0] ^= 1;

  cn::BlockInfo maxUsed;
  cn::BlockInfo lastFailed;
  ASSERT_TRUE(chain().checkTransactionInputs(good, maxUsed, lastFailed));
  EXPECT_TRUE(lastFailed.empty());
  // While that block stays, the answer is given without verifying again.
  EXPECT_TRUE(chain().checkTransactionInputs(broken, maxUsed, lastFailed));

  // With empty infos there is nothing to answer from, so the broken signature is really verified.
  // The failure is recorded against the tail, height 39.
  cn::BlockInfo freshUsed;
  cn::BlockInfo failed;
  EXPECT_FALSE(chain().checkTransactionInputs(broken, freshUsed, failed));
  EXPECT_EQ(FIXTURE_BLOCKS - 1, failed.height);
  EXPECT_EQ(chain().getTailId(), failed.id);
  // And a failure stands while the tail of that time stays.
  EXPECT_FALSE(chain().checkTransactionInputs(good, freshUsed, failed));

  // Height 40 is one past the tail, so this info names a block the chain does not have. Even the
  // good transaction is refused with it.
  cn::BlockInfo beyond{FIXTURE_BLOCKS, chain().getTailId()};
  cn::BlockInfo none;
  EXPECT_FALSE(chain().checkTransactionInputs(good, beyond, none));
}

// Shortens the shared chain and fills it up again at the end. If an ASSERT stops the test in
// between, the chain stays short and the next test's SetUp reports the height.
TEST_F(ValidationTest, MultisignatureSignaturesFollowTheKeyOrder) {
  truncateTo(16);  // the 2-of-3 output of block 15 is unspent again
  TestChain spender = kit().fork(16);
  std::vector<qova_test::OwnedMultisignature> plain;
  for (const auto& owned : spender.spendableMultisignatures()) {
    // A term of 0 leaves out deposits, and three keys pick the 2-of-3 output.
    if (owned.output.term == 0 && owned.output.keys.size() == 3) plain.push_back(owned);
  }
  ASSERT_EQ(1u, plain.size());
  cn::Transaction tx = spender.makeTransaction({}, plain, qova_test::TransferOptions());
  const size_t input = 0;
  ASSERT_TRUE(std::holds_alternative<cn::MultisignatureInput>(tx.vin[input]));

  struct Case {
    std::vector<size_t> keys;
    bool accepted;
  };
  // Signatures have to come in the order of the output's keys. Keys 0 and 2, or 1 and 2, pass; 2
  // before 0 fails, and so does key 0 twice, so one holder cannot count as two signers.
  for (const Case& c : {Case{{0, 2}, true}, Case{{2, 0}, false}, Case{{1, 2}, true}, Case{{0, 0}, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.keys));
    logger().clear();
    tx.signatures[input] = spender.multisignatureSignatures(tx, input, c.keys);
    cn::BlockInfo info;
    EXPECT_EQ(c.accepted, chain().checkTransactionInputs(tx, info));
    if (!c.accepted) {
      EXPECT_TRUE(logger().has("contains multisignature input with invalid signatures."));
    }
  }
  // The signature count and term must be those of the output.
  tx.signatures[input] = spender.multisignatureSignatures(tx, input, {0, 2});
  auto& multisignature = std::get<cn::MultisignatureInput>(tx.vin[input]);
  // The output has term 0, so an input claiming 22000 does not match it. The message shows that
  // the term is compared before the signatures, which no longer fit the changed prefix either.
  multisignature.term = 22000;
  cn::BlockInfo info;
  EXPECT_FALSE(chain().checkTransactionInputs(tx, info));
  EXPECT_TRUE(logger().has("contains multisignature input with invalid term."));
  extendTo(FIXTURE_BLOCKS);
}

// Each limit is tested with the last value allowed and the first one refused: both ends of the
// term range, the deposit amount at 1000000 and 999999, and the transaction size at limit - 1 and
// limit.
TEST_F(ValidationTest, OutputSizeAndUnlockRules) {
  const uint32_t minTerm = currency().depositMinTerm();
  const uint32_t maxTerm = currency().depositMaxTerm();
  struct Case {
    uint8_t version;
    uint64_t amount;
    uint32_t term;
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {2, 1000000, minTerm, nullptr},
      {2, 1000000, maxTerm, nullptr},
      {2, 1000000, minTerm - 1, "multisignature output has invalid term: "},
      {2, 1000000, maxTerm + 1, "multisignature output has invalid term: "},
      {2, 999999, minTerm, "but it has too small amount: 999999"},
      {2, 0, 0, nullptr},
      {1, 5000000, 0, "contains multisignature output but have verion 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.amount) + " term " + std::to_string(c.term));
    logger().clear();
    cn::Transaction tx;
    tx.version = c.version;
    cn::MultisignatureOutput output;
    output.keys = {chain_test::keyOf(1, 1)};
    output.required_signatures = 1;
    output.term = c.term;
    tx.vout.push_back({c.amount, output});
    EXPECT_EQ(c.message == nullptr, chain().checkTransactionOutputs(tx));
    if (c.message != nullptr) {
      EXPECT_TRUE(logger().has(c.message)) << c.message;
    }
  }

  // A transaction has to leave room in the block for the miner transaction, so the reserved size
  // is taken off the block limit. A size equal to the result is already too big.
  const uint64_t limit = chain().currentBlockSizeLimit() - currency().minerTxReservedSize();
  EXPECT_EQ(200000u, chain().currentBlockSizeLimit());
  EXPECT_FALSE(chain().checkTransactionSize(limit));
  EXPECT_TRUE(logger().has("transaction is too big " + std::to_string(limit)));
  EXPECT_TRUE(chain().checkTransactionSize(limit - 1));

  // 40 blocks: an unlock height of 40 is spendable, 41 not; a time is
  // compared with the clock plus 120 seconds.
  EXPECT_TRUE(chain().isSpendTimeUnlocked(FIXTURE_BLOCKS));
  EXPECT_FALSE(chain().isSpendTimeUnlocked(FIXTURE_BLOCKS + 1));
  EXPECT_TRUE(chain().isSpendTimeUnlocked(now() + 120));
  EXPECT_FALSE(chain().isSpendTimeUnlocked(now() + 121));
}

// These blocks are pushed by their hashes, with the transactions waiting in the pool. A refusal
// has to leave the chain as it was and put back what was taken from the pool, whether it came
// before or after the bad transaction.
TEST_F(ValidationTest, AnInvalidBlockTransactionFailsTheBlockAndGivesAllBack) {
  TestChain spender = kit().fork(FIXTURE_BLOCKS);
  const qova_test::Destination payee{qova_test::TestAccount::fromSeed(2).address, 1000000};
  const cn::Transaction first = spender.makeTransfer(payee);
  const cn::Transaction second = spender.makeTransfer(payee);
  cn::Transaction minting = spender.makeTransfer(payee);
  minting.vout[0].amount += 1000000000;  // beyond inputs: signatures are not looked at here
  cn::Transaction twin = first;           // the same key image under another id
  // One more byte in extra changes the transaction's id but not its input, so the pool holds both
  // while the chain can take just one of them.
  twin.extra.push_back(0);

  struct Case {
    const char* what;
    std::vector<cn::Transaction> txs;
    const char* message;
    size_t priced;  // leading transactions the miner transaction is priced for
  };
  cn::Transaction wide = spender.makeTransfer(payee);
  wide.vout.resize(65536, cn::TransactionOutput{0, wide.vout[0].target});
  const Case cases[] = {
      {"outputs beyond the inputs", {first, minting, second}, "spends more than its inputs", 3},
      // Too big to be priced: the transaction is judged before the reward.
      {"65536 outputs", {first, wide}, "has too many outputs: 65536", 1},
      {"a double spend inside the block", {first, second, twin}, "Key image already spent in blockchain", 3},
  };
  enterCheckpointZone();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    logger().clear();
    for (const auto& tx : c.txs) s_pool->put(tx);
    // The miner transaction is priced for the leading transactions only, and the hashes of the
    // rest are added afterwards. For the wide case that is one priced and one added; for the
    // others all three are priced and the next loop adds nothing.
    cn::Block block = nextBlock(std::vector<cn::Transaction>(c.txs.begin(), c.txs.begin() + c.priced));
    for (size_t i = c.priced; i < c.txs.size(); ++i) block.tx_hashes.push_back(cn::getObjectHash(c.txs[i]));
    cn::BlockVerificationContext context;
    EXPECT_FALSE(chain().pushBlock(block, cn::getBlockHash(block), context, FIXTURE_BLOCKS + 1));
    EXPECT_TRUE(context.verificationFailed);
    EXPECT_TRUE(logger().has(c.message)) << c.message;
    EXPECT_TRUE(logger().has("has at least one invalid transaction: "));
    expectUnchanged();
    for (const auto& tx : c.txs) EXPECT_TRUE(s_pool->holds(cn::getObjectHash(tx)));
    // Empties the pool by taking each transaction out and dropping it. The pool is shared, and the
    // cases use the same first transaction again.
    for (const auto& tx : c.txs) {
      cn::Transaction out;
      size_t size = 0;
      uint64_t fee = 0;
      s_pool->takeTransaction(cn::getObjectHash(tx), out, size, fee);
    }
  }

  // The same block without the bad one is taken.
  const cn::Block block = nextBlock({first, second});
  s_pool->put(first);
  s_pool->put(second);
  cn::BlockVerificationContext context;
  ASSERT_TRUE(chain().pushBlock(block, cn::getBlockHash(block), context, FIXTURE_BLOCKS + 1));
  // An accepted block uses up both pool entries. Popping it gives them back, which the count of 2
  // below confirms.
  EXPECT_EQ(0u, s_pool->size());
  chain().popBlock(cn::getBlockHash(block));
  EXPECT_EQ(2u, s_pool->size());
  for (const auto& tx : {first, second}) {
    cn::Transaction out;
    size_t size = 0;
    uint64_t fee = 0;
    s_pool->takeTransaction(cn::getObjectHash(tx), out, size, fee);
  }
  expectUnchanged();
}

// Enough ring spends in one block for the ring checks to run on several
// threads ahead of the ordered checks: one bad signature among them must
// still fail the block, and the block without it must be taken.
TEST_F(ValidationTest, ManySpendsInOneBlockKeepTheirVerdictsWhenCheckedAhead) {
  TestChain spender = kit().fork(FIXTURE_BLOCKS);
  const qova_test::Destination payee{qova_test::TestAccount::fromSeed(2).address, 10000};
  // Rings of two give each spend two signatures to verify, so the 24 transactions bring 48 ring
  // members in one block.
  qova_test::TransferOptions ring2;
  ring2.ringSize = 2;
  std::vector<cn::Transaction> transactions;
  for (int i = 0; i < 24; ++i) transactions.push_back(spender.makeTransfer(payee, ring2));
  std::vector<cn::Transaction> forged = transactions;
  // The bad spend has good ones on both sides, so a verdict assigned to the wrong transaction
  // would show in the id that the message names.
  forged[17].signatures[0][1].data[5] ^= 0x20;

  // This block is pushed outside the checkpoint zone and needs real proof of work, so it is built
  // with the default options and not with nextBlock.
  const qova_test::ChainBlock bad = spender.buildBlock(forged);
  cn::BlockVerificationContext context;
  EXPECT_FALSE(chain().pushBlock(bad.block, forged, bad.id, context));
  EXPECT_TRUE(context.verificationFailed);
  EXPECT_TRUE(logger().has("has at least one transaction with wrong inputs: <" +
                           common::podToHex(cn::getObjectHash(forged[17])) + ">"));
  // One message for the whole block: the other 23 spends must not be reported, whatever order the
  // threads finished in.
  EXPECT_EQ(1u, logger().count("has at least one transaction with wrong inputs: "));
  expectUnchanged();

  const qova_test::ChainBlock good = spender.buildBlock(transactions);
  cn::BlockVerificationContext accepted;
  ASSERT_TRUE(chain().pushBlock(good.block, transactions, good.id, accepted));
  for (const auto& transaction : transactions) {
    EXPECT_TRUE(chain().isKeyImageSpent(std::get<cn::KeyInput>(transaction.vin.at(0)).k_image));
  }
  // Removes the one accepted block at height 40 and with it the 24 spent key images, which the
  // comparison below confirms.
  truncateTo(FIXTURE_BLOCKS);
  expectUnchanged();
}

}  // namespace

namespace {

// A deposit of block 15 with a term of 22000 blocks: its withdrawal is
// refused by a chain of 22014 blocks and taken by one of 22015. The filler
// blocks go in under a checkpoint, the withdrawal is judged outside it.
TEST(DepositUnlock, SpendableExactlyWhenTheTermHasPassed) {
  const cn::Currency& currency = qova_test::testCurrency(true);
  TestChain kit = chain_test::loadFixture("testnet_chain40.bin");  // extended below
  std::vector<qova_test::OwnedMultisignature> deposits;
  for (const auto& owned : kit.ownedMultisignatures()) {
    // A term other than 0 marks a deposit. Spent ones are left out, since they would be refused
    // for another reason than the lock.
    if (owned.output.term != 0 && !owned.spent) deposits.push_back(owned);
  }
  ASSERT_EQ(1u, deposits.size());
  // The deposit's height plus its term, 15 + 22000 = 22015, is the number of blocks at which the
  // withdrawal is first allowed.
  const uint32_t unlockCount = deposits[0].location.height + deposits[0].output.term;

  qova_test::BlockOptions filler;
  filler.searchNonce = false;
  filler.fillerMinerTransaction = true;
  // Adds 22015 - 40 = 21975 blocks. Their nonces are not searched, so the chain takes them only
  // below a checkpoint.
  kit.mineBlocks(unlockCount - kit.blockCount(), filler);
  ASSERT_EQ(unlockCount, kit.blockCount());
  const cn::Transaction withdrawal = kit.makeTransaction({}, deposits, qova_test::TransferOptions());

  const fs::path folder = fs::temp_directory_path() / fs::unique_path("chain-deposit-%%%%-%%%%");
  CapturingLogger logger;
  FakePool pool;
  {
    // The chain lives in its own scope so that it is closed before its folder is removed.
    cn::Blockchain chain(currency, pool, logger, false);
    // The time is copied once, from the tip of the extended kit. The kit grows again further down,
    // and the chain's clock must not move with it.
    const uint64_t clock = kit.tip().block.timestamp + 120;
    chain.setTimeSource([clock] { return clock; });
    ASSERT_TRUE(chain.init(folder.string(), true));
    Inspector::blocks(chain).setDurableAppends(false);  // speed only
    cn::Checkpoints zone(logger);
    // The checkpoint is at 22025, above the highest block pushed here at height 22015, so no block
    // has to match its id.
    zone.addCheckpoint(unlockCount + 10, std::string(64, '0'));
    chain.setCheckpoints(zone);
    // Height 0 is already there after init. The loop ends with height 22013, which makes 22014
    // blocks, one short of what the deposit needs.
    for (uint32_t height = 1; height + 1 < unlockCount; ++height) {
      const qova_test::ChainBlock& entry = kit.block(height);
      cn::BlockVerificationContext context;
      ASSERT_TRUE(chain.pushBlock(entry.block, entry.transactions, entry.id, context)) << height;
    }
    chain.setCheckpoints(cn::Checkpoints(logger));

    cn::BlockInfo info;
    EXPECT_FALSE(chain.checkTransactionInputs(withdrawal, info));
    EXPECT_TRUE(logger.has("contains multisignature input that spends locked deposit output"));

    chain.setCheckpoints(zone);
    // The block at height 22014 brings the count to 22015. Nothing else changes between the
    // refusal above and the acceptance below, so the result depends on this one block.
    const qova_test::ChainBlock& last = kit.block(unlockCount - 1);
    cn::BlockVerificationContext context;
    ASSERT_TRUE(chain.pushBlock(last.block, last.transactions, last.id, context));
    chain.setCheckpoints(cn::Checkpoints(logger));
    EXPECT_TRUE(chain.checkTransactionInputs(withdrawal, info));
    EXPECT_TRUE(chain.checkTransactionOutputs(withdrawal));

    // Taken in a block, the interest joins the generated coins.
    qova_test::BlockOptions unsolved;
    unsolved.searchNonce = false;
    // Appending to the kit works out the coin total that the chain is compared with. The block is
    // unsolved, so the zone has to be entered again before it is pushed.
    const qova_test::ChainBlock& withBlock = kit.append(kit.buildBlock({withdrawal}, unsolved).block, {withdrawal});
    const uint64_t interest = currency.totalInputInterest(withdrawal, unlockCount);
    ASSERT_LT(0u, interest);
    chain.setCheckpoints(zone);
    cn::BlockVerificationContext withdrawn;
    ASSERT_TRUE(chain.pushBlock(withBlock.block, withBlock.transactions, withBlock.id, withdrawn));
    EXPECT_EQ(withBlock.alreadyGeneratedCoins, chain.alreadyGeneratedCoinsAt(unlockCount));
    // Only a lower bound, because the block's own new coins may come on top of the interest. The
    // exact total is compared in the line before.
    EXPECT_LE(chain.alreadyGeneratedCoinsAt(unlockCount - 1) + interest, chain.alreadyGeneratedCoinsAt(unlockCount));
    EXPECT_FALSE(chain.checkTransactionInputs(withdrawal, info));  // spent now
  }
  fs::remove_all(folder);
}

}  // namespace
