// The wallet's heavy transaction work against its bare cryptographic cost:
// construct_tx with 10 inputs at ring size 11 against the 10 ring signatures
// alone, and findOutputsToAccount over 100 outputs against 100
// derive_public_key calls. The *_ratio benchmarks time both sides in turn in
// one loop, so that the shared machine's noise hits both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <cstdlib>
#include <vector>

#include "crypto/crypto.h"
#include "currency/transaction_extra.h"
#include "logging/logger_group.h"
#include "transactions/account.h"
#include "transactions/transaction_construction.h"
#include "transactions/transaction_keys.h"
#include "transactions/transaction_utils.h"

namespace {

constexpr size_t INPUTS = 10;
constexpr size_t RING_SIZE = 11;
// Must stay even: Scan pays the outputs at even positions to the account, and find expects exactly
// OUTPUTS / 2. With 101 outputs there would be 51 hits against an expected 50, and the run would
// abort.
constexpr size_t OUTPUTS = 100;

cn::KeyPair newPair() {
  cn::KeyPair pair;
  crypto::generate_key_pair(pair.publicKey, pair.secretKey);
  return pair;
}

cn::AccountKeys newAccount() {
  cn::WalletAccount account;
  account.generate();
  return account.m_keys;
}

// Ten key inputs of an account at ring size 11, each spending output 3 of a
// source transaction; sourceTransactions of them (10: one per input, the
// costliest case; 1: all from one transaction, as change often is).
struct Spend {
  // Initialized before the constructor body runs, which derives every spent key from it.
  cn::AccountKeys sender = newAccount();
  std::vector<cn::SpendSource> sources;
  std::vector<cn::PaymentDestination> destinations;
  // What the ring signatures alone take: each input's image, ring and key.
  std::vector<crypto::KeyImage> images;
  // Runs parallel to sources and images: entry i of all three belongs to input i.
  std::vector<crypto::SecretKey> ephemeralSecrets;

  // Does all key generation up front, so the timed methods only read. sourceTransactions must be
  // at least 1, as it serves as a divisor.
  explicit Spend(size_t sourceTransactions) {
    std::vector<cn::KeyPair> transactionKeys;
    for (size_t t = 0; t < sourceTransactions; ++t) transactionKeys.push_back(newPair());
    uint64_t total = 0;
    for (size_t i = 0; i < INPUTS; ++i) {
      const cn::KeyPair& transactionKey = transactionKeys[i % sourceTransactions];
      // Keeps every pair of source transaction and output index distinct, since a repeated pair
      // would give the same one-time key and key image. With 10 sources, i / 10 is 0 and each
      // input spends output 3; with 1 source the inputs spend outputs 3 to 12.
      const uint64_t outputIndex = 3 + i / sourceTransactions;
      crypto::KeyDerivation derivation;
      // Derived from the payer's side, with the transaction's secret key and the sender's public
      // view key. It equals what the sender gets from the transaction's public key and its own
      // secret view key.
      if (!crypto::generate_key_derivation(sender.m_account_address.m_view_public_key, transactionKey.secretKey,
                                           derivation)) {
        std::abort();
      }
      cn::KeyPair ephemeral;
      crypto::KeyImage image;
      if (!cn::deriveEphemeralKeysAndKeyImage(sender, derivation, outputIndex, ephemeral, image)) std::abort();

      cn::SpendSource source;
      source.amount = 1000000;
      source.realTransactionPublicKey = transactionKey.publicKey;
      source.realOutputInTransaction = outputIndex;
      // Moves the real key through the ring: inputs 0 to 9 have it at positions 0 to 9.
      source.realMember = i % RING_SIZE;
      for (size_t m = 0; m < RING_SIZE; ++m) {
        // The decoys are public keys of discarded pairs and so valid curve points, which arbitrary
        // bytes need not be.
        const crypto::PublicKey key = m == source.realMember ? ephemeral.publicKey : newPair().publicKey;
        // The indexes rise within a ring and do not overlap between rings: input 0 has 0 to 500 in
        // steps of 50, input 1 has 1000 to 1500.
        source.ring.push_back({static_cast<uint32_t>(1000 * i + 50 * m), key});
      }
      sources.push_back(source);
      images.push_back(image);
      ephemeralSecrets.push_back(ephemeral.secretKey);
      total += source.amount;
    }
    // A payment in its decimal parts and the change, as the sender splits them.
    const cn::AccountPublicAddress recipient = newAccount().m_account_address;
    for (uint64_t part : {3000000ull, 500000ull, 60000ull, 7000ull}) destinations.push_back({part, recipient});
    // Ten inputs of 1000000 less the payment of 3567000 and a fee of 1000 leave 6432000, the sum
    // of the change parts below. The check stops the run if INPUTS or the source amount changes
    // without these figures.
    if (total - 3567000 - 1000 != 6432000) std::abort();
    for (uint64_t part : {6000000ull, 400000ull, 30000ull, 2000ull}) destinations.push_back({part, sender.m_account_address});
  }

