// The node core over a real chain: start on an empty folder, transaction and
// block intake (size limits, semantic checks, refused blocks), mined blocks
// and their relay, block templates, and the pool and explorer queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core_fixtures.h"
#include "currency/transaction_checks.h"

namespace {

using namespace core_test;

constexpr const char* CHAIN40 = "testnet_chain40.bin";

uint64_t afterTip(const qova_test::TestChain& kit) { return kit.tip().block.timestamp + 600; }

// A node fed the whole of a fixture chain, its clock 600 s after the tip plus
// `later`, and a copy of the chain to make transactions from.
struct FedNode {
  explicit FedNode(const std::string& chain, uint64_t later = 0)
      : kit(fixture(chain).fork(fixture(chain).blockCount())), node(afterTip(kit) + later) {
    EXPECT_TRUE(node.init());
    node.feed(kit, 1, kit.blockCount());
  }
  qova_test::TestChain kit;
  NodeCore node;
};

TEST(Core, InitOnAnEmptyFolderCreatesTheGenesisBlockAndAnswersHeightQueries) {
  NodeCore node(1797811200 + 3600);
  ASSERT_TRUE(node.init());
  cn::core& core = *node.node;
  const cn::Currency& currency = qova_test::testCurrency(true);

  EXPECT_EQ(core.getCurrentBlockchainHeight(), 1u);
  uint32_t height = 99;
  crypto::Hash tail{};
  core.getChainTail(height, tail);
  EXPECT_EQ(height, 0u);
  EXPECT_EQ(tail, currency.genesisBlockHash());
  EXPECT_EQ(core.getBlockIdByHeight(0), tail);
  EXPECT_EQ(core.getBlockIdByHeight(1), crypto::Hash{});
  uint64_t timestamp = 0;
  EXPECT_TRUE(core.getBlockTimestamp(0, timestamp));
  EXPECT_FALSE(core.getBlockTimestamp(1, timestamp));

  CountingObserver observer;
  EXPECT_TRUE(core.addObserver(&observer));
  EXPECT_FALSE(core.addObserver(&observer));
  CountingObserver stranger;
  EXPECT_FALSE(core.removeObserver(&stranger));

  cn::CoreStatInfo info;
  EXPECT_TRUE(core.getStatInfo(info));
  EXPECT_EQ(info.blockchain_height, 1u);
  EXPECT_EQ(info.top_block_id_str, common::podToHex(tail));

  // The starter lines come once; the idle step runs every time.
  core.onIdle();
  core.onIdle();
  EXPECT_EQ(node.logger.count("The daemon will continue synchronizing with the network."), 1u);
  // The note says how to stop without losing anything: the stop signals save too.
  EXPECT_EQ(node.logger.count("\"exit\", Ctrl-C, SIGTERM and SIGHUP stop the daemon and save its progress"), 1u);
  EXPECT_EQ(node.logger.count("won't be saved"), 0u);

  // With the protocol reset the stub takes the relays.
  core.setCryptonoteProtocol(nullptr);
  EXPECT_NE(core.getProtocol(), &node.protocol);
  EXPECT_TRUE(core.removeObserver(&observer));
}

TEST(Core, InitStartsOverADamagedPoolFileButNotOverADamagedChain) {
  const cn::Currency& currency = qova_test::testCurrency(true);
  {
    NodeCore node(1797811200 + 3600);
    ASSERT_TRUE(common::saveStringToFile((node.folder / currency.poolFileName()).string(), "\x01\x07broken"));
    ASSERT_TRUE(node.init());
    EXPECT_TRUE(node.logger.has("Failed to load memory pool from file "));
    EXPECT_EQ(node.node->getPoolTransactionsCount(), 0u);
    EXPECT_EQ(node.node->getCurrentBlockchainHeight(), 1u);
  }
  NodeCore node(1797811200 + 3600);
  // A block file without its index: the chain refuses to start over it.
  ASSERT_TRUE(common::saveStringToFile((node.folder / currency.blocksFileName()).string(), "x"));
  EXPECT_FALSE(node.init());
  EXPECT_TRUE(node.logger.has("Failed to initialize blockchain storage"));
}

TEST(Core, BlobsFromOutsideAreRefusedBeforeParsingWhenLargerThanTheBlockSizeLimit) {
  NodeCore node(1797811200 + 3600);
  ASSERT_TRUE(node.init());
  cn::core& core = *node.node;
  // A fresh chain's limit; far below the currency's own blob limits.
  const size_t limit = 2 * qova_test::testCurrency(true).fullRewardZone();

  // A blob that does not parse is no honest sender's; one past this chain's
  // block size limit may be, on a chain whose limit is larger.
  struct Case {
    size_t size;
    const char* message;
    bool senderBlameless;
  };
  for (const Case& c : {Case{limit, "Failed to parse", false}, Case{limit + 1, "too big size", true}}) {
    node.logger.clear();
    cn::TxVerificationResult txResult;
    EXPECT_FALSE(core.handleIncomingTransactionBlob(cn::BinaryArray(c.size, 0xff), txResult, false));
    EXPECT_TRUE(txResult.verificationFailed);
    EXPECT_EQ(c.senderBlameless, txResult.senderBlameless) << c.size;
    EXPECT_TRUE(node.logger.has(std::string("WRONG TRANSACTION BLOB, ") + c.message)) << c.size;

    node.logger.clear();
    cn::BlockVerificationContext blockResult;
    EXPECT_FALSE(core.handleIncomingBlockBlob(cn::BinaryArray(c.size, 0xff), blockResult, true, true));
    EXPECT_TRUE(blockResult.verificationFailed);
    EXPECT_TRUE(node.logger.has(c.size > limit ? "WRONG BLOCK BLOB, too big size" : "Failed to parse and validate"))
        << c.size;
  }
  EXPECT_TRUE(node.protocol.blocks.empty());
}

TEST(Core, SemanticChecksRefuseMalformedTransactions) {
  NodeCore node(1797811200 + 3600);
  ASSERT_TRUE(node.init());
  const cn::Transaction good = makeTransaction({{1000, 1}}, {900});

  struct Case {
    const char* message;
    std::function<void(cn::Transaction&)> spoil;
  };
  const std::vector<Case> cases = {
      {"tx with empty inputs, rejected for tx id= <", [](cn::Transaction& tx) { tx.vin.clear(); }},
      {"unsupported input types",
       [](cn::Transaction& tx) { tx = makeMultisignatureSpend(1000, 0, 900); tx.version = 1; }},
      {"tx with invalid outputs", [](cn::Transaction& tx) { tx.vout[0].amount = 0; }},
      {"tx have money overflow",
       [](cn::Transaction& tx) {
         tx = makeTransaction({{UINT64_MAX, 1}, {1, 2}}, {900});
       }},
      {"tx with wrong amounts: ins 1000, outs 1001", [](cn::Transaction& tx) { tx.vout[0].amount = 1001; }},
      {"tx has a few inputs with identical keyimages",
       [](cn::Transaction& tx) { tx = makeTransaction({{500, 1}, {500, 1}}, {900}); }},
      {"tx has a few multisignature inputs with identical output indexes",
       [](cn::Transaction& tx) {
         tx = makeMultisignatureSpend(1000, 3, 900);
         tx.vin.push_back(tx.vin[0]);
         chain_test::signaturesFor(tx);
       }},
  };
  for (const Case& c : cases) {
    cn::Transaction tx = good;
    c.spoil(tx);
    node.logger.clear();
    cn::TxVerificationResult result;
    EXPECT_FALSE(node.node->handleIncomingTransactionBlob(blobOf(tx), result, false)) << c.message;
    EXPECT_TRUE(result.verificationFailed) << c.message;
    EXPECT_FALSE(result.senderBlameless) << c.message;  // no honest node makes these
    EXPECT_FALSE(result.addedToPool) << c.message;
    EXPECT_TRUE(node.logger.has(c.message)) << c.message;
    EXPECT_TRUE(node.logger.has("semantic, rejected")) << c.message;
  }
  EXPECT_EQ(node.node->getPoolTransactionsCount(), 0u);

  // A deposit's interest depends on the height: a withdrawal worked out at
  // another height can take more than this node's figure honestly.
  const cn::Currency& currency = qova_test::testCurrency(true);
  cn::Transaction withdrawal = makeMultisignatureSpend(1000000, 0, 0);
  std::get<cn::MultisignatureInput>(withdrawal.vin[0]).term = currency.depositMinTerm();
  withdrawal.vout[0].amount = currency.inputAmountWithInterest(withdrawal, node.node->getCurrentBlockchainHeight()) + 1;
  cn::TxVerificationResult result;
  EXPECT_FALSE(node.node->handleIncomingTransactionBlob(blobOf(withdrawal), result, false));
  EXPECT_TRUE(result.verificationFailed);
  EXPECT_TRUE(result.senderBlameless);
  EXPECT_TRUE(node.logger.has("tx with wrong amounts"));
}

// Every check of the node's view comes before any signature: what a sender
// can meet honestly (and so repeat without being dropped) costs lookups
// only, and a refusal after a signature was checked is never blameless.
// The verdicts are as they were; so are those for the same transactions
// brought by a block, which then skip the pool's own rules.
TEST(Core, RefusalsForTheNodesViewCostNoSignature) {
  FedNode fed(CHAIN40);
  qova_test::TestChain& kit = fed.kit;
  NodeCore& node = fed.node;
  const cn::Currency& currency = qova_test::testCurrency(true);
  const qova_test::Destination payee{qova_test::TestAccount::fromSeed(5).address, 1000};

  const auto transfer = [&]() { return kit.makeTransfer(payee); };
  // A signed transfer with one more input after its own.
  const auto withInput = [&](const cn::TransactionInput& input) {
    cn::Transaction tx = transfer();
    if (std::holds_alternative<cn::MultisignatureInput>(input)) tx.version = 2;
    tx.vin.push_back(input);
    kit.signOwnInputs(tx);
    return tx;
  };
  const uint64_t amount = std::get<cn::KeyInput>(transfer().vin.at(0)).amount;
  const cn::KeyInput unknownMember{amount, {10000000}, keyImage(900001)};
  const qova_test::ChainBlock& tip = kit.tip();  // its coinbase is still locked
  const cn::KeyInput lockedMember{tip.block.miner_tx.vout.at(0).amount, {tip.globalIndexes.at(0).at(0)},
                                  keyImage(900002)};
  const cn::TransactionInput spentInChain = kit.block(14).transactions.at(0).vin.at(0);
  const cn::Transaction pooled = transfer();
  std::vector<qova_test::OwnedMultisignature> deposits;
  for (const auto& owned : kit.ownedMultisignatures()) {
    if (owned.output.term != 0 && !owned.spent) deposits.push_back(owned);
  }
  ASSERT_EQ(deposits.size(), 1u);
  const auto& deposit = deposits[0];

  cn::Transaction tooBig = transfer();
  // Within this chain's block size limit, beyond what a transaction of it may take.
  const size_t blockLimit = 2 * currency.fullRewardZone();
  qova_test::padExtra(tooBig, blockLimit - currency.minerTxReservedSize() + 100);
  kit.sign(tooBig);
  ASSERT_LE(cn::serializedSize(tooBig), blockLimit);
  cn::Transaction expired = transfer();
  expired.vout.back().amount += currency.minimumFee();  // a time to live wants no fee
  appendTtl(expired.extra, node.clock.time);
  kit.sign(expired);
  cn::Transaction badSignature = transfer();
  badSignature.signatures[0][0].data[0] ^= 1;
  cn::Transaction badSignatureBeforeUnknown = withInput(unknownMember);
  badSignatureBeforeUnknown.signatures[0][0].data[0] ^= 1;
  cn::Transaction overspending = transfer();
  overspending.vout[0].amount += 100 * currency.minimumFee() + 1000000000;
  kit.sign(overspending);
  const cn::Transaction good = transfer();

  constexpr Flags REFUSED_BLAMELESS{false, false, false, true, false, true};
  constexpr Flags REFUSED{false, false, false, true, false, false};
  constexpr Flags KEPT_UNCHECKED{true, true, false, false, true, false};
  constexpr Flags ADDED{true, true, true, false, false, false};
  constexpr Flags KNOWN{true, false, false, false, false, false};
  struct Case {
    const char* name;
    cn::Transaction tx;
    Flags verdict;
    bool signatureChecked;
    Flags keptByBlock;  // the verdict for the same transaction brought by a block
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a ring member this chain does not have, after a signed input", withInput(unknownMember), REFUSED_BLAMELESS,
       false, KEPT_UNCHECKED, "tx used wrong inputs, rejected"},
      {"a ring member still locked, after a signed input", withInput(lockedMember), REFUSED_BLAMELESS, false,
       KEPT_UNCHECKED, "One of outputs for one of inputs have wrong tx.unlockTime"},
      {"a key image spent in the chain, after a signed input", withInput(spentInChain), REFUSED_BLAMELESS, false,
       KEPT_UNCHECKED, "Key image already spent in blockchain"},
      {"a key image held by the pool, after a signed input", withInput(pooled.vin.at(0)), REFUSED_BLAMELESS, false,
       ADDED, "used already spent inputs"},
      {"a multisignature output spent in the chain, after a signed input",
       withInput(cn::MultisignatureInput{2000000, 2, 0, 0}), REFUSED_BLAMELESS, false, KEPT_UNCHECKED,
       "contains double spending multisignature input"},
      {"a deposit whose term has not passed, after a signed input",
       withInput(cn::MultisignatureInput{deposit.amount, deposit.output.required_signatures, deposit.globalIndex,
                                         deposit.output.term}),
       REFUSED_BLAMELESS, false, KEPT_UNCHECKED, "spends locked deposit output"},
      {"too big for a block of this chain", tooBig, REFUSED_BLAMELESS, false, ADDED, "tx too big, rejected"},
      {"a time to live that has passed", expired, REFUSED_BLAMELESS, false, ADDED, "Transaction TTL has already expired"},
      {"spends more than it has", overspending, REFUSED, false, REFUSED, "tx with wrong amounts"},
      {"a bad ring signature", badSignature, REFUSED, true, KEPT_UNCHECKED, "Failed to check input in transaction"},
      // Refused for the view before the signature is looked at: the sender
      // cannot make it cost more than the lookups.
      {"a bad ring signature before a ring member this chain does not have", badSignatureBeforeUnknown,
       REFUSED_BLAMELESS, false, KEPT_UNCHECKED, "Failed to get output keys"},
      {"valid", good, ADDED, true, KNOWN, nullptr},
      {"valid, again", good, KNOWN, false, KNOWN, nullptr},
  };

