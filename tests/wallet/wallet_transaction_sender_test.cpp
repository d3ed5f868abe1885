// The transaction sender against a scripted container and node: destination
// checks, output selection, rings, denominations, the request chains of the
// four kinds of send and how each ends, stopped sends included, and the
// balances a pending send leaves.
#include "wallet/wallet_transaction_sender.h"

#include <gtest/gtest.h>

#include <limits>

#include "currency/transaction_extra.h"
#include "scripted_fakes.h"
#include "test_chain.h"
#include "wallet/wallet_balances.h"
#include "wallet/wallet_errors.h"
#include "wallet_test_support.h"

namespace {

using namespace wallet_test;
using cn::WalletTransactionState;
using cn::error::WalletError;

// Joins a real cache and sender to a scripted container and node. Members are built in declaration
// order, so the keys come before the address made from them, and the sender after everything its
// constructor is given. Callbacks waiting in the node capture this object, so it must stay in
// place until they are answered.
struct Sender {
  const cn::Currency& currency = qova_test::testCurrency(true);
  cn::AccountKeys keys = freshKeys();
  std::string ownAddress = currency.accountAddressAsString(keys.m_account_address);
  cn::WalletTransactionsCache cache{43200};
  ScriptedContainer container;
  ScriptedNode node;
  cn::WalletTransactionSender sender{currency, cache, keys, container, node};
  cn::WalletEventQueue events;
  std::vector<std::string> completed;  // "index:value" of every finished send, in order

  // Global indexes go up by two from 10, so the first output gets 10, the second 12 and the third
  // 14, and none is used twice. State 0x01 makes an output selectable; tests pass 0x02 for one
  // that is still locked.
  cn::TransferRecord give(uint64_t amount, uint32_t state = 0x01) {
    auto output = ownedOutput(keys, amount, static_cast<uint32_t>(container.transfersCount()) * 2 + 10);
    container.add(output, state);
    return output;
  }

  // Runs a request's node call and keeps what its continuation hands on.
  void start(std::unique_ptr<cn::WalletRequest> request) {
    ASSERT_TRUE(request);
    request->execute(node, [this](cn::WalletRequest::Continuation continuation, std::error_code result) {
      std::unique_ptr<cn::WalletRequest> next;
      continuation(events, next, result);
      // Events are drained before the next request starts, so completed keeps the order in which
      // sends ended. A chain such as decoys and then relay runs through this recursion until a
      // continuation leaves next empty.
      collect();
      if (next) start(std::move(next));
    });
  }
  void collect() {
    // Keeps the result's value alone: 0 is success, and the category is lost, so equal values of
    // two categories give the same line.
    struct Log : cn::IWalletLegacyObserver {
      std::vector<std::string>* lines;
      void sendTransactionCompleted(size_t id, std::error_code result) override {
        lines->push_back(std::to_string(id) + ":" + std::to_string(result.value()));
      }
    } log;
    log.lines = &completed;
    cn::WalletObservers observers;
    observers.add(&log);
    cn::notifyEvents(events, observers);
  }
  // Answers the oldest random-outputs request with `count` decoys per amount.
  void answerRandomOutputs(size_t count, std::error_code result = {}) {
    ASSERT_FALSE(node.randomOutputCalls.empty());
    // The call is copied out and taken off the list before its callback runs, because the callback
    // can start another node call and change the node's lists meanwhile.
    auto call = node.randomOutputCalls.front();
    node.randomOutputCalls.erase(node.randomOutputCalls.begin());
    if (!result) {
      for (uint64_t amount : call.amounts) {
        cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
        entry.amount = amount;
        // Decoy indexes run 1000, 1003, 1006 and so on, well above the index 10 of a first given
        // output, so the real output is not among them.
        for (size_t i = 0; i < count; ++i) entry.outs.push_back({1000 + i * 3, freshPublicKey()});
        call.result->push_back(entry);
      }
    }
    call.callback(result);
  }
  void answerRelay(std::error_code result = {}) {
    ASSERT_FALSE(node.relayCalls.empty());
    auto call = node.relayCalls.front();
    node.relayCalls.erase(node.relayCalls.begin());
    call.callback(result);
  }

