/*
 * Keeps the wallet's history in three lists (transactions, transfers and deposits) where a
 * record's position is its id, so single records are never removed, only marked. A send is
 * recorded first, then given its hash and handed to the unconfirmed store, and finally closed with
 * a result. Reports from the chain are matched to a record by hash, change it or append a new one,
 * and return the events for the caller to deliver. Lookups by deposit output, payment id and
 * transaction hash go through maps of ids that are not stored but derived from the lists.
 */
#include "wallet/wallet_transactions_cache.h"

#include <algorithm>
#include <stdexcept>

#include "currency/core_serialization.h"
#include "currency/transaction_extra.h"
#include "serialization/i_serializer.h"
#include "transactions/account.h"
#include "wallet/wallet_errors.h"

namespace cn {

namespace {

// Stands both for a failed lookup and for a range that was not set, so a returned id has to be
// compared with it before it is used as a position.
constexpr uint64_t NONE = WALLET_LEGACY_INVALID_INDEX;
constexpr uint64_t DEFAULT_FEE = 1000;

// One routine reads and writes, so names and order here are the stored format and both directions
// change together.
void serializeTransactionRecord(WalletTransactionRecord& record, ISerializer& s) {
  s(record.firstTransferId, "first_transfer_id");
  s(record.transferCount, "transfer_count");
  s(record.firstDepositId, "first_deposit_id");
  s(record.depositCount, "deposit_count");
  s(record.totalAmount, "total_amount");
  s(record.fee, "fee");
  s(record.hash, "hash");
  s(record.isCoinbase, "is_coinbase");
  serializeAsUint32(s, record.blockHeight, "block_height");
  s(record.timestamp, "timestamp");
  s(record.unlockTime, "unlock_time");
  s(record.extra, "extra");
  // The state travels as a plain byte so that a stored value can be checked before it becomes an
  // enumerator. The check accepts values up to Failed, so an enumerator numbered above it would be
  // refused on load.
  uint8_t state = static_cast<uint8_t>(record.state);
  s(state, "state");
  serializeStringList(record.messages, "messages", s);
  if (s.direction() == SerializerDirection::Input) {
    if (state > static_cast<uint8_t>(WalletTransactionState::Failed)) {
      throw std::runtime_error("Wallet details hold an unknown transaction state");
    }
    record.state = static_cast<WalletTransactionState>(state);
    // The sending time and the secret key are not written out, so a loaded record starts with both
    // cleared.
    record.sentTime = 0;
    record.secretKey = crypto::SecretKey{};
  }
}

void serializeTransferRecord(WalletTransferRecord& record, ISerializer& s) {
  s(record.address, "address");
  s(record.amount, "amount");
}

// The deposit's own fields sit in a nested object, with the output index beside it. The two
// heights are not stored and read back as zero.
void serializeDepositEntry(WalletDepositEntry& entry, ISerializer& s) {
  s.enterObject("deposit");
  s(entry.deposit.creatingTransactionId, "creating_transaction_id");
  s(entry.deposit.spendingTransactionId, "spending_transaction_id");
  s(entry.deposit.term, "term");
  s(entry.deposit.amount, "amount");
  s(entry.deposit.interest, "interest");
  s(entry.deposit.locked, "locked");
  s.leaveObject();
  s(entry.outputInTransaction, "output_in_transaction");
  if (s.direction() == SerializerDirection::Input) {
    entry.deposit.height = 0;
    entry.deposit.unlockHeight = 0;
  }
}

// An array of records, grown as they arrive.
template <typename Record, typename SerializeRecord>
void serializeRecords(std::vector<Record>& records, common::StringView name, ISerializer& s,
                      SerializeRecord serializeRecord) {
  // On output this is the count to write; on input enterArray replaces it with the stored count.
  // Appending one record at a time means a large stored count reserves no memory ahead of the
  // records themselves.
  uint64_t size = records.size();
  s.enterArray(size, name);
  if (s.direction() == SerializerDirection::Input) {
    records.clear();
    for (uint64_t i = 0; i < size; ++i) {
      records.emplace_back();
      s.enterObject(common::StringView());
      serializeRecord(records.back(), s);
      s.leaveObject();
    }
  } else {
    for (auto& record : records) {
      s.enterObject(common::StringView());
      serializeRecord(record, s);
      s.leaveObject();
    }
  }
  s.leaveArray();
}

// Whether [first, first + count) lies inside a list of `size` records; an
// empty range must say none or lie inside too.
bool rangeFits(uint64_t first, uint64_t count, size_t size) {
  // With no elements there is nothing to index, so the value of first is not looked at.
  if (count == 0) return true;
  // The subtraction runs only once first is known not to exceed size, so it cannot wrap, while
  // first + count could. For size 10 and first 8, a count of 2 passes and a count of 3 fails.
  return first != NONE && first <= size && count <= size - first;
}

// The record keeps extra as a string, while the parser wants bytes, hence the copy. An empty extra
// returns false without touching paymentId, so read it only after a true result.
bool findPaymentId(const std::string& extra, crypto::Hash& paymentId) {
  if (extra.empty()) return false;
  BinaryArray bytes(extra.begin(), extra.end());
  return findPaymentIdInExtra(bytes, paymentId);
}

}  // namespace

// Prices a deposit at the earliest height it can be withdrawn, its block plus its term: block 1000
// with term 500 is priced at 1500. The sum is made in 64 bits and capped at the unconfirmed
// marker, so the cast back to 32 bits loses nothing. A deposit without a block is priced at the
// marker itself.
uint64_t interestAtFirstWithdrawal(const Currency& currency, uint64_t amount, uint32_t term,
                                   uint32_t blockHeight) {
  uint32_t height = WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  if (blockHeight != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
    height = static_cast<uint32_t>(std::min<uint64_t>(uint64_t(blockHeight) + term, height));
  }
  return currency.interestForTerm(amount, term, height);
}

// The cache takes the time through the store's now(), so one clock serves the sending times here
// and the store.
WalletTransactionsCache::WalletTransactionsCache(uint64_t unconfirmedLiveTime, UnconfirmedTransactionStore::Clock clock)
    : m_unconfirmed(unconfirmedLiveTime, std::move(clock)) {}

// The maps hold positions in the lists, so lists and maps must be emptied together; a leftover
// entry would point past the end or at a different record.
void WalletTransactionsCache::clear() {
  m_transactions.clear();
  m_transfers.clear();
  m_deposits.clear();
  m_unconfirmed.clear();
  m_depositIndex.clear();
  m_paymentIndex.clear();
  m_hashIndex.clear();
}

bool WalletTransactionsCache::serialize(ISerializer& s) {
  serializeRecords(m_transactions, "transactions", s, serializeTransactionRecord);
  serializeRecords(m_transfers, "transfers", s, serializeTransferRecord);
  s.enterObject("unconfirmed");
  m_unconfirmed.serialize(s);
  s.leaveObject();
  serializeRecords(m_deposits, "deposits", s, serializeDepositEntry);
  if (s.direction() == SerializerDirection::Input) {
    // Has to come before the steps below, which build on the loaded lists; a range outside them
    // ends the load with an exception.
    checkStoredRecords();
    for (size_t i = 0; i < m_transactions.size(); ++i) {
      // A record's position is its id, so the store is told again which record each pending hash
      // belongs to. Only records without a block are offered.
      if (m_transactions[i].blockHeight == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
        m_unconfirmed.setTransactionId(m_transactions[i].hash, i);
      }
    }
    // Follows the relinking above, because the store answers with transaction ids and those are
    // used to mark the records Deleted.
    deleteOutdatedTransactions();
    rebuildDepositIndex();
    rebuildPaymentIndex();
    rebuildHashIndex();
  }
  return true;
}

// Reads the older layout, in which the store's data is not wrapped in an object of its own and has
// its own reader.
void WalletTransactionsCache::deserializeVersion1(ISerializer& s) {
  serializeRecords(m_transactions, "transactions", s, serializeTransactionRecord);
  serializeRecords(m_transfers, "transfers", s, serializeTransferRecord);
  m_unconfirmed.deserializeVersion1(s);
  serializeRecords(m_deposits, "deposits", s, serializeDepositEntry);
  // Overrides whatever flag was read: each deposit starts locked and opens when unlockDeposits is
  // called with its output.
  for (WalletDepositEntry& entry : m_deposits) entry.deposit.locked = true;
  checkStoredRecords();
  rebuildDepositIndex();
  rebuildHashIndex();
}

// Later code walks these ranges by id, so a damaged file is refused here. The links from a deposit
// to its transactions are not checked; code that follows the creating id compares it with the list
// size first.
void WalletTransactionsCache::checkStoredRecords() const {
  for (const WalletTransactionRecord& record : m_transactions) {
    if (!rangeFits(record.firstTransferId, record.transferCount, m_transfers.size()) ||
        !rangeFits(record.firstDepositId, record.depositCount, m_deposits.size())) {
      throw std::runtime_error("Wallet details hold a transaction whose transfers or deposits are not there");
    }
  }
}

// A deposit is identified by its creating transaction's hash and the output index within it, the
// same pair that a reported output carries. If the creating record is not in the list there is no
// hash to build the key from, so the deposit stays out of the map.
void WalletTransactionsCache::rebuildDepositIndex() {
  m_depositIndex.clear();
  for (size_t i = 0; i < m_deposits.size(); ++i) {
    const uint64_t creating = m_deposits[i].deposit.creatingTransactionId;
    if (creating >= m_transactions.size()) continue;
    m_depositIndex[DepositKey{m_deposits[i].outputInTransaction, m_transactions[creating].hash}] = i;
  }
}

// Records whose hash is all zeros are left out, as they would share one key. When two records
// carry the same hash, emplace keeps the earlier, the same rule setTransactionHash follows.
void WalletTransactionsCache::rebuildHashIndex() {
  m_hashIndex.clear();
  for (size_t i = 0; i < m_transactions.size(); ++i) {
    if (!(m_transactions[i].hash == crypto::Hash{})) m_hashIndex.emplace(m_transactions[i].hash, i);
  }
}

// Lists incoming, confirmed and active transactions that carry a payment id. onTransactionUpdated
// tests the same state, height and amount when it adds one, so a change to these conditions
// belongs in both places.
void WalletTransactionsCache::rebuildPaymentIndex() {
  m_paymentIndex.clear();
  for (size_t i = 0; i < m_transactions.size(); ++i) {
    const WalletTransactionRecord& record = m_transactions[i];
    crypto::Hash paymentId;
    if (record.state == WalletTransactionState::Active &&
        record.blockHeight != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT && record.totalAmount > 0 &&
        findPaymentId(record.extra, paymentId)) {
      m_paymentIndex[paymentId].push_back(i);
    }
  }
}

// Records a send before it has a hash or a block. The amount is stored negative, which keeps sends
// out of the payment index. The first transfer id is the list's size before the insert: with 4
// transfers stored and 2 new ones, the range starts at 4 with count 2 and covers ids 4 and 5.
size_t WalletTransactionsCache::addOutgoingTransaction(uint64_t amount, uint64_t fee, const std::string& extra,
                                                       const std::vector<WalletTransferRecord>& transfers,
                                                       uint64_t unlockTime,
                                                       const std::vector<TransferMessage>& messages) {
  WalletTransactionRecord record;
  record.firstTransferId = transfers.empty() ? NONE : m_transfers.size();
  record.transferCount = transfers.size();
  record.totalAmount = -static_cast<int64_t>(amount);
  record.fee = fee;
  record.sentTime = m_unconfirmed.now();
  record.unlockTime = unlockTime;
  record.blockHeight = WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  record.extra = extra;
  record.state = WalletTransactionState::Sending;
  for (const TransferMessage& message : messages) record.messages.push_back(message.message);

  m_transfers.insert(m_transfers.end(), transfers.begin(), transfers.end());
  m_transactions.push_back(std::move(record));
  return m_transactions.size() - 1;
}

// Throws std::out_of_range for an unknown id. The reference holds only until the next transaction
// is appended, since growth may move the list.
WalletTransactionRecord& WalletTransactionsCache::transactionRecord(size_t transactionId) {
  return m_transactions.at(transactionId);
}

void WalletTransactionsCache::setTransactionHash(size_t transactionId, const crypto::Hash& hash) {
  WalletTransactionRecord& record = m_transactions.at(transactionId);
  // The old hash may be indexed for a different record, so its entry is removed only when it
  // points at this one.
  auto indexed = m_hashIndex.find(record.hash);
  if (indexed != m_hashIndex.end() && indexed->second == transactionId) m_hashIndex.erase(indexed);
  record.hash = hash;
  // A hash an earlier record carries keeps pointing there.
  m_hashIndex.emplace(hash, transactionId);
}

WalletTransferRecord& WalletTransactionsCache::transferRecord(size_t transferId) { return m_transfers.at(transferId); }

WalletDepositRecord& WalletTransactionsCache::depositRecord(size_t depositId) {
  return m_deposits.at(depositId).deposit;
}

// An unknown id gives false and leaves the argument as it was, where depositRecord would throw.
bool WalletTransactionsCache::copyDeposit(size_t depositId, WalletDepositRecord& deposit) const {
  if (depositId >= m_deposits.size()) return false;
  deposit = m_deposits[depositId].deposit;
  return true;
}

// Gives the pair that the deposit index uses as its key, found the other way round, from id to
// output. Neither result is written unless both can be.
bool WalletTransactionsCache::depositSource(size_t depositId, crypto::Hash& transactionHash,
                                            uint32_t& outputInTransaction) const {
  if (depositId >= m_deposits.size()) return false;
  const WalletDepositEntry& entry = m_deposits[depositId];
  if (entry.deposit.creatingTransactionId >= m_transactions.size()) return false;
  transactionHash = m_transactions[entry.deposit.creatingTransactionId].hash;
  outputInTransaction = entry.outputInTransaction;
  return true;
}

// Appends the deposit and makes it findable by its output. The creating transaction's own deposit
// range is not changed here. If the key is already present, emplace leaves it pointing at the
// earlier deposit.
size_t WalletTransactionsCache::insertDeposit(const WalletDepositRecord& deposit, uint32_t outputInTransaction,
                                              const crypto::Hash& creatingTransactionHash) {
  m_deposits.push_back(WalletDepositEntry{deposit, outputInTransaction});
  const size_t depositId = m_deposits.size() - 1;
  m_depositIndex.emplace(DepositKey{outputInTransaction, creatingTransactionHash}, depositId);
  return depositId;
}

// Called once the transaction is built: the record takes over its final extra, and the store
// learns which outputs it spends, which is what isOutputUsed asks about. An unknown id throws
// before the store is touched.
void WalletTransactionsCache::updateTransaction(size_t transactionId, const Transaction& transaction, uint64_t amount,
                                                const std::vector<TransferRecord>& usedOutputs) {
  WalletTransactionRecord& record = m_transactions.at(transactionId);
  record.extra.assign(transaction.extra.begin(), transaction.extra.end());
  m_unconfirmed.add(transaction, transactionId, amount, usedOutputs);
}

// Success makes the record Active but leaves its height at the unconfirmed marker until the chain
// reports a block. The sending time is taken again, replacing the one from the start of the send.
void WalletTransactionsCache::setSendResult(size_t transactionId, std::error_code result) {
  WalletTransactionRecord& record = m_transactions.at(transactionId);
  if (result.value() == 0) {
    record.sentTime = m_unconfirmed.now();
    record.state = WalletTransactionState::Active;
    return;
  }
  record.state = result.value() == static_cast<int>(error::WalletError::SendCancelled)
                     ? WalletTransactionState::Cancelled
                     : WalletTransactionState::Failed;
  // The store is addressed by hash, so the record must already carry its final hash for the
  // pending entry to be found and dropped.
  m_unconfirmed.erase(record.hash);
}

// Kept under the deposit id until onTransactionUpdated meets the creating transaction and takes it
// out again with eraseCreatedDeposit.
void WalletTransactionsCache::addUnconfirmedDeposit(size_t depositId, uint64_t amountWithInterest) {
  m_unconfirmed.addCreatedDeposit(depositId, amountWithInterest);
}

void WalletTransactionsCache::addUnconfirmedWithdrawal(const crypto::Hash& transactionHash,
                                                       const UnconfirmedWithdrawal& withdrawal) {
  m_unconfirmed.addSpentDeposits(transactionHash, withdrawal);
}

bool WalletTransactionsCache::isOutputUsed(const TransferRecord& output) const { return m_unconfirmed.isUsed(output); }

void WalletTransactionsCache::resolveUsedOutputs(const std::vector<TransferRecord>& outputs, const AccountKeys& keys) {
  m_unconfirmed.resolveUsedOutputs(outputs, keys);
}

// Looks among pending sends first and, on a match, removes the entry, because the chain's report
// now takes its place. This makes it more than a lookup: call it once for each report. Later
// reports of the same hash are answered by the hash index.
size_t WalletTransactionsCache::locateTransaction(const crypto::Hash& hash) {
  uint64_t id = NONE;
  if (m_unconfirmed.findTransactionId(hash, id)) {
    m_unconfirmed.erase(hash);
    // A stored send may name a record the file no longer has.
    if (id < m_transactions.size()) return id;
  }
  return findTransactionByHash(hash);
}

void WalletTransactionsCache::addToPaymentIndex(size_t transactionId, const crypto::Hash& paymentId) {
  std::vector<size_t>& list = m_paymentIndex[paymentId];
  // A transaction reported again while confirmed is listed once.
  if (std::find(list.begin(), list.end(), transactionId) == list.end()) list.push_back(transactionId);
}

// An unknown hash becomes a new record together with its deposits; a known one only has its
// height, time, state and interest refreshed. The two deposit lists are therefore read only in the
// first case.
WalletEventQueue WalletTransactionsCache::onTransactionUpdated(const TransactionRecord& info, int64_t balance,
                                                               const std::vector<TransferRecord>& newDeposits,
                                                               const std::vector<TransferRecord>& spentDeposits,
                                                               const Currency& currency) {
  WalletEventQueue events;
  size_t id = locateTransaction(info.transactionHash);

  if (id == NONE) {
    WalletTransactionRecord record;
    record.totalAmount = balance;
    // The amounts are unsigned, so the order of the cases keeps the subtraction from wrapping.
    // Input 5000 with output 4900 gives a fee of 100; input 5000 with output 5200 gives the
    // default 1000; no input at all means a coinbase without a fee.
    if (info.totalAmountIn == 0) {
      record.fee = 0;
    } else if (info.totalAmountIn < info.totalAmountOut) {
      record.fee = DEFAULT_FEE;  // interest of withdrawn deposits makes out exceed in
    } else {
      record.fee = info.totalAmountIn - info.totalAmountOut;
    }
    record.unlockTime = info.unlockTime;
    record.hash = info.transactionHash;
    record.isCoinbase = info.totalAmountIn == 0;
    record.blockHeight = info.blockHeight;
    record.timestamp = info.timestamp;
    record.extra.assign(info.extra.begin(), info.extra.end());
    record.state = WalletTransactionState::Active;
    record.messages = info.messages;
    m_transactions.push_back(std::move(record));
    id = m_transactions.size() - 1;
    m_hashIndex.emplace(info.transactionHash, id);
    events.push_back(std::make_unique<WalletExternalTransactionCreatedEvent>(id));

    std::vector<size_t> updatedDeposits;
    for (const TransferRecord& output : newDeposits) {
      WalletDepositRecord deposit;
      deposit.creatingTransactionId = id;
      deposit.term = output.term;
      deposit.amount = output.amount;
      // A transaction still without a block is priced at the unconfirmed marker; the update that
      // brings its block recalculates this in the other branch.
      deposit.interest = interestAtFirstWithdrawal(currency, output.amount, output.term, info.blockHeight);
      deposit.locked = true;
      m_deposits.push_back(WalletDepositEntry{deposit, output.outputInTransaction});
      const size_t depositId = m_deposits.size() - 1;
      m_depositIndex.emplace(DepositKey{output.outputInTransaction, output.transactionHash}, depositId);
      updatedDeposits.push_back(depositId);
    }
    // The range must be set before spent deposits join the list, as it describes created ones
    // alone, whose ids are consecutive because they were just appended. If 7 and 8 are created and
    // 3 is spent, the range is first 7, count 2, and the event carries 7, 8 and 3.
    if (!updatedDeposits.empty()) {
      m_transactions[id].firstDepositId = updatedDeposits.front();
      m_transactions[id].depositCount = updatedDeposits.size();
    }
    const std::vector<size_t> spent = processSpentDeposits(id, spentDeposits);
    updatedDeposits.insert(updatedDeposits.end(), spent.begin(), spent.end());
    if (!updatedDeposits.empty()) {
      events.push_back(std::make_unique<WalletDepositsUpdatedEvent>(std::move(updatedDeposits)));
    }
  } else {
    WalletTransactionRecord& record = m_transactions.at(id);
    record.blockHeight = info.blockHeight;
    record.timestamp = info.timestamp;
    record.state = WalletTransactionState::Active;
    events.push_back(std::make_unique<WalletTransactionUpdatedEvent>(id));
    if (record.depositCount != 0) {
      // Each created deposit leaves the store's pending sum, and once the block is known its
      // interest is worked out from that height instead of the marker.
      for (uint64_t d = record.firstDepositId; d < record.firstDepositId + record.depositCount; ++d) {
        m_unconfirmed.eraseCreatedDeposit(d);
        if (d < m_deposits.size() && info.blockHeight != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
          WalletDepositRecord& deposit = m_deposits[d].deposit;
          deposit.interest = interestAtFirstWithdrawal(currency, deposit.amount, deposit.term, info.blockHeight);
        }
      }
    }
  }

  // Fetched again by id because both branches end here. Only incoming, confirmed transactions are
  // listed by payment id, and an all-zero id counts as having none.
  const WalletTransactionRecord& record = m_transactions[id];
  if (record.state == WalletTransactionState::Active &&
      record.blockHeight != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT && record.totalAmount > 0 &&
      !record.extra.empty() && !(info.paymentId == crypto::Hash{})) {
    addToPaymentIndex(id, info.paymentId);
  }
  return events;
}

// Marks each deposit as spent by this transaction and returns their ids in the order of the
// outputs. Every output must already be in the deposit index; one that is not ends the call with
// std::invalid_argument.
std::vector<size_t> WalletTransactionsCache::processSpentDeposits(size_t transactionId,
                                                                  const std::vector<TransferRecord>& outputs) {
  std::vector<size_t> spent;
  for (const TransferRecord& output : outputs) {
    auto it = m_depositIndex.find(DepositKey{output.outputInTransaction, output.transactionHash});
    if (it == m_depositIndex.end()) {
      throw std::invalid_argument("processSpentDeposits error: requested deposit doesn't exist");
    }
    m_deposits[it->second].deposit.spendingTransactionId = transactionId;
    spent.push_back(it->second);
  }
  return spent;
}

// The record stays in place, since removing it would shift the ids after it. It also stays in the
// hash index, so if the same transaction is reported again it is found and becomes Active once
// more.
WalletEventQueue WalletTransactionsCache::onTransactionDeleted(const crypto::Hash& transactionHash) {
  WalletEventQueue events;
  const size_t id = locateTransaction(transactionHash);
  if (id == NONE) return events;

  WalletTransactionRecord& record = m_transactions.at(id);
  crypto::Hash paymentId;
  // A deletion brings only the hash, so the payment id is read back from the record's extra to
  // find the list it was entered in. A list left empty may stay, as a query answers the same for
  // it as for a missing one.
  if (findPaymentId(record.extra, paymentId)) {
    auto listed = m_paymentIndex.find(paymentId);
    if (listed != m_paymentIndex.end()) {
      auto& list = listed->second;
      list.erase(std::remove(list.begin(), list.end(), id), list.end());
    }
  }
  record.blockHeight = WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  record.timestamp = 0;
  record.state = WalletTransactionState::Deleted;
  events.push_back(std::make_unique<WalletTransactionUpdatedEvent>(id));

  // The ids are collected before the marks are cleared, because the marks are what the search goes
  // by. The created deposits are then added, so with 3 spent and 7 and 8 created the event names
  // 3, 7 and 8.
  std::vector<size_t> deposits = depositsSpentBy(id);
  for (size_t depositId : deposits) m_deposits[depositId].deposit.spendingTransactionId = NONE;
  if (record.depositCount != 0 || !deposits.empty()) {
    for (uint64_t d = 0; d < record.depositCount; ++d) deposits.push_back(record.firstDepositId + d);
    events.push_back(std::make_unique<WalletDepositsUpdatedEvent>(std::move(deposits)));
  }
  return events;
}

// An output that belongs to no known deposit is skipped here, unlike in processSpentDeposits. The
// returned ids include deposits that already had the wanted state.
std::vector<size_t> WalletTransactionsCache::setDepositsLocked(const std::vector<TransferRecord>& outputs,
                                                               bool locked) {
  std::vector<size_t> changed;
  for (const TransferRecord& output : outputs) {
    auto it = m_depositIndex.find(DepositKey{output.outputInTransaction, output.transactionHash});
    if (it == m_depositIndex.end()) continue;
    m_deposits[it->second].deposit.locked = locked;
    changed.push_back(it->second);
  }
  return changed;
}

std::vector<size_t> WalletTransactionsCache::unlockDeposits(const std::vector<TransferRecord>& outputs) {
  return setDepositsLocked(outputs, false);
}

std::vector<size_t> WalletTransactionsCache::lockDeposits(const std::vector<TransferRecord>& outputs) {
  return setDepositsLocked(outputs, true);
}

// The store chooses the sends that have waited too long and the matching records are marked
// Deleted, not removed. The ids come back as the store gave them, even where no record exists.
std::vector<size_t> WalletTransactionsCache::deleteOutdatedTransactions() {
  std::vector<uint64_t> deleted = m_unconfirmed.deleteOutdated();
  for (uint64_t id : deleted) {
    if (id < m_transactions.size()) m_transactions[id].state = WalletTransactionState::Deleted;
  }
  return std::vector<size_t>(deleted.begin(), deleted.end());
}

// Interest is kept with the deposit rather than worked out when asked for, so this brings it in
// line with the given currency's rules. Deposits whose creating record is absent or has no block
// keep their present value.
void WalletTransactionsCache::repriceDeposits(const Currency& currency) {
  for (WalletDepositEntry& entry : m_deposits) {
    WalletDepositRecord& deposit = entry.deposit;
    if (deposit.creatingTransactionId >= m_transactions.size()) continue;
    const uint32_t height = m_transactions[deposit.creatingTransactionId].blockHeight;
    if (height == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) continue;
    deposit.interest = interestAtFirstWithdrawal(currency, deposit.amount, deposit.term, height);
  }
}

// Hands out a copy, which stays valid when the list grows, unlike the reference from
// transactionRecord.
bool WalletTransactionsCache::copyTransaction(size_t transactionId, WalletTransactionRecord& transaction) const {
  if (transactionId >= m_transactions.size()) return false;
  transaction = m_transactions[transactionId];
  return true;
}

bool WalletTransactionsCache::copyTransfer(size_t transferId, WalletTransferRecord& transfer) const {
  if (transferId >= m_transfers.size()) return false;
  transfer = m_transfers[transferId];
  return true;
}

size_t WalletTransactionsCache::findTransactionByHash(const crypto::Hash& hash) const {
  auto indexed = m_hashIndex.find(hash);
  return indexed == m_hashIndex.end() ? NONE : indexed->second;
}

// Scans the records for the one whose range covers the transfer. The first comparison keeps the
// subtraction from wrapping: with first 4 and count 2, transfer 5 is at offset 1 and matches,
// while transfer 6 is at offset 2 and does not.
size_t WalletTransactionsCache::findTransactionByTransferId(size_t transferId) const {
  for (size_t i = 0; i < m_transactions.size(); ++i) {
    const WalletTransactionRecord& record = m_transactions[i];
    if (record.firstTransferId == NONE || record.transferCount == 0) continue;
    if (transferId >= record.firstTransferId && transferId - record.firstTransferId < record.transferCount) {
      return i;
    }
  }
  return NONE;
}

// Deposits are not indexed by their spender, so all of them are scanned; the ids come out in
// ascending order.
std::vector<size_t> WalletTransactionsCache::depositsSpentBy(size_t transactionId) const {
  std::vector<size_t> deposits;
  for (size_t i = 0; i < m_deposits.size(); ++i) {
    if (m_deposits[i].deposit.spendingTransactionId == transactionId) deposits.push_back(i);
  }
  return deposits;
}

// Answers with one entry for each requested id, in the order asked and repeated if asked twice. An
// id without transactions gets an empty list, so results can be matched to requests by position.
std::vector<PaymentIdTransactions> WalletTransactionsCache::transactionsByPaymentIds(
    const std::vector<crypto::Hash>& paymentIds) const {
  std::vector<PaymentIdTransactions> result;
  result.reserve(paymentIds.size());
  for (const crypto::Hash& paymentId : paymentIds) {
    PaymentIdTransactions entry;
    entry.paymentId = paymentId;
    auto listed = m_paymentIndex.find(paymentId);
    if (listed != m_paymentIndex.end()) {
      for (size_t id : listed->second) entry.transactions.push_back(m_transactions[id]);
    }
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace cn
