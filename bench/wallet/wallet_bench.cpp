// The engine's queries on a wallet with 100,000 received transactions (one
// output each, in a real transfers container, each with a record in the
// cache), and a send from 10,000 unspent outputs: selection, construction and
// recording, against the construction of the same transaction alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "logging/logger_group.h"
#include "scripted_fakes.h"
#include "test_chain.h"
#include "transactions/transaction_api.h"
#include "transactions/transaction_construction.h"
#include "transfers/transfers_container.h"
#include "wallet/wallet_balances.h"
#include "wallet/wallet_transaction_sender.h"
#include "wallet/wallet_transactions_cache.h"
#include "wallet_test_support.h"

namespace {

// Two fixtures are filled on first use, one for the read queries and one for the sends, and live
// in function-local statics. Each benchmark fetches its fixture before its timed loop, so filling
// it is not measured. The read benchmarks all query the same history, so none of them may alter
// it. The two send benchmarks share the unspent outputs: one goes through the sender and must give
// its outputs back after each round, the other only builds and signs, and the gap between their
// times shows what the sender adds.
constexpr size_t TRANSFER_COUNT = 100000;
constexpr size_t PAYMENT_ID_COUNT = 1000;
constexpr uint32_t TRANSACTIONS_PER_BLOCK = 10;

// Two bytes of n keep the ids distinct for n below 65536: 259 gives 0x03, 0x01. The fixed last
// byte keeps the id for n = 0 from being all zeros.
crypto::Hash paymentIdOf(size_t n) {
  crypto::Hash id{};
  id.data[0] = static_cast<uint8_t>(n);
  id.data[1] = static_cast<uint8_t>(n >> 8);
  id.data[31] = 0x77;
  return id;
}

// 100,000 received transactions as a synchronised wallet holds them.
struct History {
  // Declared before the container, whose initialiser uses it; members are initialised in this
  // order.
  const cn::Currency& currency = qova_test::testCurrency(true);
  cn::TransfersContainer container{currency, 10};
  cn::WalletTransactionsCache cache{43200};
  const cn::AccountKeys keys{};

