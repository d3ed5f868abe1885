/*
 * Keeps transactions that wait for a block, checks them on entry, drops them when they grow too
 * old, and chooses among them for a block template. m_records owns the transactions; the spent
 * sets and the payment id, timestamp and TTL indexes are derived from it and must change together
 * with it, as addTransaction and removeTransaction see to. m_lock is recursive, so a method
 * holding it can call another that takes it. Whether a record is ready for a block is remembered
 * until the chain's tail moves. init restores the saved pool and deinit writes it back.
 */
#include "core/transaction_pool.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <limits>
#include <map>
#include <sstream>

#include <boost/filesystem.hpp>

#include "common/memory_input_stream.h"
#include "common/path_tools.h"
#include "common/string_output_stream.h"
#include "common/string_tools.h"
#include "currency/core_serialization.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "serialization/json_output_stream_serializer.h"

namespace cn {

using logging::BRIGHT_RED;
using logging::DEFAULT;
using logging::ERROR;
using logging::INFO;
using logging::RED;
using logging::TRACE;
using logging::WARNING;
using logging::YELLOW;

namespace {

// The first byte of the state file. A change to the layout that serialize writes needs a new value
// here, because the loader tells layouts apart by this byte alone.
constexpr uint8_t POOL_STATE_VERSION = 1;

// The first time-to-live field of the extra; 0 when there is none. Fields
// before a malformed one still count.
uint64_t transactionTtl(const Transaction& transaction) {
  std::vector<TransactionExtraField> fields;
  readExtraFields(transaction.extra, fields);
  for (const TransactionExtraField& field : fields) {
    if (const auto* ttl = std::get_if<TransactionExtraTTL>(&field)) {
      return ttl->ttl;
    }
  }
  return 0;
}

// A multisignature input with a term can earn interest that depends on the height, so the fee of
// such a transaction does not follow from its amounts alone; readStateFile then checks a lower
// bound.
bool hasDepositInput(const Transaction& transaction) {
  return std::any_of(transaction.vin.begin(), transaction.vin.end(), [](const TransactionInput& input) {
    const auto* multisignature = std::get_if<MultisignatureInput>(&input);
    return multisignature != nullptr && multisignature->term != 0;
  });
}

// "Www Mmm dd hh:mm:ss yyyy" and a line break, in local time; a time the
// calendar cannot show is written as its number of seconds.
std::string calendarText(uint64_t seconds) {
  // A larger value would turn negative in the cast to time_t and show a wrong date.
  if (seconds <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // Four-digit years keep the text within the buffer: "Thu Jan  1 00:00:00 1970" with its line
    // break and end mark takes 26 of the 32 bytes.
    if (localtime_r(&time, &parts) != nullptr && parts.tm_year + 1900 <= 9999) {
      char text[32];
      if (std::strftime(text, sizeof(text), "%a %b %e %H:%M:%S %Y\n", &parts) != 0) {
        return text;
      }
    }
  }
  return std::to_string(seconds) + " (seconds)\n";
}

}  // namespace

// The binary state file follows the order of these calls, so moving or adding one changes the
// format. The time to live is not written, since it can be read again from the transaction's
// extra, and neither are the remembered readiness answers.
void PoolTransactionRecord::serialize(ISerializer& s) {
  s(id, "id");
  s(blobSize, "blobSize");
  s(fee, "fee");
  s(tx, "tx");
  s(maxUsedBlock.height, "maxUsedBlock.height");
  s(maxUsedBlock.id, "maxUsedBlock.id");
  s(lastFailedBlock.height, "lastFailedBlock.height");
  s(lastFailedBlock.id, "lastFailedBlock.id");
  s(keptByBlock, "keptByBlock");
  s(receiveTime, "receiveTime");
}

TransactionPool::TransactionPool(const Currency& currency, ITransactionValidator& validator,
                                 ITimeProvider& timeProvider, logging::ILogger& logger)
    : m_currency(currency), m_validator(validator), m_timeProvider(timeProvider), logger(logger, "txpool") {}

// Answers remembered under the old source are dropped, since its tails say nothing about the new
// one. The pool calls the source with m_lock held, so it must not wait for a thread that needs the
// pool.
void TransactionPool::setChainTailSource(std::function<crypto::Hash()> source) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_chainTail = std::move(source);
  for (const PoolTransactionRecord& record : m_records) record.readyKnown = false;
}

// ---------------------------------------------------------------------------
// Admission.

bool TransactionPool::addTransaction(const Transaction& transaction, TxVerificationResult& result, bool keptByBlock,
                                     uint32_t height) {
  crypto::Hash id{};
  size_t blobSize = 0;
  if (!getObjectHash(transaction, id, blobSize)) {
    // A transaction that cannot be hashed is not refused here. It goes on with the largest
    // possible size, and the checks of the other overload decide.
    id = crypto::Hash{};
    blobSize = std::numeric_limits<size_t>::max();
  }
  return addTransaction(transaction, id, blobSize, result, keptByBlock, height);
}

