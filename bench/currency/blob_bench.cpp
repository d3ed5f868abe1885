// Parsing received blobs and hashing them: what a node does for every
// transaction and block it is sent.
#include <benchmark/benchmark.h>

#include "currency/format_utils.h"

namespace {

// Works for any type whose data member can be iterated by reference. Every byte gets the same
// value, so two results differ exactly when their byte arguments do.
template <typename T>
T filled(uint8_t byte) {
  T value;
  for (auto& b : value.data) b = byte;
  return value;
}

// inputs key inputs with rings of ringSize, two outputs, a public key extra.
cn::BinaryArray transactionBlob(size_t inputs, size_t ringSize) {
  cn::Transaction tx;
  tx.version = 1;
  for (size_t i = 0; i < inputs; ++i) {
    cn::KeyInput input;
    input.amount = 1000000 + i;
    // Offsets start at 1000 and step by 777: a ring of 3 holds 1000, 1777 and 2554. A ring of 1
    // holds just 1000.
    for (size_t r = 0; r < ringSize; ++r) input.key_offsets.push_back(static_cast<uint32_t>(1000 + r * 777));
    input.k_image = filled<crypto::KeyImage>(static_cast<uint8_t>(i));
    tx.vin.push_back(input);
    // One signature per ring member, so each input's signature list is as long as its key_offsets.
    // The byte is i + 1, one more than the key image's.
    tx.signatures.emplace_back(ringSize, filled<crypto::Signature>(static_cast<uint8_t>(i + 1)));
  }
  for (int o = 0; o < 2; ++o) {
    tx.vout.push_back(cn::TransactionOutput{5000000, cn::KeyOutput{filled<crypto::PublicKey>(0x30 + o)}});
  }
  tx.extra.push_back(0x01);
  // With the byte pushed above, extra is 33 bytes long: one 0x01 and then 32 bytes of 0x44.
  tx.extra.insert(tx.extra.end(), 32, 0x44);
  return cn::toBinaryArray(tx);
}

cn::BinaryArray blockBlob(size_t transactions) {
  cn::Block block;
  block.major_version = 3;
  block.timestamp = 1700000000;
  block.prev_id = filled<crypto::Hash>(0x55);
  block.nonce = 12345;
  block.miner_tx.version = 1;
  block.miner_tx.unlock_time = 1010;
  block.miner_tx.vin.push_back(cn::BaseInput{1000});
  for (int o = 0; o < 11; ++o) {
    // Amounts run from 100000 to 1100000 and the key bytes from 0 to 10, so the eleven outputs all
    // differ.
    block.miner_tx.vout.push_back(cn::TransactionOutput{100000u * (o + 1), cn::KeyOutput{filled<crypto::PublicKey>(o)}});
  }
  block.miner_tx.extra.assign(33, 0x01);
  // The cast wraps at 256, so the hashes are distinct only up to 256 transactions; the benchmark
  // below uses 200.
  for (size_t i = 0; i < transactions; ++i) block.tx_hashes.push_back(filled<crypto::Hash>(static_cast<uint8_t>(i)));
  return cn::toBinaryArray(block);
}

void BM_ParseAndHashTransaction50Inputs(benchmark::State& state) {
  const cn::BinaryArray blob = transactionBlob(50, static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // Declared inside the loop so that each parse fills an empty transaction, and its allocation
    // and destruction are part of the measured time.
    cn::Transaction tx;
    crypto::Hash txHash, prefixHash;
    bool ok = cn::parseTransactionBlob(blob, tx, txHash, prefixHash);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(txHash);
    // The id again from the value, as a node does for what it builds itself.
    crypto::Hash id;
    size_t size = 0;
    cn::getObjectHash(tx, id, size);
    benchmark::DoNotOptimize(id);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
}
// The argument is the ring size. With 50 inputs, 1 gives 50 offsets and signatures in the blob, 11
// gives 550 of each.
BENCHMARK(BM_ParseAndHashTransaction50Inputs)->Arg(1)->Arg(11);

void BM_ParseAndHashBlock200Transactions(benchmark::State& state) {
  const cn::BinaryArray blob = blockBlob(200);
  for (auto _ : state) {
    cn::Block block;
    bool ok = cn::fromBinaryArray(block, blob);
    benchmark::DoNotOptimize(ok);
    // Two hashes are timed after the parse, the block's id and the hash of the whole block object,
    // so the byte rate covers all three steps.
    crypto::Hash id = cn::getBlockHash(block);
    benchmark::DoNotOptimize(id);
    crypto::Hash objectHash;
    size_t size = 0;
    cn::getObjectHash(block, objectHash, size);
    benchmark::DoNotOptimize(objectHash);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blob.size()));
  state.counters["blob_bytes"] = static_cast<double>(blob.size());
}
BENCHMARK(BM_ParseAndHashBlock200Transactions);

}  // namespace
