// The engine on a real chain, through a node whose pool judges what the
// wallet relays: receiving, sending at ring sizes 1 and 3 with a message and
// a payment id, a refused send, fusion, a deposit and its withdrawal, proofs
// judged by the daemon's checks, a reload with a send still unconfirmed, and
// a failed save.
#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <sstream>

#include "chain_node.h"
#include "currency/transaction_extra.h"
#include "engine_support.h"
#include "common/string_tools.h"
#include "logging/logger_group.h"
#include "node_proof_checks.h"
#include "test_chain.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

namespace {

using namespace wallet_test;
using cn::WalletTransactionState;
using cn::error::WalletError;

constexpr uint64_t COIN = 1000000000;
constexpr uint64_t FEE = 1000;

struct Balances {
  uint64_t actual, pending;
  bool operator==(const Balances& o) const { return actual == o.actual && pending == o.pending; }
};

std::ostream& operator<<(std::ostream& out, const Balances& b) {
  return out << "{actual " << b.actual << ", pending " << b.pending << "}";
}

// A chain with unlocked money for the kit, and wallets made from fresh keys
// (so that they scan the chain from its start).
struct Chain {
  const cn::Currency& currency;
  ChainNode node;
  explicit Chain(const cn::Currency& c = qova_test::testCurrency(true)) : currency(c), node(c) { node.mine(12); }

