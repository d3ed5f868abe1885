// The wallet engine as the console wallet and the wallet JSON-RPC server see
// it: one account with its password, followed on the daemon's chain, with the
// wallet's own records of transactions, transfers and deposits.
//
// Calls that need a loaded wallet throw std::system_error with
// WalletError::NotInitialized before initialisation (and while a load runs).
// Refused calls throw std::system_error with a wallet error code and change
// nothing. Long operations (load, save, sends) return at once; their outcome
// reaches the registered IWalletLegacyObserver objects (initCompleted,
// saveCompleted, sendTransactionCompleted). Every operation may be called from
// any thread; the engine serialises them with one lock that it never holds
// while notifying.
//
// Indexes are positions in the records (wallet_legacy_records.h);
// WALLET_LEGACY_INVALID_INDEX means none. Output records are the transfers
// container's TransferRecord values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <list>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "transactions/account.h"
#include "wallet/i_wallet_legacy_observer.h"
#include "wallet/wallet_errors.h"
#include "wallet/wallet_legacy_records.h"

namespace cn {

struct TransferRecord;

class IWalletLegacy {
 public:
  virtual ~IWalletLegacy() = default;

  // An observer is listed once; removing one that is not listed is no error.
  // removeObserver returns once no other thread is inside a call to the
  // observer, so the caller may destroy it then.
  virtual void addObserver(IWalletLegacyObserver* observer) = 0;
  virtual void removeObserver(IWalletLegacyObserver* observer) = 0;

  // Each throws WalletError::AlreadyInitialized unless no wallet is loaded.
  // New passwords of 256 bytes or more are refused with
  // WalletError::WrongParameters (the key derivation would see only a few of
  // their bytes). generateNew and initFromKeys report initCompleted before
  // they return; loadFromStream reports it from its load thread, and the
  // stream must stay alive until then. A wrong password gives
  // WalletError::WrongPassword.
  virtual void generateNew(const std::string& password) = 0;
  virtual void loadFromStream(std::istream& source, const std::string& password) = 0;
  virtual void initFromKeys(const AccountKeys& accountKeys, const std::string& password) = 0;
  // Stops synchronisation, waits for the engine's background work and drops
  // the records; the engine is then not initialised. On an engine that holds
  // no wallet it throws WalletError::NotInitialized (WalletError::WrongState
  // while a load or save runs) and changes nothing.
  virtual void shutdown() = 0;
  // Saves the keys alone into memory, shuts down and loads them back: the
  // records are forgotten and the chain is scanned again. Never throws; a
  // failure is written to standard output.
  virtual void reset() = 0;

  // Whether the wallet file in the stream opens with the password.
  virtual bool verifyPassword(std::istream& source, const std::string& password) = 0;
  // Returns at once; saveCompleted follows from the save thread (at once,
  // with WalletError::OperationCancelled, while a shutdown runs). Throws
  // WalletError::WrongState while loading or saving. The stream must stay
  // alive until saveCompleted.
  virtual void saveToStream(std::ostream& destination, bool saveDetails = true, bool saveCache = true) = 0;
  // WalletError::WrongPassword when oldPassword is not the wallet's;
  // WalletError::WrongParameters for a new password of 256 bytes or more.
  // The next save uses the new password.
  virtual std::error_code changePassword(const std::string& oldPassword, const std::string& newPassword) = 0;

  virtual std::string address() = 0;
  // Unlocked key outputs less those that unconfirmed sends spend.
  virtual uint64_t actualBalance() = 0;
  // Unlocked outputs below the dust threshold that no unconfirmed send spends.
  virtual uint64_t dustBalance() = 0;
  // Locked outputs, plus the change of unconfirmed sends and the return of
  // unconfirmed withdrawals.
  virtual uint64_t pendingBalance() = 0;
  // Deposits with their interest: unlocked ones less those being withdrawn,
  // and locked ones.
  virtual uint64_t actualDepositBalance() = 0;
  virtual uint64_t pendingDepositBalance() = 0;

  virtual size_t transactionCount() = 0;
  virtual size_t transferCount() = 0;
  virtual size_t depositCount() = 0;

  // The unlocked key outputs, those that unconfirmed sends spend included.
  virtual size_t unlockedOutputCount() = 0;
  virtual std::vector<TransferRecord> unlockedOutputs() = 0;

