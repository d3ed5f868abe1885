// The explorer indexes: transactions by payment id, blocks by timestamp, the
// running count of main-chain transactions by height, and alternative blocks
// by height; plus the pool's time index, which shares the timestamp search.
// None has a lock of its own: the owner (chain or pool) calls them under its
// lock. A block without a coinbase input has no height here: the operations
// that need one return false for it.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "serialization/i_serializer.h"

namespace cn {

// The height in the miner transaction's coinbase input; false without one.
bool coinbaseHeight(const Block& block, uint32_t& height);

class PaymentIdIndex {
 public:
  // False, nothing added, for a transaction without a payment id.
  bool add(const Transaction& transaction);
  // Removes one (payment id, transaction id) pair; false when absent.
  bool remove(const Transaction& transaction);
  // Appends every transaction id of the payment id; true when any.
  bool find(const crypto::Hash& paymentId, std::vector<crypto::Hash>& transactionIds) const;
  void clear() { m_index.clear(); }
  size_t size() const { return m_index.size(); }

  void serialize(ISerializer& s);
  bool operator==(const PaymentIdIndex& other) const;

 private:
  std::unordered_multimap<crypto::Hash, crypto::Hash> m_index;
};

class TimestampIndex {
 public:
  // Entries of one timestamp keep the order they were added in.
  bool add(uint64_t timestamp, const crypto::Hash& id);
  bool remove(uint64_t timestamp, const crypto::Hash& id);
  // Ids within [begin, end], at most limit, in timestamp order; total counts
  // every entry of the range. False (nothing written) when begin > end, and
  // false when no id was appended.
  bool find(uint64_t begin, uint64_t end, uint32_t limit, std::vector<crypto::Hash>& ids, uint32_t& total) const;
  void clear() { m_index.clear(); }
  size_t size() const { return m_index.size(); }

  void serialize(ISerializer& s);
  bool operator==(const TimestampIndex& other) const { return m_index == other.m_index; }

 protected:
  template <typename Count>
  bool findRange(uint64_t begin, uint64_t end, Count limit, std::vector<crypto::Hash>& ids, Count& total,
                 bool oldestForZero) const;

  std::multimap<uint64_t, crypto::Hash> m_index;
};

// The pool's receive times. The query [0, 0] on a pool without zero receive
// times answers its oldest transaction.
class PoolTimestampIndex : public TimestampIndex {
 public:
  bool find(uint64_t begin, uint64_t end, uint64_t limit, std::vector<crypto::Hash>& ids, uint64_t& total) const;
};

class GeneratedTransactionsIndex {
 public:
  // False, nothing changed, unless the block's height is the next one.
  bool add(const Block& block);
  // False unless the block's height is the last one recorded.
  bool remove(const Block& block);
  bool find(uint32_t height, uint64_t& generatedTransactions) const;
  // Resets the running count too, so a rebuild after a partly read file
  // starts from zero.
  void clear() {
    m_index.clear();
    m_lastGeneratedTxNumber = 0;
  }
  size_t size() const { return m_index.size(); }
  uint64_t lastGeneratedTxNumber() const { return m_lastGeneratedTxNumber; }

  void serialize(ISerializer& s);
  bool operator==(const GeneratedTransactionsIndex& other) const {
    return m_index == other.m_index && m_lastGeneratedTxNumber == other.m_lastGeneratedTxNumber;
  }

 private:
  std::unordered_map<uint32_t, uint64_t> m_index;
  uint64_t m_lastGeneratedTxNumber = 0;
};

class OrphanBlockIndex {
 public:
  bool add(const Block& block);
  bool remove(const Block& block);
  bool find(uint32_t height, std::vector<crypto::Hash>& ids) const;
  void clear() { m_index.clear(); }
  size_t size() const { return m_index.size(); }

 private:
  std::unordered_multimap<uint32_t, crypto::Hash> m_index;
};

}  // namespace cn
