// A node that answers every request at once, with success and nothing
// written, and reports a chain of no blocks. The fakes of the transfers
// tests, benchmark and fuzz target override what they serve.
#pragma once

#include "node_client/i_node.h"

namespace transfers_test {

// Gives the node interface a default answer for each request, so that a derived fake defines just
// the calls it serves; FakeNode, for one, keeps init, relayTransaction and the reserved requests
// from here. Callbacks run inside the request, on the caller's thread and before it returns, so a
// caller must not hold a plain mutex that its callback locks. Output arguments keep what the
// caller put in them, except in isSynchronized.
class NullNode : public cn::INode {
 public:
  // The observer is not kept and so never notified, yet adding and removing both report success,
  // even for one that was never added.
  bool addObserver(cn::INodeObserver*) override { return true; }
  bool removeObserver(cn::INodeObserver*) override { return true; }
  void init(const Callback& callback) override { callback(std::error_code()); }
  bool shutdown() override { return true; }

  size_t peerCount() const override { return 1; }
  uint32_t localTopHeight() const override { return 0; }
  uint32_t networkTopHeight() const override { return 0; }
  // The top height alone cannot say that there are no blocks, since a chain of one block also has
  // its top at 0.
  uint32_t localBlockCount() const override { return 0; }
  uint32_t networkBlockCount() const override { return 0; }
  uint64_t localTopTimestamp() const override { return 0; }

  void relayTransaction(const cn::Transaction&, const Callback& callback) override { callback(std::error_code()); }
  void getRandomOutputs(std::vector<uint64_t>&&, uint64_t,
                        std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>&,
                        const Callback& callback) override {
    callback(std::error_code());
  }
  void getBlocks(std::vector<crypto::Hash>&&, std::vector<cn::block_complete_entry>&, uint32_t&,
                 const Callback& callback) override {
    callback(std::error_code());
  }
  // Succeeds without indexes whatever output count was asked for, so a caller has to check the
  // size as well as the error.
  void getOutputIndexes(const crypto::Hash&, size_t, std::vector<uint32_t>&, const Callback& callback) override {
    callback(std::error_code());
  }
  void queryBlocksLite(std::vector<crypto::Hash>&&, uint64_t, std::vector<cn::WalletBlockShortEntry>&, uint32_t&,
                       const Callback& callback) override {
    callback(std::error_code());
  }
  // The tail block flag stays as it was, so the caller has to set it before the call.
  void getPoolChangesLite(const std::vector<crypto::Hash>&, crypto::Hash, bool&,
                          std::vector<std::unique_ptr<cn::ITransactionReader>>&, std::vector<crypto::Hash>&,
                          const Callback& callback) override {
    callback(std::error_code());
  }

  void reservedRequest1(ReservedArgument, ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest2(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override {
    c({});
  }
  void reservedRequest3(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest4(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest5(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest6(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest7(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override {
    c({});
  }
  void isSynchronized(bool& synchronized, const Callback& callback) override {
    // Written before the callback, which may already read it.
    synchronized = true;
    callback(std::error_code());
  }
};

}  // namespace transfers_test
