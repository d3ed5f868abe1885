// Keccak-f[1600], the Keccak-256 sponge with its original padding, and the
// tree hash of transaction hashes.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "crypto/hash.h"
#include "hash_test_vectors.h"

using hash_test::Bytes;
using hash_test::loadVectors;
using hash_test::toHex;

namespace {

TEST(Keccak, PermutationMatchesKnownAnswers) {
  const auto cases = loadVectors("keccakf1600.txt");
  ASSERT_EQ(cases.size(), 10u);
  for (const auto& c : cases) {
    ASSERT_EQ(c[0].size(), 200u);
    uint64_t lanes[25];
    std::memcpy(lanes, c[0].data(), 200);
    crypto::keccak_f1600(lanes, 24);
    EXPECT_EQ(toHex(reinterpret_cast<const uint8_t*>(lanes), 200), toHex(c[1]));

    Bytes bytes = c[0];
    crypto::hash_permutation(bytes.data());
    EXPECT_EQ(toHex(bytes), toHex(c[1]));
  }
}

TEST(Keccak, RoundCountIsHonoured) {
  // A count below 1 is a no-op, one round on the zero state leaves only
  // round constant 0, and an odd count stops short of the full permutation.
  uint64_t once[25] = {}, none[25] = {}, split[25] = {};
  crypto::keccak_f1600(once, 24);
  crypto::keccak_f1600(none, 0);
  crypto::keccak_f1600(none, -3);
  for (uint64_t lane : none) EXPECT_EQ(lane, 0u);
  crypto::keccak_f1600(split, 1);
  EXPECT_EQ(split[0], 0x1u);  // theta/rho/pi/chi of zero is zero; iota adds constant 0
  for (int i = 1; i < 25; ++i) EXPECT_EQ(split[i], 0u);
  uint64_t odd[25] = {};
  crypto::keccak_f1600(odd, 23);
  EXPECT_NE(std::memcmp(odd, once, sizeof(odd)), 0);
}

TEST(Keccak, FastHashMatchesKnownAnswers) {
  const auto cases = loadVectors("keccak256.txt");
  ASSERT_EQ(cases.size(), 28u);
  for (const auto& c : cases) {
    const Bytes& in = c[0];
    crypto::Hash hash;
    crypto::fast_hash(in.data(), in.size(), hash);
    EXPECT_EQ(toHex(hash), toHex(c[1])) << "length " << in.size();

    uint8_t out32[32];
    EXPECT_EQ(crypto::keccak(in.data(), static_cast<int>(in.size()), out32, 32), 0);
    EXPECT_EQ(toHex(out32, 32), toHex(c[1]));

    uint8_t state[200];
    crypto::keccak1600(in.data(), static_cast<int>(in.size()), state);
    EXPECT_EQ(toHex(state, 32), toHex(c[1]));
  }
}

TEST(Keccak, EmptyInputIsKeccakNotSha3) {
  EXPECT_EQ(toHex(crypto::fast_hash("", 0)), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(Keccak, RateEdgesPadAsSpecified) {
  // Built by hand from the permutation: 135 bytes end in one block whose last
  // byte is 0x81; 136 bytes need a second block holding only the padding.
  Bytes input(136);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7 + 1);

  uint64_t one[25] = {};
  uint8_t block[136];
  std::memcpy(block, input.data(), 135);
  block[135] = 0x81;
  for (int i = 0; i < 17; ++i) {
    uint64_t lane;
    std::memcpy(&lane, block + 8 * i, 8);
    one[i] ^= lane;
  }
  crypto::keccak_f1600(one, 24);
  EXPECT_EQ(toHex(crypto::fast_hash(input.data(), 135)), toHex(reinterpret_cast<uint8_t*>(one), 32));

  uint64_t two[25] = {};
  for (int i = 0; i < 17; ++i) {
    uint64_t lane;
    std::memcpy(&lane, input.data() + 8 * i, 8);
    two[i] ^= lane;
  }
  crypto::keccak_f1600(two, 24);
  two[0] ^= 0x01;
  two[16] ^= 0x80ull << 56;
  crypto::keccak_f1600(two, 24);
  EXPECT_EQ(toHex(crypto::fast_hash(input.data(), 136)), toHex(reinterpret_cast<uint8_t*>(two), 32));
}

TEST(Keccak, OtherOutputLengthsUseTheirRate) {
  // Output length 64 means rate 72: a 72-byte input takes two blocks, a
  // 71-byte input one. Check through the sponge's own structure.
  Bytes input(72, 0xab);
  uint64_t st[25] = {};
  for (int i = 0; i < 9; ++i) {
    uint64_t lane;
    std::memcpy(&lane, input.data() + 8 * i, 8);
    st[i] ^= lane;
  }
  crypto::keccak_f1600(st, 24);
  st[0] ^= 0x01;
  st[8] ^= 0x80ull << 56;
  crypto::keccak_f1600(st, 24);
  uint8_t md[64];
  crypto::keccak(input.data(), 72, md, 64);
  EXPECT_EQ(toHex(md, 64), toHex(reinterpret_cast<uint8_t*>(st), 64));
}

TEST(Keccak, FastHashOutputMayAliasInput) {
  crypto::Hash h = crypto::fast_hash("abc", 3);
  const crypto::Hash expected = crypto::fast_hash(h.data, 32);
  crypto::fast_hash(h.data, 32, h);
  EXPECT_EQ(h, expected);
}

TEST(Keccak, RejectsContractViolations) {
  uint8_t md[200];
  EXPECT_THROW(crypto::keccak(md, -1, md, 32), std::invalid_argument);
  for (int bad : {0, 27, 30, 100, 199, 201, -32}) EXPECT_THROW(crypto::keccak(md, 0, md, bad), std::invalid_argument) << bad;
  for (int good : {28, 32, 48, 64, 96, 200}) EXPECT_EQ(crypto::keccak(md, 0, md, good), 0) << good;
}

std::vector<crypto::Hash> leaves(size_t n) {
  std::vector<crypto::Hash> out(n);
  for (size_t i = 0; i < n; ++i) {
    uint8_t seed = static_cast<uint8_t>(i);
    out[i] = crypto::fast_hash(&seed, 1);
  }
  return out;
}

crypto::Hash pair(const crypto::Hash& l, const crypto::Hash& r) {
  uint8_t buf[64];
  std::memcpy(buf, l.data, 32);
  std::memcpy(buf + 32, r.data, 32);
  return crypto::fast_hash(buf, 64);
}

// The tree as a plain recursive definition: the first 2cnt - n leaves are
// carried up unhashed, the rest are paired, then levels halve.
crypto::Hash referenceRoot(const std::vector<crypto::Hash>& h) {
  if (h.size() == 1) return h[0];
  size_t cnt = 1;
  while (cnt * 2 < h.size()) cnt *= 2;
  std::vector<crypto::Hash> level(h.begin(), h.begin() + (2 * cnt - h.size()));
  for (size_t i = 2 * cnt - h.size(); i < h.size(); i += 2) level.push_back(pair(h[i], h[i + 1]));
  while (level.size() > 1) {
    std::vector<crypto::Hash> next;
    for (size_t i = 0; i < level.size(); i += 2) next.push_back(pair(level[i], level[i + 1]));
    level = next;
  }
  return level[0];
}

TEST(TreeHash, SmallTreesHaveTheDocumentedShape) {
  const auto h = leaves(5);
  crypto::Hash root;
  crypto::merkle_root(h.data(), 1, root);
  EXPECT_EQ(root, h[0]);
  crypto::merkle_root(h.data(), 2, root);
  EXPECT_EQ(root, pair(h[0], h[1]));
  crypto::merkle_root(h.data(), 3, root);
  EXPECT_EQ(root, pair(h[0], pair(h[1], h[2])));
  crypto::merkle_root(h.data(), 4, root);
  EXPECT_EQ(root, pair(pair(h[0], h[1]), pair(h[2], h[3])));
  crypto::merkle_root(h.data(), 5, root);
  EXPECT_EQ(root, pair(pair(h[0], h[1]), pair(h[2], pair(h[3], h[4]))));
}

TEST(TreeHash, MatchesReferenceAcrossPowerOfTwoEdges) {
  // Includes sizes past the 64-hash stack scratch.
  const auto h = leaves(300);
  for (size_t n : {6u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 127u, 128u, 129u, 130u, 255u, 256u, 257u, 300u}) {
    crypto::Hash root;
    std::vector<crypto::Hash> input(h.begin(), h.begin() + n);
    crypto::merkle_root(input.data(), n, root);
    EXPECT_EQ(root, referenceRoot(input)) << n;
  }
}

TEST(TreeHash, RejectsEmptyInput) {
  crypto::Hash root;
  EXPECT_THROW(crypto::merkle_root(nullptr, 0, root), std::invalid_argument);
}

}  // namespace
