// The per-address ledger as the wallet reads it: the transactions that
// touched the address, the outputs it received ("transfers") and what became
// of each (unconfirmed, available, spent), with balances and filtered
// queries. Every query takes the container's lock for its whole run, so it
// sees the state before or after a change, never a part of one; any thread
// may query. save and load are the stored form (load replaces everything, or
// on failure throws and changes nothing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/types.h"
#include "transactions/i_transaction.h"
#include "transfers/i_stream_serializable.h"

namespace cn {

// The block height of a transaction that is not in a block.
constexpr uint32_t WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT = 0xFFFFFFFF;
// The global output index of an output whose transaction is not in a block.
constexpr uint32_t UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX = 0xFFFFFFFF;

// Where a transaction stands: pool transactions at
// {WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, 0, 0}.
struct BlockPosition {
  uint32_t height = 0;
  uint64_t timestamp = 0;         // of the block
  uint32_t transactionIndex = 0;  // in the block, the base transaction being 0
};

// One output the address received.
struct TransferRecord {
  OutputType type = OutputType::Invalid;  // Key or Multisignature
  uint64_t amount = 0;
  uint32_t globalOutputIndex = 0;  // among the chain's outputs of its amount
  uint32_t outputInTransaction = 0;
  crypto::Hash transactionHash{};
  crypto::PublicKey transactionPublicKey{};
  crypto::PublicKey outputKey{};  // key outputs
  uint32_t requiredSignatures = 0;  // multisignature outputs
  uint32_t term = 0;                // multisignature outputs: deposit term in blocks, 0 for none
};

// One transaction that touched the address.
struct TransactionRecord {
  crypto::Hash transactionHash{};
  crypto::PublicKey publicKey{};
  uint32_t blockHeight = WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  uint64_t timestamp = 0;  // of the block; 0 in the pool
  // Spare; the container sets them and never reads or stores them.
  size_t spareIndex = SIZE_MAX;
  size_t spareCount = 0;
  uint64_t unlockTime = 0;
  uint64_t totalAmountIn = 0;   // all inputs of the transaction
  uint64_t totalAmountOut = 0;  // all outputs of the transaction
  std::vector<uint8_t> extra;
  crypto::Hash paymentId{};  // all zero without one
  std::vector<std::string> messages;  // those the address could read
};

// A spent output: its record, then where and how it was spent.
struct SpentOutputInfo : TransferRecord {
  uint32_t height = 0;     // of the spending block
  uint64_t timestamp = 0;  // of the spending block
  crypto::Hash spendingTransactionHash{};
  crypto::KeyImage keyImage{};
  uint32_t inputInTransaction = 0;
};

// Query filters: a transfer is selected when its type bit and its state bit
// are both set.
struct TransferFilter {
  static constexpr uint32_t StateUnlocked = 0x01;
  static constexpr uint32_t StateLocked = 0x02;  // also unconfirmed transfers, where a query lists them
  static constexpr uint32_t StateSoftLocked = 0x04;
  static constexpr uint32_t StateSpent = 0x08;  // getTransactionOutputs only
  static constexpr uint32_t TypeKey = 0x100;
  static constexpr uint32_t TypeMultisignature = 0x200;  // term 0
  static constexpr uint32_t TypeDeposit = 0x400;         // term above 0
  static constexpr uint32_t StateAll = 0xFF;
  static constexpr uint32_t TypeAll = 0xFF00;
};

enum class TransferAvailability : uint32_t { Unconfirmed = 0, Locked = 1, Unlocked = 2, Spent = 3 };

class ITransfersContainer : public IStreamSerializable {
 public:
  virtual ~ITransfersContainer() = default;

  // Unconfirmed, available and spent transfers together.
  virtual size_t transfersCount() const = 0;
  virtual size_t transactionsCount() const = 0;
  virtual uint64_t balance(uint32_t flags) const = 0;
  // Appends; does not clear.
  virtual void getOutputs(std::vector<TransferRecord>& transfers, uint32_t flags) const = 0;
  // amountIn: what the transaction spends of the address; amountOut: what it
  // pays the address. Either may be null.
  virtual bool getTransactionInformation(const crypto::Hash& transactionHash, TransactionRecord& info,
                                         uint64_t* amountIn = nullptr, uint64_t* amountOut = nullptr) const = 0;
  virtual std::vector<TransferRecord> getTransactionOutputs(const crypto::Hash& transactionHash,
                                                            uint32_t flags) const = 0;
  // The address's outputs that the transaction spends; only the type bits count.
  virtual std::vector<TransferRecord> getTransactionInputs(const crypto::Hash& transactionHash,
                                                           uint32_t flags) const = 0;
  // Clears, then lists.
  virtual void getUnconfirmedTransactions(std::vector<crypto::Hash>& transactions) const = 0;
  virtual std::vector<SpentOutputInfo> getSpentOutputs() const = 0;
  virtual bool getTransfer(const crypto::Hash& transactionHash, uint32_t outputInTransaction,
                           TransferRecord& transfer, TransferAvailability& availability) const = 0;
};

}  // namespace cn