// Checks run in a fixed order: input types and amounts, then time to live, conflicts, size and
// recent deletion, and last the validator's input check. The outcome is in result more than in the
// return value: a recently deleted transaction gives true without being added, and one kept by a
// block can be added with verificationImpossible set. Once the record is inserted, the indexes and
// spent sets follow, or the record is taken out again.
bool TransactionPool::addTransaction(const Transaction& transaction, const crypto::Hash& id, size_t blobSize,
                                     TxVerificationResult& result, bool keptByBlock, uint32_t height) {
  const auto reject = [&result]() {
    result.verificationFailed = true;
    return false;
  };
  // For refusals that rest on this node's chain, pool or clock: another node may rightly have
  // judged the same transaction good, so the sender is not to be blamed.
  const auto rejectBlameless = [&result]() {
    result.verificationFailed = true;
    result.senderBlameless = true;
    return false;
  };

  if (!hasOnlySupportedInputTypes(transaction)) {
    return reject();
  }

  const uint64_t inputs = m_currency.inputAmountWithInterest(transaction, height);
  const uint64_t outputs = totalOutputAmount(transaction);
  // Has to come before the fee is computed, as inputs - outputs is unsigned and would wrap to a
  // huge fee.
  if (outputs > inputs) {
    logger(INFO, RED) << "- TransactionPool - " << "transaction use more money then it has: use "
                      << m_currency.amountToString(outputs) << ", have " << m_currency.amountToString(inputs);
    // A deposit's interest depends on the chain's height.
    return m_currency.totalInputInterest(transaction, height) != 0 ? rejectBlameless() : reject();
  }

  const uint64_t ttl = transactionTtl(transaction);
  const uint64_t fee = inputs - outputs;
  const bool fusion = fee == 0 && m_currency.isFusionTransaction(transaction, blobSize);

  // Held throughout, so nothing admitted meanwhile can conflict once the
  // signatures have been checked: every refusal for this node's view comes
  // before them, and a sender can make it repeat only lookups.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // A transaction kept by a block skips this whole group. It may therefore share a key image with
  // another record, which the spent sets and fillBlockTemplate have to allow for.
  if (!keptByBlock) {
    if (ttl != 0) {
      // The same clock as expiry, so a transaction cannot be admitted with a
      // time to live that expiry already counts as passed.
      const uint64_t now = m_timeProvider.now();
      // Both read this node's clock, which need not be the sender's.
      if (ttl <= now) {
        logger(WARNING, YELLOW) << "- TransactionPool - " << "Transaction TTL has already expired: tx = " << id
                                << ", ttl = " << ttl;
        return rejectBlameless();
      }
      // The test above ensures ttl > now, so the subtraction cannot wrap. With a live time of 100
      // s and a time limit of 20 s, at now = 1000 a ttl of 1120 passes and 1121 is refused.
      if (ttl - now > m_currency.poolLiveTime() + m_currency.futureTimeLimit()) {
        logger(WARNING, YELLOW) << "- TransactionPool - " << "Transaction TTL is out of range: tx = " << id
                                << ", ttl = " << ttl;
        return rejectBlameless();
      }
      // fillBlockTemplate passes over transactions with a time to live, so no block built from it
      // could collect this fee. The rule depends on the transaction alone, hence the plain reject.
      if (fee != 0) {
        logger(WARNING, YELLOW) << "- TransactionPool - " << "Transaction with TTL has non-zero fee: tx = " << id
                                << ", fee = " << m_currency.amountToString(fee);
        return reject();
      }
    }

    // Looks in the pool's own sets; what the chain has already spent is left to the validator
    // below.
    if (hasSpentInputs(transaction)) {
      logger(INFO, YELLOW) << "- TransactionPool - " << "Transaction with id= " << id << " used already spent inputs";
      return rejectBlameless();
    }
    // The limit follows this node's chain.
    if (!m_validator.checkTransactionSize(blobSize)) {
      logger(INFO, RED) << "- TransactionPool - " << "tx too big, rejected";
      return rejectBlameless();
    }
    // Reported as success with nothing added: the pool dropped this transaction by age or time to
    // live, and taking it back from a peer would undo that. With shouldRelay false it is not
    // passed on either.
    if (m_recentlyDeletedTransactions.count(id) != 0) {
      logger(INFO, YELLOW) << "- TransactionPool - " << "Trying to add recently deleted transaction. Ignore: " << id;
      result.shouldRelay = false;
      result.verificationFailed = false;
      result.addedToPool = false;
      return true;
    }
  }

  // The chain's lookups of every input run before its first signature; a
  // refusal it calls ChainState has cost none.
  BlockRef maxUsedBlock;
  // Starts with the stricter reason, so a refusal that the validator does not classify counts
  // against the sender.
  InputsRefusal refusal = InputsRefusal::Invalid;
  const bool inputsValid = m_validator.checkTransactionInputs(transaction, maxUsedBlock, refusal);
  if (!inputsValid) {
    if (!keptByBlock) {
      logger(INFO, RED) << "- TransactionPool - " << "tx used wrong inputs, rejected";
      return refusal == InputsRefusal::ChainState ? rejectBlameless() : reject();
    }
    // Inputs that do not check out now may do so on a later chain, so a transaction kept by a
    // block stays. The cleared reference keeps isReady from building on a half-finished answer,
    // and isReady holds the record back from templates until the check passes.
    maxUsedBlock.clear();
    result.verificationImpossible = true;
  }

  PoolTransactionRecord record;
  record.maxUsedBlock = maxUsedBlock;
  record.id = id;
  record.tx = transaction;
  record.blobSize = blobSize;
  record.fee = fee;
  record.keptByBlock = keptByBlock;
  // Also a key of the timestamp index. removeFromIndexes looks the entry up by this value, so it
  // must not change while the record is in the pool.
  record.receiveTime = m_timeProvider.now();
  auto inserted = m_records.get<IdIndex>().insert(std::move(record));
  // The id is already present, and the pool stays as it was. A second copy of an ordinary
  // transaction usually stops earlier, at hasSpentInputs, because the first copy recorded its
  // inputs.
  if (!inserted.second) {
    logger(ERROR, BRIGHT_RED) << "<< TransactionPool << " << "transaction already exists at inserting in memory pool";
    return false;
  }
  addToIndexes(*inserted.first, ttl);

  // Only a transaction at odds with itself gets here (a key image twice),
  // or one added by the input check's own thread: its signatures were
  // checked, so the refusal is not blameless. The record goes again, whole.
  if (!recordInputs(id, transaction, keptByBlock)) {
    // removeTransaction would be wrong here: recordInputs has already undone its own entries, and
    // forgetInputs could then release an output that another record spends. The indexes go first
    // because they read the record.
    removeFromIndexes(*inserted.first);
    m_records.get<IdIndex>().erase(inserted.first);
    result.addedToPool = false;
    result.shouldRelay = false;
    return reject();
  }

  result.addedToPool = true;
  // A free transaction that is neither a fusion nor limited by a time to live stays in this pool
  // but is not offered to peers; nor is one whose inputs could not be verified.
  result.shouldRelay = inputsValid && (fee > 0 || fusion || ttl != 0);
  result.verificationFailed = false;
  return true;
}

