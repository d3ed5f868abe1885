/*
 * Keeps one wallet address's transfers in three collections (unconfirmed, available, spent), along
 * with the transaction records and a queue of unlock jobs ordered by height. Confirmed outputs
 * enter as available and move to spent when an input uses them; pool outputs wait as unconfirmed
 * until markTransactionConfirmed moves them. Deleting or detaching a transaction runs these moves
 * backwards. Each available output has one unlock job, which lets a change of height report what
 * it unlocked or locked again. Public operations hold m_mutex while they call helpers that do not
 * lock; std::mutex is not recursive, so a helper must not call a locking method.
 */
#include "transfers/transfers_container.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace cn {

namespace {

// Deposits are multisignature outputs with a term, so the term alone separates the two filter
// bits. Any other output type gives 0, which no flag mask can match, and so drops out of every
// filtered query.
uint32_t typeBitOf(const TransferRecord& transfer) {
  if (transfer.type == OutputType::Key) return TransferFilter::TypeKey;
  if (transfer.type == OutputType::Multisignature) {
    return transfer.term == 0 ? TransferFilter::TypeMultisignature : TransferFilter::TypeDeposit;
  }
  return 0;
}

bool isDeposit(const TransferRecord& transfer) {
  return transfer.type == OutputType::Multisignature && transfer.term > 0;
}

// Orders by block, then by position within the block. Two transfers of one transaction compare as
// equal, so a stable sort keeps them in index order.
bool earlierInChain(const StoredTransfer& a, const StoredTransfer& b) {
  return a.blockHeight != b.blockHeight ? a.blockHeight < b.blockHeight : a.transactionIndex < b.transactionIndex;
}

// Takes the iterator pair that equal_range returns; an empty range sums to 0.
template <typename Range>
uint64_t sumAmounts(const Range& range) {
  uint64_t sum = 0;
  for (auto it = range.first; it != range.second; ++it) sum += it->amount;
  return sum;
}

}  // namespace

// --- Keys -----------------------------------------------------------------------

SpentOutputKey SpentOutputKey::ofKeyImage(const crypto::KeyImage& keyImage) {
  SpentOutputKey key;
  key.type = OutputType::Key;
  key.keyImage = keyImage;
  return key;
}

// Amount and global index together identify the output, as a multisignature input names exactly
// these two and carries no key image.
SpentOutputKey SpentOutputKey::ofMultisignature(uint64_t amount, uint32_t globalOutputIndex) {
  SpentOutputKey key;
  key.type = OutputType::Multisignature;
  key.amount = amount;
  key.globalOutputIndex = globalOutputIndex;
  return key;
}

// Compares only the fields that matter for the type: two key outputs with the same key image are
// equal even when their amounts differ. The hasher must read no field ignored here, or equal keys
// could hash differently.
bool SpentOutputKey::operator==(const SpentOutputKey& other) const {
  if (type != other.type) return false;
  if (type == OutputType::Key) return keyImage == other.keyImage;
  return amount == other.amount && globalOutputIndex == other.globalOutputIndex;
}

size_t SpentOutputKeyHasher::operator()(const SpentOutputKey& key) const {
  if (key.type == OutputType::Key) return std::hash<crypto::KeyImage>()(key.keyImage);
  // The multiplication spreads small or round amounts over the whole word before the index and the
  // type are mixed in.
  return static_cast<size_t>(key.amount * 0x9e3779b97f4a7c15ULL) ^ key.globalOutputIndex ^
         (static_cast<size_t>(key.type) << 56);
}

// Derives the key under which an input will look for this output. For a multisignature output the
// key contains the global index, so it changes when a pool transfer is confirmed.
SpentOutputKey StoredTransfer::getSpentOutputKey() const {
  if (type == OutputType::Key) return SpentOutputKey::ofKeyImage(keyImage);
  if (type == OutputType::Multisignature) return SpentOutputKey::ofMultisignature(amount, globalOutputIndex);
  SpentOutputKey other;
  other.type = type;
  other.amount = amount;
  other.globalOutputIndex = globalOutputIndex;
  return other;
}

// --- Construction and plain getters ---------------------------------------------

TransfersContainer::TransfersContainer(const Currency& currency, uint64_t transactionSpendableAge)
    : m_transactionSpendableAge(transactionSpendableAge), m_currency(currency) {}

uint32_t TransfersContainer::currentHeight() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_currentHeight;
}

size_t TransfersContainer::transfersCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_unconfirmedTransfers.size() + m_availableTransfers.size() + m_spentTransfers.size();
}

size_t TransfersContainer::transactionsCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_transactions.size();
}

// --- States -----------------------------------------------------------------------