  std::unique_ptr<TestWallet> wallet() {
    auto w = std::make_unique<TestWallet>(node, currency);
    w->wallet.initFromKeys(freshKeys(), "pw");
    return w;
  }
  cn::AccountPublicAddress addressOf(TestWallet& w) {
    cn::AccountKeys keys;
    w.wallet.accountKeys(keys);
    return keys.m_account_address;
  }
  uint32_t top() { return node.localTopHeight(); }
  // Pays the wallet `count` outputs of one coin and waits until they unlock.
  void fund(TestWallet& w, size_t count);
};

Balances balancesOf(TestWallet& w) { return {w.wallet.actualBalance(), w.wallet.pendingBalance()}; }

// Waits until the wallet reports these balances.
void expectBalances(TestWallet& w, Balances expected, const char* step) {
  EXPECT_TRUE(eventually([&] { return balancesOf(w) == expected; })) << step << ": " << balancesOf(w);
}

void Chain::fund(TestWallet& w, size_t count) {
  node.pay(addressOf(w), COIN, count);
  node.mine(10);
  expectBalances(w, {count * COIN, 0}, "funded");
}

std::string paymentIdExtra(const crypto::Hash& paymentId) {
  cn::BinaryArray nonce{0};
  nonce.insert(nonce.end(), paymentId.data, paymentId.data + 32);
  cn::BinaryArray extra;
  cn::appendExtraNonce(extra, nonce);
  return std::string(extra.begin(), extra.end());
}

std::optional<cn::Transaction> findTransaction(cn::core& core, const crypto::Hash& id) {
  std::list<cn::Transaction> found;
  std::list<crypto::Hash> missed;
  core.getTransactions({id}, found, missed, true);
  if (found.empty()) return std::nullopt;
  return found.front();
}

size_t sendAndWait(TestWallet& w, const std::string& to, uint64_t amount, uint64_t mixin,
                   const std::string& extra = "", const std::vector<cn::TransferMessage>& messages = {}) {
  crypto::SecretKey key{};
  std::vector<cn::WalletTransferRecord> transfers{{to, static_cast<int64_t>(amount)}};
  const size_t id = w.wallet.sendTransfers(key, transfers, FEE, extra, mixin, 0, messages);
  EXPECT_FALSE(w.log.waitForPrefix("sent " + std::to_string(id) + " ").empty());
  return id;
}

// A wallet file opened on the other network (a daemon that gives it no
// block) keeps the chain state it held, and back on its own network shows
// its money at once; once the other network gives it blocks, that network's
// state is the one stored.
TEST(WalletLegacyChain, AChainStateOfTheOtherNetworkIsKeptUntilThatNetworkGivesBlocks) {
  Chain chain;
  auto a = chain.wallet();
  chain.fund(*a, 2);
  const Balances funded = balancesOf(*a);
  const std::string file = a->save();
  a.reset();

  const cn::Currency& main = qova_test::testCurrency(false);
  ChainNode mainNode(main);
  std::string stored;
  {
    TestWallet other(mainNode, main);
    ASSERT_EQ(std::error_code(), other.load(file, "pw"));
    EXPECT_TRUE(other.logger.has("Synchronization state not restored: Genesis block hash does not match stored "
                                 "state; it is kept in the wallet file for that network"))
        << other.logger.text();
    ASSERT_FALSE(other.log.waitForPrefix("sync ").empty());
    EXPECT_EQ((Balances{0, 0}), balancesOf(other));
    stored = other.save();
  }
  {
    TestWallet back(chain.node, chain.currency);
    ASSERT_EQ(std::error_code(), back.load(stored, "pw"));
    EXPECT_EQ(funded, balancesOf(back)) << "from the file, before any scan";
    EXPECT_FALSE(back.logger.has("not restored")) << back.logger.text();
  }

  mainNode.mine(2);
  {
    TestWallet other(mainNode, main);
    ASSERT_EQ(std::error_code(), other.load(file, "pw"));
    ASSERT_TRUE(other.log.waitFor("progress"));
    stored = other.save();
  }
  TestWallet back(chain.node, chain.currency);
  ASSERT_EQ(std::error_code(), back.load(stored, "pw"));
  EXPECT_TRUE(back.logger.has("Synchronization state not restored")) << back.logger.text();
}

TEST(WalletLegacyChain, ReceivedMoneyIsPendingUntilItUnlocks) {
  Chain chain;
  auto a = chain.wallet();
  // Money in the pool and money in a locked block are pending alike: only
  // the record tells the two apart, so each step waits for the record.
  chain.node.payIntoPool(chain.addressOf(*a), COIN, 5);
  ASSERT_TRUE(a->log.waitFor("created 0"));
  EXPECT_EQ((Balances{0, 5 * COIN}), balancesOf(*a));
  cn::WalletTransactionRecord record;
  ASSERT_TRUE(a->wallet.transactionAt(0, record));
  EXPECT_EQ(static_cast<int64_t>(5 * COIN), record.totalAmount);
  EXPECT_EQ(WalletTransactionState::Active, record.state);
  EXPECT_EQ(cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, record.blockHeight);

  chain.node.mine(1);
  EXPECT_TRUE(eventually([&] { return a->wallet.transactionAt(0, record) && record.blockHeight == chain.top(); }))
      << record.blockHeight;
  EXPECT_EQ((Balances{0, 5 * COIN}), balancesOf(*a));
  EXPECT_EQ(WalletTransactionState::Active, record.state);

  chain.node.mine(10);
  expectBalances(*a, {5 * COIN, 0}, "unlocked");
  EXPECT_EQ(5u, a->wallet.unlockedOutputCount());
  // Balance events carry absolute values, each once. They come with the next
  // synchronisation progress, which may follow the balances read above.
  ASSERT_TRUE(a->log.waitFor("pending 0"));
  EXPECT_EQ((std::vector<std::string>{"pending " + std::to_string(5 * COIN), "actual " + std::to_string(5 * COIN),
                                      "pending 0"}),
            [&] {
              std::vector<std::string> lines;
              for (const auto& line : a->log.lines()) {
                if (line.rfind("actual ", 0) == 0 || line.rfind("pending ", 0) == 0) lines.push_back(line);
              }
              return lines;
            }());
}

TEST(WalletLegacyChain, SendsAtRingOneAndThreeWithAMessageAndAPaymentId) {
  Chain chain;
  auto a = chain.wallet();
  auto b = chain.wallet();
  chain.node.pay(chain.addressOf(*a), COIN, 6);
  chain.node.pay(chain.node.kit().account().address, COIN, 6);  // decoys of the same amount
  chain.node.mine(10);
  expectBalances(*a, {6 * COIN, 0}, "funded");

  const crypto::Hash paymentId = hashOf(42);
  const struct {
    uint64_t mixin;
    uint64_t amount;
  } sends[] = {{2, COIN}, {0, 2 * COIN}};  // ring 3 first: the change of a send has no decoys of its amounts
  uint64_t aHas = 6 * COIN;
  uint64_t bHas = 0;
  for (const auto& send : sends) {
    a->log.clear();
    const size_t id = sendAndWait(*a, b->address(), send.amount, send.mixin, paymentIdExtra(paymentId),
                                  {{"for b", b->address()}});
    ASSERT_EQ("sent " + std::to_string(id) + " 0", a->log.waitForPrefix("sent ")) << send.mixin;
    cn::WalletTransactionRecord record;
    ASSERT_TRUE(a->wallet.transactionAt(id, record));
    EXPECT_EQ(WalletTransactionState::Active, record.state);
    EXPECT_EQ(-static_cast<int64_t>(send.amount + FEE), record.totalAmount);
    const auto tx = findTransaction(chain.node.core(), record.hash);
    ASSERT_TRUE(tx) << "the pool does not hold the send";
    for (const auto& input : tx->vin) {
      EXPECT_EQ(send.mixin + 1, std::get<cn::KeyInput>(input).key_offsets.size());
    }
    // Until the block: the spent outputs are gone from the actual balance,
    // the change is pending.
    const Balances sending = balancesOf(*a);
    EXPECT_EQ(aHas, sending.actual + sending.pending + send.amount + FEE);

    // The proof of payment, as the daemon judges it.
    const crypto::SecretKey key = a->wallet.txSecretKey(record.hash);
    ASSERT_NE(crypto::SecretKey{}, key);
    std::string proof;
    ASSERT_TRUE(a->wallet.makeTxProof(record.hash, chain.addressOf(*b), key, proof));
    NodeProofChecks node(chain.node.core());
    const std::string txid = common::podToHex(record.hash);
    const auto check = node.checkTransactionProof(txid, b->address(), proof);
    EXPECT_TRUE(check.valid);
    EXPECT_EQ(send.amount, check.received);
    EXPECT_FALSE(node.checkTransactionProof(txid, a->address(), proof).valid);
    for (size_t at : {size_t(10), size_t(60), proof.size() - 1}) {
      std::string forged = proof;
      forged[at] = forged[at] == 'z' ? 'y' : 'z';
      EXPECT_FALSE(node.checkTransactionProof(txid, b->address(), forged).valid) << at;
    }

    chain.node.mine(11);
    aHas -= send.amount + FEE;
    bHas += send.amount;
    expectBalances(*a, {aHas, 0}, "sender after the block");
    expectBalances(*b, {bHas, 0}, "recipient after the block");
  }

  const auto payments = b->wallet.paymentsById({paymentId});
  ASSERT_EQ(1u, payments.size());
  ASSERT_EQ(2u, payments[0].transactions.size());
  EXPECT_EQ(std::vector<std::string>{"for b"}, payments[0].transactions[0].messages);
  EXPECT_EQ(2u, b->wallet.transactionCount());
}

TEST(WalletLegacyChain, SendTheDaemonRefusesLeavesTheBalancesAsTheyWere) {
  Chain chain;
  auto a = chain.wallet();
  auto b = chain.wallet();
  chain.fund(*a, 3);

  chain.node.refuseRelays(true);
  const size_t id = sendAndWait(*a, b->address(), COIN, 0);
  EXPECT_FALSE(a->log.has("sent " + std::to_string(id) + " 0"));
  cn::WalletTransactionRecord record;
  ASSERT_TRUE(a->wallet.transactionAt(id, record));
  EXPECT_EQ(WalletTransactionState::Failed, record.state);
  EXPECT_EQ((Balances{3 * COIN, 0}), balancesOf(*a));

  // The outputs it meant to spend serve the next send.
  chain.node.refuseRelays(false);
  a->log.clear();
  const size_t next = sendAndWait(*a, b->address(), 2 * COIN, 0);
  EXPECT_TRUE(a->log.has("sent " + std::to_string(next) + " 0"));
}

TEST(WalletLegacyChain, FusionMergesOneDenominationForTheFee) {
  Chain chain;
  auto a = chain.wallet();
  chain.node.pay(chain.addressOf(*a), 100000000, 14);
  chain.node.mine(10);
  expectBalances(*a, {1400000000, 0}, "funded");
  EXPECT_EQ(14u, a->wallet.estimateFusion(0));
  const std::list<cn::TransferRecord> inputs = a->wallet.selectFusionInputs(0, 12, 13);
  ASSERT_EQ(13u, inputs.size());
  const size_t id = a->wallet.sendFusion(inputs, 5000, "", 3, 0);
  ASSERT_EQ("sent " + std::to_string(id) + " 0", a->log.waitForPrefix("sent "));
  cn::WalletTransactionRecord record;
  ASSERT_TRUE(a->wallet.transactionAt(id, record));
  const auto tx = findTransaction(chain.node.core(), record.hash);
  ASSERT_TRUE(tx);
  EXPECT_EQ(13u, tx->vin.size());
  EXPECT_EQ(1u, std::get<cn::KeyInput>(tx->vin[0]).key_offsets.size());  // no decoys
  chain.node.mine(11);
  expectBalances(*a, {1400000000 - FEE, 0}, "after the fusion");
  EXPECT_EQ(0u, a->wallet.estimateFusion(0));
}

TEST(WalletLegacyChain, SendWithoutTransfersSweepsTheOutputsBackForTheFee) {
  Chain chain;
  auto a = chain.wallet();
  chain.fund(*a, 3);
  crypto::SecretKey key{};
  std::vector<cn::WalletTransferRecord> transfers;
  const size_t id = a->wallet.sendTransfers(key, transfers, 5000, "", 0, 0, {}, 0);
  ASSERT_EQ("sent " + std::to_string(id) + " 0", a->log.waitForPrefix("sent "));
  // The added transfer stays in the caller's list, filled with the swept sum.
  ASSERT_EQ(1u, transfers.size());
  EXPECT_EQ(a->address(), transfers[0].address);
  EXPECT_EQ(static_cast<int64_t>(3 * COIN - FEE), transfers[0].amount);
  chain.node.mine(11);
  expectBalances(*a, {3 * COIN - FEE, 0}, "after the sweep");
}

// The test network with deposit terms from 12 blocks on.
const cn::Currency& shortTermCurrency() {
  static logging::LoggerGroup silent(logging::ERROR);
  static const cn::Currency currency = cn::CurrencyBuilder(silent).testnet(true).depositMinTerm(12).currency();
  return currency;
}

// A funded wallet on a chain of short deposit terms that made a deposit of
// one coin for the term.
struct DepositChain {
  const cn::Currency& currency = shortTermCurrency();
  Chain chain{currency};
  std::unique_ptr<TestWallet> a = chain.wallet();