  // The transaction and its secret are new on each call and the spend stays const, so every
  // iteration does the same job. A failure aborts, lest a construction cut short be timed as a
  // fast one.
  void construct() const {
    cn::Transaction tx;
    crypto::SecretKey secret;
    if (!cn::construct_tx(sender, sources, destinations, {}, 0, {}, tx, 0, logger(), secret)) std::abort();
    benchmark::DoNotOptimize(tx);
  }

  void ringSignaturesAlone() const {
    crypto::Hash prefixHash{};
    std::vector<crypto::Signature> signatures(RING_SIZE);
    std::vector<const crypto::PublicKey*> keys(RING_SIZE);
    for (size_t i = 0; i < INPUTS; ++i) {
      // The signing call wants an array of pointers to keys, while the ring stores each key beside
      // its index. The pointers are set again for each input; both buffers are reused, so
      // allocation weighs little in the reference time.
      for (size_t m = 0; m < RING_SIZE; ++m) keys[m] = &sources[i].ring[m].key;
      if (!crypto::generate_ring_signature(prefixHash, images[i], keys.data(), RING_SIZE, ephemeralSecrets[i],
                                           sources[i].realMember, signatures.data())) {
        std::abort();
      }
      benchmark::DoNotOptimize(signatures);
    }
  }

