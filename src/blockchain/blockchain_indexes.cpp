/*
 * Keeps in-memory lookup tables that lead from a payment id, a timestamp or a block height to
 * hashes, or to a running transaction count. Adding and removing mirror each other: both work out
 * the same key and hash, so an entry is found again only while the transaction or block is
 * unchanged. Where one key can hold several hashes, removal walks that key's range and erases a
 * single matching pair. The count by height is stricter and changes only at its upper end, like a
 * stack, because each count builds on the one below.
 */
#include "blockchain/blockchain_indexes.h"

#include <iterator>
#include <variant>

#include "currency/core_serialization.h"
#include "currency/format_utils.h"
#include "currency/transaction_extra.h"

namespace cn {

bool coinbaseHeight(const Block& block, uint32_t& height) {
  // Only the first input is looked at, and height keeps its old value when the result is false.
  if (block.miner_tx.vin.empty()) {
    return false;
  }
  const auto* base = std::get_if<BaseInput>(&block.miner_tx.vin.front());
  if (base == nullptr) {
    return false;
  }
  height = base->height;
  return true;
}

bool PaymentIdIndex::add(const Transaction& transaction) {
  crypto::Hash paymentId;
  if (!transactionPaymentId(transaction, paymentId)) {
    return false;
  }
  // A multimap takes duplicates: adding the same transaction twice stores two pairs, and remove
  // then takes back one at a time.
  m_index.emplace(paymentId, getObjectHash(transaction));
  return true;
}

bool PaymentIdIndex::remove(const Transaction& transaction) {
  crypto::Hash paymentId;
  if (!transactionPaymentId(transaction, paymentId)) {
    return false;
  }
  const crypto::Hash id = getObjectHash(transaction);
  auto range = m_index.equal_range(paymentId);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == id) {
      m_index.erase(it);
      return true;
    }
  }
  return false;
}

bool PaymentIdIndex::find(const crypto::Hash& paymentId, std::vector<crypto::Hash>& transactionIds) const {
  bool found = false;
  auto range = m_index.equal_range(paymentId);
  for (auto it = range.first; it != range.second; ++it) {
    transactionIds.push_back(it->second);
    found = true;
  }
  return found;
}

void PaymentIdIndex::serialize(ISerializer& s) {
  s(m_index, "index");
}

bool PaymentIdIndex::operator==(const PaymentIdIndex& other) const {
  return m_index == other.m_index;
}

bool TimestampIndex::add(uint64_t timestamp, const crypto::Hash& id) {
  m_index.emplace(timestamp, id);
  return true;
}

bool TimestampIndex::remove(uint64_t timestamp, const crypto::Hash& id) {
  auto range = m_index.equal_range(timestamp);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == id) {
      m_index.erase(it);
      return true;
    }
  }
  return false;
}

template <typename Count>
bool TimestampIndex::findRange(uint64_t begin, uint64_t end, Count limit, std::vector<crypto::Hash>& ids,
                               Count& total, bool oldestForZero) const {
  if (begin > end) {
    return false;
  }
  // Both ends are inclusive. With entries at 10, 20, 20 and 30, the range [20, 30] and limit 2
  // append two ids and set total to 3.
  auto first = m_index.lower_bound(begin);
  auto stop = m_index.upper_bound(end);
  // With entries at 5 and 9, the range [0, 0] leaves first and stop both on 5; moving stop one
  // step on yields exactly that entry and a total of 1.
  if (oldestForZero && end == 0 && first == stop && first == m_index.begin() && !m_index.empty()) {
    ++stop;
  }
  total = static_cast<Count>(std::distance(first, stop));
  Count appended = 0;
  for (auto it = first; it != stop && appended < limit; ++it, ++appended) {
    ids.push_back(it->second);
  }
  // A limit of 0 therefore gives false even when total is not zero.
  return appended != 0;
}

bool TimestampIndex::find(uint64_t begin, uint64_t end, uint32_t limit, std::vector<crypto::Hash>& ids,
                          uint32_t& total) const {
  return findRange<uint32_t>(begin, end, limit, ids, total, false);
}

void TimestampIndex::serialize(ISerializer& s) {
  s(m_index, "index");
}

bool PoolTimestampIndex::find(uint64_t begin, uint64_t end, uint64_t limit, std::vector<crypto::Hash>& ids,
                              uint64_t& total) const {
  return findRange<uint64_t>(begin, end, limit, ids, total, true);
}

bool GeneratedTransactionsIndex::add(const Block& block) {
  uint32_t height = 0;
  // Requiring the height to equal the size keeps the recorded heights running from 0 without gaps,
  // which remove relies on.
  if (!coinbaseHeight(block, height) || height != m_index.size()) {
    return false;
  }
  // The extra 1 is the miner transaction, which tx_hashes does not list: after a count of 10, a
  // block listing 3 transactions records 14.
  const uint64_t count = m_lastGeneratedTxNumber + block.tx_hashes.size() + 1;
  m_index.emplace(height, count);
  m_lastGeneratedTxNumber = count;
  return true;
}

bool GeneratedTransactionsIndex::remove(const Block& block) {
  uint32_t height = 0;
  if (!coinbaseHeight(block, height) || m_index.empty() || height != m_index.size() - 1) {
    return false;
  }
  m_index.erase(height);
  // The running count steps back to the value of the height below, so the next add continues from
  // there; below height 0 there is nothing, hence 0.
  if (height == 0) {
    m_lastGeneratedTxNumber = 0;
  } else {
    auto previous = m_index.find(height - 1);
    m_lastGeneratedTxNumber = previous == m_index.end() ? 0 : previous->second;
  }
  return true;
}

bool GeneratedTransactionsIndex::find(uint32_t height, uint64_t& generatedTransactions) const {
  auto found = m_index.find(height);
  if (found == m_index.end()) {
    return false;
  }
  generatedTransactions = found->second;
  return true;
}

void GeneratedTransactionsIndex::serialize(ISerializer& s) {
  s(m_index, "index");
  s(m_lastGeneratedTxNumber, "lastGeneratedTxNumber");
}

bool OrphanBlockIndex::add(const Block& block) {
  uint32_t height = 0;
  if (!coinbaseHeight(block, height)) {
    return false;
  }
  m_index.emplace(height, getBlockHash(block));
  return true;
}

bool OrphanBlockIndex::remove(const Block& block) {
  uint32_t height = 0;
  if (!coinbaseHeight(block, height)) {
    return false;
  }
  // Several alternative blocks may share a height, so the hash picks which of them to erase.
  const crypto::Hash id = getBlockHash(block);
  auto range = m_index.equal_range(height);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == id) {
      m_index.erase(it);
      return true;
    }
  }
  return false;
}

bool OrphanBlockIndex::find(uint32_t height, std::vector<crypto::Hash>& ids) const {
  bool found = false;
  auto range = m_index.equal_range(height);
  for (auto it = range.first; it != range.second; ++it) {
    ids.push_back(it->second);
    found = true;
  }
  return found;
}

}  // namespace cn