bool TransfersContainer::isSpendTimeUnlocked(const StoredTransfer& transfer) const {
  bool passed;
  // Below the threshold unlockTime is a block height, from the threshold up it is a time in
  // seconds. An unlockTime of 0 passes at once in the height branch.
  if (transfer.unlockTime < m_currency.unlockTimeThreshold()) {
    passed = static_cast<uint64_t>(m_currentHeight) + m_currency.lockedTxDeltaBlocks() >= transfer.unlockTime;
  } else {
    // This branch depends on the system clock, so the answer can change between two calls although
    // the height has not moved.
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
    passed = now + m_currency.lockedTxDeltaSeconds() >= transfer.unlockTime;
  }
  // A deposit must meet its term as well as its unlock time. One from block 100 with term 50
  // passes from current height 149 on, since 149 + 1 >= 150.
  if (passed && isDeposit(transfer)) {
    // 32-bit on both sides, as the chain counts a deposit's term.
    passed = static_cast<uint32_t>(m_currentHeight + 1) >= static_cast<uint32_t>(transfer.blockHeight + transfer.term);
  }
  return passed;
}

// The checks run from strictest to loosest, so each transfer has exactly one state. With a
// spendable age of 10, an output of block 100 with no other lock is soft locked at height 109 and
// unlocked at 110.
uint32_t TransfersContainer::stateOf(const StoredTransfer& transfer) const {
  if (transfer.blockHeight == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT || !isSpendTimeUnlocked(transfer)) {
    return TransferFilter::StateLocked;
  }
  // Both sides are widened to 64 bits so that block height plus age cannot wrap and unlock an
  // output too early.
  if (static_cast<uint64_t>(m_currentHeight) < static_cast<uint64_t>(transfer.blockHeight) + m_transactionSpendableAge) {
    return TransferFilter::StateSoftLocked;
  }
  return TransferFilter::StateUnlocked;
}

bool TransfersContainer::typeIncluded(const TransferRecord& transfer, uint32_t flags) {
  return (typeBitOf(transfer) & flags) != 0;
}

// Flags must contain both a matching type bit and a matching state bit; a mask with only one kind
// selects nothing.
bool TransfersContainer::isIncluded(const StoredTransfer& transfer, uint32_t flags) const {
  return typeIncluded(transfer, flags) && (flags & stateOf(transfer)) != 0;
}

// --- Unlock jobs ------------------------------------------------------------------

void TransfersContainer::addUnlockJob(UnlockJobs& jobs, const StoredTransfer& transfer, uint64_t spendableAge) {
  // uint32 arithmetic throughout, wrapping as heights do.
  const uint32_t age = static_cast<uint32_t>(spendableAge);
  // Without an unlock time the block height stands in, which the age term in the next step then
  // overrides.
  const uint32_t byTime = transfer.unlockTime != 0 ? static_cast<uint32_t>(transfer.unlockTime) : transfer.blockHeight;
  // The extra 1 matches the collect methods, which take jobs due up to the new height plus 1.
  // Block 100 with age 10 gives a job at 111, released by the step to height 110, the same height
  // at which stateOf reports the output unlocked.
  uint32_t unlockHeight = std::max(byTime, static_cast<uint32_t>(transfer.blockHeight + age + 1));
  // With block 100, age 10 and term 50 the job moves from 111 to 150 and is released by the step
  // to 149, in line with isSpendTimeUnlocked.
  if (isDeposit(transfer)) unlockHeight = std::max(unlockHeight, static_cast<uint32_t>(transfer.blockHeight + transfer.term));
  jobs.insert(UnlockJob{unlockHeight, transfer.getTransactionOutputId()});
}

// Must accompany every removal from m_availableTransfers; a job left behind makes transfersOfJobs
// throw once its height is crossed.
void TransfersContainer::removeUnlockJob(const TransactionOutputId& id) {
  m_unlockJobs.get<OutputIdIndex>().erase(id);
}

// Works on the collections passed in, not on the members, and adds to jobs without clearing it
// first.
void TransfersContainer::rebuildUnlockJobs(UnlockJobs& jobs, const TransfersMultimap& available,
                                           uint64_t spendableAge) {
  for (const StoredTransfer& transfer : available) addUnlockJob(jobs, transfer, spendableAge);
}

std::vector<TransferRecord> TransfersContainer::transfersOfJobs(
    UnlockJobs::index<UnlockHeightIndex>::type::const_iterator begin,
    UnlockJobs::index<UnlockHeightIndex>::type::const_iterator end) const {
  std::vector<TransferRecord> transfers;
  const auto& byId = m_availableTransfers.get<OutputIdIndex>();
  for (auto it = begin; it != end; ++it) {
    auto transfer = byId.find(it->transactionOutputId);
    // A job without an available output means the two collections have drifted apart, so this
    // stops rather than skipping it.
    if (transfer == byId.end()) throw std::invalid_argument("The output is supposed to be available");
    transfers.push_back(*transfer);
  }
  return transfers;
}

