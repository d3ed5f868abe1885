// The whole synchronisation over a fake node serving the kit's pre-mined
// chain (real blocks and signed transactions): what the miner and the
// account it pays end up holding, balances for every filter, unlocks,
// deposits; reorganisations of 3 and 12 blocks, which must leave exactly
// what a fresh scan of the new chain gives; pool transactions appearing,
// vanishing and being mined; and subscriptions changed between runs.
#include <gtest/gtest.h>

#include <set>

#include "chain_wallet.h"
#include "transfers_observer.h"

namespace {

using namespace transfers_test;
using qova_test::TestChain;
using Filter = cn::TransferFilter;

const uint64_t SPENDABLE_AGE = 10;

// The state of one of the kit's outputs at a height, by the unlock rules:
// (0x01, 0x02 or 0x04), from the kit's own record of it.
uint32_t kitState(const TestChain& chain, uint32_t height, uint32_t blockHeight, uint64_t unlockTime, uint32_t term) {
  const cn::Currency& currency = chain.currency();
  bool open = unlockTime < currency.unlockTimeThreshold()
                  ? height + currency.lockedTxDeltaBlocks() >= unlockTime
                  : static_cast<uint64_t>(std::time(nullptr)) + currency.lockedTxDeltaSeconds() >= unlockTime;
  if (term > 0) open = open && height + 1 >= blockHeight + term;
  if (!open) return Filter::StateLocked;
  return height < blockHeight + SPENDABLE_AGE ? Filter::StateSoftLocked : Filter::StateUnlocked;
}

// What the kit says the miner holds at its tip, per filter.
uint64_t kitBalance(const TestChain& chain, uint32_t filter) {
  const uint32_t height = chain.blockCount() - 1;
  uint64_t sum = 0;
  for (const auto& owned : chain.ownedOutputs()) {
    if (owned.spent || (filter & Filter::TypeKey) == 0) continue;
    if ((kitState(chain, height, owned.location.height, owned.location.unlockTime, 0) & filter) != 0) sum += owned.amount;
  }
  for (const auto& owned : chain.ownedMultisignatures()) {
    const uint32_t type = owned.output.term == 0 ? Filter::TypeMultisignature : Filter::TypeDeposit;
    if (owned.spent || (filter & type) == 0) continue;
    if ((kitState(chain, height, owned.location.height, owned.location.unlockTime, owned.output.term) & filter) != 0) {
      sum += owned.amount;
    }
  }
  return sum;
}

// "hash:index amount global" of every output, with "spent" when it is.
std::set<std::string> kitOutputs(const TestChain& chain) {
  std::set<std::string> outputs;
  auto line = [](const qova_test::OutputLocation& at, uint64_t amount, uint32_t global, bool spent) {
    return common::podToHex(at.transactionHash).substr(0, 16) + ":" + std::to_string(at.outputIndex) + " " +
           std::to_string(amount) + " " + std::to_string(global) + (spent ? " spent" : "");
  };
  for (const auto& o : chain.ownedOutputs()) outputs.insert(line(o.location, o.amount, o.globalIndex, o.spent));
  for (const auto& o : chain.ownedMultisignatures()) outputs.insert(line(o.location, o.amount, o.globalIndex, o.spent));
  return outputs;
}

std::set<std::string> containerOutputs(const cn::TransfersContainer& container) {
  std::set<std::string> outputs;
  auto line = [](const cn::TransferRecord& t, bool spent) {
    return common::podToHex(t.transactionHash).substr(0, 16) + ":" + std::to_string(t.outputInTransaction) + " " +
           std::to_string(t.amount) + " " + std::to_string(t.globalOutputIndex) + (spent ? " spent" : "");
  };
  std::vector<cn::TransferRecord> unspent;
  container.getOutputs(unspent, 0xFFFF);
  for (const auto& t : unspent) outputs.insert(line(t, false));
  for (const auto& t : container.getSpentOutputs()) outputs.insert(line(t, true));
  return outputs;
}

// What a fresh scan of the chain leaves the miner and the payee.
std::pair<std::string, std::string> freshScan(const TestChain& chain, const std::vector<crypto::Hash>& hashes) {
  FakeNode node;
  node.setChain(chain);
  ChainWallet wallet(node);
  wallet.subscribe(miner());
  wallet.subscribe(payee());
  EXPECT_FALSE(wallet.run());
  return {wallet.state(miner(), hashes), wallet.state(payee(), hashes)};
}

class ChainSync : public ::testing::Test {
 protected:
  void serve(const TestChain& chain) {
    node.setChain(chain);
    node.notifyLocalTop();
  }

