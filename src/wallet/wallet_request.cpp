/*
 * Starts the two kinds of node call a send needs and passes each answer, with the request's
 * continuation, to the engine's completion.
 */
#include "wallet/wallet_request.h"

#include "wallet/wallet_transaction_sender.h"

namespace cn {

WalletGetRandomOutsByAmountsRequest::WalletGetRandomOutsByAmountsRequest(
    std::vector<uint64_t> amounts, uint64_t outsCount, std::shared_ptr<SendTransactionContext> context,
    Continuation continuation)
    : m_amounts(std::move(amounts)),
      m_outsCount(outsCount),
      m_context(std::move(context)),
      m_continuation(std::move(continuation)) {}

void WalletGetRandomOutsByAmountsRequest::execute(INode& node, Completion completion) {
  // The callback keeps the context, which holds the answer, alive.
  auto context = m_context;
  // Copied so that the callback owns it and does not reach back into the request object.
  Continuation continuation = m_continuation;
  // The amounts are handed over by move, so a request is to be executed once. The node writes its
  // answer into the context's randomOutputs.
  node.getRandomOutputs(
      std::move(m_amounts), m_outsCount, m_context->randomOutputs,
      [context, completion, continuation](std::error_code result) { completion(continuation, result); });
}

void WalletRelayTransactionRequest::execute(INode& node, Completion completion) {
  Continuation continuation = m_continuation;
  node.relayTransaction(m_transaction,
                        [completion, continuation](std::error_code result) { completion(continuation, result); });
}

}  // namespace cn
