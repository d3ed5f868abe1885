// The transfers container's records and query interface, as the engine uses
// them, until the transfers library is part of the tree; it then replaces
// this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"

namespace cn {

// The largest uint32_t value, used as the height of a transaction that no block holds, so it
// compares greater than every real height below it. A new TransactionRecord starts with it.
constexpr uint32_t WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT = 0xFFFFFFFF;

// One output as the container hands it out. The type says which half of the union may be read:
// outputKey for 1, requiredSignatures and term for 2.
struct TransferRecord {
  uint8_t type = 0;  // 1 key output, 2 multisignature output
  uint64_t amount = 0;
  uint32_t globalOutputIndex = 0;
  uint32_t outputInTransaction = 0;
  crypto::Hash transactionHash{};
  crypto::PublicKey transactionPublicKey{};
  union {
    crypto::PublicKey outputKey;
    struct {
      uint32_t requiredSignatures;
      uint32_t term;
    };
  };
  // A union needs one member made active; value-initializing outputKey keeps a fresh record from
  // holding indeterminate key bytes. The type stays 0, which matches neither kind, until it is
  // set.
  TransferRecord() : outputKey() {}
};

struct TransactionRecord {
  crypto::Hash transactionHash{};
  crypto::PublicKey publicKey{};
  uint32_t blockHeight = WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  uint64_t timestamp = 0;
  // The largest size_t stands for no transfer, as 0 would be a valid index.
  size_t firstTransferId = static_cast<size_t>(-1);
  size_t transferCount = 0;
  uint64_t unlockTime = 0;
  uint64_t totalAmountIn = 0;
  uint64_t totalAmountOut = 0;
  std::vector<uint8_t> extra;
  crypto::Hash paymentId{};
  std::vector<std::string> messages;
};

enum class TransferAvailability : uint32_t { Unconfirmed = 0, Locked = 1, Unlocked = 2, Spent = 3 };

class ITransfersContainer {
 public:
  virtual void save(std::ostream& stream) = 0;
  virtual void load(std::istream& stream) = 0;
  virtual ~ITransfersContainer() = default;

  virtual size_t transfersCount() const = 0;
  virtual size_t transactionsCount() const = 0;
  virtual uint64_t balance(uint32_t flags) const = 0;
  virtual void getOutputs(std::vector<TransferRecord>& transfers, uint32_t flags) const = 0;
  // The two amount pointers are optional. Their defaults follow the static type of the call, so an
  // override must repeat them to be callable with two arguments through its own type.
  virtual bool getTransactionInformation(const crypto::Hash& transactionHash, TransactionRecord& info,
                                         uint64_t* amountIn = nullptr, uint64_t* amountOut = nullptr) const = 0;
  virtual std::vector<TransferRecord> getTransactionOutputs(const crypto::Hash& transactionHash,
                                                            uint32_t flags) const = 0;
  virtual std::vector<TransferRecord> getTransactionInputs(const crypto::Hash& transactionHash,
                                                           uint32_t flags) const = 0;
  virtual void getUnconfirmedTransactions(std::vector<crypto::Hash>& transactions) const = 0;
  virtual bool getTransfer(const crypto::Hash& transactionHash, uint32_t outputInTransaction, TransferRecord& transfer,
                           TransferAvailability& availability) const = 0;
};

}  // namespace cn
