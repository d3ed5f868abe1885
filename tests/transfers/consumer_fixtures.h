// Transactions made by hand for the consumer tests: outputs derived for an
// address the way every sender here derives them (with the output's own
// index), multisignature outputs with chosen keys, and blocks of them as a
// consumer receives them.
#pragma once

#include <memory>
#include <vector>

#include "../transactions/wallet_fixtures.h"
#include "crypto/crypto.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "test_chain.h"
#include "transactions/account.h"
#include "transactions/transaction_keys.h"
#include "transactions/transaction_api.h"
#include "transfers/synchronization_records.h"

namespace transfers_test {

using wallet_test::keysOf;

inline cn::AccountSubscription subscriptionOf(const cn::AccountKeys& keys, uint64_t timestamp = 0,
                                              uint64_t spendableAge = 10) {
  cn::AccountSubscription subscription;
  subscription.keys = keys;
  subscription.syncStart.timestamp = timestamp;
  subscription.transactionSpendableAge = spendableAge;
  return subscription;
}

// Builds one transaction output by output.
class TransactionMaker {
 public:
  TransactionMaker() { crypto::generate_key_pair(m_key.publicKey, m_key.secretKey); }
  explicit TransactionMaker(const cn::KeyPair& key) : m_key(key) {}

  // The one-time key an output at this index pays the address with.
  crypto::PublicKey outputKey(const cn::AccountPublicAddress& to, size_t index) const {
    crypto::KeyDerivation derivation;
    crypto::PublicKey key{};
    if (crypto::generate_key_derivation(to.m_view_public_key, m_key.secretKey, derivation)) {
      crypto::derive_public_key(derivation, index, to.m_spend_public_key, key);
    }
    return key;
  }

  TransactionMaker& pay(const cn::AccountPublicAddress& to, uint64_t amount) {
    return keyOutput(outputKey(to, m_prefix.vout.size()), amount);
  }
  TransactionMaker& keyOutput(const crypto::PublicKey& key, uint64_t amount) {
    cn::TransactionOutput output;
    output.amount = amount;
    output.target = cn::KeyOutput{key};
    m_prefix.vout.push_back(output);
    return *this;
  }
  // A multisignature output whose keys are those given (use outputKey for
  // the ones an address should recognise).
  TransactionMaker& multisignature(const std::vector<crypto::PublicKey>& keys, uint64_t amount, uint32_t term = 0) {
    cn::TransactionOutput output;
    output.amount = amount;
    cn::MultisignatureOutput target;
    target.keys = keys;
    target.required_signatures = 1;
    target.term = term;
    output.target = target;
    m_prefix.vout.push_back(output);
    m_prefix.version = 2;
    return *this;
  }
  TransactionMaker& spend(const crypto::KeyImage& image, uint64_t amount) {
    cn::KeyInput input;
    input.amount = amount;
    input.key_offsets = {0};
    input.k_image = image;
    m_prefix.vin.push_back(input);
    return *this;
  }
  size_t nextIndex() const { return m_prefix.vout.size(); }

  cn::Transaction transaction() const {
    cn::Transaction transaction;
    static_cast<cn::TransactionPrefix&>(transaction) = m_prefix;
    if (transaction.version == 0) transaction.version = 1;
    transaction.extra.clear();
    cn::appendExtraPublicKey(transaction.extra, m_key.publicKey);
    // Signatures of the right count (not valid ones), so the transaction
    // serialises and hashes; the consumer never checks them.
    for (const cn::TransactionInput& input : transaction.vin) {
      transaction.signatures.emplace_back(cn::getSignatureCount(input));
    }
    return transaction;
  }
  std::shared_ptr<cn::ITransactionReader> reader() const {
    return cn::createTransactionPrefixFromTransaction(transaction());
  }

 private:
  cn::KeyPair m_key;
  cn::TransactionPrefix m_prefix;
};

// The key image the address's output at this index of the transaction has.
inline crypto::KeyImage keyImageOf(const cn::AccountKeys& keys, const cn::ITransactionReader& transaction,
                                   size_t index) {
  cn::KeyPair ephemeral;
  crypto::KeyImage image{};
  cn::deriveEphemeralKeysAndKeyImage(keys, transaction.getTransactionPublicKey(), index, ephemeral, image);
  return image;
}

// A block as the consumer receives it: a base transaction without outputs,
// then the transactions given.
inline cn::SyncBlock syncBlock(uint64_t timestamp, const std::vector<std::shared_ptr<cn::ITransactionReader>>& txs,
                               uint8_t tag = 0) {
  cn::SyncBlock block;
  cn::Block body;
  body.timestamp = timestamp;
  body.nonce = tag;
  body.miner_tx.version = 1;
  body.miner_tx.vin.push_back(cn::BaseInput{tag});
  crypto::PublicKey minerKey{};
  minerKey.data[0] = 9;  // a key that is no point: nobody's output
  cn::appendExtraPublicKey(body.miner_tx.extra, minerKey);
  block.blockHash = cn::getBlockHash(body);
  block.transactions.push_back(cn::createTransactionPrefixFromTransaction(body.miner_tx));
  block.transactions.insert(block.transactions.end(), txs.begin(), txs.end());
  block.block = body;
  return block;
}

}  // namespace transfers_test