TransfersContainer::UnlockJobs::index<TransfersContainer::UnlockHeightIndex>::type::const_iterator
TransfersContainer::firstJobAbove(uint64_t height) const {
  const auto& byHeight = m_unlockJobs.get<UnlockHeightIndex>();
  // Counted in 64 bits, so that the step to the top height does not wrap to 0.
  return height > UINT32_MAX ? byHeight.end() : byHeight.upper_bound(static_cast<uint32_t>(height));
}

// Gives the transfers whose jobs fall due on the way up, without changing anything. A step from
// 100 to 103 covers jobs due at 102, 103 and 104; those up to 101 were covered by earlier steps.
std::vector<TransferRecord> TransfersContainer::collectUnlocked(uint32_t oldHeight, uint32_t newHeight) const {
  if (newHeight < oldHeight) throw std::invalid_argument("New height is less then current height");
  // From height 0 on, jobs due at 0 and 1 count too.
  auto begin = oldHeight == 0 ? m_unlockJobs.get<UnlockHeightIndex>().begin()
                              : firstJobAbove(static_cast<uint64_t>(oldHeight) + 1);
  auto end = firstJobAbove(static_cast<uint64_t>(newHeight) + 1);
  return transfersOfJobs(begin, end);
}

// The mirror image of collectUnlocked: falling from 103 to 100 gives back the jobs due at 102 to
// 104. A height that rose locks nothing and yields an empty list.
std::vector<TransferRecord> TransfersContainer::collectLockedAgain(uint32_t oldHeight, uint32_t newHeight) const {
  if (newHeight > oldHeight) return {};
  return transfersOfJobs(firstJobAbove(static_cast<uint64_t>(newHeight) + 1),
                         firstJobAbove(static_cast<uint64_t>(oldHeight) + 1));
}

// --- Visibility -------------------------------------------------------------------

void TransfersContainer::updateVisibility(const crypto::KeyImage& keyImage) {
  // Several transfers can carry the same key image, but only one of them can ever be spent. The
  // steps below leave at most one available or unconfirmed copy visible, so that balances do not
  // count the same money twice. This must run again after each change to a transfer with this key
  // image.
  const SpentOutputKey key = SpentOutputKey::ofKeyImage(keyImage);
  auto& unconfirmed = m_unconfirmedTransfers.get<SpentOutputKeyIndex>();
  auto& available = m_availableTransfers.get<SpentOutputKeyIndex>();
  auto setVisible = [](auto& index, auto it, bool visible) {
    // Elements of a multi-index container are read-only through iterators, so the flag is changed
    // through modify, and only where it differs.
    if (it->visible != visible) index.modify(it, [visible](StoredTransfer& t) { t.visible = visible; });
  };
  auto setAll = [&](auto& index, bool visible) {
    auto range = index.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) setVisible(index, it, visible);
  };

  auto& spent = m_spentTransfers.get<SpentOutputKeyIndex>();
  auto spentIt = spent.find(key);
  // A spent copy outranks all others: the key image is used up, so the remaining copies can no
  // longer be spent and are hidden.
  if (spentIt != spent.end()) {
    setAll(unconfirmed, false);
    setAll(available, false);
    if (!spentIt->visible) spent.modify(spentIt, [](SpentTransferRecord& t) { t.visible = true; });
    return;
  }

  // With no spent copy, the available transfer earliest in the chain is shown. For copies at
  // heights 10 and 12 only the one at 10 stays visible, and unconfirmed copies are hidden as well.
  auto range = available.equal_range(key);
  if (range.first != range.second) {
    setAll(unconfirmed, false);
    auto earliest = range.first;
    for (auto it = range.first; it != range.second; ++it) {
      if (earlierInChain(*it, *earliest)) earliest = it;
    }
    for (auto it = range.first; it != range.second; ++it) setVisible(available, it, it == earliest);
    return;
  }

  // With only pool copies left there is no chain order to choose by: a single copy is shown, two
  // or more are all hidden until something changes.
  setAll(unconfirmed, unconfirmed.count(key) == 1);
}

// --- Adding -----------------------------------------------------------------------

