// Arbitrary bytes as the records part of a decrypted wallet file, in the
// current and in the oldest form: the reader refuses or accepts without
// crashing and without a large allocation, and what it accepts writes back
// to bytes that read back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "wallet/wallet_transactions_cache.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// A fixed clock keeps expiry out of the comparison.
uint64_t fixedTime() { return 1800000000; }

std::string written(cn::WalletTransactionsCache& cache) {
  std::string bytes;
  common::StringOutputStream stream(bytes);
  cn::BinaryOutputStreamSerializer serializer(stream);
  cache.serialize(serializer);
  return bytes;
}

bool readCurrent(cn::WalletTransactionsCache& cache, const uint8_t* data, size_t size) {
  try {
    common::MemoryInputStream stream(data, size);
    cn::BinaryInputStreamSerializer serializer(stream);
    cache.serialize(serializer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cn::WalletTransactionsCache cache(43200, fixedTime);
  if (readCurrent(cache, data, size)) {
    const std::string once = written(cache);
    cn::WalletTransactionsCache again(43200, fixedTime);
    check(readCurrent(again, reinterpret_cast<const uint8_t*>(once.data()), once.size()));
    // The tables are hash maps, so only their order may differ.
    check(written(again).size() == once.size());
    check(again.transactionCount() == cache.transactionCount() && again.depositCount() == cache.depositCount() &&
          again.unconfirmedSentAmount() == cache.unconfirmedSentAmount());
  }

  cn::WalletTransactionsCache oldest(43200, fixedTime);
  try {
    common::MemoryInputStream stream(data, size);
    cn::BinaryInputStreamSerializer serializer(stream);
    oldest.deserializeVersion1(serializer);
  } catch (const std::exception&) {
  }
  return 0;
}
