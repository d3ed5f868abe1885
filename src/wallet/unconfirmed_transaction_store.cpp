/*
 * Keeps the wallet's own unconfirmed sends and deposit withdrawals by transaction hash, and
 * answers balance sums and used-output questions from them. Beside the sends stand tables derived
 * from them: the used outputs and, after a load, the key images whose outputs are not yet known. A
 * path that removes a single send must first take its entries out of those derived tables, because
 * the entry itself lists them. A load fills the sends, then rebuilds the derived tables;
 * resolveUsedOutputs later turns key images back into used outputs as the caller offers wallet
 * outputs.
 */
#include "wallet/unconfirmed_transaction_store.h"

#include <chrono>

#include "currency/core_serialization.h"
#include "currency/format_utils.h"
#include "serialization/i_serializer.h"
#include "transactions/transaction_keys.h"

namespace cn {

namespace {

// Wall-clock time rather than a steady clock, because sentTime is stored and must still compare
// after a restart.
uint64_t systemSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

OutputIdentity identityOf(const TransferRecord& output) {
  return OutputIdentity{output.transactionPublicKey, output.outputInTransaction};
}

}  // namespace

// An empty Clock would throw std::bad_function_call when called, so the system clock takes its
// place.
UnconfirmedTransactionStore::UnconfirmedTransactionStore(uint64_t liveTime, Clock clock)
    : m_liveTime(liveTime), m_clock(clock ? std::move(clock) : Clock(systemSeconds)) {}

std::vector<Transaction> UnconfirmedTransactionStore::sendTransactions() const {
  std::vector<Transaction> transactions;
  transactions.reserve(m_sends.size());
  for (const auto& entry : m_sends) transactions.push_back(entry.second.transaction);
  return transactions;
}

uint64_t UnconfirmedTransactionStore::now() const { return m_clock(); }

void UnconfirmedTransactionStore::add(const Transaction& transaction, uint64_t transactionId, uint64_t amount,
                                      const std::vector<TransferRecord>& usedOutputs) {
  const crypto::Hash hash = getObjectHash(transaction);
  // operator[] creates the entry or finds the one from an earlier add, whose transaction, amounts
  // and id are then overwritten and whose age restarts.
  UnconfirmedSend& send = m_sends[hash];
  send.transaction = transaction;
  send.amount = amount;
  send.sentTime = now();
  send.transactionId = transactionId;
  uint64_t outs = 0;
  for (const TransferRecord& output : usedOutputs) {
    const OutputIdentity id = identityOf(output);
    send.usedOutputs.push_back(id);
    m_usedOutputs.insert(id);
    outs += output.amount;
  }
  send.outsAmount = outs;
}

void UnconfirmedTransactionStore::addCreatedDeposit(uint64_t depositId, uint64_t amountWithInterest) {
  m_createdDeposits[depositId] = amountWithInterest;
}

void UnconfirmedTransactionStore::addSpentDeposits(const crypto::Hash& transactionHash,
                                                   const UnconfirmedWithdrawal& withdrawal) {
  m_spentDeposits.emplace(transactionHash, withdrawal);
}

void UnconfirmedTransactionStore::eraseCreatedDeposit(uint64_t depositId) { m_createdDeposits.erase(depositId); }

void UnconfirmedTransactionStore::removeUsedOutputs(const UnconfirmedSend& send) {
  for (const OutputIdentity& id : send.usedOutputs) m_usedOutputs.erase(id);
}

// Drops the key images this send still waits on. An image is erased only when it maps to this
// hash: two loaded sends may spend the same output, and the image then belongs to the one
// registered first.
void UnconfirmedTransactionStore::forgetPendingKeyImages(const crypto::Hash& transactionHash,
                                                         const UnconfirmedSend& send) {
  if (m_pendingKeyImages.empty()) return;
  for (const TransactionInput& input : send.transaction.vin) {
    const auto* key = std::get_if<KeyInput>(&input);
    if (key == nullptr) continue;
    auto it = m_pendingKeyImages.find(key->k_image);
    if (it != m_pendingKeyImages.end() && it->second == transactionHash) m_pendingKeyImages.erase(it);
  }
  if (m_pendingKeyImages.empty()) m_checkedOutputs.clear();
}

void UnconfirmedTransactionStore::erase(const crypto::Hash& transactionHash) {
  auto send = m_sends.find(transactionHash);
  if (send != m_sends.end()) {
    removeUsedOutputs(send->second);
    forgetPendingKeyImages(transactionHash, send->second);
    m_sends.erase(send);
    return;
  }
  m_spentDeposits.erase(transactionHash);
}

// Looks among the sends first, then the withdrawals, in the same order as erase. When neither has
// the hash, transactionId is left as it was.
bool UnconfirmedTransactionStore::findTransactionId(const crypto::Hash& transactionHash,
                                                    uint64_t& transactionId) const {
  auto send = m_sends.find(transactionHash);
  if (send != m_sends.end()) {
    transactionId = send->second.transactionId;
    return true;
  }
  auto withdrawal = m_spentDeposits.find(transactionHash);
  if (withdrawal != m_spentDeposits.end()) {
    transactionId = withdrawal->second.spendingTransactionId;
    return true;
  }
  return false;
}

void UnconfirmedTransactionStore::setTransactionId(const crypto::Hash& transactionHash, uint64_t transactionId) {
  auto send = m_sends.find(transactionHash);
  if (send != m_sends.end()) send->second.transactionId = transactionId;
}

bool UnconfirmedTransactionStore::isUsed(const TransferRecord& output) const {
  return m_usedOutputs.count(identityOf(output)) != 0;
}

// For each key output, derives the key image that spending it would publish. A match with a
// pending image means the loaded send spends this output, so the output joins that send's list and
// the used set.
void UnconfirmedTransactionStore::resolveUsedOutputs(const std::vector<TransferRecord>& outputs,
                                                     const AccountKeys& keys) {
  for (const TransferRecord& output : outputs) {
    if (m_pendingKeyImages.empty()) break;
    if (output.type != OutputType::Key) continue;
    const OutputIdentity id = identityOf(output);
    // The insert reports false for an output seen before, so each costs at most one derivation
    // while images are pending; one whose derivation fails is not tried again either.
    if (m_usedOutputs.count(id) != 0 || !m_checkedOutputs.insert(id).second) continue;
    KeyPair ephemeral;
    crypto::KeyImage image;
    if (!deriveEphemeralKeysAndKeyImage(keys, output.transactionPublicKey, output.outputInTransaction, ephemeral,
                                        image)) {
      continue;
    }
    auto pending = m_pendingKeyImages.find(image);
    if (pending == m_pendingKeyImages.end()) continue;
    auto send = m_sends.find(pending->second);
    if (send != m_sends.end()) {
      send->second.usedOutputs.push_back(id);
      m_usedOutputs.insert(id);
    }
    m_pendingKeyImages.erase(pending);
  }
  // The checked set only spares repeated derivations while images are pending, so it goes with the
  // last of them.
  if (m_pendingKeyImages.empty()) m_checkedOutputs.clear();
}

// With the clock at 1000 and a live time of 300 the cutoff is 700: a send from 701 stays, one from
// 700 goes. Withdrawals and created deposits carry no time and are not touched.
std::vector<uint64_t> UnconfirmedTransactionStore::deleteOutdated() {
  const uint64_t current = now();
  std::vector<uint64_t> deleted;
  for (auto it = m_sends.begin(); it != m_sends.end();) {
    // Unsigned on purpose: a clock before the live time keeps nothing.
    if (it->second.sentTime > current - m_liveTime) {
      ++it;
      continue;
    }
    removeUsedOutputs(it->second);
    forgetPendingKeyImages(it->first, it->second);
    deleted.push_back(it->second.transactionId);
    it = m_sends.erase(it);
  }
  return deleted;
}

uint64_t UnconfirmedTransactionStore::sentAmount() const {
  uint64_t sum = 0;
  for (const auto& entry : m_sends) sum += entry.second.amount;
  return sum;
}

uint64_t UnconfirmedTransactionStore::outsAmount() const {
  uint64_t sum = 0;
  for (const auto& entry : m_sends) sum += entry.second.outsAmount;
  return sum;
}

uint64_t UnconfirmedTransactionStore::withdrawalAmount() const {
  uint64_t sum = 0;
  for (const auto& entry : m_spentDeposits) sum += entry.second.depositsSum;
  return sum;
}

uint64_t UnconfirmedTransactionStore::withdrawalNetAmount() const {
  uint64_t sum = 0;
  for (const auto& entry : m_spentDeposits) sum += entry.second.depositsSum - entry.second.fee;
  return sum;
}

// A send that spends outputs worth 100 and takes 70, fee included, adds 30 of change; a withdrawal
// of 105 with a fee of 1 adds 104. A hash in held adds nothing, since the balance code has counted
// that transaction's outputs already.
uint64_t UnconfirmedTransactionStore::pendingAmount(const std::unordered_set<crypto::Hash>& held) const {
  uint64_t sum = 0;
  for (const auto& entry : m_sends) {
    if (held.count(entry.first) == 0) sum += entry.second.outsAmount - entry.second.amount;
  }
  for (const auto& entry : m_spentDeposits) {
    if (held.count(entry.first) == 0) sum += entry.second.depositsSum - entry.second.fee;
  }
  return sum;
}

void UnconfirmedTransactionStore::clear() {
  m_sends.clear();
  m_usedOutputs.clear();
  m_createdDeposits.clear();
  m_spentDeposits.clear();
  m_pendingKeyImages.clear();
  m_checkedOutputs.clear();
}

void UnconfirmedSend::serialize(ISerializer& s) {
  s(transaction, "transaction");
  s(amount, "amount");
  s(outsAmount, "outs_amount");
  s(sentTime, "sent_time");
  s(transactionId, "transaction_id");
}

void UnconfirmedWithdrawal::serialize(ISerializer& s) {
  s(spendingTransactionId, "spendingTransactionId");
  s(depositsSum, "depositsSum");
  s(fee, "fee");
}

void UnconfirmedTransactionStore::serializeSends(ISerializer& s) { s(m_sends, "transactions"); }

void UnconfirmedTransactionStore::serialize(ISerializer& s) {
  serializeSends(s);
  s(m_createdDeposits, "unconfirmedCreatedDeposits");
  s(m_spentDeposits, "unconfirmedSpentDeposits");
  // On writing, the derived tables already match the sends and stay as they are.
  if (s.direction() == SerializerDirection::Input) rebuildAfterRead();
}

void UnconfirmedTransactionStore::deserializeVersion1(ISerializer& s) {
  serializeSends(s);
  rebuildAfterRead();
}

// Derives the lookup tables from the sends just read. A send without known used outputs puts the
// key images of its key inputs on the waiting list; other inputs are passed over. emplace keeps
// the first send for an image that two sends share.
void UnconfirmedTransactionStore::rebuildAfterRead() {
  m_usedOutputs.clear();
  m_pendingKeyImages.clear();
  m_checkedOutputs.clear();
  for (const auto& entry : m_sends) {
    for (const OutputIdentity& id : entry.second.usedOutputs) m_usedOutputs.insert(id);
    if (!entry.second.usedOutputs.empty()) continue;
    for (const TransactionInput& input : entry.second.transaction.vin) {
      if (const auto* key = std::get_if<KeyInput>(&input)) m_pendingKeyImages.emplace(key->k_image, entry.first);
    }
  }
}

}  // namespace cn