  explicit DepositChain(uint32_t term) {
    chain.fund(*a, 3);
    const size_t id = a->wallet.createDeposit(term, COIN, 5000, 0);
    EXPECT_EQ("sent " + std::to_string(id) + " 0", a->log.waitForPrefix("sent "));
  }
};

TEST(WalletLegacyChain, DepositAndItsWithdrawalAtAShortTerm) {
  DepositChain deposited(12);
  const cn::Currency& shortTerms = deposited.currency;
  Chain& chain = deposited.chain;
  auto& a = deposited.a;
  ASSERT_EQ(1u, a->wallet.depositCount());
  chain.node.mine(1);
  const uint32_t depositHeight = chain.top();
  // Priced at the first height it can be withdrawn.
  const uint64_t interest = shortTerms.interestForTerm(COIN, 12, depositHeight + 12);
  ASSERT_TRUE(eventually([&] { return a->wallet.pendingDepositBalance() == COIN + interest; }));
  EXPECT_EQ(0u, a->wallet.actualDepositBalance());
  EXPECT_EQ(code(WalletError::DepositLocked), thrownBy([&] { a->wallet.withdrawDeposit(0, 1000); }));

  chain.node.mine(12);
  ASSERT_TRUE(eventually([&] { return a->wallet.actualDepositBalance() == COIN + interest; }))
      << a->wallet.actualDepositBalance();
  EXPECT_FALSE(a->wallet.depositById(0).locked);
  EXPECT_TRUE(a->log.has("deposits 0"));

  const Balances before = balancesOf(*a);
  a->log.clear();
  const size_t withdrawal = a->wallet.withdrawDeposit(0, 7000);
  ASSERT_EQ("sent " + std::to_string(withdrawal) + " 0", a->log.waitForPrefix("sent "));
  EXPECT_EQ(withdrawal, a->wallet.depositById(0).spendingTransactionId);
  EXPECT_TRUE(a->log.waitFor("deposit 0"));
  chain.node.mine(11);
  // The chain pays the interest of the block that took the withdrawal.
  const uint64_t paid = COIN + shortTerms.interestForTerm(COIN, 12, depositHeight + 13) - FEE;
  expectBalances(*a, {before.actual + paid, before.pending}, "withdrawn");
  EXPECT_EQ(0u, a->wallet.actualDepositBalance());
}

// A deposit's interest and the deposit balances are what the chain pays at
// its first withdrawal height, its block's height plus its term: for the
// wallet that made it and for a copy restored from its keys alike. The term
// here reaches past the early heights, which pay ten times.
TEST(WalletLegacyChain, ADepositIsPricedAsTheChainPaysItForItsMakerAndARestoredCopy) {
  const uint32_t term = 3600;
  DepositChain deposited(term);
  const cn::Currency& shortTerms = deposited.currency;
  Chain& chain = deposited.chain;
  auto& a = deposited.a;
  chain.node.mine(1);
  const uint32_t height = chain.top();
  const uint64_t interest = shortTerms.interestForTerm(COIN, term, height + term);
  ASSERT_NE(shortTerms.interestForTerm(COIN, term, height), interest);
  EXPECT_TRUE(eventually([&] { return a->wallet.pendingDepositBalance() == COIN + interest; }))
      << a->wallet.pendingDepositBalance();
  EXPECT_EQ(interest, a->wallet.depositById(0).interest);

  cn::AccountKeys keys;
  a->wallet.accountKeys(keys);
  TestWallet restored(chain.node, chain.currency);
  restored.wallet.initFromKeys(keys, "pw");
  ASSERT_TRUE(eventually([&] { return restored.wallet.depositCount() == 1; }));
  EXPECT_EQ(interest, restored.wallet.depositById(0).interest);
  EXPECT_TRUE(eventually([&] { return restored.wallet.pendingDepositBalance() == COIN + interest; }))
      << restored.wallet.pendingDepositBalance();
}

TEST(WalletLegacyChain, ReserveProofOfUnspentOutputsAsTheDaemonJudgesIt) {
  Chain chain;
  auto a = chain.wallet();
  chain.fund(*a, 4);

  NodeProofChecks node(chain.node.core());
  auto judge = [&](const std::string& proof) { return node.checkReserveProof(a->address(), "audit", proof); };
  const std::string proof = a->wallet.makeReserveProof(2 * COIN, "audit");
  const auto check = judge(proof);
  EXPECT_TRUE(check.good);
  EXPECT_EQ(2 * COIN, check.total);
  EXPECT_EQ(0u, check.spent);
  for (size_t at : {size_t(20), proof.size() / 2, proof.size() - 2}) {
    std::string forged = proof;
    forged[at] = forged[at] == 'z' ? 'y' : 'z';
    const auto broken = judge(forged);
    EXPECT_FALSE(broken.good && broken.total == 2 * COIN) << at;
  }

  // Outputs a pending send is spending prove nothing.
  auto b = chain.wallet();
  chain.node.refuseRelays(false);
  sendAndWait(*a, b->address(), 2 * COIN + COIN / 2, 0);
  EXPECT_EQ(COIN, a->wallet.actualBalance());
  const auto rest = judge(a->wallet.makeReserveProof(COIN, "audit"));
  EXPECT_TRUE(rest.good);
  EXPECT_EQ(COIN, rest.total);
  try {
    a->wallet.makeReserveProof(2 * COIN, "audit");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("Not enough balance for the requested minimum reserve amount", e.what());
  }
}

TEST(WalletLegacyChain, AfterAReloadTheOutputsOfAnUnconfirmedSendAreNotOfferedAgain) {
  Chain chain;
  auto a = chain.wallet();
  auto b = chain.wallet();
  chain.fund(*a, 3);

  // The send reaches the daemon's pool only once the wallet is stored: the
  // file holds it as a send no pool answer has shown yet.
  chain.node.hideRelays(true);
  sendAndWait(*a, b->address(), 2 * COIN, 0);
  const std::string file = a->save();
  a.reset();
  chain.node.hideRelays(false);
  ASSERT_EQ(1u, chain.node.revealHiddenRelays());

  TestWallet reloaded(chain.node, chain.currency);
  ASSERT_EQ(std::error_code(), reloaded.load(file, "pw"));
  ASSERT_TRUE(reloaded.log.waitFor("sync 0"));  // the pool answered: the send is still there
  EXPECT_EQ(0u, reloaded.wallet.actualBalance());
  EXPECT_EQ(code(WalletError::InsufficientFunds), thrownBy([&] { sendAndWait(reloaded, b->address(), COIN, 0); }));
}

// A wallet that sent and was stored, reopened after its daemon lost its pool
// (restarted without the pool's state file): the first pool query after the
// reopen lists the send, the daemon says it is gone, and the money is back,
// as in a wallet that stayed open. Both for a send the wallet had seen in the
// pool before it was stored and for one no pool answer had shown yet.
TEST(WalletLegacyChain, ASendTheDaemonLostComesBackAtTheFirstPoolQueryAfterAReopen) {
  for (bool seenInPool : {true, false}) {
    SCOPED_TRACE(seenInPool ? "seen in the pool before the store" : "stored before any pool answer");
    Chain chain;
    auto a = chain.wallet();
    chain.fund(*a, 3);
    const Balances funded = balancesOf(*a);
    const std::string to = chain.currency.accountAddressAsString(freshKeys().m_account_address);

    chain.node.hideRelays(!seenInPool);
    a->log.clear();
    const size_t id = sendAndWait(*a, to, 2 * COIN, 0);
    if (seenInPool) {
      ASSERT_TRUE(a->log.waitFor("updated " + std::to_string(id)));
    }
    EXPECT_EQ(0u, a->wallet.actualBalance());
    const std::string file = a->save();
    a.reset();
    chain.node.restartWithoutPool();

    TestWallet reopened(chain.node, chain.currency);
    ASSERT_EQ(std::error_code(), reopened.load(file, "pw"));
    ASSERT_TRUE(reopened.log.waitFor("sync 0"));
    EXPECT_EQ(funded, balancesOf(reopened));
    cn::WalletTransactionRecord record;
    ASSERT_TRUE(reopened.wallet.transactionAt(id, record));
    EXPECT_EQ(WalletTransactionState::Deleted, record.state);
  }
}

TEST(WalletLegacyChain, FailedSaveReportsItAndTheWalletKeepsFollowingTheChain) {
  Chain chain;
  auto a = chain.wallet();
  ASSERT_TRUE(a->log.waitFor("sync 0"));
  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  a->log.clear();
  a->wallet.saveToStream(broken, true, true);
  const std::string result = a->log.waitForPrefix("save ");
  EXPECT_NE("save 0", result);
  EXPECT_FALSE(result.empty());

  chain.node.pay(chain.addressOf(*a), COIN, 1);
  expectBalances(*a, {0, COIN}, "received after the failed save");
}

}  // namespace