// A multisignature input has no key image, so it is recognised by its amount and output index
// together.
bool TransactionPool::hasSpentInputs(const Transaction& transaction) const {
  for (const TransactionInput& input : transaction.vin) {
    if (const auto* key = std::get_if<KeyInput>(&input)) {
      if (m_spent_key_images.count(key->k_image) != 0) return true;
    } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      if (m_spentOutputs.count({multisignature->amount, multisignature->outputIndex}) != 0) return true;
    }
  }
  return false;
}

// All or nothing: on a failure the inputs recorded before it are forgotten
// again, so the spent sets never name a transaction the pool does not hold.
bool TransactionPool::recordInputs(const crypto::Hash& id, const Transaction& transaction, bool keptByBlock) {
  // These hold what this call added and nothing else, so undo cannot remove entries that belong to
  // other transactions.
  std::vector<crypto::KeyImage> recordedImages;
  std::vector<SpentOutput> recordedOutputs;
  const auto undo = [&]() {
    for (const crypto::KeyImage& image : recordedImages) {
      auto found = m_spent_key_images.find(image);
      if (found == m_spent_key_images.end()) continue;
      found->second.erase(id);
      if (found->second.empty()) m_spent_key_images.erase(found);
    }
    for (const SpentOutput& output : recordedOutputs) m_spentOutputs.erase(output);
    return false;
  };

  for (const TransactionInput& input : transaction.vin) {
    if (const auto* key = std::get_if<KeyInput>(&input)) {
      // The lookup may create an empty set. Both failures below happen with a set that already has
      // a member, so no empty one is left behind. When an ordinary transaction names an image
      // twice, the first pass stores the id, the second finds the set filled, and undo removes the
      // image again.
      auto& ids = m_spent_key_images[key->k_image];
      if (!keptByBlock && !ids.empty()) {
        logger(ERROR, BRIGHT_RED) << "internal error: keptByBlock=" << (keptByBlock ? 1 : 0)
                                  << ",  kei_image_set.size()=" << ids.size() << "\ntxin.keyImage=" << key->k_image
                                  << "\ntx_id=" << id;
        return undo();
      }
      if (!ids.insert(id).second) {
        logger(ERROR, BRIGHT_RED) << "<< TransactionPool << "
                                  << "internal error: try to insert duplicate iterator in key_image set";
        return undo();
      }
      recordedImages.push_back(key->k_image);
    } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      // This set does not say who spends an output. Outputs of transactions kept by a block are
      // therefore left out here, in forgetInputs and in rebuildIndexes alike; otherwise removing
      // one record could release an output that another still uses.
      if (!keptByBlock && m_spentOutputs.insert({multisignature->amount, multisignature->outputIndex}).second) {
        recordedOutputs.push_back({multisignature->amount, multisignature->outputIndex});
      }
    }
  }
  return true;
}

