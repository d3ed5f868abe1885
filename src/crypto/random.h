// The process-wide random generator: a Keccak state seeded from the operating
// system on first use and run forward by the Keccak-f permutation.
//
// Every draw, on any thread, holds random_lock; it is always the innermost
// lock. Seeding is lazy and thread-safe; a failure to seed ends the process
// with a message on standard error (nothing is ever drawn from an unseeded
// or zero state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace crypto {

extern std::mutex random_lock;

// Seeds the generator unless it is seeded already; fill_random_bytes does
// this itself, so calling it is optional.
void seed_random_generator();

// Writes count random bytes; the caller holds random_lock. Every call starts
// with a permutation, and no output byte is handed out twice.
void fill_random_bytes(uint64_t count, void* out);

template <typename T>
T random_value() {
  static_assert(std::is_integral<T>::value && std::is_unsigned<T>::value, "random_value needs an unsigned integer");
  uint8_t bytes[sizeof(T)];
  {
    std::lock_guard<std::mutex> lock(random_lock);
    fill_random_bytes(sizeof(T), bytes);
  }
  T value = 0;
  for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>((value << 8) | bytes[i]);
  return value;
}

}  // namespace crypto
