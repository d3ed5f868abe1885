// The wallet's own history beside the transfers container: one transaction
// record per transaction that touched the wallet, one transfer record per
// destination of its own sends, one deposit record per deposit, and the
// unconfirmed sends. Records are only appended, so an index stays valid until
// clear(). The stored form is the "details" part of the wallet file.
//
// Record accessors by index throw std::out_of_range past the end; copy*
// accessors return false instead. The reactions to the container return
// their notifications as an event queue for the engine to deliver after it
// released its lock. No lock of its own: the engine's lock guards every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "currency/currency.h"
#include "transfers/i_transfers_container.h"
#include "wallet/unconfirmed_transaction_store.h"
#include "wallet/wallet_legacy_events.h"
#include "wallet/wallet_legacy_records.h"

namespace cn {

class ISerializer;

// The interest the chain pays a deposit: at the height where it can first be
// withdrawn, its block's height plus its term (a withdrawal always comes
// after the term, so never at the early heights that pay ten times); a
// deposit not yet in a block at the unconfirmed height.
uint64_t interestAtFirstWithdrawal(const Currency& currency, uint64_t amount, uint32_t term, uint32_t blockHeight);

struct WalletDepositEntry {
  WalletDepositRecord deposit;
  uint32_t outputInTransaction = 0;  // of the deposit's output in its creating transaction
};

class WalletTransactionsCache {
 public:
  explicit WalletTransactionsCache(uint64_t unconfirmedLiveTime,
                                   UnconfirmedTransactionStore::Clock clock = UnconfirmedTransactionStore::Clock());

  void clear();
  // Readers refuse records whose transfer or deposit range lies outside the
  // lists or whose state is unknown (std::runtime_error).
  bool serialize(ISerializer& serializer);
  void deserializeVersion1(ISerializer& serializer);

  // --- The sender's records ------------------------------------------------
  // A sending record for amount (fee included) with its transfer records.
  size_t addOutgoingTransaction(uint64_t amount, uint64_t fee, const std::string& extra,
                                const std::vector<WalletTransferRecord>& transfers, uint64_t unlockTime,
                                const std::vector<TransferMessage>& messages);
  // The record's hash is set through setTransactionHash, which indexes it.
  WalletTransactionRecord& transactionRecord(size_t transactionId);
  void setTransactionHash(size_t transactionId, const crypto::Hash& hash);
  WalletTransferRecord& transferRecord(size_t transferId);
  WalletDepositRecord& depositRecord(size_t depositId);
  bool copyDeposit(size_t depositId, WalletDepositRecord& deposit) const;
  // The creating transaction's hash and the deposit's output index in it.
  bool depositSource(size_t depositId, crypto::Hash& transactionHash, uint32_t& outputInTransaction) const;
  // A key {output index, hash} already indexed keeps its old deposit.
  size_t insertDeposit(const WalletDepositRecord& deposit, uint32_t outputInTransaction,
                       const crypto::Hash& creatingTransactionHash);
  // The record takes the transaction's extra; the send becomes unconfirmed
  // and its outputs count as used.
  void updateTransaction(size_t transactionId, const Transaction& transaction, uint64_t amount,
                         const std::vector<TransferRecord>& usedOutputs);
  // Success makes the record Active; SendCancelled (by value) Cancelled,
  // anything else Failed, and both release the send's outputs.
  void setSendResult(size_t transactionId, std::error_code result);
  void addUnconfirmedDeposit(size_t depositId, uint64_t amountWithInterest);
  void addUnconfirmedWithdrawal(const crypto::Hash& transactionHash, const UnconfirmedWithdrawal& withdrawal);
  bool isOutputUsed(const TransferRecord& output) const;
  void resolveUsedOutputs(const std::vector<TransferRecord>& outputs, const AccountKeys& keys);