bool TransfersContainer::addTransaction(const BlockPosition& block, const ITransactionReader& transaction,
                                        const std::vector<IncomingTransfer>& transfers,
                                        const std::vector<std::string>& messages,
                                        std::vector<TransferRecord>* unlockedTransfers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const bool confirmed = block.height != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  // An equal height is allowed, because one block can bring several transactions. A lower one
  // needs a detach first.
  if (confirmed && block.height < m_currentHeight) {
    throw std::invalid_argument("Cannot add transaction from block < m_currentHeight");
  }
  const crypto::Hash hash = transaction.getTransactionHash();
  // Thrown before the try block, so the rollback cannot erase the record of the transaction that
  // was added earlier.
  if (m_transactions.count(hash) != 0) throw std::invalid_argument("Transaction is already added");

  // Notes what has really been changed so far, so that a throw from any later step can be rolled
  // back to the state before the call.
  AddJournal journal;
  try {
    const bool outputsAdded = addTransactionOutputs(block, transaction, transfers, journal);
    const bool inputsAdded = addTransactionInputs(block, transaction, journal);
    const bool added = outputsAdded || inputsAdded;
    // A transaction that neither pays nor spends anything here gets no record, and the method
    // returns false.
    if (added) {
      addTransactionRecord(block, transaction, messages);
      journal.recordAdded = true;
    }
    // The height advances even if the transaction was not ours. Collecting after the inputs are
    // handled leaves out outputs this transaction has just spent, as their jobs are gone. The
    // height is set only after collecting, so a throw there leaves it unchanged.
    if (confirmed) {
      std::vector<TransferRecord> unlocked = collectUnlocked(m_currentHeight, block.height);
      m_currentHeight = block.height;
      if (unlockedTransfers != nullptr) *unlockedTransfers = std::move(unlocked);
    }
    return added;
  } catch (...) {
    undo(journal, hash);
    throw;
  }
}

bool TransfersContainer::addTransactionOutputs(const BlockPosition& block, const ITransactionReader& transaction,
                                               const std::vector<IncomingTransfer>& transfers, AddJournal& journal) {
  const bool unconfirmed = block.height == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
  const crypto::Hash hash = transaction.getTransactionHash();
  for (const IncomingTransfer& incoming : transfers) {
    // The position and the index must agree: a pool transaction has no global indexes yet, and a
    // confirmed one must have them all.
    if (unconfirmed != (incoming.globalOutputIndex == UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX)) {
      throw std::invalid_argument("Bad transfer's globalOutputIndex");
    }
    StoredTransfer transfer(incoming);
    transfer.transactionHash = hash;
    transfer.unlockTime = transaction.getUnlockTime();
    transfer.blockHeight = block.height;
    transfer.transactionIndex = block.transactionIndex;
    transfer.visible = true;

    if (unconfirmed) {
      // The same output twice in one list is kept once.
      if (!m_unconfirmedTransfers.insert(transfer).second) continue;
      journal.addedUnconfirmed.push_back(transfer.getTransactionOutputId());
    } else {
      // An input names a multisignature output by amount and global index, so a second output with
      // the same pair would be ambiguous and is refused. Key outputs with the same key image are
      // accepted and left to updateVisibility.
      if (transfer.type == OutputType::Multisignature) {
        const SpentOutputKey key = transfer.getSpentOutputKey();
        if (m_availableTransfers.get<SpentOutputKeyIndex>().count(key) != 0 ||
            m_spentTransfers.get<SpentOutputKeyIndex>().count(key) != 0) {
          throw std::runtime_error("Transfer already exists");
        }
      }
      if (!m_availableTransfers.insert(transfer).second) continue;
      addUnlockJob(m_unlockJobs, transfer, m_transactionSpendableAge);
      journal.addedAvailable.push_back(transfer.getTransactionOutputId());
    }
    if (transfer.type == OutputType::Key) {
      journal.keyImages.push_back(transfer.keyImage);
      updateVisibility(transfer.keyImage);
    }
  }
  // Depends on the list passed in, not on how many transfers were inserted.
  return !transfers.empty();
}

void TransfersContainer::spend(const StoredTransfer& transfer, const BlockPosition& block,
                               const crypto::Hash& spendingHash, uint32_t inputIndex) {
  // Copies the transfer before it is erased from the available collection. The unlock job goes
  // too, since a spent output can no longer unlock.
  SpentTransferRecord spent(transfer);
  spent.spendingBlock = block;
  spent.spendingTransactionHash = spendingHash;
  spent.inputInTransaction = inputIndex;
  const TransactionOutputId id = transfer.getTransactionOutputId();
  removeUnlockJob(id);
  m_availableTransfers.get<OutputIdIndex>().erase(id);
  m_spentTransfers.insert(spent);
}

