/*
 * Implements the wallet's editable transaction, which starts empty with a random key pair and is
 * filled, then signed, step by step. The transaction being built is shared by all operations,
 * beside a parsed list of its extra fields, the transaction secret key and a cached hash. Edits
 * change the list or the transaction and drop the hash; the first signature list ends editing.
 * Inputs come first when keys are to be derived from them, then the key derivation, then the
 * outputs made for addresses, and signing last.
 */
#include <optional>
#include <stdexcept>

#include "transactions/extra_writers.h"
#include "transactions/transaction_api.h"
#include "transactions/transaction_construction.h"
#include "transactions/transaction_keys.h"
#include "transactions/transaction_reader_base.h"

namespace cn {

namespace {

[[noreturn]] void throwDerivationFailed() {
  throw std::invalid_argument("Key derivation failed: a public key is not a valid curve point");
}

// Throws instead of returning a status, so callers can use the result directly; they call it
// before changing the transaction.
crypto::KeyDerivation derivationOf(const crypto::PublicKey& key, const crypto::SecretKey& secret) {
  crypto::KeyDerivation derivation;
  if (!crypto::generate_key_derivation(key, secret, derivation)) throwDerivationFailed();
  return derivation;
}

// The one-time key of output outputIndex to the address, for the holder of
// the transaction secret key.
crypto::PublicKey outputKeyFor(const AccountPublicAddress& address, const crypto::SecretKey& transactionSecretKey,
                               size_t outputIndex) {
  // The index is mixed into the key, so the caller must pass the place the output will take in
  // vout; with any other index the recipient would not recognise the output.
  crypto::PublicKey key;
  if (!crypto::derive_public_key(derivationOf(address.m_view_public_key, transactionSecretKey), outputIndex,
                                 address.m_spend_public_key, key)) {
    throwDerivationFailed();
  }
  return key;
}

// The reader base works through prefix() and extraFields(), so m_transaction.extra and
// m_extraFields must both be kept current: one holds the bytes, the other the parsed form.
class TransactionImpl : public TransactionReaderBase<ITransaction> {
 public:
  TransactionImpl() {
    KeyPair keys;
    crypto::generate_key_pair(keys.publicKey, keys.secretKey);
    // The public key enters the field list first and the bytes are written from the list, so a new
    // object starts with both forms in agreement.
    m_extraFields.set(TransactionExtraPublicKey{keys.publicKey});
    m_transaction.version = 1;
    m_transaction.unlock_time = 0;
    m_extraFields.serialize(m_transaction.extra);
    m_secretKey = keys.secretKey;
  }

  // --- Reader ---------------------------------------------------------------
  crypto::Hash getTransactionHash() const override {
    // Computed on first use and kept until invalidateHash. This const method writes the mutable
    // cache, so even two concurrent readers would race.
    if (!m_hash) m_hash = getObjectHash(m_transaction);
    return *m_hash;
  }

  bool getTransactionSecretKey(crypto::SecretKey& key) const override {
    if (!m_secretKey) return false;
    key = *m_secretKey;
    return true;
  }

  bool validateSignatures() const override {
    // Compares counts only and verifies no signature. An input that requires 2 signatures fails
    // with 1 in its list; a transaction without inputs passes.
    if (m_transaction.signatures.size() < m_transaction.vin.size()) return false;
    for (size_t i = 0; i < m_transaction.vin.size(); ++i) {
      if (m_transaction.signatures[i].size() < getRequiredSignaturesCount(i)) return false;
    }
    return true;
  }

  // Empty while the transaction cannot be serialized (unsigned inputs).
  BinaryArray getTransactionData() const override {
    BinaryArray blob;
    return toBinaryArray(m_transaction, blob) ? blob : BinaryArray();
  }

  // --- Writer ---------------------------------------------------------------
  void setUnlockTime(uint64_t unlockTime) override {
    checkIfSigning();
    m_transaction.unlock_time = unlockTime;
    invalidateHash();
  }

  void setPaymentId(const crypto::Hash& paymentId) override {
    checkIfSigning();
    BinaryArray nonce;
    setPaymentIdInNonce(nonce, paymentId);
    // The id replaces the whole nonce field, so a payment id and a nonce set by setExtraNonce
    // cannot coexist: the later call wins.
    setExtraNonce(nonce);
  }

  void setExtraNonce(const BinaryArray& nonce) override {
    checkIfSigning();
    // The extra is rewritten from the list: a field that cannot be written
    // would silently take the fields after it with it.
    if (nonce.size() > TX_EXTRA_NONCE_MAX_COUNT) throw std::invalid_argument("Extra nonce is too long");
    m_extraFields.set(TransactionExtraNonce{nonce});
    rewriteExtra();
  }

  void appendExtra(const BinaryArray& extraData) override {
    checkIfSigning();
    // Only the bytes change; m_extraFields does not learn of them, so rewriteExtra cannot restore
    // them. Call this after setPaymentId, setExtraNonce and deriveTransactionKeys.
    m_transaction.extra.insert(m_transaction.extra.end(), extraData.begin(), extraData.end());
    invalidateHash();
  }