  // Events queued by the start itself are collected first, which is how a send that ends inside
  // the start still reaches completed. A refusal leaves as an exception before that. The list is
  // taken by value, so an amount the sender writes into it stays hidden from the test.
  size_t transfer(std::vector<cn::WalletTransferRecord> transfers, uint64_t mixin, crypto::SecretKey* key = nullptr,
                  const std::vector<cn::TransferMessage>& messages = {}, bool sendAll = false) {
    crypto::SecretKey local{};
    size_t id = cn::WALLET_LEGACY_INVALID_INDEX;
    auto request =
        sender.startTransfer(key ? *key : local, sendAll, id, events, transfers, 1000, "", mixin, 0, messages, 0);
    collect();
    if (request) start(std::move(request));
    return id;
  }
};

TEST(WalletTransactionSender, DestinationSums) {
  using Sender = cn::WalletTransactionSender;
  EXPECT_EQ(1012u, Sender::sumDestinations(1000, {{"a", 5}, {"b", 7}}));
  // Each row adds one destination to the 1000. Zero is empty, a negative amount counts as lacking
  // funds, and the largest int64 plus 1000 leaves the signed range although it would still fit an
  // unsigned 64-bit integer.
  const struct {
    int64_t amount;
    WalletError error;
  } refused[] = {{0, WalletError::EmptyDestination},
                 {-1, WalletError::InsufficientFunds},
                 {std::numeric_limits<int64_t>::max(), WalletError::SumOverflow}};
  for (const auto& c : refused) {
    EXPECT_EQ(code(c.error), thrownBy([&] { Sender::sumDestinations(1000, {{"a", c.amount}}); })) << c.amount;
  }
}

TEST(WalletTransactionSender, SelectionTakesOneDustFirstOnlyWithoutDecoysAndSkipsReservedOutputs) {
  // More than one pick is valid: 5 + 200 = 205 covers 150, and so does 8 + 100 + 200 = 308. The
  // checks hold for either, and repeating them catches a pick that goes wrong only sometimes.
  for (int round = 0; round < 20; ++round) {
    Sender s;
    for (uint64_t amount : {5, 8, 100, 200}) s.give(amount);
    std::vector<cn::TransferRecord> selected;
    const uint64_t found = s.sender.selectOutputs(150, true, 10, selected);
    ASSERT_GE(found, 150u);
    EXPECT_LE(selected.front().amount, 10u);
    for (size_t i = 1; i < selected.size(); ++i) EXPECT_GT(selected[i].amount, 10u);

    selected.clear();
    // All four outputs make 5 + 8 + 100 + 200 = 313, short of 400. The sum found is returned
    // instead of an exception, so callers must compare it themselves. Without the dust flag the
    // two large outputs come first and dust only fills up afterwards.
    EXPECT_EQ(313u, s.sender.selectOutputs(400, false, 10, selected));
    EXPECT_GT(selected[0].amount, 10u);
    EXPECT_GT(selected[1].amount, 10u);
  }

  Sender s;
  s.give(10);  // equal to the threshold: dust
  const auto reserved = s.give(500);
  const auto tx = spendOf({crypto::KeyImage{{1}}});
  const size_t id = s.cache.addOutgoingTransaction(400, 0, "", {}, 0, {});
  // The container still offers the 500 as spendable; only the cache knows that a send under way
  // uses it. That is why 10 is found below and not 510.
  s.cache.updateTransaction(id, tx, 400, {reserved});
  std::vector<cn::TransferRecord> selected;
  EXPECT_EQ(10u, s.sender.selectOutputs(1000, false, 10, selected));
  ASSERT_EQ(1u, selected.size());
  EXPECT_EQ(0u, s.sender.selectOutputs(0, true, 10, selected));  // needed 0 selects nothing
  EXPECT_EQ(1u, selected.size());
}

TEST(WalletTransactionSender, SweepTakesAtMostAHundredOutputs) {
  Sender s;
  for (int i = 0; i < 150; ++i) s.give(1000 + i);
  std::vector<cn::TransferRecord> selected;
  s.sender.selectSweepOutputs(selected);
  EXPECT_EQ(100u, selected.size());
}

TEST(WalletTransactionSender, RingsKeepAscendingIndexesAndTheLowestDecoys) {
  cn::TransferRecord real;
  real.amount = 7;
  real.globalOutputIndex = 50;
  // The real output has index 50 and two decoys are wanted. From 48, 50, 51 the real index is
  // dropped as a decoy, leaving 48 and 51 around it. From 52, 49, 60 the two lowest are kept, so
  // 60 goes. After 10 and 20 the real one lands last, at position 2.
  const struct {
    std::vector<uint64_t> answer;
    std::vector<uint32_t> ring;
    uint64_t realMember;
  } cases[] = {{{48, 50, 51}, {48, 50, 51}, 1}, {{52, 49, 60}, {49, 50, 52}, 1}, {{10, 20}, {10, 20, 50}, 2}};
  for (const auto& c : cases) {
    cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount entry;
    for (uint64_t index : c.answer) entry.outs.push_back({index, crypto::PublicKey{}});
    const auto sources = cn::WalletTransactionSender::prepareSpendSources({real}, {entry}, 2);
    ASSERT_EQ(1u, sources.size());
    std::vector<uint32_t> ring;
    for (const auto& member : sources[0].ring) ring.push_back(member.globalIndex);
    EXPECT_EQ(c.ring, ring);
    // A position in the sorted ring, not a global index. It has to follow the real output through
    // the sorting, since the signature is made for the member at that position.
    EXPECT_EQ(c.realMember, sources[0].realMember);
  }
  EXPECT_EQ(1u, cn::WalletTransactionSender::prepareSpendSources({real}, {}, 0)[0].ring.size());
}

TEST(WalletTransactionSender, DenominationsAndDust) {
  // Each non-zero decimal digit becomes a part, lowest first, and zero digits give none, so
  // 2009000 is 9000 and 2000000. Parts at or below the threshold are still listed.
  const struct {
    uint64_t amount, threshold;
    std::vector<uint64_t> parts;
  } cases[] = {{1234567, 10, {7, 60, 500, 4000, 30000, 200000, 1000000}},
               {1015, 10, {5, 10, 1000}},
               {10, 10, {10}},
               {5, 10, {5}},
               {0, 10, {}},
               {1015, 0, {5, 10, 1000}},
               {2009000, 10, {9000, 2000000}}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.parts, cn::WalletTransactionSender::splitAmount(c.amount, c.threshold)) << c.amount;
  }