  cn::TxVerificationResult pooledResult;
  ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(pooled), pooledResult, false));
  ASSERT_TRUE(pooledResult.addedToPool);
  for (const Case& c : cases) {
    node.logger.clear();
    const uint64_t before = node.node->signatureChecks();
    cn::TxVerificationResult result;
    const bool returned = node.node->handleIncomingTransactionBlob(blobOf(c.tx), result, false);
    expectFlags(c.verdict, returned, result, c.name);
    EXPECT_EQ(node.node->signatureChecks() != before, c.signatureChecked) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(node.logger.has(c.message)) << c.name << "\n" << allLines(node.logger);
    }
  }
  for (const Case& c : cases) {
    cn::TxVerificationResult result;
    const bool returned = node.node->handleIncomingTransactionBlob(blobOf(c.tx), result, true);
    expectFlags(c.keptByBlock, returned, result, std::string(c.name) + ", brought by a block");
  }
}

// A deposit outside the deposit rules can never be mined, whatever the chain
// holds. Brought with a block, such a transaction used to skip the pool's
// output check, and its valid inputs made it ready for every template, which
// the chain then refused.
TEST(Core, ATransactionWhoseDepositBreaksTheRulesIsRefusedAlsoWithABlock) {
  FedNode fed(CHAIN40);
  qova_test::TestChain& kit = fed.kit;
  NodeCore& node = fed.node;
  const cn::Currency& currency = qova_test::testCurrency(true);

  struct Case {
    const char* name;
    qova_test::DepositRequest deposit;
    const char* message;
  };
  const Case cases[] = {
      {"term too short", {currency.depositMinAmount(), currency.depositMinTerm() - 1, 1, 1}, "has invalid term: "},
      {"term too long", {currency.depositMinAmount(), currency.depositMaxTerm() + 1, 1, 1}, "has invalid term: "},
      {"amount too small", {currency.depositMinAmount() - 1, currency.depositMinTerm(), 1, 1}, "too small amount"},
  };
  const qova_test::Destination payee{qova_test::TestAccount::fromSeed(5).address, 1000};
  for (const Case& c : cases) {
    qova_test::TransferOptions options;
    options.deposits = {c.deposit};
    const cn::Transaction tx = kit.makeTransfer(payee, options);
    for (const bool keptByBlock : {false, true}) {
      node.logger.clear();
      cn::TxVerificationResult result;
      EXPECT_FALSE(node.node->handleIncomingTransactionBlob(blobOf(tx), result, keptByBlock)) << c.name;
      EXPECT_TRUE(result.verificationFailed) << c.name << " kept by block " << keptByBlock;
      EXPECT_TRUE(node.logger.has(c.message)) << c.name;
    }
  }
  EXPECT_EQ(node.node->getPoolTransactionsCount(), 0u);

  cn::Block block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
  ASSERT_TRUE(node.node->get_block_template(block, kit.account().address, difficulty, height, cn::BinaryArray()));
  ASSERT_TRUE(qova_test::TestChain::solve(block, difficulty));
  EXPECT_TRUE(node.node->handle_mined_block(block)) << allLines(node.logger);
}

