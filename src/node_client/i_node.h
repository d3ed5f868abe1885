// The daemon as the wallet sees it. Every request is asynchronous: the
// implementation writes the caller's output objects and then calls the
// callback once, with an empty std::error_code on success or a code of
// cn::error::NodeErrorCategory (or the generic category) on failure. Output
// objects must stay alive until the callback has run; they are written only
// on success unless a call says otherwise.
//
// Callbacks and observer notifications may run on a thread of the
// implementation; code running there must not call back into the node's
// init, shutdown or requests while a shutdown may be in progress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "protocol/p2p_messages.h"
#include "protocol/rpc_messages.h"
#include "transactions/i_transaction.h"

namespace cn {

class INodeObserver {
public:
  virtual ~INodeObserver() = default;
  virtual void peerCountUpdated(size_t /*count*/) {}
  virtual void localTopHeightUpdated(uint32_t /*height*/) {}
  virtual void networkTopHeightUpdated(uint32_t /*height*/) {}
  virtual void poolChanged() {}
  // Never raised.
  virtual void reservedNotification() {}
};

class INodeRpcProxyObserver {
public:
  virtual ~INodeRpcProxyObserver() = default;
  virtual void connectionStatusUpdated(bool /*connected*/) {}
  // The daemon's chain starts with another block than the wallet's network:
  // nothing is taken from it. Told once each time it is found so.
  virtual void daemonOnOtherNetwork(const crypto::Hash& /*daemonGenesisBlockHash*/) {}
};

struct TransactionShortEntry {
  crypto::Hash txHash{};  // of the whole transaction, signatures included
  TransactionPrefix txPrefix;
};

// One block of a blocks-lite answer. The daemon's record of the same query
// (BlockShortEntry in protocol/rpc_messages.h) carries the block as a blob;
// this is the wallet's decoded form.
struct WalletBlockShortEntry {
  crypto::Hash blockHash{};
  bool hasBlock = false;
  Block block;  // meaningful only when hasBlock
  std::vector<TransactionShortEntry> transactions;
};

class INode {
public:
  using Callback = std::function<void(std::error_code)>;

  // The reserved requests take arguments that carry nothing.
  struct ReservedArgument {};

  virtual ~INode() = default;

  // False when the observer is already registered / not registered.
  virtual bool addObserver(INodeObserver* observer) = 0;
  virtual bool removeObserver(INodeObserver* observer) = 0;

  virtual void init(const Callback& callback) = 0;
  virtual bool shutdown() = 0;

  // The daemon's state as last polled; any thread, any state.
  virtual size_t peerCount() const = 0;
  virtual uint32_t localTopHeight() const = 0;
  virtual uint32_t networkTopHeight() const = 0;
  virtual uint32_t localBlockCount() const = 0;
  virtual uint32_t networkBlockCount() const = 0;
  virtual uint64_t localTopTimestamp() const = 0;

  virtual void relayTransaction(const Transaction& transaction, const Callback& callback) = 0;
  // One entry per amount, in request order, each with at most outsCount
  // outputs (fewer when the chain has fewer usable ones).
  virtual void getRandomOutputs(std::vector<uint64_t>&& amounts, uint64_t outsCount,
                                std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                                const Callback& callback) = 0;
  // knownBlockIds: a sparse chain of the caller's block ids, newest first,
  // ending with the genesis block. The answer starts at one of them.
  virtual void getBlocks(std::vector<crypto::Hash>&& knownBlockIds, std::vector<block_complete_entry>& newBlocks,
                         uint32_t& startHeight, const Callback& callback) = 0;
  // The global index of each output of the transaction; outputCount is the
  // transaction's number of outputs, which the answer must match.
  virtual void getOutputIndexes(const crypto::Hash& transactionHash, size_t outputCount,
                                std::vector<uint32_t>& outputIndexes, const Callback& callback) = 0;
  // Appends to newBlocks (not cleared first).
  virtual void queryBlocksLite(std::vector<crypto::Hash>&& knownBlockIds, uint64_t timestamp,
                               std::vector<WalletBlockShortEntry>& newBlocks, uint32_t& startHeight,
                               const Callback& callback) = 0;
  // Appends the added transactions to addedTxs (not cleared first).
  virtual void getPoolChangesLite(const std::vector<crypto::Hash>& knownPoolTxIds, crypto::Hash tailBlockId,
                                  bool& isTailBlockActual, std::vector<std::unique_ptr<ITransactionReader>>& addedTxs,
                                  std::vector<crypto::Hash>& deletedTxIds, const Callback& callback) = 0;

  // Answer at once, without traffic.
  virtual void reservedRequest1(ReservedArgument, ReservedArgument, ReservedArgument, const Callback& callback) = 0;
  virtual void reservedRequest2(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                                ReservedArgument, const Callback& callback) = 0;
  virtual void reservedRequest3(ReservedArgument, ReservedArgument, const Callback& callback) = 0;
  virtual void reservedRequest4(ReservedArgument, ReservedArgument, const Callback& callback) = 0;
  virtual void reservedRequest5(ReservedArgument, ReservedArgument, const Callback& callback) = 0;
  virtual void reservedRequest6(ReservedArgument, ReservedArgument, const Callback& callback) = 0;
  virtual void reservedRequest7(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                                ReservedArgument, const Callback& callback) = 0;

  // Whether the daemon has peers and is within one block of the network.
  virtual void isSynchronized(bool& synchronized, const Callback& callback) = 0;
};

}  // namespace cn