// The counterpart of recordInputs, and it must be given the same keptByBlock value. It stops at
// the first key image that does not match and leaves the inputs after it alone.
bool TransactionPool::forgetInputs(const crypto::Hash& id, const Transaction& transaction, bool keptByBlock) {
  for (const TransactionInput& input : transaction.vin) {
    if (const auto* key = std::get_if<KeyInput>(&input)) {
      auto found = m_spent_key_images.find(key->k_image);
      const char* problem = nullptr;
      if (found == m_spent_key_images.end()) {
        problem = "failed to find transaction input in key images. img=";
      } else if (found->second.empty()) {
        problem = "empty key_image set, img=";
      } else if (found->second.count(id) == 0) {
        problem = "transaction id not found in key_image set, img=";
      }
      if (problem != nullptr) {
        logger(ERROR, BRIGHT_RED) << "<< TransactionPool << " << problem << key->k_image << "\ntransaction id = " << id;
        return false;
      }
      found->second.erase(id);
      // hasSpentInputs asks whether the image has an entry at all, so an empty set left here would
      // block the image for good. While another transaction kept by a block still names it, the
      // entry stays.
      if (found->second.empty()) m_spent_key_images.erase(found);
    } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      if (!keptByBlock) m_spentOutputs.erase({multisignature->amount, multisignature->outputIndex});
    }
  }
  return true;
}

void TransactionPool::addToIndexes(const PoolTransactionRecord& record, uint64_t ttl) {
  m_paymentIdIndex.add(record.tx);
  m_timestampIndex.add(record.receiveTime, record.id);
  // Holding no zero values lets mere presence in this index mean that a time to live exists, which
  // is how fillBlockTemplate uses it.
  if (ttl != 0) m_ttlIndex[record.id] = ttl;
}

void TransactionPool::removeFromIndexes(const PoolTransactionRecord& record) {
  m_paymentIdIndex.remove(record.tx);
  m_timestampIndex.remove(record.receiveTime, record.id);
  m_ttlIndex.erase(record.id);
}

// ---------------------------------------------------------------------------
// Removal and expiry.

TransactionPool::RecordIterator TransactionPool::removeTransaction(RecordIterator position) {
  // Inputs and indexes are released while the record can still be read; the erase comes last and
  // returns the next record, from which removeExpiredTransactions continues. The caller holds
  // m_lock. A mismatch in forgetInputs is logged there and does not stop the removal.
  forgetInputs(position->id, position->tx, position->keptByBlock);
  removeFromIndexes(*position);
  return m_records.get<InsertionOrder>().erase(position);
}

bool TransactionPool::takeTransaction(const crypto::Hash& id, Transaction& transaction, size_t& blobSize,
                                      uint64_t& fee) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto& byId = m_records.get<IdIndex>();
  auto found = byId.find(id);
  if (found == byId.end()) return false;
  // Copied out before the removal destroys the record. The id is not put among the recently
  // deleted ones, so the same transaction can be added again later.
  transaction = found->tx;
  blobSize = static_cast<size_t>(found->blobSize);
  fee = found->fee;
  // Converts the position in the id index into one in insertion order, the kind removeTransaction
  // takes.
  removeTransaction(m_records.project<InsertionOrder>(found));
  return true;
}

bool TransactionPool::removeKeptByBlockTransaction(const crypto::Hash& id) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto& byId = m_records.get<IdIndex>();
  auto found = byId.find(id);
  // An ordinary transaction under this id is left in place and gives false, just like an unknown
  // id.
  if (found == byId.end() || !found->keptByBlock) return false;
  removeTransaction(m_records.project<InsertionOrder>(found));
  return true;
}

void TransactionPool::onIdle() {
  // Signed, so a clock behind lastRun gives a negative elapsed time and not a huge one.
  const int64_t elapsed = static_cast<int64_t>(m_timeProvider.now()) - m_checkInterval.lastRun;
  if (elapsed > static_cast<int64_t>(m_checkInterval.interval)) {
    removeExpiredTransactions();
    m_checkInterval.lastRun = static_cast<int64_t>(m_timeProvider.now());
  }
}