TEST(Core, DuplicatesAreAcceptedWithoutFlagsOrNotification) {
  const auto& kit = fixture(CHAIN40);
  NodeCore node(afterTip(kit));
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, 30);
  CountingObserver observer;
  node.node->addObserver(&observer);

  const cn::Transaction& spend = kit.block(30).transactions.at(0);
  cn::TxVerificationResult first;
  EXPECT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(spend), first, false));
  EXPECT_TRUE(first.addedToPool);
  EXPECT_TRUE(first.shouldRelay);
  EXPECT_EQ(observer.poolUpdates, 1);

  node.logger.clear();
  cn::TxVerificationResult again;
  EXPECT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(spend), again, false));
  EXPECT_FALSE(again.addedToPool || again.shouldRelay || again.verificationFailed || again.verificationImpossible);
  EXPECT_FALSE(node.logger.has("tx added"));
  EXPECT_EQ(observer.poolUpdates, 1);

  // Confirmed: known to the chain now, so again no flags.
  node.feed(kit, 30, 31);
  EXPECT_EQ(node.node->getPoolTransactionsCount(), 0u);
  cn::TxVerificationResult confirmed;
  EXPECT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(spend), confirmed, false));
  EXPECT_FALSE(confirmed.addedToPool || confirmed.verificationFailed);
  node.node->removeObserver(&observer);
}

