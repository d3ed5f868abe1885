// The slow hash's memory-hard middle with table AES, for processors without
// AES instructions. Same steps as the instruction backend, on 32-bit words.
#include <cstring>

#include "crypto/aes.h"
#include "crypto/slow_hash_paths.h"

namespace crypto {
namespace slow_hash {
namespace {

// State bytes 64 to 191 are the eight text blocks; bytes 0 to 31 key the fill and bytes 32 to 63
// the fold.
constexpr size_t TEXT_OFFSET = 64;
constexpr size_t TEXT_BLOCKS = 8;

struct Block {
  uint32_t w[4];
};

struct RoundKeys {
  uint32_t k[10][4];
};

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline Block load_block(const uint8_t* p) {
  Block b;
  std::memcpy(b.w, p, 16);
  return b;
}

inline void store_block(uint8_t* p, const Block& b) { std::memcpy(p, b.w, 16); }

// Keeps the first 160 bytes of the expanded key, ten round keys of 16 bytes, in the byte order
// that load_block gives the text.
RoundKeys expand_ten(const uint8_t* key) {
  uint8_t expanded[aes::EXPANDED_KEY_SIZE];
  aes::expand_key_tables(key, expanded);
  RoundKeys keys;
  std::memcpy(keys.k, expanded, sizeof(keys.k));
  return keys;
}

// The blocks never mix, so taking each through all ten rounds gives the same result as the
// instruction backend's round-by-round order.
inline void encrypt10(Block (&x)[TEXT_BLOCKS], const RoundKeys& keys) {
  for (size_t i = 0; i < TEXT_BLOCKS; ++i) {
    for (int r = 0; r < 10; ++r) {
      Block out;
      aes::round_words(x[i].w, keys.k[r], out.w);
      x[i] = out;
    }
  }
}

// x carries over from one 128-byte chunk to the next, so each chunk is the encryption of the one
// before and the fill cannot start midway.
void fill_scratchpad(const uint8_t* state, uint8_t* scratchpad) {
  const RoundKeys keys = expand_ten(state);
  Block x[TEXT_BLOCKS];
  for (size_t i = 0; i < TEXT_BLOCKS; ++i) x[i] = load_block(state + TEXT_OFFSET + 16 * i);
  for (size_t offset = 0; offset < SCRATCHPAD_SIZE; offset += 16 * TEXT_BLOCKS) {
    encrypt10(x, keys);
    for (size_t i = 0; i < TEXT_BLOCKS; ++i) store_block(scratchpad + offset + 16 * i, x[i]);
  }
}

// The main loop leaves the state alone, so this starts from the same text as the fill, under the
// other key. Each chunk is XORed in before the encryption, which makes the result depend on the
// chunks' order.
void fold_scratchpad(uint8_t* state, const uint8_t* scratchpad) {
  const RoundKeys keys = expand_ten(state + 32);
  Block x[TEXT_BLOCKS];
  for (size_t i = 0; i < TEXT_BLOCKS; ++i) x[i] = load_block(state + TEXT_OFFSET + 16 * i);
  for (size_t offset = 0; offset < SCRATCHPAD_SIZE; offset += 16 * TEXT_BLOCKS) {
    for (size_t i = 0; i < TEXT_BLOCKS; ++i) {
      const Block chunk = load_block(scratchpad + offset + 16 * i);
      for (int w = 0; w < 4; ++w) x[i].w[w] ^= chunk.w[w];
    }
    encrypt10(x, keys);
  }
  for (size_t i = 0; i < TEXT_BLOCKS; ++i) store_block(state + TEXT_OFFSET + 16 * i, x[i]);
}

inline uint32_t float_bits(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  return bits;
}

inline float bits_float(uint32_t bits) {
  float v;
  std::memcpy(&v, &bits, 4);
  return v;
}

// The float mixing step, lane by lane in single precision; built with
// -ffp-contract=off so no multiply-add is fused.
inline void float_mix(Block& x, float (&f)[4]) {
  // Keeps sign and mantissa and forces the exponent, giving a magnitude from 2 up to but not
  // including 4. A zero f becomes 2.0, so the first round XORs 1073741760 into every lane.
  constexpr uint32_t KEEP = 0x807FFFFF, EXPONENT_OF_TWO = 0x40000000;
  constexpr float SCALE = 536870880.0f;
  for (int lane = 0; lane < 4; ++lane) {
    const float t = static_cast<float>(static_cast<int32_t>(x.w[lane])) + f[lane];
    const float cube = (t * t) * t;
    const float next_f = f[lane] + bits_float((float_bits(cube) & KEEP) | EXPONENT_OF_TWO);
    const float scaled = bits_float((float_bits(f[lane]) & KEEP) | EXPONENT_OF_TWO) * SCALE;
    // |scaled| < 2^31, so the truncating conversion is always defined.
    x.w[lane] ^= static_cast<uint32_t>(static_cast<int32_t>(scaled));
    // Stored last because both t and scaled need the old f.
    f[lane] = next_f;
  }
}

inline void tweak_byte_11(uint8_t* block) {
  const uint8_t t = block[11];
  // Bits 5, 4 and 0 of the byte pick a two-bit entry of 0x7531, which flips bits 4 and 5. For t =
  // 0x10 the index is 4, the entry 3, and the byte becomes 0x20.
  const unsigned index = ((static_cast<unsigned>(t >> 3) & 6) | (t & 1)) << 1;
  block[11] = static_cast<uint8_t>(t ^ (((0x7531 >> index) & 3) << 4));
}

template <Variant V>
void main_loop(const uint8_t* state, uint8_t* scratchpad, uint64_t tweak, size_t rounds) {
  uint64_t a_low = load64(state) ^ load64(state + 32);
  uint64_t a_high = load64(state + 8) ^ load64(state + 40);
  uint64_t b_low = load64(state + 16) ^ load64(state + 48);
  uint64_t b_high = load64(state + 24) ^ load64(state + 56);
  float f[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  for (size_t round = 0; round < rounds; ++round) {
    // The mask clears the low four bits, so a whole aligned block is addressed: 0x12345678 gives
    // offset 0x145670.
    uint8_t* pj = scratchpad + (a_low & ADDRESS_MASK);
    Block x = load_block(pj);
    if constexpr (V == Variant::FloatHalf) float_mix(x, f);
    const uint32_t key[4] = {static_cast<uint32_t>(a_low), static_cast<uint32_t>(a_low >> 32),
                             static_cast<uint32_t>(a_high), static_cast<uint32_t>(a_high >> 32)};
    Block c;
    aes::round_words(x.w, key, c.w);
    const uint64_t c_low = c.w[0] | static_cast<uint64_t>(c.w[1]) << 32;
    const uint64_t c_high = c.w[2] | static_cast<uint64_t>(c.w[3]) << 32;
    store64(pj, c_low ^ b_low);
    store64(pj + 8, c_high ^ b_high);
    // Works on the byte just stored, and must come before the read at pk, which may be the same
    // block.
    if constexpr (V == Variant::TweakedHalf) tweak_byte_11(pj);

    uint8_t* pk = scratchpad + (c_low & ADDRESS_MASK);
    // d is kept in locals because the stores below overwrite it and a still has to be XORed with
    // it.
    const uint64_t d_low = load64(pk), d_high = load64(pk + 8);
    const unsigned __int128 product = static_cast<unsigned __int128>(c_low) * d_low;
    // The halves cross over: the high half of the product goes to the low word of a, the low half
    // to the high word.
    a_low += static_cast<uint64_t>(product >> 64);
    a_high += static_cast<uint64_t>(product);
    store64(pk, a_low);
    // The tweak changes only the stored word; the a carried into the next round does not contain
    // it.
    store64(pk + 8, V == Variant::TweakedHalf ? a_high ^ tweak : a_high);
    a_low ^= d_low;
    a_high ^= d_high;
    b_low = c_low;
    b_high = c_high;
  }
}

}  // namespace

void core_tables(uint8_t* state, uint8_t* scratchpad, Variant variant, uint64_t tweak, size_t rounds) {
  fill_scratchpad(state, scratchpad);
  // Choosing the variant here, outside the loop, keeps the test out of every round.
  switch (variant) {
    case Variant::Full: main_loop<Variant::Full>(state, scratchpad, tweak, rounds); break;
    case Variant::TweakedHalf: main_loop<Variant::TweakedHalf>(state, scratchpad, tweak, rounds); break;
    case Variant::FloatHalf: main_loop<Variant::FloatHalf>(state, scratchpad, tweak, rounds); break;
  }
  fold_scratchpad(state, scratchpad);
}

}  // namespace slow_hash
}  // namespace crypto
