// The shared random generator: draws never repeat, a zero-length draw takes
// nothing, and concurrent draws under the lock stay distinct.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/random.h"

namespace {

std::string draw(size_t n) {
  std::string out(n, '\0');
  std::lock_guard<std::mutex> lock(crypto::random_lock);
  crypto::fill_random_bytes(n, &out[0]);
  return out;
}

TEST(RandomSource, DrawsAreFreshAndNotZero) {
  const std::string a = draw(32), b = draw(32);
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::string(32, '\0'));
  // Beyond one 136-byte block, no block repeats the one before.
  const std::string big = draw(300);
  EXPECT_NE(big.substr(0, 136), big.substr(136, 136));
  EXPECT_NE(big.substr(136, 136).substr(0, 28), big.substr(272, 28));
  EXPECT_NE(crypto::random_value<uint64_t>(), crypto::random_value<uint64_t>());
}

TEST(RandomSource, ZeroLengthDrawWritesNothing) {
  char sentinel = 'x';
  std::lock_guard<std::mutex> lock(crypto::random_lock);
  crypto::fill_random_bytes(0, &sentinel);
  EXPECT_EQ(sentinel, 'x');
}

TEST(RandomSource, ConcurrentDrawsAreDistinct) {
  constexpr int THREADS = 4, DRAWS = 200;
  std::vector<std::vector<std::string>> results(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&results, t] {
      for (int i = 0; i < DRAWS; ++i) results[t].push_back(draw(16));
    });
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& r : results) all.insert(r.begin(), r.end());
  EXPECT_EQ(all.size(), size_t(THREADS * DRAWS));
}

}  // namespace