TEST(Core, AMinedTemplateIsAcceptedAndRelayedOnce) {
  const auto& kit = fixture(CHAIN40);
  NodeCore node(afterTip(kit));
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, kit.blockCount());
  const uint32_t count = node.node->getCurrentBlockchainHeight();

  cn::Block block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
  ASSERT_TRUE(node.node->get_block_template(block, kit.account().address, difficulty, height, cn::BinaryArray()));
  EXPECT_EQ(height, count);
  EXPECT_EQ(block.nonce, 0u);
  EXPECT_EQ(block.prev_id, kit.tip().id);
  ASSERT_TRUE(qova_test::TestChain::solve(block, difficulty));

  ASSERT_TRUE(node.node->handle_mined_block(block));
  ASSERT_EQ(node.protocol.blocks.size(), 1u);
  const auto& relayed = node.protocol.blocks[0];
  EXPECT_EQ(relayed.hop, 0u);
  EXPECT_EQ(relayed.current_blockchain_height, count + 1);
  const cn::BinaryArray blob = cn::toBinaryArray(block);
  EXPECT_EQ(relayed.b.block, std::string(blob.begin(), blob.end()));

  // The same block again: known, not relayed again; not added.
  EXPECT_FALSE(node.node->handle_mined_block(block));
  cn::BlockVerificationContext known;
  EXPECT_TRUE(node.node->handleIncomingBlock(block, known, true, true));
  EXPECT_TRUE(known.alreadyExists);
  EXPECT_EQ(node.protocol.blocks.size(), 1u);

  // A spoilt mined block is refused and says so.
  cn::Block bad = block;
  bad.prev_id = node.node->getBlockIdByHeight(count);
  bad.timestamp += 1;
  EXPECT_FALSE(node.node->handle_mined_block(bad));
  EXPECT_TRUE(node.logger.has("mined block failed verification"));
  EXPECT_EQ(node.protocol.blocks.size(), 1u);
}

