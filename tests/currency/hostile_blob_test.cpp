// Blobs that announce far more elements than they hold are refused without
// allocating for the announced count.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "currency/format_utils.h"
#include "test_fixtures.h"

namespace {

std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largestAllocation{0};

void* trackedAllocate(size_t size) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return trackedAllocate(size); }
void* operator new[](size_t size) { return trackedAllocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace cn {
namespace {

using test::bytes;

// The largest single allocation made while parsing blob as T.
template <typename T>
size_t largestAllocationParsing(const BinaryArray& blob, bool& parsed) {
  T value;
  g_largestAllocation = 0;
  g_tracking = true;
  parsed = fromBinaryArray(value, blob);
  g_tracking = false;
  return g_largestAllocation;
}

TEST(HostileBlob, AnnouncedCountsBeyondTheInputAreNotAllocated) {
  const std::string hundredMillion = "80c2d72f";  // varint of 10^8
  const std::string key(64, '0');
  struct Case {
    const char* name;
    std::string hex;
    bool isBlock;
  };
  const Case cases[] = {
      // 10 bytes in all: version, unlock time, 10^8 inputs, two base inputs.
      {"inputs", "0100" + hundredMillion + "ff05ff05", false},
      {"outputs", "010000" + hundredMillion + "0102", false},
      {"ring members", "01000102" + std::string("01") + hundredMillion + "0102", false},
      {"multisignature keys", "0200000101" "03" + hundredMillion + "00", false},
      {"extra bytes", "01000000" + hundredMillion + "00", false},
      {"block transaction hashes", "010000" + key + "00000000" "0100000000" + hundredMillion + "00", true},
  };
  for (const auto& c : cases) {
    BinaryArray blob = bytes(c.hex);
    bool parsed = true;
    size_t largest = c.isBlock ? largestAllocationParsing<Block>(blob, parsed)
                               : largestAllocationParsing<Transaction>(blob, parsed);
    EXPECT_FALSE(parsed) << c.name;
    // Growth as elements arrive stays within a small multiple of the input;
    // strings may take one read chunk at most.
    EXPECT_LE(largest, 64u * 1024 + 64) << c.name;
  }
}

TEST(HostileBlob, SignatureListsAreBoundedByTheBytesPresent) {
  // One key input with a ring of 100000 members really present, then 64 bytes
  // instead of 6.4 MB of signatures.
  Transaction tx;
  tx.version = 1;
  KeyInput input;
  input.key_offsets.assign(100000, 1);
  tx.vin.push_back(input);
  BinaryArray blob = toBinaryArray(static_cast<const TransactionPrefix&>(tx));
  blob.insert(blob.end(), 64, 0);

  bool parsed = true;
  size_t largest = largestAllocationParsing<Transaction>(blob, parsed);
  EXPECT_FALSE(parsed);
  // The ring itself (400 KB, doubled by growth) is the largest thing held.
  EXPECT_LT(largest, 2u * 100000 * sizeof(uint32_t) + 1);
}

}  // namespace
}  // namespace cn
