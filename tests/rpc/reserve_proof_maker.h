// Reserve proofs signed as a wallet signs them, over outputs the kit account
// owns, and their text form; the proof-check tests and benchmarks share them.
#pragma once

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/base58.h"
#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "protocol/rpc_messages.h"
#include "rpc/proof_checks.h"
#include "test_chain.h"

namespace rpc_test {

inline std::string reserveProofText(const cn::ReserveProof& proof) {
  return cn::RESERVE_PROOF_HEADER + common::base58Encode(common::toHex(cn::toBinaryArray(proof)));
}

// The kit account's proof of the outputs over the message. imageOf gives the
// key image an entry carries (the output's own when empty); each ring
// signature is made again until it verifies, which an image with a
// small-order part needs. Entries past the outputs, up to paddedTo, copy a
// real entry under a key image of random bytes: a checker goes through the
// real ones and finds the first copy's ring signature bad.
inline cn::ReserveProof makeReserveProof(
    const qova_test::TestChain& chain, const std::vector<qova_test::OwnedOutput>& outputs, const std::string& message,
    const std::function<crypto::KeyImage(const crypto::KeyImage&)>& imageOf = nullptr, size_t paddedTo = 0) {
  const qova_test::TestAccount& owner = chain.account();
  cn::ReserveProof proof;
  std::vector<crypto::PublicKey> transactionKeys;
  for (const auto& output : outputs) {
    const qova_test::ChainBlock& block = chain.block(output.location.height);
    const cn::Transaction& holder = output.location.transactionIndex == 0
                                        ? block.block.miner_tx
                                        : block.transactions[output.location.transactionIndex - 1];
    transactionKeys.push_back(cn::findExtraPublicKey(holder.extra));
    cn::ReserveProofEntry entry;
    entry.txid = output.location.transactionHash;
    entry.index_in_tx = output.location.outputIndex;
    entry.shared_secret = crypto::scalar_mult_public_key(transactionKeys.back(), owner.viewSecretKey);
    entry.key_image = imageOf ? imageOf(output.keyImage) : output.keyImage;
    proof.proofs.push_back(entry);
  }
  std::mt19937_64 random(paddedTo);
  for (size_t i = outputs.size(); i < paddedTo; ++i) {
    cn::ReserveProofEntry entry = proof.proofs[i % outputs.size()];
    for (auto& byte : entry.key_image.data) byte = static_cast<uint8_t>(random());
    proof.proofs.push_back(entry);
  }
  const crypto::Hash hash = cn::reserveProofMessageHash(message, owner.address, proof);
  for (size_t i = 0; i < outputs.size(); ++i) {
    cn::ReserveProofEntry& entry = proof.proofs[i];
    crypto::generate_transaction_proof(hash, owner.address.m_view_public_key, transactionKeys[i], entry.shared_secret,
                                       owner.viewSecretKey, entry.shared_secret_sig);
    const crypto::PublicKey* ring[] = {&outputs[i].key};
    do {
      if (!crypto::generate_ring_signature(hash, entry.key_image, ring, 1, outputs[i].secretKey, 0,
                                           &entry.key_image_sig)) {
        throw std::runtime_error("makeReserveProof: the ring signature could not be made");
      }
    } while (!crypto::verify_ring_signature(hash, entry.key_image, ring, 1, &entry.key_image_sig));
  }
  for (size_t i = outputs.size(); i < proof.proofs.size(); ++i) {
    proof.proofs[i].shared_secret_sig = proof.proofs[i % outputs.size()].shared_secret_sig;
    proof.proofs[i].key_image_sig = proof.proofs[i % outputs.size()].key_image_sig;
  }
  crypto::generate_signature(hash, owner.address.m_spend_public_key, owner.spendSecretKey, proof.signature);
  return proof;
}

}  // namespace rpc_test
