/*
 * Encodes values into their binary form and hashes it into the identifiers of transactions and
 * blocks. A block id comes from header, tree root and transaction count joined in one blob, which
 * then gets a length prefix and is hashed. The builders append to the blob they are given, so the
 * order of calls is the order of the hashed bytes, and changing it changes the ids.
 */
#include "currency/format_utils.h"

#include "common/stream_tools.h"

namespace cn {

namespace {

void appendVarint(BinaryArray& blob, uint64_t value) {
  common::VectorOutputStream stream(blob);
  common::writeVarint(stream, value);
}

}  // namespace

// Being a non-template, this overload wins over the template for byte vectors. value and blob must
// be different vectors, because blob grows while value is still being read.
bool toBinaryArray(const BinaryArray& value, BinaryArray& blob) {
  try {
    appendVarint(blob, value.size());
    blob.insert(blob.end(), value.begin(), value.end());
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool toBinaryArray(const std::vector<TransactionInput>& value, BinaryArray& blob) {
  try {
    common::VectorOutputStream stream(blob);
    BinaryOutputStreamSerializer serializer(stream);
    serialize(const_cast<std::vector<TransactionInput>&>(value), "", serializer);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

crypto::Hash getBlobHash(const void* data, size_t size) {
  crypto::Hash hash;
  crypto::fast_hash(data, size, hash);
  return hash;
}

crypto::Hash getBlobHash(const BinaryArray& blob) { return getBlobHash(blob.data(), blob.size()); }

// Even for a Transaction argument only the prefix fields are hashed, because the template deduces
// TransactionPrefix.
bool getTransactionPrefixHash(const TransactionPrefix& prefix, crypto::Hash& hash) {
  return getObjectHash(prefix, hash);
}

crypto::Hash getTransactionPrefixHash(const TransactionPrefix& prefix) {
  crypto::Hash hash;
  getTransactionPrefixHash(prefix, hash);
  return hash;
}

bool getLengthPrefixedBlobHash(const BinaryArray& blob, crypto::Hash& hash) {
  BinaryArray prefixed;
  if (!toBinaryArray(blob, prefixed)) {
    hash = crypto::Hash{};
    return false;
  }
  hash = getBlobHash(prefixed);
  return true;
}

bool parseTransactionBlob(const BinaryArray& blob, Transaction& transaction,
                          crypto::Hash& transactionHash, crypto::Hash& prefixHash) {
  if (!fromBinaryArray(transaction, blob)) return false;
  transactionHash = getBlobHash(blob);
  // The binary form is canonical (every varint minimal, nothing optional), so
  // the prefix's own encoding is the blob without its trailing signatures.
  size_t signatureBytes = 0;
  // These signatures were read from this same blob, so the subtraction below cannot wrap; it
  // relies on the successful parse above.
  for (const auto& list : transaction.signatures) signatureBytes += list.size() * sizeof(crypto::Signature);
  prefixHash = getBlobHash(blob.data(), blob.size() - signatureBytes);
  return true;
}

crypto::Hash getBlockMerkleRoot(const Block& block) {
  std::vector<crypto::Hash> hashes;
  hashes.reserve(block.tx_hashes.size() + 1);
  // The miner transaction comes first and is present even when tx_hashes is empty, so merkle_root
  // gets at least one hash.
  hashes.push_back(getObjectHash(block.miner_tx));
  hashes.insert(hashes.end(), block.tx_hashes.begin(), block.tx_hashes.end());
  crypto::Hash root;
  crypto::merkle_root(hashes.data(), hashes.size(), root);
  return root;
}

bool buildBlockHashInput(const Block& block, BinaryArray& blob) {
  // The cast selects the header's encoding; the transactions enter the blob only through the root
  // and the count.
  if (!toBinaryArray(static_cast<const BlockHeader&>(block), blob)) return false;
  crypto::Hash root = getBlockMerkleRoot(block);
  blob.insert(blob.end(), root.data, root.data + sizeof(root.data));
  appendVarint(blob, block.tx_hashes.size() + 1);
  return true;
}

bool getBlockHash(const Block& block, crypto::Hash& hash) {
  BinaryArray blob;
  if (!buildBlockHashInput(block, blob)) {
    hash = crypto::Hash{};
    return false;
  }
  return getLengthPrefixedBlobHash(blob, hash);
}

crypto::Hash getBlockHash(const Block& block) {
  crypto::Hash hash;
  getBlockHash(block, hash);
  return hash;
}

bool hashMeetsDifficulty(const crypto::Hash& hash, uint64_t difficulty) {
  using u128 = unsigned __int128;
  uint64_t words[4];
  for (int w = 0; w < 4; ++w) {
    uint64_t word = 0;
    // Reading from the highest byte down makes data[0] the lowest byte of words[0] and words[3]
    // the most significant word.
    for (int b = 7; b >= 0; --b) word = (word << 8) | hash.data[8 * w + b];
    words[w] = word;
  }

  // Most hashes fail on the top word alone at a high difficulty.
  u128 top = static_cast<u128>(words[3]) * difficulty;
  if ((top >> 64) != 0) return false;

  // Add the partial products word by word; a carry out of the top word means
  // the product reached 2^256.
  u128 carry = 0;
  for (int w = 0; w < 3; ++w) {
    u128 sum = static_cast<u128>(words[w]) * difficulty + carry;
    carry = sum >> 64;
  }
  // With difficulty 2, a top word of 2^63 was refused above, while 2^63 - 1 gives 2^64 - 2, and a
  // carry of at most 1 still fits.
  return (static_cast<u128>(static_cast<uint64_t>(top)) + carry) >> 64 == 0;
}

uint32_t getBlockHeight(const Block& block) {
  // Has to come first: it guarantees that front() exists and holds a BaseInput, without which
  // std::get would throw.
  if (!isCoinbaseTransaction(block.miner_tx)) return 0;
  return std::get<BaseInput>(block.miner_tx.vin.front()).height;
}

bool isCoinbaseTransaction(const Transaction& transaction) {
  return transaction.vin.size() == 1 && std::holds_alternative<BaseInput>(transaction.vin.front());
}

}  // namespace cn