// Works in two passes under the lock: first it forgets old deletions, then it removes records past
// their age or time to live. The observers are told once, however many records went, after this
// method has released its own hold on the lock. The result is true even when nothing was removed.
bool TransactionPool::removeExpiredTransactions() {
  bool removed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const uint64_t now = m_timeProvider.now();
    // Deletions are remembered for several live times: with 7 periods of 100 s, an id is turned
    // away for 700 s after its removal, so copies that other nodes still hold do not come straight
    // back.
    const uint64_t forgetAfter = m_currency.poolForgetPeriods() * m_currency.poolLiveTime();
    // A clock set back must not make recent times look ancient: a time
    // ahead of now counts as no age at all.
    const auto ageOf = [now](uint64_t since) { return now > since ? now - since : 0; };
    for (auto it = m_recentlyDeletedTransactions.begin(); it != m_recentlyDeletedTransactions.end();) {
      it = ageOf(it->second) > forgetAfter ? m_recentlyDeletedTransactions.erase(it) : std::next(it);
    }

    auto& records = m_records.get<InsertionOrder>();
    for (auto it = records.begin(); it != records.end();) {
      const uint64_t age = ageOf(it->receiveTime);
      const uint64_t liveTime = it->keptByBlock ? m_currency.poolLiveTimeKeptByBlock() : m_currency.poolLiveTime();
      auto ttl = m_ttlIndex.find(it->id);
      // The same comparison as at admission, so a ttl equal to now is expired in both places.
      const bool ttlExpired = ttl != m_ttlIndex.end() && ttl->second <= now;
      if (age > liveTime || ttlExpired) {
        if (ttlExpired) {
          logger(TRACE) << "<< TransactionPool << " << "Tx " << it->id
                        << " removed from tx pool due to expired TTL, TTL : " << ttl->second;
        } else {
          logger(TRACE) << "<< TransactionPool << " << "Tx " << it->id
                        << " removed from tx pool due to outdated, age: " << age;
        }
        // This and the log lines above must come before the removal, which destroys the record
        // behind it and the m_ttlIndex entry behind ttl.
        m_recentlyDeletedTransactions.emplace(it->id, now);
        it = removeTransaction(it);
        removed = true;
      } else {
        ++it;
      }
    }
  }
  if (removed) {
    m_observers.notify(&ITxPoolObserver::txDeletedFromPool);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Queries.

bool TransactionPool::contains(const crypto::Hash& id) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_records.get<IdIndex>().count(id) != 0;
}

bool TransactionPool::getTransaction(const crypto::Hash& id, Transaction& transaction) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto& byId = m_records.get<IdIndex>();
  auto found = byId.find(id);
  if (found == byId.end()) return false;
  transaction = found->tx;
  return true;
}

// Appends to both lists without clearing them and keeps the order of ids; an id named twice is
// answered twice.
void TransactionPool::findTransactions(const std::vector<crypto::Hash>& ids, std::vector<Transaction>& transactions,
                                       std::vector<crypto::Hash>& missed) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto& byId = m_records.get<IdIndex>();
  for (const crypto::Hash& id : ids) {
    auto found = byId.find(id);
    if (found == byId.end()) {
      missed.push_back(id);
    } else {
      transactions.push_back(found->tx);
    }
  }
}

// False when no source was set. isReady then gets no tail and works its answer out anew at each
// call.
bool TransactionPool::currentTail(crypto::Hash& tail) {
  if (!m_chainTail) return false;
  tail = m_chainTail();
  return true;
}

// The two checks a block template makes, on copies of the cached blocks;
// the answer is kept until the chain's tail moves.
bool TransactionPool::isReady(const PoolTransactionRecord& record, const crypto::Hash* tail) {
  if (tail != nullptr && record.readyKnown && record.readyTail == *tail) {
    return record.ready;
  }
  BlockRef maxUsedBlock = record.maxUsedBlock;
  BlockRef lastFailedBlock = record.lastFailedBlock;
  // The key image test runs only when the inputs check out; both must pass for the record to be
  // ready.
  const bool ready = m_validator.checkTransactionInputs(record.tx, maxUsedBlock, lastFailedBlock) &&
                     !m_validator.anyKeyImageSpent(record.tx);
  // Without a tail there would be no way to tell when the answer has gone stale, so it is not
  // stored.
  if (tail != nullptr) {
    record.readyTail = *tail;
    record.readyKnown = true;
    record.ready = ready;
  }
  return ready;
}