bool TransfersContainer::addTransactionInputs(const BlockPosition& block, const ITransactionReader& transaction,
                                              AddJournal& journal) {
  const crypto::Hash hash = transaction.getTransactionHash();
  bool inputsAdded = false;
  for (size_t i = 0; i < transaction.getInputCount(); ++i) {
    const InputType type = transaction.getInputType(i);
    if (type == InputType::Key) {
      KeyInput input;
      transaction.getKeyInput(i, input);
      const SpentOutputKey key = SpentOutputKey::ofKeyImage(input.k_image);
      // Also refuses a spend of an output that a pool transaction has already used, since those
      // are moved to spent as well.
      if (m_spentTransfers.get<SpentOutputKeyIndex>().count(key) != 0) {
        throw std::runtime_error("Spending already spent transfer");
      }
      // Several available outputs may share the key image, so the amount decides, and among equal
      // amounts the earliest in the chain. With 5 coins at height 10 and 7 at height 12, an input
      // of 7 takes the one at 12, and the other is then hidden.
      auto range = m_availableTransfers.get<SpentOutputKeyIndex>().equal_range(key);
      if (range.first != range.second) {
        std::vector<const StoredTransfer*> candidates;
        for (auto it = range.first; it != range.second; ++it) candidates.push_back(&*it);
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const StoredTransfer* a, const StoredTransfer* b) { return earlierInChain(*a, *b); });
        auto match = std::find_if(candidates.begin(), candidates.end(),
                                  [&](const StoredTransfer* t) { return t->amount == input.amount; });
        if (match == candidates.end()) {
          throw std::runtime_error("Input has invalid amount, corresponding output isn't found");
        }
        // A copy, because spend erases the element that the candidate pointer refers to.
        const StoredTransfer transfer = **match;
        spend(transfer, block, hash, static_cast<uint32_t>(i));
        journal.spent.push_back(transfer.getTransactionOutputId());
        journal.keyImages.push_back(input.k_image);
        updateVisibility(input.k_image);
        inputsAdded = true;
      } else if (m_unconfirmedTransfers.get<SpentOutputKeyIndex>().count(key) != 0) {
        throw std::runtime_error("Spending unconfirmed transfer");
      }
    } else if (type == InputType::Multisignature) {
      MultisignatureInput input;
      transaction.getMultisignatureInput(i, input);
      const SpentOutputKey key = SpentOutputKey::ofMultisignature(input.amount, input.outputIndex);
      auto& available = m_availableTransfers.get<SpentOutputKeyIndex>();
      auto it = available.find(key);
      // Unlike a key input, a multisignature input without a matching available output is passed
      // over without an error, whatever the reason.
      if (it != available.end()) {
        const StoredTransfer transfer = *it;
        spend(transfer, block, hash, static_cast<uint32_t>(i));
        journal.spent.push_back(transfer.getTransactionOutputId());
        inputsAdded = true;
      }
    }
  }
  return inputsAdded;
}

void TransfersContainer::addTransactionRecord(const BlockPosition& block, const ITransactionReader& transaction,
                                              const std::vector<std::string>& messages) {
  TransactionRecord record;
  record.transactionHash = transaction.getTransactionHash();
  record.blockHeight = block.height;
  record.timestamp = block.timestamp;
  record.spareIndex = SIZE_MAX;
  record.spareCount = 0;
  record.unlockTime = transaction.getUnlockTime();
  record.publicKey = transaction.getTransactionPublicKey();
  record.totalAmountIn = transaction.getInputTotalAmount();
  record.totalAmountOut = transaction.getOutputTotalAmount();
  record.extra = transaction.getExtra();
  record.messages = messages;
  // A transaction without a payment id is stored with a cleared one, so nothing half read remains
  // in the record.
  if (!transaction.getPaymentId(record.paymentId)) record.paymentId = crypto::Hash{};
  m_transactions.insert(std::move(record));
}

void TransfersContainer::undo(const AddJournal& journal, const crypto::Hash& transactionHash) {
  // Spent outputs are returned before added ones are erased. An output that the transaction both
  // created and spent thus first goes back to available, where the next loop finds and removes it.
  if (journal.recordAdded) m_transactions.erase(transactionHash);
  auto& spentById = m_spentTransfers.get<OutputIdIndex>();
  for (auto id = journal.spent.rbegin(); id != journal.spent.rend(); ++id) {
    auto it = spentById.find(*id);
    if (it == spentById.end()) continue;
    // Copying into the base type drops the spending details; the unlock job removed by spend is
    // created anew.
    const StoredTransfer transfer = *it;
    spentById.erase(it);
    m_availableTransfers.insert(transfer);
    addUnlockJob(m_unlockJobs, transfer, m_transactionSpendableAge);
  }
  for (const TransactionOutputId& id : journal.addedAvailable) {
    removeUnlockJob(id);
    m_availableTransfers.get<OutputIdIndex>().erase(id);
  }
  for (const TransactionOutputId& id : journal.addedUnconfirmed) m_unconfirmedTransfers.get<OutputIdIndex>().erase(id);
  // Comes last, so that visibility is computed from the restored collections and not from a state
  // in between.
  for (const crypto::KeyImage& keyImage : journal.keyImages) updateVisibility(keyImage);
}

// --- Confirming and deleting ----------------------------------------------------