// A pool transaction whose multisignature output another transaction spent
// in a block can never be mined; a template holding it fails the chain's
// checks, and so would every template after it.
TEST(Core, APoolSpendOfAMultisignatureOutputThatABlockSpentStaysOutOfTemplates) {
  FedNode fed("testnet_chain41.bin", 600);
  qova_test::TestChain& kit = fed.kit;
  NodeCore& node = fed.node;

  const auto owned = kit.spendableMultisignatures();
  ASSERT_EQ(owned.size(), 1u);
  const cn::Transaction pooled = kit.makeTransaction({}, owned);
  cn::Transaction mined = pooled;  // the same output, a larger fee
  mined.vout.at(0).amount -= 1000;
  kit.sign(mined);

  cn::TxVerificationResult result;
  ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(pooled), result, false)) << allLines(node.logger);
  ASSERT_TRUE(result.addedToPool);
  const uint32_t minedAt = kit.mineBlock({mined}).height;
  node.feed(kit, minedAt, minedAt + 1);
  ASSERT_EQ(node.node->getPoolTransactionsCount(), 1u);

  cn::Block block;
  uint64_t difficulty = 0;
  uint32_t height = 0;
  ASSERT_TRUE(node.node->get_block_template(block, kit.account().address, difficulty, height, cn::BinaryArray()));
  EXPECT_TRUE(block.tx_hashes.empty());
  ASSERT_TRUE(qova_test::TestChain::solve(block, difficulty));
  EXPECT_TRUE(node.node->handle_mined_block(block)) << allLines(node.logger);

  // Nor is it offered to a wallet as a pool transaction to come.
  std::vector<cn::Transaction> added;
  std::vector<crypto::Hash> deleted;
  node.node->getPoolChanges(node.node->getBlockIdByHeight(height), {cn::getObjectHash(pooled)}, added, deleted);
  EXPECT_TRUE(added.empty());
  EXPECT_EQ(deleted, std::vector<crypto::Hash>{cn::getObjectHash(pooled)});
}

