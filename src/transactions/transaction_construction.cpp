/*
 * Builds a signed transaction in stages that each depend on the one before. The inputs are checked
 * and given key images, their hash yields the transaction key pair, that pair yields the one-time
 * output keys and encrypts the messages, and the ring signatures come last, over the hash of all
 * that precedes them. Sources, inputs, one-time keys and signature lists run in parallel by index.
 * A failure at any stage returns at once and leaves the earlier stages' work in tx.
 */
#include "transactions/transaction_construction.h"

#include <algorithm>
#include <map>

#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "crypto/random.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"
#include "logging/logger_ref.h"
#include "transactions/extra_writers.h"
#include "transactions/transaction_keys.h"

namespace cn {

using namespace logging;

namespace {

// Uniform in [0, bound), bound > 0, from the cryptographic random source.
uint64_t randomBelow(uint64_t bound) {
  // The limit is a multiple of bound, so each remainder is equally frequent below it. For bound
  // 10, UINT64_MAX % 10 is 5, and the six values from the limit up to UINT64_MAX are drawn again.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;  // values below it are unbiased
  uint64_t value;
  do {
    value = crypto::random_value<uint64_t>();
  } while (value >= limit);
  return value % bound;
}

// By ascending amount; equal amounts in a uniformly random order.
std::vector<PaymentDestination> outputOrder(const std::vector<PaymentDestination>& destinations) {
  std::vector<PaymentDestination> ordered = destinations;
  // A Fisher-Yates shuffle: the last open slot swaps with one of the i slots up to and including
  // itself, which makes all orders equally likely. The sort below has to be stable, or it could
  // disturb the shuffled order of equal amounts.
  for (size_t i = ordered.size(); i > 1; --i) std::swap(ordered[i - 1], ordered[randomBelow(i)]);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const PaymentDestination& a, const PaymentDestination& b) { return a.amount < b.amount; });
  return ordered;
}

bool addChecked(uint64_t& total, uint64_t amount) {
  // Compared with the room left before adding, since the unsigned sum would wrap. With total at
  // UINT64_MAX - 5, an amount of 5 is accepted and 6 is refused, leaving total unchanged.
  if (amount > UINT64_MAX - total) return false;
  total += amount;
  return true;
}

bool ringIsAscending(const std::vector<RingMember>& ring) {
  return std::is_sorted(ring.begin(), ring.end(),
                        [](const RingMember& a, const RingMember& b) { return a.globalIndex < b.globalIndex; });
}

// Derivations by public key: the inputs that spend outputs of one transaction,
// and the outputs to one address, share theirs.
class DerivationCache {
 public:
  explicit DerivationCache(const crypto::SecretKey& secret) : m_secret(secret) {}

  // Returns null when no derivation can be made from the key, and stores nothing for it. A
  // returned pointer stays valid while the cache lives, because later insertions into a std::map
  // do not move its elements.
  const crypto::KeyDerivation* get(const crypto::PublicKey& key) {
    auto found = m_derivations.find(key);
    if (found == m_derivations.end()) {
      crypto::KeyDerivation derivation;
      if (!crypto::generate_key_derivation(key, m_secret, derivation)) return nullptr;
      found = m_derivations.emplace(key, derivation).first;
    }
    return &found->second;
  }

 private:
  // Held by reference, so the secret must outlive the cache and keep its value, or stored
  // derivations would no longer belong to it.
  const crypto::SecretKey& m_secret;
  std::map<crypto::PublicKey, crypto::KeyDerivation> m_derivations;
};

}  // namespace

std::vector<uint32_t> relativeOutputOffsets(const std::vector<uint32_t>& globalIndexes) {
  std::vector<uint32_t> offsets = globalIndexes;
  std::sort(offsets.begin(), offsets.end());
  // Runs from the back so that each subtraction still sees its predecessor's absolute index. {10,
  // 4, 15} sorts to {4, 10, 15} and becomes {4, 6, 5}. An empty or one-element list passes through
  // unchanged.
  for (size_t i = offsets.size(); i-- > 1;) offsets[i] -= offsets[i - 1];
  return offsets;
}