  // One logger shared by all spends, created on first use. Its ERROR level keeps routine messages
  // out of the timed work.
  static logging::ILogger& logger() {
    static logging::LoggerGroup group(logging::ERROR);
    return group;
  }
};

template <typename F>
double nanoseconds(F&& f) {
  // The steady clock is not moved by adjustments of the system time, so a difference cannot turn
  // negative.
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Runs ours, then the reference, in every iteration; reports the mean of
// each (in units of unitNs) and ours over the reference.
template <typename Ours, typename Reference>
void timeInTurn(benchmark::State& state, const Ours& ours, const Reference& reference, const std::string& unit,
                double unitNs) {
  double oursNs = 0;
  double referenceNs = 0;
  for (auto _ : state) {
    oursNs += nanoseconds(ours);
    referenceNs += nanoseconds(reference);
  }
  // For example, 50e6 ns over 10 iterations with unitNs 1e6 gives 5 ms. The benchmark's own time
  // column covers both sides together, so these counters are what tells them apart.
  state.counters["ours_" + unit] = oursNs / unitNs / state.iterations();
  state.counters["reference_" + unit] = referenceNs / unitNs / state.iterations();
  // A ratio of the totals, not a mean of per-iteration ratios, so one disturbed short iteration
  // cannot dominate it.
  state.counters["ratio"] = oursNs / referenceNs;
}

void BM_ConstructTransaction(benchmark::State& state) {
  const Spend spend(static_cast<size_t>(state.range(0)));
  for (auto _ : state) spend.construct();
}
BENCHMARK(BM_ConstructTransaction)->ArgName("sourceTransactions")->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RingSignaturesAlone(benchmark::State& state) {
  // The source count does not matter here: either way there are ten signatures over rings of 11.
  const Spend spend(10);
  for (auto _ : state) spend.ringSignaturesAlone();
}
BENCHMARK(BM_RingSignaturesAlone)->Unit(benchmark::kMillisecond);

void BM_ConstructionOverRingSignatures_ratio(benchmark::State& state) {
  const Spend spend(static_cast<size_t>(state.range(0)));
  timeInTurn(state, [&] { spend.construct(); }, [&] { spend.ringSignaturesAlone(); }, "ms", 1e6);
}
BENCHMARK(BM_ConstructionOverRingSignatures_ratio)
    ->ArgName("sourceTransactions")
    ->Arg(10)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// A transaction of 100 key outputs, every other one to the account.
struct Scan {
  cn::AccountKeys account = newAccount();
  cn::TransactionPrefix prefix;
  crypto::KeyDerivation derivation{};

  Scan() {
    const cn::KeyPair transactionKey = newPair();
    const cn::AccountPublicAddress other = newAccount().m_account_address;
    // The scan is handed only the prefix and the account's keys, so it has to find the
    // transaction's public key in extra.
    cn::appendExtraPublicKey(prefix.extra, transactionKey.publicKey);
    for (size_t i = 0; i < OUTPUTS; ++i) {
      const cn::AccountPublicAddress& to = i % 2 == 0 ? account.m_account_address : other;
      crypto::KeyDerivation d;
      crypto::PublicKey key;
      if (!crypto::generate_key_derivation(to.m_view_public_key, transactionKey.secretKey, d) ||
          !crypto::derive_public_key(d, i, to.m_spend_public_key, key)) {
        std::abort();
      }
      prefix.vout.push_back({1000, cn::KeyOutput{key}});
    }
    // The receiver's side of the same derivation, kept so that deriveAlone times the output keys
    // without it. The scan in find has to work it out for itself.
    if (!crypto::generate_key_derivation(transactionKey.publicKey, account.m_view_secret_key, derivation)) std::abort();
  }

  void find() const {
    std::vector<uint32_t> found;
    uint64_t amount = 0;
    cn::findOutputsToAccount(prefix, account.m_account_address, account.m_view_secret_key, found, amount);
    // Outputs 0, 2 and so on to 98 belong to the account, 50 in all. A scan that missed some would
    // otherwise pass for a fast one.
    if (found.size() != OUTPUTS / 2) std::abort();
    benchmark::DoNotOptimize(found);
  }

  void deriveAlone() const {
    // Covers the other recipient's outputs as well, because a scan cannot tell whose an output is
    // before deriving its key.
    for (size_t i = 0; i < OUTPUTS; ++i) {
      crypto::PublicKey key;
      crypto::derive_public_key(derivation, i, account.m_account_address.m_spend_public_key, key);
      benchmark::DoNotOptimize(key);
    }
  }
};

void BM_FindOutputsToAccount(benchmark::State& state) {
  const Scan scan;
  for (auto _ : state) scan.find();
}
BENCHMARK(BM_FindOutputsToAccount)->Unit(benchmark::kMicrosecond);

void BM_DerivePublicKeyAlone(benchmark::State& state) {
  const Scan scan;
  for (auto _ : state) scan.deriveAlone();
}
BENCHMARK(BM_DerivePublicKeyAlone)->Unit(benchmark::kMicrosecond);

void BM_FindOutputsOverDerivations_ratio(benchmark::State& state) {
  const Scan scan;
  // Here the quotient also contains the scan's own key derivation, one per call, which the
  // reference leaves out.
  timeInTurn(state, [&] { scan.find(); }, [&] { scan.deriveAlone(); }, "us", 1e3);
}
BENCHMARK(BM_FindOutputsOverDerivations_ratio)->Unit(benchmark::kMicrosecond)->MinTime(2);

}  // namespace