bool TransfersContainer::markTransactionConfirmed(const BlockPosition& block, const crypto::Hash& transactionHash,
                                                  const std::vector<uint32_t>& globalIndices) {
  if (block.height == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
    throw std::invalid_argument("Block height equals WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT");
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  auto record = m_transactions.find(transactionHash);
  // Returns false for an unknown transaction and for one already confirmed, without changing
  // either.
  if (record == m_transactions.end() || record->blockHeight != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
    return false;
  }

  auto& unconfirmedOfTransaction = m_unconfirmedTransfers.get<TransactionHashIndex>();
  auto range = unconfirmedOfTransaction.equal_range(transactionHash);
  // Works on copies: the new heights and indexes are filled in here and reach the collections only
  // once all checks have passed.
  std::vector<StoredTransfer> transfers(range.first, range.second);

  // Everything is checked before anything moves, so a refusal changes
  // nothing.
  std::vector<SpentOutputKey> newKeys;
  for (StoredTransfer& transfer : transfers) {
    if (transfer.outputInTransaction >= globalIndices.size()) {
      throw std::invalid_argument("Not enough elements in globalIndices");
    }
    transfer.blockHeight = block.height;
    transfer.transactionIndex = block.transactionIndex;
    // globalIndices is indexed by the output's position in the whole transaction, not among our
    // own outputs. If ours is output 3, the list needs at least four entries.
    transfer.globalOutputIndex = globalIndices[transfer.outputInTransaction];
    // The key can be checked only now, as it includes the global index just assigned. newKeys
    // catches two outputs of this same transaction that are given the same key.
    if (transfer.type == OutputType::Multisignature) {
      const SpentOutputKey key = transfer.getSpentOutputKey();
      if (m_availableTransfers.get<SpentOutputKeyIndex>().count(key) != 0 ||
          m_spentTransfers.get<SpentOutputKeyIndex>().count(key) != 0 ||
          std::find(newKeys.begin(), newKeys.end(), key) != newKeys.end()) {
        throw std::runtime_error("Transfer already exists");
      }
      newKeys.push_back(key);
    }
  }

  // Goes through modify so that the height index re-sorts the record; detach and
  // getUnconfirmedTransactions depend on that order.
  m_transactions.modify(record, [&](TransactionRecord& r) {
    r.blockHeight = block.height;
    r.timestamp = block.timestamp;
  });
  // The pending copies must go before the loop below, or updateVisibility would see the same
  // output twice.
  unconfirmedOfTransaction.erase(transactionHash);
  for (const StoredTransfer& transfer : transfers) {
    addUnlockJob(m_unlockJobs, transfer, m_transactionSpendableAge);
    m_availableTransfers.insert(transfer);
    if (transfer.type == OutputType::Key) updateVisibility(transfer.keyImage);
  }

  // Outputs this transaction spent were moved when it entered the pool; only their spending block
  // still carries the unconfirmed position.
  auto& bySpender = m_spentTransfers.get<SpendingTransactionIndex>();
  auto spentRange = bySpender.equal_range(transactionHash);
  for (auto it = spentRange.first; it != spentRange.second; ++it) {
    bySpender.modify(it, [&](SpentTransferRecord& t) { t.spendingBlock = block; });
  }
  return true;
}

// Leaves the transaction record for the caller to erase. Outputs of this transaction that sit in
// the spent collection are not touched, so whatever spent them must be deleted first, which moves
// them back to available.
void TransfersContainer::deleteTransactionTransfers(const crypto::Hash& transactionHash) {
  // What the transaction spent becomes available again.
  auto& bySpender = m_spentTransfers.get<SpendingTransactionIndex>();
  auto spentRange = bySpender.equal_range(transactionHash);
  // Copied as plain stored transfers, without the spending details, before the spent entries are
  // erased. updateVisibility then no longer finds a spent copy.
  std::vector<StoredTransfer> returned(spentRange.first, spentRange.second);
  bySpender.erase(spentRange.first, spentRange.second);
  for (const StoredTransfer& transfer : returned) {
    addUnlockJob(m_unlockJobs, transfer, m_transactionSpendableAge);
    m_availableTransfers.insert(transfer);
    if (transfer.type == OutputType::Key) updateVisibility(transfer.keyImage);
  }

  // Runs after the return of spent outputs, so an output the transaction spent from itself is
  // removed here too.
  for (TransfersMultimap* collection : {&m_unconfirmedTransfers, &m_availableTransfers}) {
    auto& byTransaction = collection->get<TransactionHashIndex>();
    auto range = byTransaction.equal_range(transactionHash);
    std::vector<StoredTransfer> removed(range.first, range.second);
    byTransaction.erase(range.first, range.second);
    for (const StoredTransfer& transfer : removed) {
      // Only available outputs have unlock jobs; pool outputs get theirs on confirmation.
      if (collection == &m_availableTransfers) removeUnlockJob(transfer.getTransactionOutputId());
      if (transfer.type == OutputType::Key) updateVisibility(transfer.keyImage);
    }
  }
}

// Drops a pool transaction that will not be confirmed and frees the outputs it had spent. Returns
// false for an unknown or a confirmed transaction, which only detach may remove.
bool TransfersContainer::deleteUnconfirmedTransaction(const crypto::Hash& transactionHash) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto record = m_transactions.find(transactionHash);
  if (record == m_transactions.end() || record->blockHeight != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
    return false;
  }
  deleteTransactionTransfers(transactionHash);
  m_transactions.erase(record);
  return true;
}