// Goes once through the records in priority order and takes what fits, is ready and does not
// conflict with an earlier choice. It replaces the block's transaction hashes and reports their
// total size and fee, leaving the rest of the block alone.
bool TransactionPool::fillBlockTemplate(Block& block, uint64_t medianSize, uint64_t maxCumulativeSize,
                                        uint64_t /*alreadyGeneratedCoins*/, size_t& totalSize, uint64_t& fee) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  totalSize = 0;
  fee = 0;
  // With a median of 1000 and a reserve of 60 this is 1250 - 60 = 1190, then capped by
  // maxCumulativeSize. The subtraction is unsigned and assumes that 125 % of the median covers the
  // reserve.
  uint64_t maxTotalSize = (medianSize * 125) / 100 - m_currency.coinbaseReservedSize();
  maxTotalSize = std::min(maxTotalSize, maxCumulativeSize);

  crypto::Hash tail{};
  // Read once, so that all records of this template are judged against the same tail.
  const crypto::Hash* tailPointer = currentTail(tail) ? &tail : nullptr;
  std::unordered_set<crypto::KeyImage> usedImages;
  std::set<SpentOutput> usedOutputs;
  std::vector<crypto::Hash> chosen;
  // Records kept by a block can share an input, and each may be ready on its own. The first in
  // priority order wins; the others stay in the pool.
  const auto canAdd = [&](const Transaction& transaction) {
    for (const TransactionInput& input : transaction.vin) {
      if (const auto* key = std::get_if<KeyInput>(&input)) {
        if (usedImages.count(key->k_image) != 0) return false;
      } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
        if (usedOutputs.count({multisignature->amount, multisignature->outputIndex}) != 0) return false;
      }
    }
    return true;
  };

  // Best fee per byte first, so paying transactions are never crowded out
  // by free ones.
  for (const PoolTransactionRecord& record : m_records.get<PriorityIndex>()) {
    if (m_ttlIndex.count(record.id) != 0) continue;  // lives in the pool only
    // Free transactions may fill the block up to the median and no further. With a median of 1000,
    // a maximum of 1190 and 900 bytes chosen, a free record of 200 bytes is passed over, while a
    // paying one brings the total to 1100.
    const uint64_t limit = record.fee == 0 ? medianSize : maxTotalSize;
    // The first test keeps limit - blobSize from wrapping. The loop goes on after a record that is
    // too big, since a smaller one further down may still fit; both tests come before isReady,
    // which may have to check inputs.
    if (record.blobSize > limit || totalSize > limit - record.blobSize) continue;
    if (!isReady(record, tailPointer)) continue;
    if (!canAdd(record.tx)) continue;
    for (const TransactionInput& input : record.tx.vin) {
      if (const auto* key = std::get_if<KeyInput>(&input)) {
        usedImages.insert(key->k_image);
      } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
        usedOutputs.insert({multisignature->amount, multisignature->outputIndex});
      }
    }
    chosen.push_back(record.id);
    totalSize += static_cast<size_t>(record.blobSize);
    fee += record.fee;
  }
  block.tx_hashes = std::move(chosen);
  return true;
}

// The caller's ids are looked up in the pool's own id index rather than
// gathered into a set of their own: this runs for every wallet poll.
void TransactionPool::getDifference(const std::vector<crypto::Hash>& knownIds, std::vector<crypto::Hash>& addedIds,
                                    std::vector<crypto::Hash>& deletedIds) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  crypto::Hash tail{};
  const crypto::Hash* tailPointer = currentTail(tail) ? &tail : nullptr;
  // A new number for this call. Records carrying it were named by the caller, and marks from
  // earlier calls differ, so they need no resetting.
  const uint64_t mark = ++m_differenceMark;
  addedIds.clear();
  deletedIds.clear();
  const auto& byId = m_records.get<IdIndex>();
  for (const crypto::Hash& id : knownIds) {
    auto found = byId.find(id);
    // A known transaction that is no longer ready is reported as deleted although the pool still
    // holds it. The loop below tests readiness too, so the same record does not appear as added.
    if (found != byId.end() && isReady(*found, tailPointer)) {
      found->knownMark = mark;
    } else {
      deletedIds.push_back(id);
    }
  }
  for (const PoolTransactionRecord& record : m_records.get<InsertionOrder>()) {
    if (record.knownMark != mark && isReady(record, tailPointer)) addedIds.push_back(record.id);
  }
  if (deletedIds.size() > 1) {  // the caller may name an id twice
    // unique drops neighbouring duplicates only, hence the sort; the ids therefore come back in
    // hash order and not in the caller's.
    std::sort(deletedIds.begin(), deletedIds.end());
    deletedIds.erase(std::unique(deletedIds.begin(), deletedIds.end()), deletedIds.end());
  }
}

// Appends in the order of arrival; what the list already holds stays.
void TransactionPool::getTransactions(std::list<Transaction>& transactions) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  for (const PoolTransactionRecord& record : m_records.get<InsertionOrder>()) transactions.push_back(record.tx);
}

std::vector<PoolTransactionRecord> TransactionPool::getTransactionDetails() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const auto& byPriority = m_records.get<PriorityIndex>();
  // Full copies in priority order, so the caller can use them after the lock is released.
  return std::vector<PoolTransactionRecord>(byPriority.begin(), byPriority.end());
}

bool TransactionPool::getTransactionIdsByPaymentId(const crypto::Hash& paymentId, std::vector<crypto::Hash>& ids) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_paymentIdIndex.find(paymentId, ids);
}

