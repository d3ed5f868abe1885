// What the wallet itself has sent and no block holds yet: each unconfirmed
// send with the outputs it spends, each deposit the wallet created, each
// withdrawal of deposits. Balances subtract what unconfirmed sends spend and
// the sender skips the outputs they use. A send that reaches no block within
// the live time expires.
//
// The outputs a send spends are not stored. After a load they are found
// again from the key images of the stored transactions, output by output as
// the caller offers the wallet's outputs (resolveUsedOutputs), so a reloaded
// wallet does not offer them to a second send.
//
// No lock: the wallet engine's lock guards every call.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "transactions/account.h"
#include "transfers/i_transfers_container.h"

namespace cn {

class ISerializer;

// An output as its transaction public key and its index in that transaction.
struct OutputIdentity {
  crypto::PublicKey transactionPublicKey{};
  uint32_t outputInTransaction = 0;

  bool operator==(const OutputIdentity& other) const {
    return transactionPublicKey == other.transactionPublicKey && outputInTransaction == other.outputInTransaction;
  }
};

struct OutputIdentityHash {
  size_t operator()(const OutputIdentity& id) const {
    return std::hash<crypto::PublicKey>()(id.transactionPublicKey) ^
           (static_cast<size_t>(id.outputInTransaction) * 0x9e3779b97f4a7c15ULL);
  }
};

struct UnconfirmedSend {
  Transaction transaction;
  uint64_t amount = 0;      // what the send takes from the wallet, fee included
  uint64_t outsAmount = 0;  // the amounts of the outputs it spends
  uint64_t sentTime = 0;
  uint64_t transactionId = static_cast<uint64_t>(-1);
  std::vector<OutputIdentity> usedOutputs;  // not stored

  void serialize(ISerializer& serializer);
};

struct UnconfirmedWithdrawal {
  uint64_t spendingTransactionId = static_cast<uint64_t>(-1);
  uint64_t depositsSum = 0;  // the withdrawn deposits with their interest
  uint64_t fee = 0;

  void serialize(ISerializer& serializer);
};

class UnconfirmedTransactionStore {
 public:
  using Clock = std::function<uint64_t()>;  // seconds since 1970

  explicit UnconfirmedTransactionStore(uint64_t liveTime, Clock clock = Clock());

  // Registers a send, or refreshes the one with the same hash (its used
  // outputs then gain these).
  void add(const Transaction& transaction, uint64_t transactionId, uint64_t amount,
           const std::vector<TransferRecord>& usedOutputs);
  void addCreatedDeposit(uint64_t depositId, uint64_t amountWithInterest);
  // An entry already there stays as it is.
  void addSpentDeposits(const crypto::Hash& transactionHash, const UnconfirmedWithdrawal& withdrawal);
  void eraseCreatedDeposit(uint64_t depositId);
  // The send with this hash, else the withdrawal with it; nothing when neither.
  void erase(const crypto::Hash& transactionHash);

  bool findTransactionId(const crypto::Hash& transactionHash, uint64_t& transactionId) const;
  void setTransactionId(const crypto::Hash& transactionHash, uint64_t transactionId);
  bool isUsed(const TransferRecord& output) const;
  // Matches key outputs against the key images of loaded sends whose outputs
  // are not known yet; costs nothing once every such key image is matched.
  void resolveUsedOutputs(const std::vector<TransferRecord>& outputs, const AccountKeys& keys);

  // Drops the sends that outlived the live time; their transaction indexes.
  std::vector<uint64_t> deleteOutdated();

  // Wrap modulo 2^64.
  uint64_t sentAmount() const;           // amounts of the sends
  uint64_t outsAmount() const;           // outputs the sends spend
  uint64_t withdrawalAmount() const;     // withdrawals: deposits with interest
  uint64_t withdrawalNetAmount() const;  // withdrawals: the same less their fees
  // The change of the sends and the net return of the withdrawals whose
  // transaction is not among `held`.
  uint64_t pendingAmount(const std::unordered_set<crypto::Hash>& held) const;

  size_t sendCount() const { return m_sends.size(); }
  std::vector<Transaction> sendTransactions() const;
  uint64_t now() const;  // the store's clock
  void clear();

  // Readers replace the tables, growing them as entries arrive; an entry
  // whose key was read before is dropped. Used outputs start empty and are found again later.
  void serialize(ISerializer& serializer);
  // The oldest form: the sends alone; the deposit tables keep what they hold.
  void deserializeVersion1(ISerializer& serializer);

 private:
  void serializeSends(ISerializer& serializer);
  void removeUsedOutputs(const UnconfirmedSend& send);
  void forgetPendingKeyImages(const crypto::Hash& transactionHash, const UnconfirmedSend& send);
  void rebuildAfterRead();

  std::unordered_map<crypto::Hash, UnconfirmedSend> m_sends;
  std::unordered_set<OutputIdentity, OutputIdentityHash> m_usedOutputs;
  uint64_t m_liveTime;
  std::unordered_map<uint64_t, uint64_t> m_createdDeposits;
  std::unordered_map<crypto::Hash, UnconfirmedWithdrawal> m_spentDeposits;

  // Key images of loaded sends whose spent outputs are not known, and the
  // outputs already checked against them.
  std::unordered_map<crypto::KeyImage, crypto::Hash> m_pendingKeyImages;
  std::unordered_set<OutputIdentity, OutputIdentityHash> m_checkedOutputs;
  Clock m_clock;
};

}  // namespace cn
