// Small builders of ledger values shared by the currency tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/string_tools.h"
#include "currency/core_types.h"

namespace cn::test {

// Works for types whose data member is a byte array, such as keys, hashes and signatures.
// Different bytes give different values, but nothing makes a key built this way a valid curve
// point.
template <typename T>
T filled(uint8_t byte) {
  T value;
  for (auto& b : value.data) b = byte;
  return value;
}

inline BinaryArray bytes(const std::string& hex) { return common::fromHex(hex); }

inline std::string hex(const BinaryArray& blob) { return common::toHex(blob); }

// A miner transaction for height with one key output.
inline Transaction minerTransaction(uint32_t height, uint64_t amount = 1000000) {
  Transaction tx;
  tx.version = 1;
  tx.unlock_time = height + 10;
  tx.vin.push_back(BaseInput{height});
  tx.vout.push_back(TransactionOutput{amount, KeyOutput{filled<crypto::PublicKey>(0x11)}});
  // A public key record: the tag 0x01 and 32 key bytes, 33 in all.
  tx.extra.push_back(0x01);
  tx.extra.insert(tx.extra.end(), 32, 0x22);
  return tx;
}

// A signed transaction spending `inputs` key inputs with rings of `ringSize`.
inline Transaction keyTransaction(size_t inputs, size_t ringSize) {
  Transaction tx;
  tx.version = 1;
  for (size_t i = 0; i < inputs; ++i) {
    KeyInput in;
    in.amount = 1000 + i;
    // Offsets run 1, 301, 601 and so on, so a ring of two or more mixes one-byte and two-byte
    // varints.
    for (size_t r = 0; r < ringSize; ++r) in.key_offsets.push_back(static_cast<uint32_t>(r * 300 + 1));
    // Images differ between inputs up to 256 of them; after that the cast wraps and they repeat.
    in.k_image = filled<crypto::KeyImage>(static_cast<uint8_t>(i));
    tx.vin.push_back(in);
    // One list per input and one signature per ring member, the shape serialization demands. The
    // bytes are filler, not real signatures.
    std::vector<crypto::Signature> sigs(ringSize, filled<crypto::Signature>(static_cast<uint8_t>(0x80 + i)));
    tx.signatures.push_back(sigs);
  }
  tx.vout.push_back(TransactionOutput{5000, KeyOutput{filled<crypto::PublicKey>(0x33)}});
  tx.extra = {0x01};
  tx.extra.insert(tx.extra.end(), 32, 0x44);
  return tx;
}

inline Block blockWith(size_t txCount, uint8_t majorVersion = 1) {
  Block block;
  block.major_version = majorVersion;
  block.minor_version = 0;
  block.timestamp = 1700000000;
  block.prev_id = filled<crypto::Hash>(0x55);
  block.nonce = 0x01020304;
  // The height is fixed at 7, which the block height test expects.
  block.miner_tx = minerTransaction(7);
  // Hashes are distinct for up to 256 transactions, then repeat because of the cast to one byte.
  for (size_t i = 0; i < txCount; ++i) block.tx_hashes.push_back(filled<crypto::Hash>(static_cast<uint8_t>(i)));
  return block;
}

}  // namespace cn::test