  Sender s;
  const size_t id = s.cache.addOutgoingTransaction(0, 0, "", {{s.ownAddress, 1234567}}, 0, {});
  std::vector<cn::PaymentDestination> destinations;
  uint64_t dust = 0;
  // The same 1234567 goes in as a payment and as change. The payment keeps all seven parts, so the
  // recipient gets the full amount; the change gives six, and its 7, below the threshold of 10, is
  // handed back in dust.
  s.sender.splitDestinations(s.cache.transactionRecord(id).firstTransferId, 1, 1234567, 10, destinations, dust);
  EXPECT_EQ(7u + 6u, destinations.size());  // the change's 7 is no output
  EXPECT_EQ(7u, dust);
  // Nothing of 105 is dust at a threshold of 0, so 5 and 100 are both outputs. The counts also
  // show that each call starts its results afresh instead of adding to the old ones.
  s.sender.splitDestinations(0, 0, 105, 0, destinations, dust);
  EXPECT_EQ(2u, destinations.size());
  EXPECT_EQ(0u, dust);
}

TEST(WalletTransactionSender, TransferWithoutDecoysIsBuiltInsideTheStart) {
  Sender s;
  s.give(50000);
  crypto::SecretKey key{};
  // Mixin 0 needs no decoys, so the transaction is built before the start returns and the first
  // request is already the relay. That is why the caller's key is filled here.
  const size_t id = s.transfer({{s.ownAddress, 20000}}, 0, &key);
  ASSERT_EQ(1u, s.node.relayCalls.size());
  const auto& record = s.cache.transactionRecord(id);
  EXPECT_EQ(WalletTransactionState::Sending, record.state);
  EXPECT_EQ(cn::getObjectHash(s.node.relayCalls[0].transaction), record.hash);
  EXPECT_NE(crypto::SecretKey{}, key);
  EXPECT_EQ(key, *record.secretKey);
  EXPECT_EQ(50000u, s.cache.unconfirmedOutputsAmount());
  s.answerRelay();
  EXPECT_EQ(std::vector<std::string>{"0:0"}, s.completed);
  EXPECT_EQ(WalletTransactionState::Active, s.cache.transactionRecord(id).state);
}

