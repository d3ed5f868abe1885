// Key derivations and the signature checks a node runs per input, beside
// libsodium's Ed25519 verification as the baseline for one check.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <vector>

#include "crypto/crypto.h"

namespace {

using namespace crypto;

// Times key derivation, signing and checking, with keys and other inputs prepared before each loop
// so that one operation is measured. The checking loops test the result and mark the run as failed
// on a refusal, so a quick rejection is not reported as a good time. Signatures cover the same
// short hash from prefix(), also on libsodium's side. The ring benchmarks share a fixture in which
// member 0 is the signer.
cn::KeyPair pair() {
  cn::KeyPair p;
  generate_key_pair(p.publicKey, p.secretKey);
  return p;
}

// sizeof counts the terminating zero, so seven bytes are hashed, not six.
Hash prefix() {
  const char text[] = "prefix";
  return fast_hash(text, sizeof(text));
}

void BM_GenerateKeyDerivation(benchmark::State& state) {
  const cn::KeyPair a = pair(), b = pair();
  KeyDerivation d;
  for (auto _ : state) {
    benchmark::DoNotOptimize(generate_key_derivation(a.publicKey, b.secretKey, d));
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_GenerateKeyDerivation);

void BM_DerivePublicKey(benchmark::State& state) {
  const cn::KeyPair a = pair(), b = pair();
  KeyDerivation d;
  generate_key_derivation(a.publicKey, b.secretKey, d);
  PublicKey out;
  uint64_t index = 0;
  for (auto _ : state) {
    // The index cycles through 0 to 15, so successive calls differ. The derivation itself is made
    // once, outside the loop.
    benchmark::DoNotOptimize(derive_public_key(d, index++ & 15, a.publicKey, out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DerivePublicKey);

void BM_GenerateKeyImage(benchmark::State& state) {
  const cn::KeyPair a = pair();
  KeyImage image;
  for (auto _ : state) {
    generate_key_image(a.publicKey, a.secretKey, image);
    benchmark::DoNotOptimize(image);
  }
}
BENCHMARK(BM_GenerateKeyImage);

void BM_CheckSignature(benchmark::State& state) {
  const cn::KeyPair a = pair();
  const Hash h = prefix();
  Signature sig;
  generate_signature(h, a.publicKey, a.secretKey, sig);
  for (auto _ : state) {
    if (!verify_signature(h, a.publicKey, sig)) state.SkipWithError("signature refused");
  }
}
BENCHMARK(BM_CheckSignature);

void BM_Sodium_CheckSignatureBaseline(benchmark::State& state) {
  // Needed here because the key pair and signature below come straight from libsodium.
  if (sodium_init() < 0) std::abort();
  uint8_t pk[32], sk[64], sig[64];
  const Hash h = prefix();
  crypto_sign_keypair(pk, sk);
  crypto_sign_detached(sig, nullptr, h.data, 32, sk);
  for (auto _ : state) {
    if (crypto_sign_verify_detached(sig, h.data, 32, pk) != 0) state.SkipWithError("refused");
  }
  // Both checks back to back for the ratio.
  const cn::KeyPair a = pair();
  Signature ours;
  generate_signature(h, a.publicKey, a.secretKey, ours);
  constexpr int CALLS = 2000;
  // Takes the callable as a template argument, so no std::function call is added to the time.
  // CALLS can be used without a capture because it is a compile-time constant.
  auto time = [](auto&& f) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < CALLS; ++i) f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / CALLS;
  };
  // The results are not tested here, so the barrier is what keeps the checks from being optimised
  // away.
  const double oursNs = time([&] { benchmark::DoNotOptimize(verify_signature(h, a.publicKey, ours)); });
  const double sodiumNs = time([&] { benchmark::DoNotOptimize(crypto_sign_verify_detached(sig, h.data, 32, pk)); });
  state.counters["ours_ns"] = oursNs;
  state.counters["sodium_ns"] = sodiumNs;
  state.counters["ours_over_sodium"] = oursNs / sodiumNs;
}
BENCHMARK(BM_Sodium_CheckSignatureBaseline);

void BM_GenerateSignature(benchmark::State& state) {
  const cn::KeyPair a = pair();
  const Hash h = prefix();
  Signature sig;
  for (auto _ : state) {
    generate_signature(h, a.publicKey, a.secretKey, sig);
    benchmark::DoNotOptimize(sig);
  }
}
BENCHMARK(BM_GenerateSignature);

// A ring of n members with a valid signature by member 0, so n must be at least 1. keys holds
// pointers into pairs: pairs must not be resized afterwards, and a copied fixture would still
// point into the original.
struct RingFixture {
  std::vector<cn::KeyPair> pairs;
  std::vector<const PublicKey*> keys;
  std::vector<Signature> sigs;
  KeyImage image;
  Hash h = prefix();
  explicit RingFixture(size_t n) : pairs(n), sigs(n) {
    // Filled in a vector already at its full size, so the addresses taken in the next loop stay
    // good.
    for (auto& p : pairs) p = pair();
    for (auto& p : pairs) keys.push_back(&p.publicKey);
    generate_key_image(pairs[0].publicKey, pairs[0].secretKey, image);
    // The key image, the secret key and the index 0 must all belong to the same member, or the
    // check would refuse the ring. One signature is written per member, hence sigs has n entries.
    generate_ring_signature(h, image, keys.data(), n, pairs[0].secretKey, 0, sigs.data());
  }
};

void BM_CheckRingSignature(benchmark::State& state) {
  RingFixture ring(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    if (!verify_ring_signature(ring.h, ring.image, ring.keys.data(), ring.keys.size(), ring.sigs.data()))
      state.SkipWithError("ring signature refused");
  }
}
BENCHMARK(BM_CheckRingSignature)->Arg(1)->Arg(4)->Arg(11);

void BM_GenerateRingSignature(benchmark::State& state) {
  RingFixture ring(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Overwrites the fixture's signatures on each pass; the image made in the constructor is
    // reused, so its cost is not counted.
    generate_ring_signature(ring.h, ring.image, ring.keys.data(), ring.keys.size(), ring.pairs[0].secretKey, 0,
                            ring.sigs.data());
    benchmark::DoNotOptimize(ring.sigs.data());
  }
}
// Eleven is also the largest ring in the checking benchmark, so signing and checking can be
// compared at that size.
BENCHMARK(BM_GenerateRingSignature)->Arg(11);

void BM_CheckTransactionProof(benchmark::State& state) {
  const cn::KeyPair tx = pair(), view = pair();
  // D must be made with the same secret key as the proof below, or every check in the loop would
  // refuse it.
  const PublicKey D = scalar_mult_public_key(view.publicKey, tx.secretKey);
  const Hash h = prefix();
  Signature sig;
  generate_transaction_proof(h, tx.publicKey, view.publicKey, D, tx.secretKey, sig);
  for (auto _ : state) {
    if (!verify_transaction_proof(h, tx.publicKey, view.publicKey, D, sig)) state.SkipWithError("proof refused");
  }
}
BENCHMARK(BM_CheckTransactionProof);

}  // namespace