  size_t addInputFromAccount(const AccountKeys& senderKeys, const KeyInputInfo& info,
                             KeyPair& ephemeralKeys) override {
    checkIfSigning();
    KeyInput input;
    input.amount = info.amount;
    KeyPair derived;
    // Uses the account and the real output's origin only; whether the derived key matches the ring
    // member is checked later, in signKeyInput.
    if (!deriveEphemeralKeysAndKeyImage(senderKeys, info.realOutput.transactionPublicKey,
                                        info.realOutput.outputInTransaction, derived, input.k_image)) {
      throwDerivationFailed();
    }
    std::vector<uint32_t> globalIndexes;
    globalIndexes.reserve(info.ring.size());
    for (const RingOutput& member : info.ring) globalIndexes.push_back(member.globalIndex);
    input.key_offsets = relativeOutputOffsets(globalIndexes);
    // The input is added once derivation has succeeded, and the caller's ephemeralKeys are written
    // last, so a failed derivation changes neither.
    const size_t index = addKeyInput(input);
    ephemeralKeys = derived;
    return index;
  }

  size_t addMultisignatureInput(const MultisignatureInput& input) override {
    checkIfSigning();
    m_transaction.vin.emplace_back(input);
    // Key inputs leave the version alone; a multisignature input raises it, and no call lowers it
    // again.
    m_transaction.version = TRANSACTION_VERSION_MAX;
    invalidateHash();
    return m_transaction.vin.size() - 1;
  }

  size_t addKeyInput(const KeyInput& input) override {
    checkIfSigning();
    m_transaction.vin.emplace_back(input);
    invalidateHash();
    return m_transaction.vin.size() - 1;
  }

  size_t addMultisignatureOutput(uint64_t amount, const MultisignatureOutput& output) override {
    checkIfSigning();
    return appendOutput(amount, output);
  }

  size_t addKeyOutput(uint64_t amount, const KeyOutput& output) override {
    checkIfSigning();
    return appendOutput(amount, output);
  }

  size_t addMultisignatureOutputToAddresses(uint64_t amount, const std::vector<AccountPublicAddress>& to,
                                            uint32_t requiredSignatures, uint32_t term) override {
    checkIfSigning();
    const crypto::SecretKey& secretKey = requireSecretKey();
    // The output stores the count in one byte; a larger one must not wrap to
    // a count that asks for fewer (or no) signatures.
    if (requiredSignatures > UINT8_MAX) throw std::invalid_argument("Too many required signatures");
    // Read before the output is added, so it is the place the output will get. All keys of this
    // output share the index and differ by address.
    const size_t outputIndex = m_transaction.vout.size();
    MultisignatureOutput output;
    output.required_signatures = static_cast<uint8_t>(requiredSignatures);
    output.term = term;
    for (const AccountPublicAddress& address : to) output.keys.push_back(outputKeyFor(address, secretKey, outputIndex));
    // Raised after the keys are made: an address that is not a valid point throws above and leaves
    // the version as it was.
    m_transaction.version = TRANSACTION_VERSION_MAX;
    return appendOutput(amount, output);
  }

  size_t addOutputToAddress(uint64_t amount, const AccountPublicAddress& to) override {
    checkIfSigning();
    const crypto::SecretKey& secretKey = requireSecretKey();
    // With two outputs present the key is derived for index 2, which is also the index returned.
    return appendOutput(amount, KeyOutput{outputKeyFor(to, secretKey, m_transaction.vout.size())});
  }

  void deriveTransactionKeys(const crypto::SecretKey& secret) override {
    checkIfSigning();
    KeyPair keys;
    // The pair depends on the inputs hash, so the inputs must be complete by now. Outputs made for
    // addresses earlier used the previous secret and are not recomputed, so they have to be added
    // after this call.
    if (!deterministicKeyPair(getInputsHash(), secret, keys)) {
      throw std::runtime_error("Couldn't generate deterministic transaction keys");
    }
    m_extraFields.set(TransactionExtraPublicKey{keys.publicKey});
    rewriteExtra();
    m_secretKey = keys.secretKey;
  }

  void setTransactionSecretKey(const crypto::SecretKey& key) override {
    crypto::PublicKey publicKey;
    // The conversion is tested first, so publicKey is not read unless it was filled in. The secret
    // is not part of the serialized transaction, which is why existing signatures and the cached
    // hash are left alone.
    if (!crypto::secret_key_to_public_key(key, publicKey) || publicKey != getTransactionPublicKey()) {
      throw std::runtime_error("Secret transaction key does not match public key");
    }
    m_secretKey = key;
  }