  History() {
    for (size_t i = 0; i < TRANSFER_COUNT; ++i) {
      cn::TransactionPrefix prefix;
      prefix.version = 1;
      cn::KeyOutput key;
      // Three bytes of i tell 2^24 keys apart, enough for the 100,000. As the key also goes into
      // the prefix, each prefix differs and so does its hash.
      key.key.data[0] = static_cast<uint8_t>(i);
      key.key.data[1] = static_cast<uint8_t>(i >> 8);
      key.key.data[2] = static_cast<uint8_t>(i >> 16);
      prefix.vout.push_back({1000000, key});
      prefix.extra = {0x01};
      prefix.extra.insert(prefix.extra.end(), key.key.data, key.key.data + 32);
      const crypto::Hash paymentId = paymentIdOf(i % PAYMENT_ID_COUNT);
      // 0x21 is 33, the length of what follows it: the 0x00 byte and the 32 bytes of the payment
      // id.
      prefix.extra.insert(prefix.extra.end(), {0x02, 0x21, 0x00});
      prefix.extra.insert(prefix.extra.end(), paymentId.data, paymentId.data + 32);
      const crypto::Hash hash = cn::getTransactionPrefixHash(prefix);
      auto reader = cn::createTransactionPrefix(prefix, hash);

      cn::IncomingTransfer transfer;
      transfer.type = cn::OutputType::Key;
      transfer.amount = 1000000;
      transfer.outputInTransaction = 0;
      transfer.globalOutputIndex = static_cast<uint32_t>(i);
      transfer.outputKey = key.key;
      transfer.keyImage = crypto::KeyImage{};
      std::copy(key.key.data, key.key.data + 32, transfer.keyImage.data);
      // The key image is the output key with its last byte changed, so it is as distinct per
      // transfer as the key. No real derivation is needed for a history that is never spent.
      transfer.keyImage.data[31] ^= 0x5a;
      // Ten transactions share a height, starting at 1: i = 0 to 9 give height 1, and i = 99,999
      // gives 10,000. The container is later advanced to 10,006.
      const uint32_t height = 1 + static_cast<uint32_t>(i / TRANSACTIONS_PER_BLOCK);
      const cn::BlockPosition block{height, 1000000 + height * 120ull, static_cast<uint32_t>(i % TRANSACTIONS_PER_BLOCK) + 1};
      container.addTransaction(block, *reader, {transfer}, {});

      cn::TransactionRecord info;
      uint64_t in = 0, out = 0;
      container.getTransactionInformation(hash, info, &in, &out);
      // The record comes from the container, so cache and container agree on it. With one output
      // and no inputs the change is +1000000.
      cache.onTransactionUpdated(info, static_cast<int64_t>(out - in), {}, {}, currency);
    }
    // The last ones stay locked, as a wallet just past a block sees them.
    container.advanceHeight(1 + static_cast<uint32_t>(TRANSFER_COUNT / TRANSACTIONS_PER_BLOCK) + 5);
  }
};

History& history() {
  static History h;
  return h;
}

void BM_ActualBalance(benchmark::State& state) {
  History& h = history();
  for (auto _ : state) benchmark::DoNotOptimize(cn::actualBalanceOf(h.container, h.cache, h.keys));
}
BENCHMARK(BM_ActualBalance)->Unit(benchmark::kMicrosecond);

void BM_PendingBalance(benchmark::State& state) {
  History& h = history();
  for (auto _ : state) benchmark::DoNotOptimize(cn::pendingBalanceOf(h.container, h.cache));
}
BENCHMARK(BM_PendingBalance)->Unit(benchmark::kMicrosecond);

// What unlockedOutputCount and the sender's selection read first.
void BM_UnlockedOutputs(benchmark::State& state) {
  History& h = history();
  for (auto _ : state) {
    std::vector<cn::TransferRecord> outputs;
    h.container.getOutputs(outputs, 0x101);
    benchmark::DoNotOptimize(outputs.data());
  }
  // The rate counts the transfers held, not the outputs returned, which leave out the locked ones.
  state.SetItemsProcessed(state.iterations() * TRANSFER_COUNT);
}
BENCHMARK(BM_UnlockedOutputs)->Unit(benchmark::kMillisecond);

// The whole history, record by record, as a front-end lists it.
void BM_HistoryListing(benchmark::State& state) {
  History& h = history();
  cn::WalletTransactionRecord record;
  for (auto _ : state) {
    const size_t count = h.cache.transactionCount();
    for (size_t i = 0; i < count; ++i) h.cache.copyTransaction(i, record);
    benchmark::DoNotOptimize(record.totalAmount);
  }
  state.SetItemsProcessed(state.iterations() * TRANSFER_COUNT);
}
BENCHMARK(BM_HistoryListing)->Unit(benchmark::kMillisecond);

void BM_TransactionByHash(benchmark::State& state) {
  History& h = history();
  std::vector<crypto::Hash> hashes;
  cn::WalletTransactionRecord record;
  for (size_t i = 0; i < 1024; ++i) {
    // The stride 9973 shares no factor with 100,000, so the 1024 indices are all different and
    // spread over the history: i = 11 gives 109,703 % 100,000 = 9703. Collecting the hashes here
    // keeps the copying out of the timed lookups.
    h.cache.copyTransaction((i * 9973) % TRANSFER_COUNT, record);
    hashes.push_back(record.hash);
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(h.cache.findTransactionByHash(hashes[i++ % hashes.size()]));
}
BENCHMARK(BM_TransactionByHash);

// Ten payment ids, each paid by 100 of the transactions.
void BM_PaymentsById(benchmark::State& state) {
  History& h = history();
  std::vector<crypto::Hash> ids;
  // The largest index is 9 * 37 = 333, below PAYMENT_ID_COUNT, so each id occurs in the history
  // and a query matches 1000 transactions in all.
  for (size_t i = 0; i < 10; ++i) ids.push_back(paymentIdOf(i * 37));
  for (auto _ : state) {
    auto found = h.cache.transactionsByPaymentIds(ids);
    benchmark::DoNotOptimize(found.data());
  }
}
BENCHMARK(BM_PaymentsById)->Unit(benchmark::kMicrosecond);

// --- A send from 10,000 unspent outputs ---------------------------------------

constexpr size_t OUTPUT_COUNT = 10000;
constexpr uint64_t OUTPUT_AMOUNT = 100000000;
// With the fee 450,001,000 is needed: four outputs give 400,000,000, five give 500,000,000.
// BM_ConstructionAlone has the five written into it, so a change to these amounts must be carried
// over there.
constexpr uint64_t SEND_AMOUNT = 450000000;  // five inputs with the fee
constexpr uint64_t FEE = 1000;

struct Funds {
  const cn::Currency& currency = qova_test::testCurrency(true);
  cn::AccountKeys keys = wallet_test::freshKeys();
  cn::AccountKeys recipient = wallet_test::freshKeys();
  wallet_test::ScriptedContainer container;

  Funds() {
    for (size_t i = 0; i < OUTPUT_COUNT; ++i) {
      container.add(wallet_test::ownedOutput(keys, OUTPUT_AMOUNT, static_cast<uint32_t>(i)));
    }
  }
};

Funds& funds() {
  static Funds f;
  return f;
}

// startTransfer at ring size 1: selection among the 10,000, construction,
// signing and the records. The relay is then refused (untimed), which
// releases the outputs for the next round.
void BM_SendFromTenThousandOutputs(benchmark::State& state) {
  Funds& f = funds();
  cn::WalletTransactionsCache cache{43200};
  wallet_test::ScriptedNode node;
  cn::WalletTransactionSender sender(f.currency, cache, f.keys, f.container, node);
  const std::string to = f.currency.accountAddressAsString(f.recipient.m_account_address);
  for (auto _ : state) {
    cn::WalletEventQueue events;
    std::vector<cn::WalletTransferRecord> transfers{{to, static_cast<int64_t>(SEND_AMOUNT)}};
    crypto::SecretKey key{};
    size_t id = 0;
    auto relay = sender.startTransfer(key, false, id, events, transfers, FEE, "", 0, 0, {}, 0);
    state.PauseTiming();
    // The continuation refers to this round's events, so the refusal has to be delivered before
    // the iteration ends. If the outputs were not released, rounds of five inputs would use up the
    // 10,000 after 2000 sends.
    relay->execute(node, [&](cn::WalletRequest::Continuation continuation, std::error_code result) {
      std::unique_ptr<cn::WalletRequest> next;
      continuation(events, next, result);
    });
    node.relayCalls.back().callback(std::make_error_code(std::errc::connection_refused));
    // Leaves the next round's call as the only one, and drops the callback that still refers to
    // this round's events.
    node.relayCalls.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SendFromTenThousandOutputs)->Unit(benchmark::kMillisecond);

// The same transaction built and signed from five inputs already chosen.
void BM_ConstructionAlone(benchmark::State& state) {
  Funds& f = funds();
  std::vector<cn::TransferRecord> all;
  f.container.getOutputs(all, 0x101);
  const std::vector<cn::TransferRecord> selected(all.begin(), all.begin() + 5);
  const auto sources = cn::WalletTransactionSender::prepareSpendSources(selected, {}, 0);
  std::vector<cn::PaymentDestination> destinations{{SEND_AMOUNT, f.recipient.m_account_address}};
  // The change is 500,000,000 - 450,000,000 - 1000 = 49,999,000. Its parts go back to the own
  // address, so the destinations and the fee add up to the inputs.
  for (uint64_t part : cn::WalletTransactionSender::splitAmount(5 * OUTPUT_AMOUNT - SEND_AMOUNT - FEE,
                                                               f.currency.dustThreshold())) {
    destinations.push_back({part, f.keys.m_account_address});
  }
  logging::LoggerGroup silent(logging::ERROR);
  for (auto _ : state) {
    cn::Transaction transaction;
    crypto::SecretKey key{};
    if (!cn::construct_tx(f.keys, sources, destinations, {}, 0, {}, transaction, 0, silent, key)) {
      state.SkipWithError("construction failed");
      // SkipWithError does not leave a range-for loop by itself, so the break is needed.
      break;
    }
    benchmark::DoNotOptimize(transaction.vin.data());
  }
}
BENCHMARK(BM_ConstructionAlone)->Unit(benchmark::kMillisecond);

}  // namespace
