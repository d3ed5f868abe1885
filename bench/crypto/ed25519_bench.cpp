// The ed25519 products beside libsodium's. Each libsodium benchmark also
// times both sides back to back and reports ours_over_sodium (below 1: ours
// is faster).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "crypto/crypto.h"
#include "crypto/ed25519.h"

namespace {

using namespace crypto;

// Times curve and field operations on inputs built once, on first use, and shared through
// inputs(). The byte patterns are fixed, so the scalars are the same in each run; reducing them
// below the group order also clears the top bit, which libsodium's noclamp product would ignore.
// Both points are multiples of the base point, so their encodings decode. Small wrappers hold one
// whole operation, so that the same body serves the timed loop and the ratio taken after it.
// sodium_init has to come before other libsodium calls; it returns 1, not an error, when already
// done.
struct Inputs {
  uint8_t scalar[32];
  uint8_t scalar2[32];
  uint8_t point[32];
  uint8_t point2[32];
  Inputs() {
    if (sodium_init() < 0) std::abort();
    for (int i = 0; i < 32; ++i) {
      scalar[i] = static_cast<uint8_t>(i * 37 + 11);
      scalar2[i] = static_cast<uint8_t>(i * 91 + 3);
    }
    scalar_reduce32(scalar);
    scalar_reduce32(scalar2);
    PointExtended p;
    scalar_mult_base(p, scalar);
    point_to_bytes(point, p);
    scalar_mult_base(p, scalar2);
    point_to_bytes(point2, p);
  }
};

// The object is built at the first call, which may fall inside a timed loop; later calls cost a
// guard check and return the same object.
const Inputs& inputs() {
  static const Inputs in;
  return in;
}

// Mean over the calls, so calls must not be zero: 2000 calls in 50 ms give 25000 ns. The indirect
// call through std::function is included, on both sides alike.
double nanosecondsPerCall(const std::function<void()>& f, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) f();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}

void reportRatio(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& sodium) {
  constexpr int CALLS = 2000;
  // These results are dropped: 100 calls a side warm caches and build any static inputs before the
  // measured calls.
  nanosecondsPerCall(ours, 100);
  nanosecondsPerCall(sodium, 100);
  const double oursNs = nanosecondsPerCall(ours, CALLS);
  const double sodiumNs = nanosecondsPerCall(sodium, CALLS);
  state.counters["ours_ns"] = oursNs;
  state.counters["sodium_ns"] = sodiumNs;
  state.counters["ours_over_sodium"] = oursNs / sodiumNs;
}

// --- Fixed-base scalar multiplication (with the encoding, as libsodium's) --

void oursBase(uint8_t out[32]) {
  PointExtended p;
  scalar_mult_base(p, inputs().scalar);
  point_to_bytes(out, p);
  benchmark::DoNotOptimize(out);
}

void sodiumBase(uint8_t out[32]) {
  // A failed call could return early and pass for a fast one, so it ends the program instead.
  if (crypto_scalarmult_ed25519_base_noclamp(out, inputs().scalar) != 0) std::abort();
  benchmark::DoNotOptimize(out);
}

void BM_ScalarMultBase(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) oursBase(out);
}
BENCHMARK(BM_ScalarMultBase);

void BM_ScalarMultBase_NoEncoding(benchmark::State& state) {
  PointExtended p;
  for (auto _ : state) {
    // The product stays in extended coordinates; the gap to BM_ScalarMultBase is roughly the cost
    // of point_to_bytes.
    scalar_mult_base(p, inputs().scalar);
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ScalarMultBase_NoEncoding);

void BM_Sodium_ScalarMultBaseNoclamp(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) sodiumBase(out);
  // Runs after the loop has ended, so these extra calls do not count in the benchmark's own time.
  reportRatio(state, [&] { oursBase(out); }, [&] { sodiumBase(out); });
}
BENCHMARK(BM_Sodium_ScalarMultBaseNoclamp);

// --- Variable-base constant-time product --------------------------------