  FakeNode node;
};

TEST_F(ChainSync, TheMinerAndItsPayeeFindExactlyTheirOutputsSpendsAndDeposits) {
  const TestChain& chain = mainChain();
  ASSERT_EQ(chainCurrency().genesisBlockHash(), chain.block(0).id);
  serve(chain);
  node.setMaxBlocksPerAnswer(7);  // several chain passes
  ChainWallet wallet(node);
  auto& minerSub = wallet.subscribe(miner());
  wallet.subscribe(payee());
  TransfersRecorder unlocks;
  minerSub.addObserver(&unlocks);
  ASSERT_FALSE(wallet.run());

  // Progress in order, up to the chain's 40 blocks.
  const auto events = wallet.events.events();
  // Each answer starts again at the newest block the wallet knows.
  EXPECT_EQ((std::vector<std::string>{"progress 7/40", "progress 13/40", "progress 19/40", "progress 25/40",
                                      "progress 31/40", "progress 37/40", "progress 40/40", "completed"}),
            events);

  const cn::TransfersContainer& mine = wallet.container(miner());
  EXPECT_EQ(kitOutputs(chain), containerOutputs(mine));
  EXPECT_EQ(39u, mine.currentHeight());
  // The key images the chain's inputs carry are the ones the wallet derived.
  std::set<std::string> kitImages;
  for (const auto& o : chain.ownedOutputs()) {
    if (o.spent) kitImages.insert(common::podToHex(o.keyImage));
  }
  std::set<std::string> walletImages;
  for (const auto& s : mine.getSpentOutputs()) {
    if (s.type == cn::OutputType::Key) walletImages.insert(common::podToHex(s.keyImage));
  }
  EXPECT_EQ(kitImages, walletImages);

  for (uint32_t filter : everyFilter()) {
    EXPECT_EQ(kitBalance(chain, filter), mine.balance(filter)) << std::hex << filter;
  }
  // The deposit of block 15 (1000 coins for the minimum term) is locked, and
  // the plain 2-of-3 output of block 15 was spent in block 16.
  EXPECT_EQ(1000000000u, mine.balance(0x406));
  EXPECT_EQ(0u, mine.balance(0x401));
  EXPECT_EQ(0u, mine.balance(0x2FF));

  // The payee was paid 1, 0.5 and 2 coins in blocks 14, 16 and 30.
  const struct {
    uint32_t filter;
    uint64_t balance;
  } payeeTable[] = {{0x101, 1500000}, {0x104, 2000000}, {0x106, 2000000}, {0x102, 0},
                    {0xFFFF, 3500000}, {0x4FF, 0},      {0xFF01, 1500000}};
  const cn::TransfersContainer& theirs = wallet.container(payee());
  for (const auto& row : payeeTable) EXPECT_EQ(row.balance, theirs.balance(row.filter)) << std::hex << row.filter;
  EXPECT_EQ(3u, theirs.transfersCount());
  EXPECT_EQ(3u, theirs.transactionsCount());

  // Unlock events: each transfer at most once, and every transfer unlocked
  // now was reported.
  size_t reported = 0;
  for (const auto& event : unlocks.events()) {
    if (event.rfind("unlocked ", 0) == 0) reported += std::stoul(event.substr(9));
  }
  std::vector<cn::TransferRecord> unlocked;
  mine.getOutputs(unlocked, 0xFF01);
  EXPECT_GE(reported, unlocked.size());
  EXPECT_LE(reported, mine.transfersCount());
}

// The key invariant: after a reorganisation the containers hold exactly what
// a fresh scan of the new chain gives.
TEST_F(ChainSync, AReorganisationEndsAsAFreshScanOfTheNewChainDoes) {
  const struct {
    const char* branch;
    uint32_t split;
  } cases[] = {
      {"testnet_branch_fork37.bin", 37},           // 3 blocks replaced
      {"testnet_branch_fork37_tx38.bin", 37},      // 3, with a transfer of the branch's own
      {"testnet_branch_fork28.bin", 28},           // 12 blocks replaced, the block-30 spend gone
      {"testnet_branch_fork28_spend30.bin", 28},   // 12, the spend mined again at 30
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    const TestChain& branch = fixture(c.branch);
    const auto hashes = transactionHashes({&mainChain(), &branch});

    FakeNode oldNode;
    oldNode.setChain(mainChain());
    ChainWallet wallet(oldNode);
    wallet.subscribe(miner());
    wallet.subscribe(payee());
    ASSERT_FALSE(wallet.run());
    TransfersRecorder deletions;
    wallet.transfers.getSubscription(miner().address)->addObserver(&deletions);

    oldNode.setChain(branch);
    ASSERT_FALSE(wallet.run());

    const auto fresh = freshScan(branch, hashes);
    EXPECT_EQ(fresh.first, wallet.state(miner(), hashes));
    EXPECT_EQ(fresh.second, wallet.state(payee(), hashes));
    EXPECT_EQ(kitOutputs(branch), containerOutputs(wallet.container(miner())));
    std::vector<crypto::Hash> branchIds;
    for (const auto& block : branch.blocks()) branchIds.push_back(block.id);
    EXPECT_EQ(branchIds, wallet.transfers.getViewKeyKnownBlocks(miner().address.m_view_public_key));

    // Rolled back to the split: every transaction of the replaced blocks
    // (all of them the miner's) was deleted.
    size_t replaced = 0;
    for (uint32_t h = c.split; h < mainChain().blockCount(); ++h) replaced += 1 + mainChain().block(h).transactions.size();
    size_t deleted = 0;
    for (const auto& event : deletions.events()) deleted += event.rfind("deleted ", 0) == 0;
    EXPECT_EQ(replaced, deleted);
  }
}

TEST_F(ChainSync, PoolTransactionsAppearUnconfirmedVanishWhenDroppedAndConfirmWhenMined) {
  TestChain grown = mainChain().fork(mainChain().blockCount());
  const cn::Transaction pending = grown.makeTransfer(qova_test::Destination{payee().address, 3000000});
  const crypto::Hash pendingId = cn::getObjectHash(pending);
  const auto hashes = transactionHashes({&mainChain()});
  std::vector<crypto::Hash> withPending = hashes;
  withPending.push_back(pendingId);

  serve(mainChain());
  ChainWallet wallet(node);
  wallet.subscribe(miner());
  wallet.subscribe(payee());
  ASSERT_FALSE(wallet.run());
  const std::string minerBefore = wallet.state(miner(), withPending);
  const std::string payeeBefore = wallet.state(payee(), withPending);
  const uint64_t lockedBefore = wallet.container(miner()).balance(0x102);
  const uint64_t unlockedBefore = wallet.container(miner()).balance(0x101);

  node.setPool({pending});
  ASSERT_FALSE(wallet.run());
  std::vector<crypto::Hash> unconfirmed;
  wallet.container(payee()).getUnconfirmedTransactions(unconfirmed);
  EXPECT_EQ(std::vector<crypto::Hash>{pendingId}, unconfirmed);
  EXPECT_EQ(3000000u, wallet.container(payee()).balance(0x102));
  // The miner's inputs are spent by it and its change waits unconfirmed.
  cn::TransactionRecord info;
  uint64_t in = 0;
  uint64_t out = 0;
  ASSERT_TRUE(wallet.container(miner()).getTransactionInformation(pendingId, info, &in, &out));
  EXPECT_EQ(cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, info.blockHeight);
  EXPECT_EQ(in, out + 3000000 + chainCurrency().minimumFee());
  EXPECT_EQ(lockedBefore + out, wallet.container(miner()).balance(0x102));
  EXPECT_EQ(unlockedBefore - in, wallet.container(miner()).balance(0x101));

  // Dropped from the pool: gone, and everything as it was.
  node.setPool({});
  node.notifyPoolChanged();
  ASSERT_FALSE(wallet.run());
  EXPECT_EQ(minerBefore, wallet.state(miner(), withPending));
  EXPECT_EQ(payeeBefore, wallet.state(payee(), withPending));

  // Back in the pool, then mined: confirmed where it stood, as a fresh scan
  // of the longer chain has it.
  node.setPool({pending});
  ASSERT_FALSE(wallet.run());
  qova_test::BlockOptions unsolved;
  unsolved.searchNonce = false;  // the fake node does not check the proof of work
  grown.mineBlock({pending}, unsolved);
  node.setPool({});
  serve(grown);
  ASSERT_FALSE(wallet.run());

  const auto grownHashes = transactionHashes({&grown});
  const auto fresh = freshScan(grown, grownHashes);
  EXPECT_EQ(fresh.first, wallet.state(miner(), grownHashes));
  EXPECT_EQ(fresh.second, wallet.state(payee(), grownHashes));
}

// A stop while the consumer's scan waits on the daemon for global indexes
// returns at once; the batch keeps nothing, and the next run completes it.
TEST_F(ChainSync, StopReturnsWhileABatchWaitsOnTheDaemon) {
  serve(mainChain());
  node.holdCall(FakeNode::Call::getOutputIndexes, true);
  ChainWallet wallet(node);
  wallet.subscribe(miner());
  wallet.sync.start();
  ASSERT_TRUE(eventually([&] { return node.heldCount() > 0; }));
  const auto before = std::chrono::steady_clock::now();
  wallet.sync.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(std::make_error_code(std::errc::interrupted), wallet.events.waitForCompletion(1));
  EXPECT_EQ(0u, wallet.container(miner()).transactionsCount());
  EXPECT_EQ(1u, wallet.transfers.getViewKeyKnownBlocks(miner().address.m_view_public_key).size());

  node.holdCall(FakeNode::Call::getOutputIndexes, false);
  node.releaseHeld();
  ASSERT_FALSE(wallet.run());
  const auto hashes = transactionHashes({&mainChain()});
  EXPECT_EQ(freshScan(mainChain(), hashes).first, wallet.state(miner(), hashes));
}

// The engine changes subscriptions only with the synchroniser stopped: a
// run cut short, an address added and one removed, and a run to the end.
TEST_F(ChainSync, SubscriptionsChangedBetweenRunsCatchUp) {
  serve(mainChain());
  node.setMaxBlocksPerAnswer(6);
  node.holdCall(FakeNode::Call::queryBlocksLite, false);
  ChainWallet wallet(node);
  wallet.subscribe(miner());
  const qova_test::TestAccount idle = qova_test::TestAccount::fromSeed(77);
  wallet.subscribe(idle);

  // Cut short after the second answer.
  wallet.sync.start();
  ASSERT_TRUE(eventually([&] { return node.callCount(FakeNode::Call::queryBlocksLite) >= 2; }));
  node.holdCall(FakeNode::Call::queryBlocksLite, true);
  ASSERT_TRUE(eventually([&] { return node.heldCount() > 0; }));
  wallet.sync.stop();
  node.holdCall(FakeNode::Call::queryBlocksLite, false);
  node.releaseHeld();
  const size_t minerKnows = wallet.transfers.getViewKeyKnownBlocks(miner().address.m_view_public_key).size();
  EXPECT_GT(minerKnows, 1u);
  EXPECT_LT(minerKnows, 40u);

  // Running, a new view key cannot be added; nothing changes.
  wallet.sync.start();
  EXPECT_THROW(wallet.subscribe(payee()), std::runtime_error);
  wallet.events.waitForCompletion(wallet.events.completions() + 1);
  wallet.sync.stop();
  std::vector<cn::AccountPublicAddress> addresses;
  wallet.transfers.getSubscriptions(addresses);
  EXPECT_EQ(2u, addresses.size());

  // Stopped: the payee added, the idle address removed with its consumer.
  wallet.subscribe(payee());
  EXPECT_TRUE(wallet.transfers.removeSubscription(idle.address));
  EXPECT_THROW(wallet.transfers.getViewKeyKnownBlocks(idle.address.m_view_public_key), std::invalid_argument);
  wallet.events.clear();
  ASSERT_FALSE(wallet.run());
  // The newcomer starts from the genesis block: progress climbs again.
  const auto events = wallet.events.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ("progress 6/40", events.front());
  EXPECT_EQ("completed", events.back());

  const auto hashes = transactionHashes({&mainChain()});
  const auto fresh = freshScan(mainChain(), hashes);
  EXPECT_EQ(fresh.first, wallet.state(miner(), hashes));
  EXPECT_EQ(fresh.second, wallet.state(payee(), hashes));
}

}  // namespace