TEST(WalletTransactionSender, DecoysAreAskedForAndTooFewEndTheSend) {
  const struct {
    size_t decoys;
    WalletTransactionState state;
    size_t relays;
  } cases[] = {{2, WalletTransactionState::Failed, 0}, {3, WalletTransactionState::Sending, 1}};
  for (const auto& c : cases) {
    Sender s;
    s.give(50000);
    crypto::SecretKey key{};
    const size_t id = s.transfer({{s.ownAddress, 20000}}, 3, &key);
    ASSERT_EQ(1u, s.node.randomOutputCalls.size());
    // One more than the mixin is asked for, since the node may pick the real output itself, which
    // cannot be its own decoy. Three usable decoys are still enough, as the second case shows.
    EXPECT_EQ(4u, s.node.randomOutputCalls[0].outsCount);
    EXPECT_EQ(std::vector<uint64_t>{50000}, s.node.randomOutputCalls[0].amounts);
    EXPECT_EQ(crypto::Hash{}, s.cache.transactionRecord(id).hash);
    EXPECT_EQ(crypto::SecretKey{}, key);  // the key is the send's until it is built

    s.answerRandomOutputs(c.decoys);
    EXPECT_EQ(c.state, s.cache.transactionRecord(id).state) << c.decoys;
    EXPECT_EQ(c.relays, s.node.relayCalls.size());
    if (c.relays == 0) {
      EXPECT_EQ(std::vector<std::string>{"0:6"}, s.completed);
    } else {
      EXPECT_NE(crypto::SecretKey{}, *s.cache.transactionRecord(id).secretKey);
      EXPECT_EQ(crypto::SecretKey{}, key);  // built after the start returned: the caller's variable is left alone
      EXPECT_EQ(4u, s.node.relayCalls[0].transaction.signatures[0].size());
    }
  }
}

TEST(WalletTransactionSender, RefusedRelayReleasesTheOutputs) {
  Sender s;
  s.give(50000);
  const size_t id = s.transfer({{s.ownAddress, 20000}}, 0);
  const auto nodeError = std::make_error_code(std::errc::connection_refused);
  // The refusal comes when the record exists and the output is held. The record stays, marked as
  // failed, while the 50000 becomes selectable again for another send.
  s.answerRelay(nodeError);
  EXPECT_EQ(WalletTransactionState::Failed, s.cache.transactionRecord(id).state);
  EXPECT_EQ(0u, s.cache.unconfirmedOutputsAmount());
  std::vector<cn::TransferRecord> selected;
  EXPECT_EQ(50000u, s.sender.selectOutputs(1, true, 10, selected));
}