bool construct_tx(const AccountKeys& senderKeys, const std::vector<SpendSource>& sources,
                  const std::vector<PaymentDestination>& destinations, const std::vector<OutgoingMessage>& messages,
                  uint64_t ttl, BinaryArray extra, Transaction& tx, uint64_t unlockTime, ILogger& logger,
                  crypto::SecretKey& txSecretKey) {
  LoggerHandle log(logger, "construct_tx");
  // Every part of tx is emptied or overwritten, so a transaction object used before carries
  // nothing over.
  tx.vin.clear();
  tx.vout.clear();
  tx.signatures.clear();
  tx.version = 1;
  tx.unlock_time = unlockTime;
  tx.extra = std::move(extra);

  // Inputs.
  std::vector<KeyPair> ephemeralKeys;
  // Entry i holds the one-time pair for sources[i] and tx.vin[i]; the signing loop relies on the
  // three staying in step.
  ephemeralKeys.reserve(sources.size());
  uint64_t inputsTotal = 0;
  DerivationCache inputDerivations(senderKeys.m_view_secret_key);
  for (const SpendSource& source : sources) {
    // Also refuses an empty ring, since even position 0 is then out of range. The lookup of the
    // real member's key below depends on this check.
    if (source.realMember >= source.ring.size()) {
      log(ERROR) << "real_output index (" << source.realMember << ")bigger than output_keys.size()="
                 << source.ring.size();
      return false;
    }
    // Key offsets are taken from the sorted indexes and the signature from
    // the ring as given: any other order would sign a different ring.
    if (!ringIsAscending(source.ring)) {
      log(ERROR) << "ring members are not in ascending order of global index";
      return false;
    }
    if (!addChecked(inputsTotal, source.amount)) {
      log(ERROR) << "Transaction inputs money overflows";
      return false;
    }
    const crypto::KeyDerivation* derivation = inputDerivations.get(source.realTransactionPublicKey);
    if (derivation == nullptr) return false;
    // The public key is made from the secret that will sign, not from the
    // spend public key: cheaper, and a wallet whose spend secret does not
    // belong to its address (a view-only one) is refused here instead of
    // signing with a key that does not fit.
    KeyPair ephemeral;
    crypto::derive_secret_key(*derivation, source.realOutputInTransaction, senderKeys.m_spend_secret_key,
                              ephemeral.secretKey);
    crypto::secret_key_to_public_key(ephemeral.secretKey, ephemeral.publicKey);
    const crypto::PublicKey& realKey = source.ring[source.realMember].key;
    if (ephemeral.publicKey != realKey) {
      log(ERROR) << "derived public key mismatch with output public key! \n"
                 << "derived_key:" << common::podToHex(ephemeral.publicKey) << "\n"
                 << "real output_public_key:" << common::podToHex(realKey);
      return false;
    }
    std::vector<uint32_t> globalIndexes;
    globalIndexes.reserve(source.ring.size());
    for (const RingMember& member : source.ring) globalIndexes.push_back(member.globalIndex);
    KeyInput input;
    // The key image follows from the one-time key pair alone, not from the decoys, so spending the
    // same output again gives the same image whatever the ring.
    crypto::generate_key_image(ephemeral.publicKey, ephemeral.secretKey, input.k_image);
    input.amount = source.amount;
    input.key_offsets = relativeOutputOffsets(globalIndexes);
    tx.vin.emplace_back(std::move(input));
    ephemeralKeys.push_back(ephemeral);
  }

  // The transaction key pair follows from the finished inputs.
  BinaryArray inputsBlob;
  // Only the inputs enter this hash: other destinations, messages or time-to-live leave the key
  // pair the same, while a different order of sources changes it.
  const crypto::Hash inputsHash = toBinaryArray(tx.vin, inputsBlob) ? getBlobHash(inputsBlob) : crypto::Hash{};
  KeyPair transactionKeys;
  if (!deterministicKeyPair(inputsHash, senderKeys.m_view_secret_key, transactionKeys)) {
    log(ERROR) << "Couldn't generate deterministic transaction keys";
    return false;
  }
  appendExtraPublicKey(tx.extra, transactionKeys.publicKey);
  txSecretKey = transactionKeys.secretKey;

  // Outputs.
  uint64_t outputsTotal = 0;
  // Counts places in the shuffled and sorted order, not in destinations. The index goes into the
  // one-time key, so it must equal the output's place in tx.vout, and it gives two outputs to one
  // address different keys.
  uint64_t outputIndex = 0;
  DerivationCache outputDerivations(transactionKeys.secretKey);
  for (const PaymentDestination& destination : outputOrder(destinations)) {
    if (destination.amount == 0) {
      log(ERROR, BRIGHT_RED) << "Destination with wrong amount: " << destination.amount;
      return false;
    }
    const crypto::KeyDerivation* derivation = outputDerivations.get(destination.address.m_view_public_key);
    if (derivation == nullptr) {
      log(ERROR, BRIGHT_RED) << "at creation outs: failed to generate_key_derivation("
                             << destination.address.m_view_public_key << ")";
      return false;
    }
    KeyOutput output;
    if (!crypto::derive_public_key(*derivation, outputIndex, destination.address.m_spend_public_key, output.key)) {
      log(ERROR, BRIGHT_RED) << "at creation outs: failed to derive_public_key(" << outputIndex << ", "
                             << destination.address.m_spend_public_key << ")";
      return false;
    }
    if (!addChecked(outputsTotal, destination.amount)) {
      log(ERROR) << "Transaction outputs money overflows";
      return false;
    }
    tx.vout.push_back(TransactionOutput{destination.amount, output});
    ++outputIndex;
  }
  // What the outputs leave over is the fee: inputs of 100 and outputs of 90 pay 10. Equal totals
  // pass, with a fee of 0.
  if (outputsTotal > inputsTotal) {
    log(ERROR) << "Transaction inputs money (" << inputsTotal << ") less than outputs money (" << outputsTotal << ")";
    return false;
  }

  // Messages, each encrypted with its own index as the nonce.
  for (size_t i = 0; i < messages.size(); ++i) {
    const OutgoingMessage& outgoing = messages[i];
    tx_extra_message message;
    // The index i must match the one getMessagesFromExtra counts up to when it decrypts. A null
    // recipient leaves the text unencrypted.
    if (!message.encrypt(i, outgoing.text, outgoing.encrypt ? &outgoing.recipient : nullptr, transactionKeys) ||
        !appendMessageToExtra(tx.extra, message)) {
      return false;
    }
  }
  if (ttl != 0) appendTtlToExtra(tx.extra, ttl);

  // Signatures.
  const crypto::Hash prefixHash = getTransactionPrefixHash(tx);
  std::vector<const crypto::PublicKey*> ringKeys;
  for (size_t i = 0; i < sources.size(); ++i) {
    const SpendSource& source = sources[i];
    ringKeys.clear();
    // The pointers refer to keys inside sources, which stays unchanged during the call; the vector
    // itself is reused from input to input.
    for (const RingMember& member : source.ring) ringKeys.push_back(&member.key);
    // A ring signature has one entry per ring member, so a ring of 5 needs room for 5.
    std::vector<crypto::Signature> signatures(source.ring.size());
    if (!crypto::generate_ring_signature(prefixHash, std::get<KeyInput>(tx.vin[i]).k_image, ringKeys.data(),
                                         ringKeys.size(), ephemeralKeys[i].secretKey, source.realMember,
                                         signatures.data())) {
      log(ERROR) << "Failed to sign input " << i << ": a ring member's key is not a valid point";
      return false;
    }
    tx.signatures.push_back(std::move(signatures));
  }
  return true;
}

}  // namespace cn
