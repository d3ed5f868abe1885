// The slow hash's frame: the context, the initial Keccak, the final
// permutation and hash, and the one place where the AES backend is chosen.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "crypto/aes.h"
#include "crypto/slow_hash_paths.h"

namespace crypto {

namespace {

// Aligning the scratchpad to its own size lets the kernel back it with one
// huge page, which takes TLB misses out of the latency-bound loop.
constexpr size_t SCRATCHPAD_ALIGNMENT = SlowHashContext::SCRATCHPAD_SIZE;
constexpr size_t STATE_ALIGNMENT = 4096;

uint64_t load64(const void* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

}  // namespace

SlowHashContext::SlowHashContext() {
  m_scratchpad = static_cast<uint8_t*>(std::aligned_alloc(SCRATCHPAD_ALIGNMENT, SCRATCHPAD_SIZE));
  if (m_scratchpad == nullptr) throw std::bad_alloc();
  m_state = static_cast<uint8_t*>(std::aligned_alloc(STATE_ALIGNMENT, STATE_AREA_SIZE));
  if (m_state == nullptr) {
    std::free(m_scratchpad);
    throw std::bad_alloc();
  }
#ifdef MADV_HUGEPAGE
  // Only a hint; without huge pages the hash is the same, a little slower.
  madvise(m_scratchpad, SCRATCHPAD_SIZE, MADV_HUGEPAGE);
#endif
}

SlowHashContext::~SlowHashContext() {
  std::free(m_scratchpad);
  std::free(m_state);
}

namespace slow_hash {

AesBackend default_backend() {
  return aes::has_aes_instructions() ? AesBackend::Instructions : AesBackend::Tables;
}

void cryptonight(SlowHashContext& context, const void* data, size_t length, Hash& hash, Variant variant,
                 AesBackend backend) {
  if (backend == AesBackend::Instructions && !aes::has_aes_instructions()) {
    throw std::logic_error("cryptonight: this processor has no AES instructions");
  }
  if (variant == Variant::TweakedHalf && length < CRYPTONIGHT_TWEAKED_MIN_LENGTH) {
    std::memset(hash.data, 0, sizeof(hash.data));
    return;
  }
  uint8_t* state = context.state();
  // Only the low 8 bits of the length reach the sponge, by protocol.
  keccak1600(static_cast<const uint8_t*>(data), static_cast<int>(length & 0xff), state);
  const uint64_t tweak =
      variant == Variant::TweakedHalf ? load64(state + 192) ^ load64(static_cast<const uint8_t*>(data) + 35) : 0;

  if (backend == AesBackend::Instructions) {
    core_instructions(state, context.scratchpad(), variant, tweak, rounds_of(variant));
  } else {
    core_tables(state, context.scratchpad(), variant, tweak, rounds_of(variant));
  }

  hash_permutation(state);
  switch (state[0] & 3) {
    case 0: final_hash_blake(state, hash); break;
    case 1: final_hash_groestl(state, hash); break;
    case 2: final_hash_jh(state, hash); break;
    default: final_hash_skein(state, hash); break;
  }
}

}  // namespace slow_hash

void cryptonight_full(SlowHashContext& context, const void* data, size_t length, Hash& hash) {
  slow_hash::cryptonight(context, data, length, hash, slow_hash::Variant::Full, slow_hash::default_backend());
}

void cryptonight_tweaked_half(SlowHashContext& context, const void* data, size_t length, Hash& hash) {
  slow_hash::cryptonight(context, data, length, hash, slow_hash::Variant::TweakedHalf, slow_hash::default_backend());
}

void cryptonight_float_half(SlowHashContext& context, const void* data, size_t length, Hash& hash) {
  slow_hash::cryptonight(context, data, length, hash, slow_hash::Variant::FloatHalf, slow_hash::default_backend());
}

}  // namespace crypto