  // --- Reactions to the transfers container -------------------------------
  // balance: amount out - amount in (positive for money received).
  WalletEventQueue onTransactionUpdated(const TransactionRecord& info, int64_t balance,
                                        const std::vector<TransferRecord>& newDeposits,
                                        const std::vector<TransferRecord>& spentDeposits, const Currency& currency);
  WalletEventQueue onTransactionDeleted(const crypto::Hash& transactionHash);
  // The deposits the outputs created, in output order; others are skipped.
  std::vector<size_t> unlockDeposits(const std::vector<TransferRecord>& outputs);
  std::vector<size_t> lockDeposits(const std::vector<TransferRecord>& outputs);
  // Expired unconfirmed sends; their records become Deleted.
  std::vector<size_t> deleteOutdatedTransactions();
  // The interest of every deposit whose creating transaction is in a block,
  // from that block's height (older files took it at the block's height).
  void repriceDeposits(const Currency& currency);

  // --- Queries ------------------------------------------------------------
  size_t transactionCount() const { return m_transactions.size(); }
  size_t transferCount() const { return m_transfers.size(); }
  size_t depositCount() const { return m_deposits.size(); }
  bool copyTransaction(size_t transactionId, WalletTransactionRecord& transaction) const;
  bool copyTransfer(size_t transferId, WalletTransferRecord& transfer) const;
  size_t findTransactionByHash(const crypto::Hash& hash) const;
  size_t findTransactionByTransferId(size_t transferId) const;
  std::vector<size_t> depositsSpentBy(size_t transactionId) const;
  std::vector<PaymentIdTransactions> transactionsByPaymentIds(const std::vector<crypto::Hash>& paymentIds) const;

  uint64_t unconfirmedSentAmount() const { return m_unconfirmed.sentAmount(); }
  uint64_t unconfirmedOutputsAmount() const { return m_unconfirmed.outsAmount(); }
  uint64_t unconfirmedWithdrawalAmount() const { return m_unconfirmed.withdrawalAmount(); }
  uint64_t unconfirmedWithdrawalNetAmount() const { return m_unconfirmed.withdrawalNetAmount(); }
  // What unconfirmed sends and withdrawals whose transaction is not among
  // `held` will bring back: their change and their withdrawn deposits net.
  uint64_t unconfirmedPendingAmount(const std::unordered_set<crypto::Hash>& held) const {
    return m_unconfirmed.pendingAmount(held);
  }
  bool hasUnconfirmedSends() const { return m_unconfirmed.sendCount() != 0; }
  // The transactions of the sends no block or pool answer has shown yet.
  std::vector<Transaction> unconfirmedSendTransactions() const { return m_unconfirmed.sendTransactions(); }

 private:
  struct DepositKey {
    uint32_t outputInTransaction;
    crypto::Hash transactionHash;
    bool operator==(const DepositKey& other) const {
      return outputInTransaction == other.outputInTransaction && transactionHash == other.transactionHash;
    }
  };
  struct DepositKeyHash {
    size_t operator()(const DepositKey& key) const {
      return std::hash<crypto::Hash>()(key.transactionHash) ^ key.outputInTransaction;
    }
  };

  size_t locateTransaction(const crypto::Hash& hash);
  std::vector<size_t> processSpentDeposits(size_t transactionId, const std::vector<TransferRecord>& outputs);
  std::vector<size_t> setDepositsLocked(const std::vector<TransferRecord>& outputs, bool locked);
  void addToPaymentIndex(size_t transactionId, const crypto::Hash& paymentId);
  void checkStoredRecords() const;
  void rebuildDepositIndex();
  void rebuildPaymentIndex();
  void rebuildHashIndex();

  std::vector<WalletTransactionRecord> m_transactions;
  std::vector<WalletTransferRecord> m_transfers;
  std::vector<WalletDepositEntry> m_deposits;
  UnconfirmedTransactionStore m_unconfirmed;
  std::unordered_map<DepositKey, size_t, DepositKeyHash> m_depositIndex;
  std::unordered_map<crypto::Hash, std::vector<size_t>> m_paymentIndex;
  // The first record with each hash, so that a wallet with a long history
  // finds a transaction without a scan.
  std::unordered_map<crypto::Hash, size_t> m_hashIndex;
};

}  // namespace cn