void BM_ScalarMult(benchmark::State& state) {
  PointExtended p;
  // Decoded before the loop, so that the product alone is timed.
  point_from_bytes_vartime(p, inputs().point);
  PointProjective r;
  for (auto _ : state) {
    scalar_mult(r, inputs().scalar2, p);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScalarMult);

// --- Decompression: decode two points, add, encode (crypto_core_ed25519_add) --

void oursAdd(uint8_t out[32]) {
  PointExtended p, q;
  point_from_bytes_vartime(p, inputs().point);
  point_from_bytes_vartime(q, inputs().point2);
  // The addition takes its second operand in cached form and leaves a completed point, which is
  // turned into a projective one before it can be encoded.
  PointCached qc;
  point_to_cached(qc, q);
  PointCompleted sum;
  point_add_cached(sum, p, qc);
  PointProjective r;
  point_completed_to_projective(r, sum);
  point_to_bytes(out, r);
  benchmark::DoNotOptimize(out);
}

void sodiumAdd(uint8_t out[32]) {
  if (crypto_core_ed25519_add(out, inputs().point, inputs().point2) != 0) std::abort();
  benchmark::DoNotOptimize(out);
}

void BM_PointDecode(benchmark::State& state) {
  PointExtended p;
  for (auto _ : state) {
    // Both the returned result and the point pass through the barrier, so the compiler can drop
    // neither part of the decoding.
    benchmark::DoNotOptimize(point_from_bytes_vartime(p, inputs().point));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_PointDecode);

void BM_DecodeAddEncode(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) oursAdd(out);
}
BENCHMARK(BM_DecodeAddEncode);

void BM_Sodium_CoreEd25519Add(benchmark::State& state) {
  uint8_t out[32];
  for (auto _ : state) sodiumAdd(out);
  reportRatio(state, [&] { oursAdd(out); }, [&] { sodiumAdd(out); });
}
BENCHMARK(BM_Sodium_CoreEd25519Add);

// --- Double-scalar multiplication ---------------------------------------

struct SodiumSigned {
  uint8_t pk[32], sk[64], sig[64], msg[32];
  SodiumSigned() {
    // Called for its side effect: it runs sodium_init before the key pair is drawn. That pair is
    // random, so unlike the other inputs it differs between runs.
    inputs();
    for (int i = 0; i < 32; ++i) msg[i] = static_cast<uint8_t>(i);
    crypto_sign_keypair(pk, sk);
    crypto_sign_detached(sig, nullptr, msg, sizeof(msg), sk);
  }
};

const SodiumSigned& sodiumSigned() {
  static const SodiumSigned s;
  return s;
}

// p arrives already decoded, so the time covers the product and the encoding of its result.
void oursDoubleScalar(uint8_t out[32], const PointExtended& p) {
  PointProjective r;
  double_scalar_mult_base_vartime(r, inputs().scalar, p, inputs().scalar2);
  point_to_bytes(out, r);
  benchmark::DoNotOptimize(out);
}

void sodiumVerify() {
  const SodiumSigned& s = sodiumSigned();
  if (crypto_sign_verify_detached(s.sig, s.msg, sizeof(s.msg), s.pk) != 0) std::abort();
}

void BM_DoubleScalarMultBase(benchmark::State& state) {
  PointExtended p;
  point_from_bytes_vartime(p, inputs().point);
  uint8_t out[32];
  for (auto _ : state) oursDoubleScalar(out, p);
}
BENCHMARK(BM_DoubleScalarMultBase);

void BM_DoubleScalarMultPrecomp(benchmark::State& state) {
  PointExtended p, q;
  point_from_bytes_vartime(p, inputs().point);
  point_from_bytes_vartime(q, inputs().point2);
  PointCached table[8];
  // The table for q is filled once, outside the loop, so its cost is not in the result. The sum is
  // not encoded either, unlike in BM_DoubleScalarMultBase.
  precompute_point(table, q);
  PointProjective r;
  for (auto _ : state) {
    double_scalar_mult_precomp_vartime(r, inputs().scalar, p, inputs().scalar2, table);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_DoubleScalarMultPrecomp);

// Ed25519 verification is one decompression, a SHA-512, a double-scalar
// product and an encoding: the same work as our signature check.
void BM_Sodium_SignVerifyDetached(benchmark::State& state) {
  for (auto _ : state) sodiumVerify();
  PointExtended p;
  point_from_bytes_vartime(p, inputs().point);
  uint8_t out[32];
  reportRatio(state, [&] { oursDoubleScalar(out, p); }, [] { sodiumVerify(); });
}
BENCHMARK(BM_Sodium_SignVerifyDetached);

void BM_HashToPoint(benchmark::State& state) {
  PointProjective r;
  for (auto _ : state) {
    hash_to_point(r, inputs().point);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_HashToPoint);

}  // namespace

namespace {

void BM_FieldMul(benchmark::State& state) {
  crypto::FieldElement f, g;
  crypto::field_from_bytes(f, inputs().point);
  crypto::field_from_bytes(g, inputs().point2);
  for (auto _ : state) {
    // f is both operand and result, so each product waits for the one before it: this measures
    // latency, not how many independent products could overlap.
    crypto::field_mul(f, f, g);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FieldMul);

void BM_FieldSquare(benchmark::State& state) {
  crypto::FieldElement f;
  crypto::field_from_bytes(f, inputs().point);
  for (auto _ : state) {
    crypto::field_square(f, f);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FieldSquare);

void BM_FieldInvert(benchmark::State& state) {
  crypto::FieldElement f;
  crypto::field_from_bytes(f, inputs().point);
  for (auto _ : state) {
    // Inverting in place makes the input alternate between a value and its inverse.
    crypto::field_invert(f, f);
    benchmark::DoNotOptimize(f);
  }
}
BENCHMARK(BM_FieldInvert);

}  // namespace

namespace {

void BM_SelectBaseMultiple(benchmark::State& state) {
  crypto::PointPrecomp t;
  int8_t digit = -5;
  for (auto _ : state) {
    crypto::select_base_multiple(t, 7, digit);
    benchmark::DoNotOptimize(t);
    // Steps through all 17 digits from -8 to 8, zero and both signs included: -5, -4, up to 8,
    // then back to -8. The row stays at 7.
    digit = static_cast<int8_t>(digit == 8 ? -8 : digit + 1);
  }
}
BENCHMARK(BM_SelectBaseMultiple);

}  // namespace