void TransfersContainer::detach(uint32_t height, std::vector<crypto::Hash>& deletedTransactions,
                                std::vector<TransferRecord>& lockedTransfers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Highest first, so a spender goes before the transaction it spends from.
  std::vector<crypto::Hash> doomed;
  const auto& byHeight = m_transactions.get<BlockHeightIndex>();
  const auto& bySpender = m_spentTransfers.get<SpendingTransactionIndex>();
  // Pool transactions sort above all block heights, so the walk meets them first, and it can stop
  // at the first record below the detach height.
  for (auto it = byHeight.rbegin(); it != byHeight.rend(); ++it) {
    if (it->blockHeight == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
      // A pool transaction goes when it spends an output the detach removes.
      auto spent = bySpender.equal_range(it->transactionHash);
      const bool spendsDetached = std::any_of(spent.first, spent.second, [height](const SpentTransferRecord& t) {
        return t.blockHeight >= height;
      });
      if (spendsDetached) doomed.push_back(it->transactionHash);
    } else if (it->blockHeight >= height) {
      doomed.push_back(it->transactionHash);
    } else {
      break;
    }
  }
  // Deletion waits until the walk is over, since erasing records would invalidate its iterators.
  // For a transaction at 95 spending an output from 92, detach(90) first returns that output to
  // available and then removes it with its own transaction.
  for (const crypto::Hash& hash : doomed) {
    deleteTransactionTransfers(hash);
    deletedTransactions.push_back(hash);
    m_transactions.erase(hash);
  }

  const uint32_t oldHeight = m_currentHeight;
  // The block at height itself is removed, so the one below becomes the top; detaching from 0
  // stays at 0 instead of wrapping.
  m_currentHeight = height == 0 ? 0 : height - 1;
  // Runs after the deletions, so it reports only outputs that survived. Falling from 100 by
  // detach(91) sets the height to 90 and reports jobs due at 92 to 101.
  lockedTransfers = collectLockedAgain(oldHeight, m_currentHeight);
}

// Moves the height for blocks that bring no transaction of ours and returns what became unlocked.
// The current height again is accepted and normally yields nothing.
std::vector<TransferRecord> TransfersContainer::advanceHeight(uint32_t height) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (height < m_currentHeight) throw std::invalid_argument("New height is less then current while advancing height");
  std::vector<TransferRecord> unlocked = collectUnlocked(m_currentHeight, height);
  m_currentHeight = height;
  return unlocked;
}

// --- Queries ----------------------------------------------------------------------

uint64_t TransfersContainer::balance(uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t amount = 0;
  for (const StoredTransfer& transfer : m_availableTransfers) {
    if (transfer.visible && isIncluded(transfer, flags)) amount += transfer.amount;
  }
  // Pool transfers are locked by definition, so asking for the locked state is enough and only
  // their type is checked.
  if ((flags & TransferFilter::StateLocked) != 0) {
    for (const StoredTransfer& transfer : m_unconfirmedTransfers) {
      if (transfer.visible && typeIncluded(transfer, flags)) amount += transfer.amount;
    }
  }
  return amount;
}

// Selects exactly the transfers that balance sums for the same flags, and appends them to the list
// without clearing it.
void TransfersContainer::getOutputs(std::vector<TransferRecord>& transfers, uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const StoredTransfer& transfer : m_availableTransfers) {
    if (transfer.visible && isIncluded(transfer, flags)) transfers.push_back(transfer);
  }
  if ((flags & TransferFilter::StateLocked) != 0) {
    for (const StoredTransfer& transfer : m_unconfirmedTransfers) {
      if (transfer.visible && typeIncluded(transfer, flags)) transfers.push_back(transfer);
    }
  }
}

bool TransfersContainer::getTransactionInformation(const crypto::Hash& transactionHash, TransactionRecord& info,
                                                   uint64_t* amountIn, uint64_t* amountOut) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto record = m_transactions.find(transactionHash);
  if (record == m_transactions.end()) return false;
  info = *record;

  // Either amount may be left out by passing null. These sums include hidden transfers, unlike
  // balance.
  if (amountOut != nullptr) {
    if (record->blockHeight == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
      auto range = m_unconfirmedTransfers.get<TransactionHashIndex>().equal_range(transactionHash);
      *amountOut = sumAmounts(range);
    } else {
      // Outputs of a confirmed transaction may have been spent since, so both collections are
      // needed to get the full amount received.
      auto available = m_availableTransfers.get<TransactionHashIndex>().equal_range(transactionHash);
      auto spent = m_spentTransfers.get<TransactionHashIndex>().equal_range(transactionHash);
      *amountOut = sumAmounts(available) +
                   sumAmounts(spent);
    }
  }
  if (amountIn != nullptr) {
    // Covers only inputs that spent outputs held here; the record's totalAmountIn covers the whole
    // transaction.
    auto range = m_spentTransfers.get<SpendingTransactionIndex>().equal_range(transactionHash);
    *amountIn = sumAmounts(range);
  }
  return true;
}

