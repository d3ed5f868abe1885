// Hostile JSON and key-value binary read as transactions and blocks (the RPC
// and wallet paths): only std::exception may come out, and whatever reads
// must write back to JSON that reads to the same value again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/json_value.h"
#include "common/memory_input_stream.h"
#include "currency/core_serialization.h"
#include "serialization/json_input_value_serializer.h"
#include "serialization/json_output_stream_serializer.h"
#include "serialization/kv_binary_input_stream_serializer.h"

namespace {

// Works for TransactionPrefix and for Transaction, which derives from it. Only the prefix part is
// compared, so a difference in signatures goes unnoticed.
template <typename T>
void rewriteAndCompare(T& value) {
  cn::JsonOutputStreamSerializer out;
  try {
    cn::serialize(value, out);
  } catch (const std::exception&) {
    return;  // a value the writer refuses (signature lists) is not a crash
  }
  T again;
  // Outside the try on purpose: the text comes from our own writer, so an exception here must
  // escape and end the run.
  cn::JsonInputValueSerializer reread(common::JsonValue::parse(out.getValue().toString()));
  cn::serialize(again, reread);
  if (!(static_cast<const cn::TransactionPrefix&>(again) == static_cast<const cn::TransactionPrefix&>(value))) {
    std::abort();
  }
}

// A block has no single prefix to compare, so the header, the transaction hashes and the miner
// transaction's prefix are checked one by one.
void rewriteBlock(cn::Block& block) {
  cn::JsonOutputStreamSerializer out;
  try {
    cn::serialize(block, out);
  } catch (const std::exception&) {
    return;
  }
  cn::Block again;
  cn::JsonInputValueSerializer reread(common::JsonValue::parse(out.getValue().toString()));
  cn::serialize(again, reread);
  if (!(static_cast<const cn::BlockHeader&>(again) == block) || again.tx_hashes != block.tx_hashes ||
      !(static_cast<const cn::TransactionPrefix&>(again.miner_tx) == block.miner_tx)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The lowest bit of the first byte picks the format and the rest is the body. A seed "0{}"
  // starts with 0x30, which is even, so "{}" is read as JSON; a bare "{}" starts with 0x7b, which
  // is odd, so "}" is read as key-value binary.
  const bool kv = (data[0] & 1) != 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  if (kv) {
    cn::TransactionPrefix prefix;
    try {
      common::MemoryInputStream stream(text.data(), text.size());
      cn::KVBinaryInputStreamSerializer serializer(stream);
      cn::serialize(prefix, serializer);
    } catch (const std::exception&) {
      // Only std::exception counts as a refusal; anything else thrown passes through and ends the
      // run.
      return 0;
    }
    rewriteAndCompare(prefix);
    return 0;
  }

  common::JsonValue value;
  try {
    value = common::JsonValue::parse(text);
  } catch (const std::exception&) {
    return 0;
  }
  {
    // The same JSON value is tried as a transaction and then as a block. A refusal only clears the
    // flag, because returning here would skip the block attempt.
    cn::Transaction tx;
    bool read = true;
    try {
      cn::JsonInputValueSerializer serializer(value);
      cn::serialize(tx, serializer);
    } catch (const std::exception&) {
      read = false;
    }
    // Called after the try block, so an exception from the reread is not mistaken for a refused
    // input.
    if (read) rewriteAndCompare(tx);
  }
  {
    cn::Block block;
    bool read = true;
    try {
      cn::JsonInputValueSerializer serializer(value);
      cn::serialize(block, serializer);
    } catch (const std::exception&) {
      read = false;
    }
    if (read) rewriteBlock(block);
  }
  return 0;
}