  virtual size_t findTransactionOfTransfer(size_t transferId) = 0;
  // Throws WalletError::NotInitialized only when no wallet was ever set up.
  virtual void accountKeys(AccountKeys& keys) = 0;
  // False, record unchanged, for an index past the end.
  virtual bool transactionAt(size_t transactionId, WalletTransactionRecord& transaction) = 0;
  virtual bool transferAt(size_t transferId, WalletTransferRecord& transfer) = 0;
  virtual bool depositAt(size_t depositId, WalletDepositRecord& deposit) = 0;

  // One entry per requested id, in request order.
  virtual std::vector<PaymentIdTransactions> paymentsById(const std::vector<crypto::Hash>& paymentIds) = 0;

  // "ProofV1" and the proof that the transaction with this secret key paid
  // the address; false, proof unchanged, when the keys are not valid points.
  virtual bool makeTxProof(const crypto::Hash& transactionHash, const AccountPublicAddress& address,
                           const crypto::SecretKey& transactionSecretKey, std::string& proof) = 0;
  // "ReserveProofV1" and a proof that the wallet holds at least reserve in
  // unspent outputs, bound to the message. Throws std::runtime_error with the
  // reason when it cannot be made.
  virtual std::string makeReserveProof(uint64_t reserve, const std::string& message) = 0;

  // The transaction secret key of an own transfer or fusion; all zero when
  // the wallet does not hold it (false from findTxSecretKey).
  virtual crypto::SecretKey txSecretKey(const crypto::Hash& transactionHash) = 0;
  virtual bool findTxSecretKey(const crypto::Hash& transactionHash, crypto::SecretKey& transactionSecretKey) = 0;

  // Sends return the index of the new transaction record; refusals found
  // before anything is recorded are thrown, later failures arrive as
  // sendTransactionCompleted with the code. The fee is the caller's only for
  // a transfer with a time-to-live; every other send pays 1000.
  //
  // No transfers: an optimisation that sweeps up to 100 unlocked outputs back
  // to the wallet (the destination is added to the caller's vector).
  // transactionSecretKey receives the transaction's secret key when the
  // transaction was built before the call returned (mixIn 0); with decoys it
  // stays all zero and the key is in the transaction's record (secretKey)
  // once sendTransactionCompleted has arrived.
  virtual size_t sendTransfers(crypto::SecretKey& transactionSecretKey, std::vector<WalletTransferRecord>& transfers,
                               uint64_t fee, const std::string& extra = "", uint64_t mixIn = 0,
                               uint64_t unlockTimestamp = 0, const std::vector<TransferMessage>& messages = {},
                               uint64_t ttl = 0) = 0;
  virtual size_t sendTransfer(crypto::SecretKey& transactionSecretKey, const WalletTransferRecord& transfer,
                              uint64_t fee, const std::string& extra = "", uint64_t mixIn = 0,
                              uint64_t unlockTimestamp = 0, const std::vector<TransferMessage>& messages = {},
                              uint64_t ttl = 0) = 0;

  // Fusion: how many unlocked outputs sit in denomination buckets big enough
  // to merge, and a random choice of inputs for one fusion transaction.
  virtual size_t estimateFusion(uint64_t threshold) = 0;
  virtual std::list<TransferRecord> selectFusionInputs(uint64_t threshold, size_t minInputCount,
                                                       size_t maxInputCount) = 0;
  // Sends the inputs' total less the fee back to the wallet, without decoys.
  virtual size_t sendFusion(const std::list<TransferRecord>& fusionInputs, uint64_t fee,
                            const std::string& extra = "", uint64_t mixIn = 0, uint64_t unlockTimestamp = 0) = 0;

  virtual size_t createDeposit(uint32_t term, uint64_t amount, uint64_t fee, uint64_t mixIn = 0) = 0;
  virtual size_t withdrawDeposit(size_t depositId, uint64_t fee) = 0;
  virtual size_t withdrawDeposits(const std::vector<size_t>& depositIds, uint64_t fee) = 0;

  // Always WalletError::CancelImpossible.
  virtual std::error_code cancelTransaction(size_t transactionId) = 0;
  // Throws std::out_of_range for an index at or past depositCount.
  virtual WalletDepositRecord depositById(size_t depositId) = 0;
};

}  // namespace cn