// Lists hidden duplicates too, since it describes one transaction and not the money available.
// Spent outputs appear only when StateSpent is among the flags.
std::vector<TransferRecord> TransfersContainer::getTransactionOutputs(const crypto::Hash& transactionHash,
                                                                      uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<TransferRecord> transfers;
  auto available = m_availableTransfers.get<TransactionHashIndex>().equal_range(transactionHash);
  for (auto it = available.first; it != available.second; ++it) {
    if (isIncluded(*it, flags)) transfers.push_back(*it);
  }
  if ((flags & TransferFilter::StateLocked) != 0) {
    auto range = m_unconfirmedTransfers.get<TransactionHashIndex>().equal_range(transactionHash);
    for (auto it = range.first; it != range.second; ++it) {
      if (typeIncluded(*it, flags)) transfers.push_back(*it);
    }
  }
  if ((flags & TransferFilter::StateSpent) != 0) {
    auto range = m_spentTransfers.get<TransactionHashIndex>().equal_range(transactionHash);
    for (auto it = range.first; it != range.second; ++it) {
      if (typeIncluded(*it, flags)) transfers.push_back(*it);
    }
  }
  return transfers;
}

// All of these are spent by definition, so the state bits in flags have no effect and only the
// type bits filter.
std::vector<TransferRecord> TransfersContainer::getTransactionInputs(const crypto::Hash& transactionHash,
                                                                     uint32_t flags) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<TransferRecord> transfers;
  auto range = m_spentTransfers.get<SpendingTransactionIndex>().equal_range(transactionHash);
  for (auto it = range.first; it != range.second; ++it) {
    if (typeIncluded(*it, flags)) transfers.push_back(*it);
  }
  return transfers;
}

// Replaces the content of the list, unlike getOutputs, which appends.
void TransfersContainer::getUnconfirmedTransactions(std::vector<crypto::Hash>& transactions) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  transactions.clear();
  auto range = m_transactions.get<BlockHeightIndex>().equal_range(WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT);
  for (auto it = range.first; it != range.second; ++it) transactions.push_back(it->transactionHash);
}

std::vector<SpentOutputInfo> TransfersContainer::getSpentOutputs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<SpentOutputInfo> outputs;
  outputs.reserve(m_spentTransfers.size());
  for (const SpentTransferRecord& transfer : m_spentTransfers) {
    SpentOutputInfo info;
    // Assigns only the common base part; the spending details are filled in field by field. For an
    // output used by a pool transaction the height is the unconfirmed marker.
    static_cast<TransferRecord&>(info) = transfer;
    info.height = transfer.spendingBlock.height;
    info.timestamp = transfer.spendingBlock.timestamp;
    info.spendingTransactionHash = transfer.spendingTransactionHash;
    info.keyImage = transfer.keyImage;
    info.inputInTransaction = transfer.inputInTransaction;
    outputs.push_back(info);
  }
  return outputs;
}

// Looks for the output in each collection in turn and reports where it was found. When it is in
// none, the method returns false and leaves both results as they were.
bool TransfersContainer::getTransfer(const crypto::Hash& transactionHash, uint32_t outputInTransaction,
                                     TransferRecord& transfer, TransferAvailability& availability) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const TransactionOutputId id{transactionHash, outputInTransaction};
  const auto& available = m_availableTransfers.get<OutputIdIndex>();
  auto it = available.find(id);
  if (it != available.end()) {
    transfer = *it;
    // Soft locked counts as Locked here: both the unlock time and the spendable age must have
    // passed, the same conditions stateOf applies to an available output.
    const bool unlocked = isSpendTimeUnlocked(*it) && static_cast<uint64_t>(m_currentHeight) >=
                                                          static_cast<uint64_t>(it->blockHeight) + m_transactionSpendableAge;
    availability = unlocked ? TransferAvailability::Unlocked : TransferAvailability::Locked;
    return true;
  }
  const auto& unconfirmed = m_unconfirmedTransfers.get<OutputIdIndex>();
  auto pending = unconfirmed.find(id);
  if (pending != unconfirmed.end()) {
    transfer = *pending;
    availability = TransferAvailability::Unconfirmed;
    return true;
  }
  const auto& spent = m_spentTransfers.get<OutputIdIndex>();
  auto used = spent.find(id);
  if (used != spent.end()) {
    transfer = *used;
    availability = TransferAvailability::Spent;
    return true;
  }
  return false;
}

}  // namespace cn