// The container takes a send's transaction from the pool a moment before the
// engine hears of it and drops the send from the cache: in between, the
// balances must neither wrap nor count the change twice.
TEST(WalletTransactionSender, BalancesHoldWhileTheContainerHasASendTheCacheStillHas) {
  Sender s;
  s.give(50000);
  const std::string other = s.currency.accountAddressAsString(freshKeys().m_account_address);
  const size_t id = s.transfer({{other, 20000}}, 0);
  s.answerRelay();
  // Given after the send has chosen its inputs, so it cannot become one of them. 50000 - 20000 -
  // 1000 leaves 29000 of change pending, and the 7000 alone is actual.
  s.give(7000);
  auto balances = [&s] {
    return std::make_pair(cn::actualBalanceOf(s.container, s.cache, s.keys),
                          cn::pendingBalanceOf(s.container, s.cache));
  };
  EXPECT_EQ(std::make_pair(uint64_t{7000}, uint64_t{29000}), balances()) << "sent";

  const crypto::Hash hash = s.cache.transactionRecord(id).hash;
  s.container.setState(0, 0);  // spent
  // The change arrives as two outputs, 9000 + 20000 = 29000, under the hash of the send. The cache
  // still counts the same 29000 for its pending send, so adding both up would give 58000.
  for (uint64_t part : {9000, 20000}) {
    auto change = ownedOutput(s.keys, part, static_cast<uint32_t>(s.container.transfersCount()) * 2 + 10);
    change.transactionHash = hash;
    s.container.add(change, 0x02);
  }
  EXPECT_EQ(std::make_pair(uint64_t{7000}, uint64_t{29000}), balances()) << "in the container";

  cn::TransactionRecord info;
  info.transactionHash = hash;
  info.blockHeight = cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  // The payment and the fee make -21000. This update takes the send out of the unconfirmed ones
  // although the transaction is in no block yet; from here on the container alone supplies the
  // change.
  s.cache.onTransactionUpdated(info, -21000, {}, {}, s.currency);
  EXPECT_FALSE(s.cache.hasUnconfirmedSends());
  EXPECT_EQ(std::make_pair(uint64_t{7000}, uint64_t{29000}), balances()) << "dropped from the cache";
}

TEST(WalletTransactionSender, StoppedSendsEndCancelledOrAreLeftAlone) {
  Sender s;
  s.give(50000);
  s.give(60000);
  const size_t waitingForDecoys = s.transfer({{s.ownAddress, 20000}}, 3);
  const size_t waitingForRelay = s.transfer({{s.ownAddress, 20000}}, 0);
  s.completed.clear();
  // Stopped before either answer arrives. The decoys then end their send as cancelled, code 19,
  // without a transaction being relayed. The other transaction is already with the node and may
  // spread, so its record stays in Sending and no completion is reported.
  s.sender.stop();
  s.answerRandomOutputs(3);
  s.answerRelay();
  EXPECT_EQ(WalletTransactionState::Cancelled, s.cache.transactionRecord(waitingForDecoys).state);
  EXPECT_EQ(WalletTransactionState::Sending, s.cache.transactionRecord(waitingForRelay).state);
  EXPECT_EQ(std::vector<std::string>{std::to_string(waitingForDecoys) + ":19"}, s.completed);
}

TEST(WalletTransactionSender, SendAllSweepsIntoTheFirstTransfer) {
  Sender s;
  s.give(1500);
  s.give(700);
  std::vector<cn::WalletTransferRecord> transfers{{s.ownAddress, 0}};
  size_t id = 0;
  crypto::SecretKey key{};
  // Called directly and not through transfer(), which copies the list: the sweep writes its amount
  // into the first entry, and the test has to see it. 1500 + 700 = 2200 less the fee of 1000
  // leaves 1200.
  auto request = s.sender.startTransfer(key, true, id, s.events, transfers, 1000, "", 0, 0, {}, 0);
  ASSERT_TRUE(request);
  EXPECT_EQ(1200, transfers[0].amount);
  EXPECT_EQ(-2200, s.cache.transactionRecord(id).totalAmount);

  Sender poor;
  poor.give(900);
  std::vector<cn::WalletTransferRecord> one{{poor.ownAddress, 0}};
  EXPECT_EQ(code(WalletError::InsufficientFunds),
            thrownBy([&] { poor.sender.startTransfer(key, true, id, poor.events, one, 1000, "", 0, 0, {}, 0); }));
}

