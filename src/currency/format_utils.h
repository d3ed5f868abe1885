// Blobs (binary encodings of values) and the identifiers hashed from them:
// transaction ids and prefix hashes, block hashing blobs, block ids, the
// proof-of-work hash and its test against a difficulty.
//
// Nothing here throws: a value that cannot be serialized gives false, the
// null hash or the all-ones size. A blob is parsed only when it is consumed
// whole, so trailing bytes make a parse fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/vector_output_stream.h"
#include "crypto/hash.h"
#include "currency/core_serialization.h"
#include "currency/core_types.h"
#include "currency/transaction_extra.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace cn {

// Appends the binary encoding of value to blob; on failure blob keeps what
// was appended before it.
template <typename T>
bool toBinaryArray(const T& value, BinaryArray& blob) {
  try {
    common::VectorOutputStream stream(blob);
    BinaryOutputStreamSerializer serializer(stream);
    serialize(const_cast<T&>(value), serializer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A byte vector as a string: varint length, then the bytes.
bool toBinaryArray(const BinaryArray& value, BinaryArray& blob);
// A list of inputs: varint count, then the inputs.
bool toBinaryArray(const std::vector<TransactionInput>& value, BinaryArray& blob);

// The blob by value; a failure gives what was written before it.
template <typename T>
BinaryArray toBinaryArray(const T& value) {
  BinaryArray blob;
  toBinaryArray(value, blob);
  return blob;
}

// True only when the value was read and every byte of the blob consumed.
template <typename T>
bool fromBinaryArray(T& value, const void* data, size_t size) {
  try {
    common::MemoryInputStream stream(data, size);
    BinaryInputStreamSerializer serializer(stream);
    serialize(value, serializer);
    return stream.atEnd();
  } catch (const std::exception&) {
    return false;
  }
}

template <typename T>
bool fromBinaryArray(T& value, const BinaryArray& blob) {
  return fromBinaryArray(value, blob.data(), blob.size());
}

// The same with the arguments the other way round.
template <typename T>
bool fromBinaryArray(const BinaryArray& blob, T& value) {
  return fromBinaryArray(value, blob.data(), blob.size());
}

constexpr size_t SERIALIZATION_FAILED_SIZE = static_cast<size_t>(-1);

// Length of the value's blob, or SERIALIZATION_FAILED_SIZE.
template <typename T>
size_t serializedSize(const T& value) {
  BinaryArray blob;
  return toBinaryArray(value, blob) ? blob.size() : SERIALIZATION_FAILED_SIZE;
}

crypto::Hash getBlobHash(const BinaryArray& blob);
crypto::Hash getBlobHash(const void* data, size_t size);

// getBlobHash of the value's blob, and the blob's size; false with the null
// hash and SERIALIZATION_FAILED_SIZE when it cannot be serialized.
template <typename T>
bool getObjectHash(const T& value, crypto::Hash& hash, size_t& size) {
  BinaryArray blob;
  if (!toBinaryArray(value, blob)) {
    hash = crypto::Hash{};
    size = SERIALIZATION_FAILED_SIZE;
    return false;
  }
  hash = getBlobHash(blob);
  size = blob.size();
  return true;
}

template <typename T>
bool getObjectHash(const T& value, crypto::Hash& hash) {
  size_t size = 0;
  return getObjectHash(value, hash, size);
}

template <typename T>
crypto::Hash getObjectHash(const T& value, size_t& size) {
  crypto::Hash hash;
  getObjectHash(value, hash, size);
  return hash;
}

template <typename T>
crypto::Hash getObjectHash(const T& value) {
  crypto::Hash hash;
  getObjectHash(value, hash);
  return hash;
}

// The hash that input signatures sign.
bool getTransactionPrefixHash(const TransactionPrefix& prefix, crypto::Hash& hash);
crypto::Hash getTransactionPrefixHash(const TransactionPrefix& prefix);

// getBlobHash of varint(blob size) followed by the blob.
bool getLengthPrefixedBlobHash(const BinaryArray& blob, crypto::Hash& hash);

// Parses a received transaction blob; its id is the hash of the blob as
// received, not of a re-serialization.
bool parseTransactionBlob(const BinaryArray& blob, Transaction& transaction,
                          crypto::Hash& transactionHash, crypto::Hash& prefixHash);

// Tree hash over the miner transaction's id and then tx_hashes.
crypto::Hash getBlockMerkleRoot(const Block& block);

// Header, tree root, varint(tx_hashes + 1): at most 91 bytes.
bool buildBlockHashInput(const Block& block, BinaryArray& blob);
// The block id: hash of the length-prefixed block hashing blob.
bool getBlockHash(const Block& block, crypto::Hash& hash);
crypto::Hash getBlockHash(const Block& block);

// The proof-of-work hash of the block hashing blob, by major version: 3 and
// above float_half, 2 tweaked_half, 1 and below full. False, hash untouched,
// when the blob cannot be built or the variant refuses it.
bool getBlockPowHash(crypto::SlowHashContext& context, const Block& block, crypto::Hash& hash);
// The same over a hashing blob already built; false when the variant of
// majorVersion refuses the blob (tweaked_half below 43 bytes).
bool getBlobPowHash(crypto::SlowHashContext& context, uint8_t majorVersion, const BinaryArray& blob,
                    crypto::Hash& hash);

// True when the hash, as a little-endian 256-bit number, times difficulty
// stays below 2^256. Difficulty 0 and 1 accept every hash.
bool hashMeetsDifficulty(const crypto::Hash& hash, uint64_t difficulty);

// The height in the miner transaction's single base input; 0 otherwise.
uint32_t getBlockHeight(const Block& block);

// Exactly one input, and it is a base input.
bool isCoinbaseTransaction(const Transaction& transaction);

}  // namespace cn
