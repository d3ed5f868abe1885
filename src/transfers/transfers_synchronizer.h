// The entry point through which the wallet engine watches addresses: one
// transfers consumer per view key (addresses sharing a view key share it,
// so each block is scanned once per view key), registered with the
// blockchain synchroniser, each address a subscription of its consumer.
// save and load carry, as one stream, everything scanning needs to resume:
// the genesis hash, each consumer's known blocks and each container.
//
// No lock of its own: callers serialise its operations, and change
// subscriptions, save and load only while the blockchain synchroniser is
// stopped.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "currency/currency.h"
#include "logging/logger_ref.h"
#include "node_client/i_node.h"
#include "transfers/i_blockchain_synchronizer.h"
#include "transfers/i_transfers_synchronizer.h"
#include "transfers/transfers_consumer.h"

namespace cn {

class TransfersSyncronizer : public ITransfersSynchronizer, public IBlockchainConsumerObserver {
 public:
  TransfersSyncronizer(const Currency& currency, logging::ILogger& logger, IBlockchainSynchronizer& sync,
                       INode& node);
  TransfersSyncronizer(const TransfersSyncronizer&) = delete;
  TransfersSyncronizer& operator=(const TransfersSyncronizer&) = delete;
  // Stops the blockchain synchroniser and takes its consumers back.
  ~TransfersSyncronizer() override;

  ITransfersSubscription& addSubscription(const AccountSubscription& subscription) override;
  bool removeSubscription(const AccountPublicAddress& address) override;
  void getSubscriptions(std::vector<AccountPublicAddress>& subscriptions) override;
  ITransfersSubscription* getSubscription(const AccountPublicAddress& address) override;
  std::vector<crypto::Hash> getViewKeyKnownBlocks(const crypto::PublicKey& publicViewKey) override;

  void save(std::ostream& os) override;
  // All or nothing: on any failure (another chain, a later version, a cut
  // or damaged stream, a state string with bytes left over) every state it
  // had replaced is put back before the exception leaves. Entries of view
  // keys or addresses not subscribed are skipped. What the loaded containers
  // hold unconfirmed counts among their consumers' known pool transactions.
  void load(std::istream& in) override;

  // For the wallet loading its records: the output key of a transaction it
  // holds, so another transaction with that key is refused.
  void markOutputKeySeen(const AccountPublicAddress& address, const crypto::Hash& transactionHash,
                         const crypto::PublicKey& outputKey);

 private:
  TransfersConsumer* findConsumer(const crypto::PublicKey& viewKey) const;

  logging::LoggerHandle m_logger;
  std::unordered_map<crypto::PublicKey, std::unique_ptr<TransfersConsumer>> m_consumers;
  IBlockchainSynchronizer& m_sync;
  INode& m_node;
  const Currency& m_currency;
};

}  // namespace cn