TEST(Core, TransactionsARefusedBlockBroughtLeaveThePool) {
  const auto& kit = fixture(CHAIN40);
  NodeCore node(afterTip(kit));
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, 30);

  // Block 30 with its spend, but with a proof of work that fails.
  const auto& entry = kit.block(30);
  cn::Block spoilt = entry.block;
  for (uint32_t nonce = 1; qova_test::TestChain::meetsDifficulty(spoilt, kit.difficultyForHeight(30)); ++nonce) {
    spoilt.nonce = entry.block.nonce + nonce;
  }
  const cn::Transaction& spend = entry.transactions.at(0);
  const crypto::Hash spendId = cn::getObjectHash(spend);

  cn::TxVerificationResult brought;
  ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(spend), brought, true));
  ASSERT_TRUE(brought.addedToPool);
  cn::BlockVerificationContext refused;
  EXPECT_TRUE(node.node->handleIncomingBlock(spoilt, refused, true, false));
  EXPECT_TRUE(refused.verificationFailed);
  EXPECT_FALSE(node.node->getPoolTransactionsCount() != 0) << "the refused block's transaction stayed";

  // A transaction that came from the network stays through the same refusal.
  cn::TxVerificationResult loose;
  ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(spend), loose, false));
  ASSERT_TRUE(loose.addedToPool);
  cn::BlockVerificationContext again;
  node.node->handleIncomingBlock(spoilt, again, true, false);
  std::list<cn::Transaction> found;
  std::list<crypto::Hash> missed;
  node.node->getTransactions({spendId}, found, missed, true);
  EXPECT_EQ(found.size(), 1u);

  // The good block takes it into the chain.
  node.feed(kit, 30, 31);
  EXPECT_EQ(node.node->getPoolTransactionsCount(), 0u);
}