  void signKeyInput(size_t index, const KeyInputInfo& info, const KeyPair& ephemeralKeys) override {
    const auto& input = std::get<KeyInput>(checkedInput(m_transaction, index, InputType::Key));
    // A key that does not belong to the real output would sign without
    // error and give a signature nobody accepts.
    crypto::PublicKey signingKey;
    // The range test comes first to keep the ring lookup in bounds. A position outside the ring
    // skips this comparison and is refused by generate_ring_signature below.
    if (info.realOutput.ringPosition < info.ring.size() &&
        (!crypto::secret_key_to_public_key(ephemeralKeys.secretKey, signingKey) ||
         signingKey != info.ring[info.realOutput.ringPosition].key)) {
      throw std::invalid_argument("Cannot sign key input: the secret key does not belong to the real output");
    }
    // The prefix leaves out signatures, so the inputs can be signed in any order without
    // disturbing each other.
    const crypto::Hash prefixHash = getPrefixHash();
    std::vector<const crypto::PublicKey*> keys;
    keys.reserve(info.ring.size());
    // Keys are taken in the ring's own order, while addInputFromAccount sorts the indexes for the
    // offsets; the two describe the same ring only if it is in ascending order.
    for (const RingOutput& member : info.ring) keys.push_back(&member.key);
    std::vector<crypto::Signature> signatures(info.ring.size());
    if (!crypto::generate_ring_signature(prefixHash, input.k_image, keys.data(), keys.size(), ephemeralKeys.secretKey,
                                         info.realOutput.ringPosition, signatures.data())) {
      throw std::invalid_argument("Cannot sign key input: the ring is empty, its real position is outside it, or "
                                  "a key is not a valid curve point");
    }
    // Replaces the input's list, so signing again does not make it grow. It is reached only after
    // the signature was made, so a failure creates no lists and leaves editing open.
    signaturesOf(index) = std::move(signatures);
    invalidateHash();
  }

  void signMultisignatureInput(size_t index, const KeyPair& ephemeralKeys) override {
    auto& signatures = signaturesOf(index);
    crypto::Signature signature;
    crypto::generate_signature(getPrefixHash(), ephemeralKeys.publicKey, ephemeralKeys.secretKey, signature);
    // Signatures stay in the order of the calls; an input that requires 2 needs two calls, one for
    // each key.
    signatures.push_back(signature);
    invalidateHash();
  }

  void signMultisignatureInputFromAccount(size_t index, const crypto::PublicKey& sourceTransactionKey,
                                          size_t outputIndex, const AccountKeys& accountKeys) override {
    // Derived before anything changes, so that a key that is not a point
    // leaves the transaction as it was.
    const crypto::KeyDerivation derivation = derivationOf(sourceTransactionKey, accountKeys.m_view_secret_key);
    KeyPair ephemeralKeys;
    if (!crypto::derive_public_key(derivation, outputIndex, accountKeys.m_account_address.m_spend_public_key,
                                   ephemeralKeys.publicKey)) {
      throwDerivationFailed();
    }
    // The public half came from the spend public key and this half comes from the spend secret
    // key, with the same derivation and index. They form a pair only if the account's two spend
    // keys belong together.
    crypto::derive_secret_key(derivation, outputIndex, accountKeys.m_spend_secret_key, ephemeralKeys.secretKey);
    signMultisignatureInput(index, ephemeralKeys);
  }

 protected:
  const TransactionPrefix& prefix() const override { return m_transaction; }
  const ExtraFieldList& extraFields() const override { return m_extraFields; }

 private:
  void checkIfSigning() const {
    // Tests for lists, not for signatures in them: with 3 inputs, signing the first creates 3
    // lists, two of them empty, and edits are refused from then on.
    if (!m_transaction.signatures.empty()) {
      throw std::runtime_error("Cannot perform requested operation, since it will invalidate transaction signatures");
    }
  }

  const crypto::SecretKey& requireSecretKey() const {
    if (!m_secretKey) throw std::runtime_error("Operation requires transaction secret key");
    return *m_secretKey;
  }

  template <typename Target>
  size_t appendOutput(uint64_t amount, const Target& target) {
    m_transaction.vout.push_back(TransactionOutput{amount, target});
    invalidateHash();
    return m_transaction.vout.size() - 1;
  }

  // The first signing call gives every input its (empty) list.
  std::vector<crypto::Signature>& signaturesOf(size_t index) {
    // Sizing for all inputs at once keeps signatures[i] paired with vin[i] whichever input is
    // signed first. Without inputs no list exists and every index throws.
    if (m_transaction.signatures.size() < m_transaction.vin.size()) {
      m_transaction.signatures.resize(m_transaction.vin.size());
    }
    if (index >= m_transaction.signatures.size()) throw std::runtime_error("Invalid input index");
    return m_transaction.signatures[index];
  }

  void rewriteExtra() {
    // The bytes are rebuilt from the list alone, so a caller must update m_extraFields before
    // calling this.
    m_extraFields.serialize(m_transaction.extra);
    invalidateHash();
  }

  // Any method that changes m_transaction has to call this, or getTransactionHash would go on
  // returning the hash of the earlier state.
  void invalidateHash() { m_hash.reset(); }

  Transaction m_transaction;
  std::optional<crypto::SecretKey> m_secretKey;
  mutable std::optional<crypto::Hash> m_hash;
  ExtraFieldList m_extraFields;
};

}  // namespace

std::unique_ptr<ITransaction> createTransaction() { return std::make_unique<TransactionImpl>(); }

}  // namespace cn