TEST(WalletTransactionSender, RefusalsBeforeARecordLeaveNothingBehind) {
  Sender s;
  s.give(5000);
  const std::vector<cn::TransferMessage> badMessage{{"hello", "not an address"}};
  // The cases share one fixture and run in order. With 5000 available and a fee of 1000, 4000 is
  // the most that can be sent, so 4001 is one too many.
  const struct {
    const char* what;
    std::function<void()> start;
    WalletError error;
  } cases[] = {
      {"no destination", [&] { s.transfer({}, 0); }, WalletError::EmptyDestination},
      {"bad destination",
       [&] {
         s.transfer({{"nowhere", 10}}, 0);
       },
       WalletError::InvalidAddress},
      {"bad message address",
       [&] {
         s.transfer({{s.ownAddress, 10}}, 0, nullptr, badMessage);
       },
       WalletError::InvalidAddress},
      {"too much",
       [&] {
         s.transfer({{s.ownAddress, 4001}}, 0);
       },
       WalletError::InsufficientFunds},
      {"fusion over its inputs",
       [&] {
         size_t id;
         // The second give(5000) runs only when this case does. The case has to come after "too
         // much": before it, the balance would be 10000 and the 4001 would go through.
         s.sender.startFusion(id, s.events, {{s.ownAddress, 4001}}, {s.give(5000)}, 1000, "", 0, 0);
       },
       WalletError::InsufficientFunds},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(c.error), thrownBy(c.start)) << c.what;
    EXPECT_EQ(0u, s.cache.transactionCount()) << c.what;
    EXPECT_TRUE(s.node.randomOutputCalls.empty() && s.node.relayCalls.empty()) << c.what;
  }
}

TEST(WalletTransactionSender, DepositLimits) {
  Sender s;
  s.give(5000000);
  size_t id = 0;
  // Each row breaks one rule. The largest uint64 plus the fee would wrap round to 999 and look
  // affordable, so overflow needs its own check. In the last row the 5000000 are there, but not
  // the fee on top.
  const struct {
    uint64_t term, amount;
    WalletError error;
  } refused[] = {{21999, 1000000, WalletError::DepositTermTooSmall},
                 {264001, 1000000, WalletError::DepositTermTooBig},
                 {22000, 999999, WalletError::DepositAmountTooSmall},
                 {22000, std::numeric_limits<uint64_t>::max(), WalletError::SumOverflow},
                 {22000, 5000000, WalletError::InsufficientFunds}};
  for (const auto& c : refused) {
    EXPECT_EQ(code(c.error), thrownBy([&] { s.sender.startDeposit(id, s.events, c.term, c.amount, 1000, 0); }))
        << c.term << " " << c.amount;
  }
  EXPECT_EQ(0u, s.cache.transactionCount());
  EXPECT_EQ(std::error_code(), thrownBy([&] { s.sender.startDeposit(id, s.events, 22000, 1000000, 1000, 0); }));
}

TEST(WalletTransactionSender, DepositOutputComesFirstAndTheChangeIsSplit) {
  Sender s;
  s.give(1500000);
  size_t id = 0;
  s.start(s.sender.startDeposit(id, s.events, 22000, 1000000, 1000, 0));
  ASSERT_EQ(1u, s.node.relayCalls.size());
  const cn::Transaction& tx = s.node.relayCalls[0].transaction;
  // 1500000 - 1000000 - 1000 leaves 499000 of change, split into 9000, 90000 and 400000; with the
  // deposit that makes four outputs.
  ASSERT_EQ(4u, tx.vout.size());
  const auto* deposit = std::get_if<cn::MultisignatureOutput>(&tx.vout[0].target);
  ASSERT_NE(nullptr, deposit);
  EXPECT_EQ(1000000u, tx.vout[0].amount);
  EXPECT_EQ(1u, deposit->keys.size());
  EXPECT_EQ(1u, deposit->required_signatures);
  EXPECT_EQ(22000u, deposit->term);
  EXPECT_EQ((std::vector<uint64_t>{9000, 90000, 400000}),
            (std::vector<uint64_t>{tx.vout[1].amount, tx.vout[2].amount, tx.vout[3].amount}));
  ASSERT_EQ(1u, s.cache.depositCount());
  EXPECT_EQ(1000000u, s.cache.depositRecord(0).amount);
  EXPECT_EQ(0u, s.cache.transactionRecord(id).firstDepositId);
}

