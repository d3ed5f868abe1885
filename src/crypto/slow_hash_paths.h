// The slow hash with its AES backend named by the caller. The entry points of
// hash.h pick the backend themselves; tests and benchmarks use this to run
// both on one machine and compare them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash.h"

namespace crypto {
namespace slow_hash {

enum class Variant { Full, TweakedHalf, FloatHalf };
enum class AesBackend { Instructions, Tables };

constexpr size_t SCRATCHPAD_SIZE = SlowHashContext::SCRATCHPAD_SIZE;
constexpr uint64_t ADDRESS_MASK = 0x1FFFF0;  // a 16-byte aligned offset in the scratchpad
constexpr size_t FULL_ROUNDS = 0x80000;
constexpr size_t HALF_ROUNDS = 0x40000;

constexpr size_t rounds_of(Variant variant) { return variant == Variant::Full ? FULL_ROUNDS : HALF_ROUNDS; }

// The backend the entry points of hash.h use on this processor.
AesBackend default_backend();

// Throws std::logic_error for AesBackend::Instructions on a processor
// without AES instructions.
void cryptonight(SlowHashContext& context, const void* data, size_t length, Hash& hash, Variant variant,
                 AesBackend backend);

// The memory-hard middle of the hash (fill the scratchpad, run the loop for
// the given number of rounds, fold the scratchpad back) over the 200-byte state in place. tweak
// is used by Variant::TweakedHalf only. The hash always runs
// rounds_of(variant); other counts exist to check the tweak against the
// published full-length variant-1 answers.
void core_instructions(uint8_t* state, uint8_t* scratchpad, Variant variant, uint64_t tweak, size_t rounds);
void core_tables(uint8_t* state, uint8_t* scratchpad, Variant variant, uint64_t tweak, size_t rounds);

}  // namespace slow_hash
}  // namespace crypto