bool TransactionPool::getTransactionIdsByTimestamp(uint64_t begin, uint64_t end, uint32_t limit,
                                                   std::vector<crypto::Hash>& ids, uint64_t& total) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_timestampIndex.find(begin, end, limit, ids, total);
}

size_t TransactionPool::getTransactionsCount() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_records.size();
}

std::string TransactionPool::print(bool shortFormat) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::ostringstream text;
  for (const PoolTransactionRecord& record : m_records.get<PriorityIndex>()) {
    text << "id: " << record.id << "\n";
    if (!shortFormat) {
      JsonOutputStreamSerializer json;
      // The serialiser takes a non-const reference because the same function also reads; with an
      // output serialiser the record is not changed.
      cn::serialize(const_cast<Transaction&>(record.tx), json);
      text << json.getValue().toString() << "\n";
    }
    text << "blobSize: " << record.blobSize << "\n"
         << "fee: " << m_currency.amountToString(record.fee) << "\n"
         << "keptByBlock: " << (record.keptByBlock ? 'T' : 'F') << "\n"
         << "max_used_block_height: " << record.maxUsedBlock.height << "\n"
         << "max_used_block_id: " << record.maxUsedBlock.id << "\n"
         << "last_failed_height: " << record.lastFailedBlock.height << "\n"
         << "last_failed_id: " << record.lastFailedBlock.id << "\n"
         << "received: " << calendarText(record.receiveTime);
    auto ttl = m_ttlIndex.find(record.id);
    if (ttl != m_ttlIndex.end()) text << "TTL: " << calendarText(ttl->second);
    text << "\n";
  }
  return text.str();
}

// ---------------------------------------------------------------------------
// The state file.

void TransactionPool::serialize(ISerializer& s) {
  uint8_t version = POOL_STATE_VERSION;
  // When reading, this replaces the value with the one in the file. Another version ends the call
  // before anything is touched; loadFromFile has emptied the pool by then, so such a file counts
  // as loaded and gives an empty pool.
  s(version, "version");
  if (version != POOL_STATE_VERSION) return;

  std::lock_guard<std::recursive_mutex> guard(m_lock);
  const bool reading = s.direction() == SerializerDirection::Input;

  uint64_t count = m_records.size();
  // Writes the count or, when reading, replaces it with the number stored in the file.
  s.enterArray(count, "transactions");
  if (reading) {
    m_records.clear();
    for (uint64_t i = 0; i < count; ++i) {
      PoolTransactionRecord record;
      s(record, "");
      m_records.get<InsertionOrder>().push_back(std::move(record));  // a second copy of an id is dropped
    }
  } else {
    // Written in order of arrival, which push_back restores on reading.
    for (const PoolTransactionRecord& record : m_records.get<InsertionOrder>()) {
      s(const_cast<PoolTransactionRecord&>(record), "");
    }
  }
  s.leaveArray();

  // The spent sets are written in a fixed order, so that the same pool gives
  // the same file. On reading they are only checked for form: the loader
  // rebuilds them from the records, which are what the pool trusts.
  std::map<crypto::KeyImage, std::vector<crypto::Hash>> spentKeyImages;
  std::set<SpentOutput> spentOutputs;
  std::map<crypto::Hash, uint64_t> recentlyDeleted;
  if (!reading) {
    for (const auto& entry : m_spent_key_images) {
      std::vector<crypto::Hash>& ids = spentKeyImages[entry.first];
      ids.assign(entry.second.begin(), entry.second.end());
      std::sort(ids.begin(), ids.end());
    }
    spentOutputs = m_spentOutputs;
    recentlyDeleted.insert(m_recentlyDeletedTransactions.begin(), m_recentlyDeletedTransactions.end());
  }
  s(spentKeyImages, "m_spent_key_images");
  s(spentOutputs, "m_spentOutputs");
  s(recentlyDeleted, "m_recentlyDeletedTransactions");
  if (reading) {
    // Taken over from the file, unlike the spent sets, because the records hold no trace of what
    // was deleted.
    m_recentlyDeletedTransactions.insert(recentlyDeleted.begin(), recentlyDeleted.end());
  }
}

// Whatever loads, the pool is whole afterwards: the indexes and spent sets
// are rebuilt from the records read, and a file that fails leaves an empty
// pool, never a half-read one.
bool TransactionPool::loadFromFile(const std::string& path) {
  // Held over clearing, reading and rebuilding, so no other thread sees records without their
  // indexes. serialize takes the lock again, which the recursive mutex permits.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  clearState();
  if (readStateFile(path)) {
    rebuildIndexes();
    return true;
  }
  clearState();
  return false;
}

