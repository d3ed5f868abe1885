// The wallet's view of one transaction: read access (ITransactionReader), the
// editing and signing operations (ITransactionWriter), and both in one object
// (ITransaction). The synchroniser, the transfers consumer and the wallet
// engine see every transaction, confirmed or from the pool, as a reader.
//
// Readers are owned by whoever made them (see transaction_api.h). Operations
// that take an index throw std::runtime_error for an index out of range or an
// input or output of another kind. Hashes never throw: a transaction that
// cannot be serialized hashes to 32 zero bytes.
//
// A writer refuses every edit once a signature list exists, because the edit
// would invalidate the signatures; its errors are std::runtime_error (or
// std::invalid_argument for a bad argument) with fixed texts, and a refused
// call leaves the transaction as it was. No object has a lock: one thread at a
// time, except that a prefix reader may be read by many at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/types.h"
#include "currency/core_types.h"
#include "transactions/account.h"

namespace cn {

enum class InputType : uint8_t { Invalid = 0, Key = 1, Multisignature = 2, Coinbase = 3 };
enum class OutputType : uint8_t { Invalid = 0, Key = 1, Multisignature = 2 };

// One member of a key input's ring.
struct RingOutput {
  crypto::PublicKey key{};
  uint32_t globalIndex = 0;
};

// The output a key input really spends.
struct RealOutputRef {
  crypto::PublicKey transactionPublicKey{};  // of the transaction that created it
  uint64_t ringPosition = 0;                 // its place in the ring
  uint64_t outputInTransaction = 0;          // its index among that transaction's outputs
};

struct KeyInputInfo {
  uint64_t amount = 0;
  std::vector<RingOutput> ring;  // ascending global index
  RealOutputRef realOutput;
};

class ITransactionReader {
 public:
  virtual ~ITransactionReader() = default;

  virtual crypto::Hash getTransactionHash() const = 0;
  virtual crypto::Hash getPrefixHash() const = 0;
  virtual crypto::Hash getInputsHash() const = 0;
  virtual crypto::PublicKey getTransactionPublicKey() const = 0;
  virtual bool getTransactionSecretKey(crypto::SecretKey& key) const = 0;
  virtual uint64_t getUnlockTime() const = 0;

  // Extra: the first public-key and nonce fields of the parsed extra.
  virtual bool getPaymentId(crypto::Hash& paymentId) const = 0;
  virtual bool getExtraNonce(BinaryArray& nonce) const = 0;
  virtual BinaryArray getExtra() const = 0;

  virtual size_t getInputCount() const = 0;
  virtual uint64_t getInputTotalAmount() const = 0;
  virtual InputType getInputType(size_t index) const = 0;
  virtual void getMultisignatureInput(size_t index, MultisignatureInput& input) const = 0;
  virtual void getKeyInput(size_t index, KeyInput& input) const = 0;
  virtual std::vector<TransactionInput> getInputs() const = 0;

  virtual size_t getOutputCount() const = 0;
  virtual uint64_t getOutputTotalAmount() const = 0;
  virtual OutputType getOutputType(size_t index) const = 0;
  virtual void getMultisignatureOutput(size_t index, MultisignatureOutput& output, uint64_t& amount) const = 0;
  virtual void getKeyOutput(size_t index, KeyOutput& output, uint64_t& amount) const = 0;
  virtual size_t getRequiredSignaturesCount(size_t inputIndex) const = 0;
  // Appends the indexes of the outputs that pay the account; amount is the
  // sum of its key outputs among them.
  virtual bool findOutputsToAccount(const AccountPublicAddress& address, const crypto::SecretKey& viewSecretKey,
                                    std::vector<uint32_t>& outputIndexes, uint64_t& amount) const = 0;

  virtual bool validateInputs() const = 0;
  virtual bool validateOutputs() const = 0;
  virtual bool validateSignatures() const = 0;

  virtual BinaryArray getTransactionData() const = 0;
  virtual TransactionPrefix getTransactionPrefix() const = 0;
};

class ITransactionWriter {
 public:
  virtual ~ITransactionWriter() = default;

  virtual void setUnlockTime(uint64_t unlockTime) = 0;
  virtual void setPaymentId(const crypto::Hash& paymentId) = 0;
  virtual void setExtraNonce(const BinaryArray& nonce) = 0;
  // Raw bytes at the end of the extra; lost at the next rewrite of the extra.
  virtual void appendExtra(const BinaryArray& extraData) = 0;

  // Adds a key input spending the account's real output of info; the
  // output's one-time key pair comes back in ephemeralKeys for signKeyInput.
  virtual size_t addInputFromAccount(const AccountKeys& senderKeys, const KeyInputInfo& info,
                                     KeyPair& ephemeralKeys) = 0;
  virtual size_t addMultisignatureInput(const MultisignatureInput& input) = 0;
  virtual size_t addKeyInput(const KeyInput& input) = 0;

  virtual size_t addMultisignatureOutput(uint64_t amount, const MultisignatureOutput& output) = 0;
  virtual size_t addKeyOutput(uint64_t amount, const KeyOutput& output) = 0;
  virtual size_t addMultisignatureOutputToAddresses(uint64_t amount, const std::vector<AccountPublicAddress>& to,
                                                    uint32_t requiredSignatures, uint32_t term) = 0;
  virtual size_t addOutputToAddress(uint64_t amount, const AccountPublicAddress& to) = 0;

  // Replaces the transaction key pair by the one derived from the inputs
  // hash and secret (the view secret key gives what construct_tx gives).
  virtual void deriveTransactionKeys(const crypto::SecretKey& secret) = 0;
  virtual void setTransactionSecretKey(const crypto::SecretKey& key) = 0;

  virtual void signKeyInput(size_t index, const KeyInputInfo& info, const KeyPair& ephemeralKeys) = 0;
  // Each call appends one signature to the input's list.
  virtual void signMultisignatureInput(size_t index, const KeyPair& ephemeralKeys) = 0;
  virtual void signMultisignatureInputFromAccount(size_t index, const crypto::PublicKey& sourceTransactionKey,
                                                  size_t outputIndex, const AccountKeys& accountKeys) = 0;
};

class ITransaction : public ITransactionReader, public ITransactionWriter {
 public:
  ~ITransaction() override = default;
};

}  // namespace cn