// A deposit of the account, created at height 10, in the container.
cn::TransferRecord givenDeposit(Sender& s, uint64_t amount, uint32_t state) {
  cn::KeyPair txKeys;
  crypto::generate_key_pair(txKeys.publicKey, txKeys.secretKey);
  cn::TransferRecord output;
  output.type = cn::OutputType::Multisignature;
  output.amount = amount;
  output.globalOutputIndex = 3;
  output.outputInTransaction = 0;
  output.transactionHash = crypto::fast_hash(txKeys.publicKey.data, 32);
  output.transactionPublicKey = txKeys.publicKey;
  output.requiredSignatures = 1;
  output.term = 22000;
  // Both sides need the deposit: the container holds the output with its locked or unlocked state,
  // and the cache update below creates the record that a withdrawal names by its id.
  s.container.add(output, state);
  cn::TransactionRecord info;
  info.transactionHash = output.transactionHash;
  info.totalAmountIn = amount + 1000;
  info.totalAmountOut = amount;
  info.blockHeight = 10;
  s.cache.onTransactionUpdated(info, -1000, {output}, {}, s.currency);
  return output;
}

TEST(WalletTransactionSender, WithdrawalsOfLockedOrUnknownDepositsRecordNothing) {
  Sender s;
  givenDeposit(s, 1000000, 0x02);
  const size_t before = s.cache.transactionCount();
  size_t id = 0;
  // The deposit is locked by its state 0x02, id 9 does not exist, and an empty list brings no
  // money for the fee. Each must be refused before the deposit is tied to a spending transaction,
  // or it would stay blocked with no send to release it.
  EXPECT_EQ(code(WalletError::DepositLocked), thrownBy([&] { s.sender.startWithdrawal(id, s.events, 0, 1000); }));
  EXPECT_EQ(code(WalletError::DepositNotFound), thrownBy([&] { s.sender.startWithdrawal(id, s.events, 9, 1000); }));
  EXPECT_EQ(code(WalletError::InsufficientFunds), thrownBy([&] { s.sender.startWithdrawals(id, s.events, {}, 1000); }));
  EXPECT_EQ(before, s.cache.transactionCount());
  EXPECT_EQ(cn::WALLET_LEGACY_INVALID_INDEX, s.cache.depositRecord(0).spendingTransactionId);
}

TEST(WalletTransactionSender, WithdrawalPaysTheInterestOfTheHeightItIsSpentAtAndAFailureGivesTheDepositBack) {
  // Blocks up to 3600 pay ten times the interest: a withdrawal mined at
  // 3600 must claim the tenfold value, one at 3601 the plain one.
  for (uint32_t top : {3599u, 3600u}) {
    Sender s;
    // Has to be set before the start, which prices the interest. The earliest block that can hold
    // the withdrawal is top + 1, so 3599 is priced at 3600 and 3600 at 3601.
    s.node.topHeight = top;
    givenDeposit(s, 1000000, 0x01);
    size_t id = 0;
    s.start(s.sender.startWithdrawal(id, s.events, 0, 1000));
    ASSERT_EQ(1u, s.node.relayCalls.size());
    uint64_t paid = 0;
    for (const auto& output : s.node.relayCalls[0].transaction.vout) paid += output.amount;
    EXPECT_EQ(1000000 + s.currency.interestForTerm(1000000, 22000, top + 1) - 1000, paid) << top;
    EXPECT_EQ(id, s.cache.depositRecord(0).spendingTransactionId);

    s.answerRelay(std::make_error_code(std::errc::connection_refused));
    EXPECT_EQ(WalletTransactionState::Failed, s.cache.transactionRecord(id).state);
    EXPECT_EQ(cn::WALLET_LEGACY_INVALID_INDEX, s.cache.depositRecord(0).spendingTransactionId);
    EXPECT_EQ(0u, s.cache.unconfirmedWithdrawalAmount());
  }
}

TEST(WalletTransactionSender, OversizedTransactionEndsTheSend) {
  Sender s;
  // 400 outputs of 100 make 40000, exactly the 39000 and the fee, so no input can be left out to
  // make the transaction smaller.
  for (int i = 0; i < 400; ++i) s.give(100);
  const size_t id = s.transfer({{s.ownAddress, 39000}}, 0);
  EXPECT_EQ(WalletTransactionState::Failed, s.cache.transactionRecord(id).state);
  // The transaction is built inside the start but after its record was added, so the failure is a
  // completion with code 13 and not an exception.
  EXPECT_EQ(std::vector<std::string>{"0:13"}, s.completed);
  EXPECT_TRUE(s.node.relayCalls.empty());
  EXPECT_EQ(0u, s.cache.unconfirmedOutputsAmount());
}

}  // namespace