bool TransactionPool::readStateFile(const std::string& path) {
  std::string bytes;
  if (!common::loadFileToString(path, bytes)) return false;
  try {
    common::MemoryInputStream stream(bytes.data(), bytes.size());
    BinaryInputStreamSerializer serializer(stream);
    serialize(serializer);
    // A file of another version is left unread after its version; one of
    // this version ends with its last entry.
    const bool thisVersion = static_cast<uint8_t>(bytes[0]) == POOL_STATE_VERSION;
    if (thisVersion && !stream.atEnd()) return false;
  } catch (const std::exception&) {
    return false;
  }

  // A record whose content does not match its id, size or fee was damaged
  // in the file; nothing of such a file is trusted.
  for (const PoolTransactionRecord& record : m_records) {
    crypto::Hash id{};
    size_t size = 0;
    // Hash and size are computed afresh from the transaction and compared with the stored values.
    if (!getObjectHash(record.tx, id, size) || id != record.id || size != record.blobSize) return false;
    uint64_t inputs = 0;
    if (!sumInputAmounts(record.tx, inputs) || !outputAmountsDoNotOverflow(record.tx)) return false;
    const uint64_t outputs = totalOutputAmount(record.tx);
    // Without a deposit the fee must be exactly inputs - outputs. With one, interest can only add
    // to it: inputs of 100 and outputs of 90 require at least 10, while outputs of 105 give a
    // lower bound of 0, because min keeps the subtraction from wrapping.
    if (hasDepositInput(record.tx) ? record.fee < inputs - std::min(inputs, outputs) : record.fee != inputs - outputs) {
      return false;
    }
  }
  return true;
}

bool TransactionPool::storeToFile(const std::string& path, std::string& reason) {
  std::string bytes;
  // The whole state is built in memory first, so a failure while serialising leaves the file on
  // disk untouched.
  try {
    common::StringOutputStream stream(bytes);
    BinaryOutputStreamSerializer serializer(stream);
    serialize(serializer);
  } catch (const std::exception& e) {
    reason = e.what();
    return false;
  }
  return common::saveStringToFile(path, bytes, false, reason);
}

// Meaningful once init has set m_configFolder; deinit builds its path the same way and so writes
// where init reads.
std::string TransactionPool::filePath() const { return m_configFolder + "/" + m_currency.poolFileName(); }

// The caller holds m_lock. The folder, the chain tail source and the difference counter are kept.
void TransactionPool::clearState() {
  m_records.clear();
  m_spent_key_images.clear();
  m_spentOutputs.clear();
  m_recentlyDeletedTransactions.clear();
  m_paymentIdIndex.clear();
  m_timestampIndex.clear();
  m_ttlIndex.clear();
}

// The indexes and the spent sets follow from the records alone.
void TransactionPool::rebuildIndexes() {
  m_spent_key_images.clear();
  m_spentOutputs.clear();
  m_paymentIdIndex.clear();
  m_timestampIndex.clear();
  m_ttlIndex.clear();
  for (const PoolTransactionRecord& record : m_records.get<InsertionOrder>()) {
    // The time to live is read from the extra again, as the state file does not store it.
    addToIndexes(record, transactionTtl(record.tx));
    for (const TransactionInput& input : record.tx.vin) {
      if (const auto* key = std::get_if<KeyInput>(&input)) {
        m_spent_key_images[key->k_image].insert(record.id);
      } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
        // The same exception for records kept by a block as in recordInputs; the two must agree,
        // or forgetInputs would leave outputs marked as spent after their record has gone.
        if (!record.keptByBlock) m_spentOutputs.insert({multisignature->amount, multisignature->outputIndex});
      }
    }
  }
}

bool TransactionPool::init(const std::string& folder) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_configFolder = folder;
  const std::string path = filePath();
  boost::system::error_code error;
  // No file, as on a first start, is a success with nothing loaded; a path that cannot be examined
  // is treated alike.
  if (!boost::filesystem::exists(path, error) || error) {
    return true;
  }
  if (!loadFromFile(path)) {
    // Logged and not fatal: loadFromFile has left an empty pool, and the node starts with that.
    logger(ERROR) << "<< TransactionPool << " << "Failed to load memory pool from file " << path;
  }
  // Time went on while the pool lay on disk, so records that outlived their limit meanwhile are
  // dropped before anyone asks for them.
  removeExpiredTransactions();
  return true;
}

// Needs the folder set by init. A folder that cannot be created gives false and leaves the pool as
// it is; a failed write is logged and still gives true.
bool TransactionPool::deinit() {
  if (!common::ensureDirectory(m_configFolder)) {
    logger(INFO, RED) << "- TransactionPool - " << "Failed to create data directory: " << m_configFolder;
    return false;
  }
  const std::string path = filePath();
  std::string reason;
  if (!storeToFile(path, reason)) {
    logger(INFO, RED) << "- TransactionPool - " << "Failed to serialize memory pool to file " << path << ": "
                      << reason;
  }
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Empties the three lookup indexes only; the records and the spent sets stay in memory. Queries
  // by payment id or time therefore depend on a new load after this point.
  m_paymentIdIndex.clear();
  m_timestampIndex.clear();
  m_ttlIndex.clear();
  return true;
}

}  // namespace cn
