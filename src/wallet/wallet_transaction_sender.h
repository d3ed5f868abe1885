// Turns the engine's outgoing operations (transfer, fusion, deposit, one or
// several withdrawals) into a short chain of daemon requests. A start checks
// its arguments, selects the outputs, records the transaction in the cache
// and returns the first request (random outputs for the decoys, or the relay
// of a transaction built at once), or none when the chain already ended.
// Refusals found before anything is recorded are thrown as std::system_error
// with a wallet error; later failures end the send with a
// WalletSendTransactionCompletedEvent carrying the code.
//
// No lock of its own: the engine calls every start, stop and continuation
// with its lock held. Continuations refer to the sender without owning it;
// the engine destroys it only after every started request has completed.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "currency/currency.h"
#include "node_client/i_node.h"
#include "protocol/rpc_messages.h"
#include "transactions/account.h"
#include "transactions/transaction_construction.h"
#include "transfers/i_transfers_container.h"
#include "wallet/wallet_legacy_events.h"
#include "wallet/wallet_request.h"
#include "wallet/wallet_transactions_cache.h"

namespace cn {

class ITransaction;

// One send from its start to its end, shared by its requests.
struct SendTransactionContext {
  uint64_t transactionId = 0;
  std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount> randomOutputs;
  uint64_t selectedAmount = 0;
  std::vector<TransferRecord> selectedOutputs;
  uint64_t dustThreshold = 0;
  uint64_t mixin = 0;
  std::vector<OutgoingMessage> outgoingMessages;
  uint64_t timeToLive = 0;
  uint32_t term = 0;
  // Written by the build; the send owns it until it ends.
  crypto::SecretKey transactionSecretKey{};
};

class WalletTransactionSender {
 public:
  WalletTransactionSender(const Currency& currency, WalletTransactionsCache& transactionsCache, AccountKeys keys,
                          ITransfersContainer& transfersContainer, INode& node);

  void stop();

  // sendAll sweeps up to 100 unlocked outputs into the first transfer, whose
  // amount becomes their sum less the fee. transactionSecretKey receives the
  // key when the transaction is built inside this call (mixin 0).
  std::unique_ptr<WalletRequest> startTransfer(crypto::SecretKey& transactionSecretKey, bool sendAll,
                                               size_t& transactionId, WalletEventQueue& events,
                                               std::vector<WalletTransferRecord>& transfers, uint64_t fee,
                                               const std::string& extra, uint64_t mixin, uint64_t unlockTime,
                                               const std::vector<TransferMessage>& messages, uint64_t ttl);
  std::unique_ptr<WalletRequest> startFusion(size_t& transactionId, WalletEventQueue& events,
                                             const std::vector<WalletTransferRecord>& destinations,
                                             const std::list<TransferRecord>& inputs, uint64_t fee,
                                             const std::string& extra, uint64_t mixin, uint64_t unlockTime);
  std::unique_ptr<WalletRequest> startDeposit(size_t& transactionId, WalletEventQueue& events, uint64_t term,
                                              uint64_t amount, uint64_t fee, uint64_t mixin);
  std::unique_ptr<WalletRequest> startWithdrawal(size_t& transactionId, WalletEventQueue& events, size_t depositId,
                                                 uint64_t fee);
  std::unique_ptr<WalletRequest> startWithdrawals(size_t& transactionId, WalletEventQueue& events,
                                                  const std::vector<size_t>& depositIds, uint64_t fee);

  // The working steps, public for their own tests.
  static uint64_t sumDestinations(uint64_t fee, const std::vector<WalletTransferRecord>& destinations);
  uint64_t selectOutputs(uint64_t needed, bool dustAllowed, uint64_t dustThreshold,
                         std::vector<TransferRecord>& selected);
  uint64_t selectSweepOutputs(std::vector<TransferRecord>& selected);
  static std::vector<SpendSource> prepareSpendSources(
      const std::vector<TransferRecord>& selected,
      const std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& randomOutputs, uint64_t mixin);
  // Decimal denominations of the amount; the parts below the threshold go
  // together as one dust part.
  static std::vector<uint64_t> splitAmount(uint64_t amount, uint64_t dustThreshold);
  // The destinations of the record's transfers and of the change; the
  // change's dust is not paid out but returned (it adds to the fee).
  void splitDestinations(size_t firstTransferId, size_t transferCount, uint64_t changeAmount, uint64_t dustThreshold,
                         std::vector<PaymentDestination>& destinations, uint64_t& dust);

 private:
  using ContextPtr = std::shared_ptr<SendTransactionContext>;

  void checkDestinationAddresses(const std::vector<WalletTransferRecord>& destinations) const;
  AccountPublicAddress parseAddress(const std::string& text) const;
  std::unique_ptr<WalletRequest> withdraw(size_t& transactionId, WalletEventQueue& events,
                                          const std::vector<size_t>& depositIds, uint64_t fee, bool single);
  uint64_t collectDepositOutputs(const std::vector<size_t>& depositIds, std::vector<TransferRecord>& selected);

  std::unique_ptr<WalletRequest> requestRandomOutputs(ContextPtr context, bool deposit);
  void onRandomOutputs(bool deposit, const ContextPtr& context, WalletEventQueue& events,
                       std::unique_ptr<WalletRequest>& next, std::error_code result);
  // Runs a build unless the sender stopped; a failure ends the send with its
  // code (InternalError for an exception without one).
  std::unique_ptr<WalletRequest> guardedBuild(const ContextPtr& context, WalletEventQueue& events,
                                              const std::function<std::unique_ptr<WalletRequest>()>& body);
  std::unique_ptr<WalletRequest> buildTransfer(const ContextPtr& context, WalletEventQueue& events);
  std::unique_ptr<WalletRequest> buildDeposit(const ContextPtr& context, WalletEventQueue& events);
  std::unique_ptr<WalletRequest> buildWithdrawal(const ContextPtr& context, WalletEventQueue& events,
                                                 const std::vector<size_t>& depositIds, bool single);
  void onRelayed(const ContextPtr& context, WalletEventQueue& events, std::error_code result);
  void onWithdrawalRelayed(const ContextPtr& context, const std::vector<size_t>& depositIds, bool single,
                           WalletEventQueue& events, std::error_code result);
  void onDepositRelayed(const ContextPtr& context, size_t depositId, WalletEventQueue& events, std::error_code result);

  // Ends the send with the result, and for a withdrawal gives its deposits back.
  void reportSendResult(size_t transactionId, std::error_code result, WalletEventQueue& events);
  void releaseWithdrawnDeposits(size_t transactionId, const std::vector<size_t>& depositIds);
  void queueBalanceEvents(WalletEventQueue& events);

  void buildSignedTransaction(const std::vector<SpendSource>& sources,
                              const std::vector<PaymentDestination>& destinations, const std::string& extra,
                              uint64_t unlockTime, Transaction& transaction,
                              const std::vector<OutgoingMessage>& messages, uint64_t ttl,
                              crypto::SecretKey& transactionSecretKey);
  Transaction toCheckedTransaction(const ITransaction& transaction) const;

  const Currency& m_currency;
  AccountKeys m_keys;
  WalletTransactionsCache& m_transactionsCache;
  uint64_t m_transactionSizeLimit;
  bool m_stopping = false;
  ITransfersContainer& m_transfersContainer;
  INode& m_node;
};

}  // namespace cn
