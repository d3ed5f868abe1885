// One daemon call of a send, with what to do when the daemon has answered.
// execute() starts the node call; when the node calls back, the engine's
// completion runs the request's continuation under the engine lock, which
// records the outcome, queues events and may hand back the next request.
// The continuation (and the send's context it holds) lives in the node's
// callback, so the request object itself may go once execute() returned.
#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "currency/core_types.h"
#include "node_client/i_node.h"
#include "wallet/wallet_legacy_events.h"

namespace cn {

struct SendTransactionContext;

class WalletRequest {
 public:
  using Continuation = std::function<void(WalletEventQueue& events, std::unique_ptr<WalletRequest>& nextRequest,
                                          std::error_code result)>;
  using Completion = std::function<void(Continuation continuation, std::error_code result)>;

  virtual ~WalletRequest() = default;
  virtual void execute(INode& node, Completion completion) = 0;
};

// Decoys for the selected outputs: outsCount random outputs of each amount,
// written into the send's context.
class WalletGetRandomOutsByAmountsRequest : public WalletRequest {
 public:
  WalletGetRandomOutsByAmountsRequest(std::vector<uint64_t> amounts, uint64_t outsCount,
                                      std::shared_ptr<SendTransactionContext> context, Continuation continuation);
  void execute(INode& node, Completion completion) override;

 private:
  std::vector<uint64_t> m_amounts;
  uint64_t m_outsCount;
  std::shared_ptr<SendTransactionContext> m_context;
  Continuation m_continuation;
};

class WalletRelayTransactionRequest : public WalletRequest {
 public:
  WalletRelayTransactionRequest(Transaction transaction, Continuation continuation)
      : m_transaction(std::move(transaction)), m_continuation(std::move(continuation)) {}
  void execute(INode& node, Completion completion) override;

 private:
  Transaction m_transaction;
  Continuation m_continuation;
};

// The relay of a deposit or a withdrawal.
class WalletRelayDepositTransactionRequest : public WalletRelayTransactionRequest {
 public:
  using WalletRelayTransactionRequest::WalletRelayTransactionRequest;
};

}  // namespace cn
