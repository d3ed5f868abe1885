// Small pieces shared by the wallet tests: accounts, container records, the
// binary form of a serializable thing, a clock the test sets.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/string_output_stream.h"
#include "crypto/crypto.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "transactions/account.h"
#include "transactions/transaction_keys.h"
#include "transfers/i_transfers_container.h"
#include "wallet/wallet_errors.h"

namespace wallet_test {

inline std::error_code code(cn::error::WalletError e) { return cn::error::makeWalletErrorCode(e); }

// The code of the std::system_error the call throws; empty when it throws none.
template <typename F>
std::error_code thrownBy(F f) {
  // Only std::system_error is turned into a code; another exception type passes through and fails
  // the calling test.
  try {
    f();
  } catch (const std::system_error& e) {
    return e.code();
  }
  return {};
}

inline cn::AccountKeys freshKeys() {
  cn::WalletAccount account;
  account.generate();
  return account.m_keys;
}

// The secret half is dropped, so outputs paid to this key belong to no account in the test.
inline crypto::PublicKey freshPublicKey() {
  crypto::PublicKey key;
  crypto::SecretKey secret;
  crypto::generate_key_pair(key, secret);
  return key;
}

// Different n give different hashes, and the fixed last byte keeps even hashOf(0) apart from the
// Hash{} that keyOutput uses by default.
inline crypto::Hash hashOf(uint8_t n) {
  crypto::Hash hash{};
  hash.data[0] = n;
  hash.data[31] = 0x5a;
  return hash;
}

// One index serves as both the global index and the position in the transaction. The output key is
// random, not derived from transactionKey, so no account can recognise it as its own.
inline cn::TransferRecord keyOutput(const crypto::PublicKey& transactionKey, uint32_t index, uint64_t amount,
                                    const crypto::Hash& transactionHash = crypto::Hash{}) {
  cn::TransferRecord record;
  record.type = cn::OutputType::Key;
  record.amount = amount;
  record.globalOutputIndex = index;
  record.outputInTransaction = index;
  record.transactionHash = transactionHash;
  record.transactionPublicKey = transactionKey;
  record.outputKey = freshPublicKey();
  return record;
}

// The global index and both keys are not set here; a test that depends on them must fill them in.
inline cn::TransferRecord depositOutput(const crypto::Hash& transactionHash, uint32_t index, uint64_t amount,
                                        uint32_t term) {
  cn::TransferRecord record;
  record.type = cn::OutputType::Multisignature;
  record.amount = amount;
  record.outputInTransaction = index;
  record.transactionHash = transactionHash;
  record.requiredSignatures = 1;
  record.term = term;
  return record;
}

// The key image of the account's output `index` of a transaction with `key`.
inline crypto::KeyImage keyImageOf(const cn::AccountKeys& keys, const crypto::PublicKey& transactionKey,
                                   uint32_t index) {
  // The image depends on the secret keys but not on chance, so a test can work out the same image
  // a wallet derives for this output. The ephemeral pair is a by-product.
  cn::KeyPair ephemeral;
  crypto::KeyImage image{};
  cn::deriveEphemeralKeysAndKeyImage(keys, transactionKey, index, ephemeral, image);
  return image;
}

// A transaction spending these key images, with placeholder signatures (the
// stores never check them).
inline cn::Transaction spendOf(const std::vector<crypto::KeyImage>& images, uint64_t amount = 100) {
  cn::Transaction tx;
  tx.version = 1;
  for (const auto& image : images) {
    // One ring member per input, hence one signature per input; vin and signatures must grow
    // together. The amount applies to each input and to the single output: two images at the
    // default put 200 in and 100 out.
    cn::KeyInput input;
    input.amount = amount;
    input.key_offsets = {1};
    input.k_image = image;
    tx.vin.push_back(input);
    tx.signatures.push_back({crypto::Signature{}});
  }
  tx.vout.push_back({amount, cn::KeyOutput{freshPublicKey()}});
  return tx;
}

// The object is not const because the same serialize member also fills it in readBinary.
template <typename T>
std::string binaryOf(T& object) {
  std::string bytes;
  common::StringOutputStream stream(bytes);
  cn::BinaryOutputStreamSerializer serializer(stream);
  object.serialize(serializer);
  return bytes;
}

// Does not check that serialize used up all the bytes, and lets its exceptions reach the caller.
template <typename T>
void readBinary(T& object, const std::string& bytes) {
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  cn::BinaryInputStreamSerializer serializer(stream);
  object.serialize(serializer);
}

// Copies of the clock and the functions it hands out share one counter: writing through seconds
// moves time for all of them, while replacing the pointer would cut off those already given out.
struct TestClock {
  std::shared_ptr<uint64_t> seconds = std::make_shared<uint64_t>(1700000000);
  std::function<uint64_t()> function() const {
    // A local copy, because capturing the member would capture this; the function can then outlive
    // the clock.
    auto shared = seconds;
    return [shared] { return *shared; };
  }
};

}  // namespace wallet_test