TEST(Core, PoolQueriesAnswerChangesBlocksAndPaymentIds) {
  const auto& kit = fixture(CHAIN40);
  NodeCore node(afterTip(kit));
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, 30);
  cn::core& core = *node.node;
  const cn::Transaction& spend = kit.block(30).transactions.at(0);
  const crypto::Hash spendId = cn::getObjectHash(spend);
  cn::TxVerificationResult result;
  ASSERT_TRUE(core.handleIncomingTransactionBlob(blobOf(spend), result, false));

  uint32_t tipHeight = 0;
  crypto::Hash tail{};
  core.getChainTail(tipHeight, tail);
  std::vector<cn::Transaction> added;
  std::vector<crypto::Hash> deleted;
  EXPECT_TRUE(core.getPoolChanges(tail, {spendId}, added, deleted));
  EXPECT_TRUE(added.empty());
  EXPECT_TRUE(deleted.empty());
  EXPECT_FALSE(core.getPoolChanges(core.getBlockIdByHeight(3), {}, added, deleted));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0], spend);
  std::vector<cn::TransactionPrefixInfo> prefixes;
  deleted.clear();
  EXPECT_TRUE(core.getPoolChangesLite(tail, {crypto::Hash{{1}}}, prefixes, deleted));
  ASSERT_EQ(prefixes.size(), 1u);
  EXPECT_EQ(prefixes[0].txHash, spendId);
  EXPECT_EQ(deleted, std::vector<crypto::Hash>{crypto::Hash{{1}}});

  // No payment id anywhere is an empty answer, not a failure.
  std::vector<cn::Transaction> byPaymentId;
  EXPECT_TRUE(core.getTransactionsByPaymentId(crypto::Hash{{0x42}}, byPaymentId));
  EXPECT_TRUE(byPaymentId.empty());

  std::vector<cn::Transaction> byTime;
  uint64_t total = 0;
  EXPECT_TRUE(core.getPoolTransactionsByTimestamp(0, UINT64_MAX, 10, byTime, total));
  EXPECT_EQ(total, 1u);
  ASSERT_EQ(byTime.size(), 1u);

  // A main-chain block with its transactions; an unknown id gives nothing.
  const auto& withSpend = kit.block(30);
  node.feed(kit, 30, 31);
  auto block = core.getBlock(withSpend.id);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->getTransactionCount(), withSpend.transactions.size());
  EXPECT_EQ(block->getTransaction(0), withSpend.transactions[0]);
  EXPECT_EQ(core.getBlock(crypto::Hash{{9}}), nullptr);
  EXPECT_TRUE(node.logger.has("Can't find block: "));

  EXPECT_EQ(core.executeLocked([]() { return std::error_code(); }), std::error_code());
  EXPECT_THROW(core.executeLocked(std::function<std::error_code()>()), std::bad_function_call);
  EXPECT_TRUE(core.executeLocked([&]() { return core.getCurrentBlockchainHeight() == 31 ? std::error_code() :
                                                   std::make_error_code(std::errc::invalid_argument); }) ==
              std::error_code());
}

TEST(Core, TimeToLiveIsJudgedOnTheNodesClock) {
  const auto& kit = fixture(CHAIN40);
  // Ten days ahead of the wall clock: a TTL judged on the wall clock would be
  // out of range, and expiry would never see it pass.
  NodeCore node(static_cast<uint64_t>(std::time(nullptr)) + 10 * 86400);
  node.setCheckpoint(kit, kit.blockCount() - 1);
  ASSERT_TRUE(node.init());
  node.feed(kit, 1, 30);
  cn::Transaction spend = kit.block(30).transactions.at(0);
  // With a TTL the fee must be zero: outputs take everything.
  const uint64_t in = cn::totalInputAmount(spend);
  spend.vout.resize(1);
  spend.vout[0].amount = in;
  appendTtl(spend.extra, node.clock.time + 1000);
  cn::TxVerificationResult result;
  ASSERT_TRUE(node.node->handleIncomingTransactionBlob(blobOf(spend), result, false));
  EXPECT_TRUE(result.addedToPool);
  EXPECT_TRUE(result.shouldRelay);

  node.clock.time += 1000;
  node.node->onIdle();
  EXPECT_EQ(node.node->getPoolTransactionsCount(), 0u);
}

}  // namespace
