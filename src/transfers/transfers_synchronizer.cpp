/*
 * Keeps one consumer per view key, registered with the blockchain synchroniser, and routes each
 * call for an address to the consumer found by the address's view key. Saving writes the
 * synchroniser's own state first, then a versioned tree of consumers and their containers, where
 * each state is an embedded string. Loading reads in the same order and takes a backup of each
 * consumer or container state before replacing it, so a failure midway through the tree can put
 * the old states back. Both directions share the serialising helpers, so a change to the order of
 * fields in one must be made in the other.
 */
#include "transfers/transfers_synchronizer.h"

#include <sstream>
#include <stdexcept>
#include <utility>

#include "common/std_input_stream.h"
#include "common/std_output_stream.h"
#include "currency/core_serialization.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"

namespace cn {

namespace {

// Written by save and used by load as an upper limit: a stream marked 0 is read, one marked 1 is
// refused.
constexpr uint32_t TRANSFERS_SYNCHRONIZER_VERSION = 0;

std::string saveToString(IStreamSerializable& object) {
  std::stringstream stream;
  object.save(stream);
  return stream.str();
}

// The whole text must be the object's state: bytes left over mean the
// stream is not what was saved.
void loadFromString(IStreamSerializable& object, const std::string& text) {
  std::stringstream stream(text);
  object.load(stream);
  // Reading exactly the last byte does not yet set end of file, so peek has to probe for one more.
  // It also gives eof on a stream that has already failed, so this test catches surplus bytes
  // only; a text that is too short must be refused by the object's own load.
  if (stream.peek() != std::char_traits<char>::eof()) {
    throw std::runtime_error("Synchronization state is damaged: bytes left after a stored state");
  }
}

// Works in both directions: the serializer passed in decides whether the keys are read from the
// address or filled into it. The spend key comes before the view key in the stream.
void serializeAddress(AccountPublicAddress& address, ISerializer& s) {
  s.enterObject("address");
  s(address.m_spend_public_key, "m_spend_public_key");
  s(address.m_view_public_key, "m_view_public_key");
  s.leaveObject();
}

}  // namespace

// The synchroniser, node and currency are kept by reference and must outlive this object; the
// destructor still calls the synchroniser.
TransfersSyncronizer::TransfersSyncronizer(const Currency& currency, logging::ILogger& logger,
                                           IBlockchainSynchronizer& sync, INode& node)
    : m_logger(logger, "TransfersSyncronizer"), m_sync(sync), m_node(node), m_currency(currency) {}

TransfersSyncronizer::~TransfersSyncronizer() {
  try {
    // The synchroniser was given raw pointers to the consumers, so it is stopped and made to drop
    // them here, before the m_consumers member is destroyed and frees them.
    m_sync.stop();
    for (auto& entry : m_consumers) m_sync.removeConsumer(entry.second.get());
  } catch (const std::exception&) {
    // A destructor must not throw; the consumers go with this object anyway.
  }
}

TransfersConsumer* TransfersSyncronizer::findConsumer(const crypto::PublicKey& viewKey) const {
  auto it = m_consumers.find(viewKey);
  return it == m_consumers.end() ? nullptr : it->second.get();
}

// The first address of a view key creates the consumer and a second one with the same view key
// joins it. The consumer therefore keeps the secret view key that came with the first
// subscription.
ITransfersSubscription& TransfersSyncronizer::addSubscription(const AccountSubscription& subscription) {
  const crypto::PublicKey& viewKey = subscription.keys.m_account_address.m_view_public_key;
  TransfersConsumer* consumer = findConsumer(viewKey);
  if (consumer == nullptr) {
    auto created = std::make_unique<TransfersConsumer>(m_currency, m_node, m_logger.getLogger(),
                                                       subscription.keys.m_view_secret_key);
    // Registration comes before the map insertion: if it throws, the local unique_ptr frees the
    // new consumer and m_consumers is unchanged.
    m_sync.addConsumer(created.get());  // throws while the synchroniser runs
    created->addObserver(this);
    // Taken before the move; moving the unique_ptr leaves the consumer at the same place, so the
    // pointer stays good.
    consumer = created.get();
    m_consumers.emplace(viewKey, std::move(created));
  }
  return consumer->addSubscription(subscription);
}

// False means only that no consumer has this view key. True is returned whether the consumer stays
// for its other addresses or goes too.
bool TransfersSyncronizer::removeSubscription(const AccountPublicAddress& address) {
  auto it = m_consumers.find(address.m_view_public_key);
  if (it == m_consumers.end()) return false;
  if (!it->second->removeSubscription(address)) return true;
  // The synchroniser must let go of the pointer before erase destroys the consumer.
  m_sync.removeConsumer(it->second.get());
  m_consumers.erase(it);
  return true;
}

// One vector is passed through every consumer. The map is unordered, so callers must not rely on
// the order of the addresses.
void TransfersSyncronizer::getSubscriptions(std::vector<AccountPublicAddress>& subscriptions) {
  for (auto& entry : m_consumers) entry.second->getSubscriptions(subscriptions);
}

ITransfersSubscription* TransfersSyncronizer::getSubscription(const AccountPublicAddress& address) {
  TransfersConsumer* consumer = findConsumer(address.m_view_public_key);
  return consumer == nullptr ? nullptr : consumer->getSubscription(address);
}

std::vector<crypto::Hash> TransfersSyncronizer::getViewKeyKnownBlocks(const crypto::PublicKey& publicViewKey) {
  TransfersConsumer* consumer = findConsumer(publicViewKey);
  // An unknown view key is an error here, whereas getSubscription answers an unknown address with
  // a null pointer.
  if (consumer == nullptr) throw std::invalid_argument("Consumer not found");
  return m_sync.getConsumerKnownBlocks(*consumer);
}

void TransfersSyncronizer::markOutputKeySeen(const AccountPublicAddress& address, const crypto::Hash& transactionHash,
                                             const crypto::PublicKey& outputKey) {
  // The consumer is looked up only as a condition. The call itself is static, so the key is not
  // recorded in that particular consumer.
  if (findConsumer(address.m_view_public_key) != nullptr) {
    TransfersConsumer::markOutputKeySeen(transactionHash, outputKey);
  }
}

void TransfersSyncronizer::save(std::ostream& os) {
  // Goes to the raw stream ahead of the version number; load must call the synchroniser at the
  // same point.
  m_sync.save(os);

  common::StdOutputStream stream(os);
  BinaryOutputStreamSerializer s(stream);
  uint32_t version = TRANSFERS_SYNCHRONIZER_VERSION;
  s(version, "version");

  uint64_t consumerCount = m_consumers.size();
  s.enterArray(consumerCount, "consumers");
  for (auto& [viewKey, consumer] : m_consumers) {
    s.enterObject("");
    // The serializer takes non-const references because it also serves reading, so the map's const
    // key is copied first.
    crypto::PublicKey key = viewKey;
    s(key, "view_key");
    IStreamSerializable* state = m_sync.getConsumerState(consumer.get());
    // A consumer without a state is written as an empty string, which keeps the entry's layout the
    // same.
    std::string stateText = state == nullptr ? std::string() : saveToString(*state);
    s(stateText, "state");

    std::vector<AccountPublicAddress> addresses;
    consumer->getSubscriptions(addresses);
    uint64_t subscriptionCount = addresses.size();
    s.enterArray(subscriptionCount, "subscriptions");
    for (AccountPublicAddress& address : addresses) {
      s.enterObject("");
      serializeAddress(address, s);
      // The lookup cannot give null, as the address was just listed by the same consumer. Storing
      // the container as one string lets load step over it when the address is not subscribed.
      std::string containerText = saveToString(consumer->getSubscription(address)->getContainer());
      s(containerText, "state");
      s.leaveObject();
    }
    s.leaveArray();
    s.leaveObject();
  }
  s.leaveArray();
}

void TransfersSyncronizer::load(std::istream& in) {
  m_sync.load(in);

  common::StdInputStream stream(in);
  BinaryInputStreamSerializer s(stream);
  uint32_t version = 0;
  s(version, "version");
  // Thrown before the try block, when no consumer or container state from the tree has been
  // touched yet.
  if (version > TRANSFERS_SYNCHRONIZER_VERSION) throw std::runtime_error("TransfersSyncronizer version mismatch");

  struct ConsumerBackup {
    crypto::PublicKey viewKey;
    std::string state;
    std::vector<std::pair<AccountPublicAddress, std::string>> containers;
  };
  std::vector<ConsumerBackup> backups;

  try {
    uint64_t consumerCount = 0;
    s.enterArray(consumerCount, "consumers");
    for (uint64_t c = 0; c < consumerCount; ++c) {
      s.enterObject("");
      crypto::PublicKey viewKey;
      s(viewKey, "view_key");
      std::string stateText;
      // Read even when the view key is unknown, since the stream must advance past the entry to
      // reach the next one.
      s(stateText, "state");

      TransfersConsumer* consumer = findConsumer(viewKey);
      if (consumer != nullptr) {
        // Backed up before its load: a load can refuse its text after the
        // object took it (bytes left over), and must be undone too.
        IStreamSerializable* state = m_sync.getConsumerState(consumer);
        backups.push_back(ConsumerBackup{viewKey, saveToString(*state), {}});
        loadFromString(*state, stateText);
      }

      uint64_t subscriptionCount = 0;
      s.enterArray(subscriptionCount, "subscriptions");
      for (uint64_t i = 0; i < subscriptionCount; ++i) {
        s.enterObject("");
        AccountPublicAddress address;
        serializeAddress(address, s);
        std::string containerText;
        s(containerText, "state");
        s.leaveObject();

        ITransfersSubscription* subscription = consumer == nullptr ? nullptr : consumer->getSubscription(address);
        // The entry has been read in full by now, so skipping it leaves the stream at the next
        // subscription.
        if (subscription == nullptr) continue;
        // The last backup belongs to this consumer: a subscription is found only if the consumer
        // was, and then its backup was pushed earlier in this same pass.
        backups.back().containers.emplace_back(address, saveToString(subscription->getContainer()));
        loadFromString(subscription->getContainer(), containerText);
      }
      s.leaveArray();
      s.leaveObject();
    }
    s.leaveArray();
    // What the containers hold unconfirmed is asked after in the next pool
    // query, like the pool transactions an open wallet knows.
    for (auto& entry : m_consumers) entry.second->knowUnconfirmedTransactionsOfContainers();
  } catch (...) {
    // Every object this load touched has its backup: putting them back
    // restores the states.
    for (const ConsumerBackup& backup : backups) {
      TransfersConsumer* consumer = findConsumer(backup.viewKey);
      if (consumer == nullptr) continue;
      // A failure while restoring is swallowed so that the loop goes on to the next consumer and
      // the exception that leaves is the one that stopped the load.
      try {
        loadFromString(*m_sync.getConsumerState(consumer), backup.state);
        for (const auto& [address, text] : backup.containers) {
          loadFromString(consumer->getSubscription(address)->getContainer(), text);
        }
      } catch (const std::exception&) {
      }
    }
    throw;
  }
}

}  // namespace cn
