// How the wallet engine watches addresses on the chain: it subscribes an
// address (ITransfersSynchronizer), gets the subscription, reads the
// address's container through it and observes its events.
//
// Subscription events arrive on the blockchain synchroniser's worker thread,
// after the container's lock is released (an observer may query the
// container). Subscriptions are added and removed, and save, load and
// getViewKeyKnownBlocks called, only while the blockchain synchroniser is
// stopped (its worker reads the subscriptions while it scans; adding the
// first address of a view key or removing the last one throws while it
// runs); the callers serialise the operations of the synchroniser.
#pragma once

#include <cstdint>
#include <system_error>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "transfers/i_observable.h"
#include "transfers/i_stream_serializable.h"
#include "transfers/i_transfers_container.h"
#include "transfers/synchronization_records.h"

namespace cn {

class ITransfersSubscription;

class ITransfersObserver {
 public:
  // A block batch or pool update failed at height (the pool's at
  // WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT); what it had added is gone.
  virtual void errorOccurred(ITransfersSubscription* /*object*/, uint32_t /*height*/,
                             const std::error_code& /*error*/) {}
  virtual void transactionUpdated(ITransfersSubscription* object, const crypto::Hash& transactionHash) = 0;
  virtual void transactionDeleted(ITransfersSubscription* object, const crypto::Hash& transactionHash) = 0;
  virtual void transfersUnlocked(ITransfersSubscription* object, const std::vector<TransferRecord>& unlocked) = 0;
  virtual void transfersLocked(ITransfersSubscription* object, const std::vector<TransferRecord>& locked) = 0;

 protected:
  ~ITransfersObserver() = default;
};

class ITransfersSubscription : public IObservable<ITransfersObserver> {
 public:
  virtual ~ITransfersSubscription() = default;

  virtual AccountPublicAddress getAddress() = 0;
  virtual ITransfersContainer& getContainer() = 0;
};

// save writes, as one stream, everything scanning needs to resume: the
// genesis hash, each view key's known blocks and each address's container.
// load restores what the stream names; on any failure it throws and leaves
// every state as it was before the call.
class ITransfersSynchronizer : public IStreamSerializable {
 public:
  virtual ~ITransfersSynchronizer() = default;

  // The address's subscription, created on first use; a second subscription
  // of an address returns the first one unchanged.
  virtual ITransfersSubscription& addSubscription(const AccountSubscription& subscription) = 0;
  // True whenever the address's view key has a consumer.
  virtual bool removeSubscription(const AccountPublicAddress& address) = 0;
  // Appends; does not clear.
  virtual void getSubscriptions(std::vector<AccountPublicAddress>& subscriptions) = 0;
  virtual ITransfersSubscription* getSubscription(const AccountPublicAddress& address) = 0;
  // Throws std::invalid_argument "Consumer not found" for a view key without
  // a subscription.
  virtual std::vector<crypto::Hash> getViewKeyKnownBlocks(const crypto::PublicKey& publicViewKey) = 0;
};

}  // namespace cn
