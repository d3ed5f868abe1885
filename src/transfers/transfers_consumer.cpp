/*
 * Finds the outputs that belong to the subscribed spend keys of one view key, and records them in
 * each subscription's container. A block batch goes through two phases: scanBatch spreads the key
 * work over worker threads and collects the findings, then processNewBlocks sorts them into chain
 * order and records them on the calling thread. Pool transactions and the wallet's own take the
 * same two steps one at a time. The workers read the subscriptions and spend keys without a lock,
 * so neither may change during a scan. What they do share for writing, the process-wide sets of
 * seen transactions and output keys, is guarded by seenMutex.
 */
#include "transfers/transfers_consumer.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "node_client/node_errors.h"
#include "transactions/extra_writers.h"
#include "transfers/blocking_queue.h"

namespace cn {

using namespace logging;

// Shared by every consumer in the process. The hashes tell a transaction that comes again, from
// the pool and then in a block or in a retried batch, from a different one that reuses an output
// key. Both sets are touched only under seenMutex.
std::unordered_set<crypto::Hash> TransfersConsumer::seenTransactionHashes(8);
std::unordered_set<crypto::PublicKey> TransfersConsumer::seenOutputKeys(8);
std::mutex TransfersConsumer::seenMutex;

namespace {

// The height is the marker that isConfirmed tests; the time and index carry no meaning for a
// transaction outside a block.
const BlockPosition POOL_POSITION{WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, 0, 0};

// The transactions a worker takes from the queue at a time: at most this
// many, and few enough that a batch makes this many runs per worker.
constexpr size_t MAX_RUN_LENGTH = 16;
constexpr size_t RUNS_PER_WORKER = 8;

// hardware_concurrency may return 0 when the count cannot be determined; two workers are used
// then.
size_t defaultWorkerCount() {
  const size_t threads = std::thread::hardware_concurrency();
  return threads == 0 ? 2 : threads;
}

bool isConfirmed(const BlockPosition& position) {
  return position.height != WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT;
}

// Once a worker fails nobody takes items any more: the producer must not
// wait on a full queue.
template <typename Queue>
void stopScan(std::atomic<bool>& stop, Queue& queue) {
  stop = true;
  queue.close();
}

}  // namespace

// Without subscriptions the sync start holds the largest values, the same that updateSyncStart
// gives for an empty map, so the first subscription's own start replaces them.
TransfersConsumer::TransfersConsumer(const Currency& currency, INode& node, logging::ILogger& logger,
                                     const crypto::SecretKey& viewSecret)
    : m_syncStart{UINT64_MAX, UINT64_MAX},
      m_viewSecret(viewSecret),
      m_node(node),
      m_currency(currency),
      m_logger(logger, "TransfersConsumer"),
      m_workerCount(defaultWorkerCount()) {}

TransfersConsumer::~TransfersConsumer() = default;

// --- Subscriptions ------------------------------------------------------------------

ITransfersSubscription& TransfersConsumer::addSubscription(const AccountSubscription& subscription) {
  // One derivation per transaction, made with m_viewSecret, serves all subscriptions, so an
  // account with another view secret would never find its outputs here.
  if (subscription.keys.m_view_secret_key != m_viewSecret) {
    throw std::runtime_error("TransfersConsumer: view secret key mismatch");
  }
  const crypto::PublicKey& spendKey = subscription.keys.m_account_address.m_spend_public_key;
  // The lookup creates an empty pointer for a new spend key, which is how a first subscription is
  // told from a repeated one. m_spendKeys must hold the same keys as the map: findOwnedOutputs
  // tests outputs against the set alone.
  auto& entry = m_subscriptions[spendKey];
  if (!entry) {
    entry = std::make_unique<TransfersSubscription>(m_currency, subscription);
    m_spendKeys.insert(spendKey);
    updateSyncStart();
  }
  return *entry;
}

// Returns true when no subscription is left, whether or not this address had one. The sync start
// is computed anew because the removed address may have been the one that set it.
bool TransfersConsumer::removeSubscription(const AccountPublicAddress& address) {
  m_subscriptions.erase(address.m_spend_public_key);
  m_spendKeys.erase(address.m_spend_public_key);
  updateSyncStart();
  return m_subscriptions.empty();
}

ITransfersSubscription* TransfersConsumer::getSubscription(const AccountPublicAddress& address) {
  auto it = m_subscriptions.find(address.m_spend_public_key);
  return it == m_subscriptions.end() ? nullptr : it->second.get();
}

void TransfersConsumer::getSubscriptions(std::vector<AccountPublicAddress>& subscriptions) {
  for (const auto& entry : m_subscriptions) subscriptions.push_back(entry.second->getAddress());
}

// The two minima are taken separately and may come from different addresses: starts of (time 1000,
// height 50) and (time 2000, height 10) give (1000, 10). The result is never later than any
// subscription needs.
void TransfersConsumer::updateSyncStart() {
  SynchronizationStart start{UINT64_MAX, UINT64_MAX};
  for (const auto& entry : m_subscriptions) {
    const SynchronizationStart own = entry.second->getSyncStart();
    start.timestamp = std::min(start.timestamp, own.timestamp);
    start.height = std::min(start.height, own.height);
  }
  m_syncStart = start;
}

void TransfersConsumer::forEachSubscription(const std::function<void(TransfersSubscription&)>& action) {
  for (auto& entry : m_subscriptions) action(*entry.second);
}

// Afterwards createTransfers takes this transaction as seen before and does not check its outputs
// for repeats, while another transaction that pays to the same output key is treated as a
// duplicate.
void TransfersConsumer::markOutputKeySeen(const crypto::Hash& transactionHash, const crypto::PublicKey& outputKey) {
  std::lock_guard<std::mutex> lock(seenMutex);
  seenTransactionHashes.insert(transactionHash);
  seenOutputKeys.insert(outputKey);
}

// Zero restores the default. The number is an upper limit: scanBatch starts fewer workers for a
// small batch.
void TransfersConsumer::setWorkerCount(size_t workers) { m_workerCount = workers == 0 ? defaultWorkerCount() : workers; }

// Raising the flag ends a running scan and wakes a thread that waits for the node in
// getGlobalIndices. It stays raised until lowered here, and until then processNewBlocks returns
// false for every batch that is not empty.
void TransfersConsumer::setInterrupted(bool interrupted) { m_interruption->set(interrupted); }

SynchronizationStart TransfersConsumer::getSyncStart() { return m_syncStart; }

const std::unordered_set<crypto::Hash>& TransfersConsumer::getKnownPoolTxIds() const { return m_poolTxs; }

// --- Scanning one transaction -----------------------------------------------------

TransfersConsumer::OwnedOutputs TransfersConsumer::findOwnedOutputs(const ITransactionReader& transaction,
                                                                    crypto::KeyDerivation& derivation) const {
  // Runs the sender's derivation backwards: from an output key and its index it recovers the spend
  // key the output was made for, then looks that up in the set. The work per output therefore does
  // not grow with the number of addresses. The derivation is handed back because createTransfers
  // needs it for the key images.
  OwnedOutputs owned;
  // Fails when the transaction's public key is not a valid curve point; nothing can then be
  // recognised as owned.
  if (!crypto::generate_key_derivation(transaction.getTransactionPublicKey(), m_viewSecret, derivation)) return owned;

  // Every key is tested with its output's own index: the index senders
  // derive with, and the one the spending side derives its secret with.
  const size_t outputCount = transaction.getOutputCount();
  for (size_t index = 0; index < outputCount; ++index) {
    const OutputType type = transaction.getOutputType(index);
    auto check = [&](const crypto::PublicKey& key) {
      crypto::PublicKey base;
      if (crypto::recover_base_public_key(derivation, index, key, base) && m_spendKeys.count(base) != 0) {
        owned[base].push_back(static_cast<uint32_t>(index));
      }
    };
    uint64_t amount;
    if (type == OutputType::Key) {
      KeyOutput output;
      transaction.getKeyOutput(index, output, amount);
      check(output.key);
    } else if (type == OutputType::Multisignature) {
      MultisignatureOutput output;
      transaction.getMultisignatureOutput(index, output, amount);
      // Each key of a multisignature output is tested alone, so one output can be listed under
      // several spend keys.
      for (const crypto::PublicKey& key : output.keys) check(key);
    }
  }
  return owned;
}

std::error_code TransfersConsumer::createTransfers(const AccountKeys& keys, const BlockPosition& position,
                                                   const ITransactionReader& transaction,
                                                   const crypto::KeyDerivation& derivation,
                                                   const std::vector<uint32_t>& outputs,
                                                   const std::vector<uint32_t>& globalIdxs,
                                                   std::vector<IncomingTransfer>& transfers) {
  // A transfer has no field here for the keys of a multisignature output, so they travel beside it
  // until the duplicate check below.
  struct Candidate {
    IncomingTransfer transfer;
    std::vector<crypto::PublicKey> multisignatureKeys;
  };

  const crypto::PublicKey transactionKey = transaction.getTransactionPublicKey();
  const crypto::Hash transactionHash = transaction.getTransactionHash();
  const size_t outputCount = transaction.getOutputCount();

  // The costly key work first, outside the process-wide lock.
  std::vector<Candidate> candidates;
  for (uint32_t index : outputs) {
    if (index >= outputCount) return std::make_error_code(std::errc::argument_out_of_domain);
    const OutputType type = transaction.getOutputType(index);
    // Other output types yield no transfer and are not an error.
    if (type != OutputType::Key && type != OutputType::Multisignature) continue;

    Candidate candidate;
    IncomingTransfer& transfer = candidate.transfer;
    transfer.type = type;
    transfer.transactionPublicKey = transactionKey;
    transfer.outputInTransaction = index;
    // A pool transaction has no global indexes yet, so its transfers carry a placeholder. The real
    // ones arrive through markTransactionConfirmed once the transaction is in a block.
    if (!isConfirmed(position)) {
      transfer.globalOutputIndex = UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX;
    } else if (index < globalIdxs.size()) {
      transfer.globalOutputIndex = globalIdxs[index];
    } else {
      // The node answered with fewer indexes than the transaction has outputs.
      return error::make_error_code(error::NodeError::WrongOutputIndexCount);
    }

    if (type == OutputType::Key) {
      KeyOutput output;
      transaction.getKeyOutput(index, output, transfer.amount);
      transfer.outputKey = output.key;
      // The output key is the one-time public key the account derives (it
      // was recognised by it), so only the secret and the image remain.
      crypto::SecretKey ephemeralSecret;
      // The one-time secret combines the derivation, the output's index and the account's spend
      // secret. The index must be the one the output was recognised with, or the key image would
      // not match the one a later spend shows.
      crypto::derive_secret_key(derivation, index, keys.m_spend_secret_key, ephemeralSecret);
      crypto::generate_key_image(output.key, ephemeralSecret, transfer.keyImage);
    } else {
      MultisignatureOutput output;
      transaction.getMultisignatureOutput(index, output, transfer.amount);
      transfer.requiredSignatures = output.required_signatures;
      transfer.term = output.term;
      candidate.multisignatureKeys = std::move(output.keys);
    }
    candidates.push_back(std::move(candidate));
  }

  // Held from the lookup to the insertion below, so that two workers cannot both find the same key
  // unused.
  std::lock_guard<std::mutex> lock(seenMutex);
  // A transaction seen before has put its own keys into the set, so checking them again would
  // refuse it as its own duplicate.
  const bool seenBefore = seenTransactionHashes.count(transactionHash) != 0;
  std::vector<crypto::PublicKey> noted;
  auto isNoted = [&noted](const crypto::PublicKey& key) {
    return std::find(noted.begin(), noted.end(), key) != noted.end();
  };
  for (Candidate& candidate : candidates) {
    if (!seenBefore) {
      if (candidate.transfer.type == OutputType::Key) {
        // Two outputs with the same one-time key have the same key image, so the chain lets only
        // one of them be spent. The exception leaves both seen sets as they were, since they are
        // extended only after the loop.
        if (seenOutputKeys.count(candidate.transfer.outputKey) != 0) {
          throw std::runtime_error("duplicate transaction output key is found");
        }
        noted.push_back(candidate.transfer.outputKey);
      } else {
        // A multisignature output that repeats a key (its own, another
        // output's or one seen before) cannot be told apart: that output is
        // skipped, the transaction's other outputs are still found.
        const auto& keysOfOutput = candidate.multisignatureKeys;
        bool repeats = false;
        // For keys A, B, A the third step searches the two before it and finds A, so the output
        // repeats. At k = 0 the searched range is empty and cannot match.
        for (size_t k = 0; k < keysOfOutput.size() && !repeats; ++k) {
          repeats = seenOutputKeys.count(keysOfOutput[k]) != 0 || isNoted(keysOfOutput[k]) ||
                    std::find(keysOfOutput.begin(), keysOfOutput.begin() + k, keysOfOutput[k]) !=
                        keysOfOutput.begin() + k;
        }
        if (repeats) continue;
        noted.insert(noted.end(), keysOfOutput.begin(), keysOfOutput.end());
      }
    }
    transfers.push_back(candidate.transfer);
  }
  seenTransactionHashes.insert(transactionHash);
  seenOutputKeys.insert(noted.begin(), noted.end());
  return std::error_code();
}

// Blocks the calling worker until the node answers or the interruption is raised. The indexes are
// written only on success; after an error the caller's vector is unchanged.
std::error_code TransfersConsumer::getGlobalIndices(const ITransactionReader& transaction,
                                                    std::vector<uint32_t>& indexes) {
  NodeRequest<std::vector<uint32_t>> request(m_interruption);
  m_node.getOutputIndexes(transaction.getTransactionHash(), transaction.getOutputCount(), request.outputs(),
                          request.callback());
  const std::optional<std::error_code> result = request.wait();
  if (!result) return std::make_error_code(std::errc::interrupted);
  if (!*result) indexes = std::move(request.outputs());
  return *result;
}

// Tells two kinds of failure apart. A returned code, such as a failed node request or too few
// indexes, fails the whole batch so that it can be retried. An exception is taken to concern this
// transaction alone: it is logged and success is returned, so a duplicate output key does not hold
// up synchronisation.
std::error_code TransfersConsumer::preprocessOutputs(const BlockPosition& position,
                                                     const ITransactionReader& transaction, PreprocessInfo& info) {
  try {
    crypto::KeyDerivation derivation;
    const OwnedOutputs owned = findOwnedOutputs(transaction, derivation);
    // Leaving before the node is asked matters for speed: a request goes out only for a
    // transaction that pays a subscribed address.
    if (owned.empty()) return std::error_code();

    if (isConfirmed(position)) {
      // Asked once per transaction; the answer covers all its outputs and is shared by the
      // subscriptions below.
      const std::error_code result = getGlobalIndices(transaction, info.globalIdxs);
      if (result) return result;
    }

    for (const auto& [spendKey, outputs] : owned) {
      auto subscription = m_subscriptions.find(spendKey);
      if (subscription == m_subscriptions.end()) continue;
      const std::error_code result = createTransfers(subscription->second->getKeys(), position, transaction, derivation,
                                                     outputs, info.globalIdxs, info.outputs[spendKey]);
      if (result) return result;
    }
  } catch (const std::exception& e) {
    m_logger(ERROR, BRIGHT_RED) << "Failed to process transaction: " << e.what() << ", transaction hash "
                                << common::podToHex(transaction.getTransactionHash());
  }
  return std::error_code();
}

// --- Recording ----------------------------------------------------------------------

void TransfersConsumer::processSubscriptionTransaction(TransfersSubscription& subscription,
                                                       const BlockPosition& position,
                                                       const ITransactionReader& transaction,
                                                       const std::vector<IncomingTransfer>& transfers,
                                                       const std::vector<uint32_t>& globalIdxs, bool& updated,
                                                       bool& holds) {
  // A container that already holds the transaction is never given it twice. The only change left
  // is from the pool to a block, which sets the position and global indexes and keeps the
  // transfers found earlier. A transaction met again in any other state counts as held but not
  // updated.
  TransactionRecord known;
  if (subscription.getContainer().getTransactionInformation(transaction.getTransactionHash(), known)) {
    holds = true;
    if (known.blockHeight == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT && isConfirmed(position)) {
      subscription.markTransactionConfirmed(position, transaction.getTransactionHash(), globalIdxs);
      updated = true;
    }
    return;
  }
  // Messages are read with this subscription's own spend secret, so the same extra field can give
  // different messages for different addresses.
  const std::vector<std::string> messages = getMessagesFromExtra(
      transaction.getExtra(), transaction.getTransactionPublicKey(), &subscription.getKeys().m_spend_secret_key);
  if (subscription.addTransaction(position, transaction, transfers, messages)) {
    holds = true;
    updated = true;
  }
}

void TransfersConsumer::processTransaction(const BlockPosition& position, const ITransactionReader& transaction,
                                           const PreprocessInfo& info) {
  // Stands in for the transfers of a subscription that received nothing. Such a subscription is
  // visited too, because its container may hold the transaction already.
  static const std::vector<IncomingTransfer> none;
  std::vector<ITransfersContainer*> containers;
  bool anyUpdated = false;
  for (auto& [spendKey, subscription] : m_subscriptions) {
    auto found = info.outputs.find(spendKey);
    const std::vector<IncomingTransfer>& transfers = found == info.outputs.end() ? none : found->second;
    bool updated = false;
    bool holds = false;
    processSubscriptionTransaction(*subscription, position, transaction, transfers, info.globalIdxs, updated, holds);
    if (holds) containers.push_back(&subscription->getContainer());
    anyUpdated = anyUpdated || updated;
  }
  // One notification covers all subscriptions. It needs at least one change, but its list names
  // every container that holds the transaction, including those that did not change.
  if (anyUpdated) {
    m_observerManager.notify(&IBlockchainConsumerObserver::transactionUpdated, this, transaction.getTransactionHash(),
                             containers);
  }
}

std::error_code TransfersConsumer::processTransaction(const BlockPosition& position,
                                                      const ITransactionReader& transaction) {
  PreprocessInfo info;
  const std::error_code result = preprocessOutputs(position, transaction, info);
  if (result) return result;
  processTransaction(position, transaction, info);
  return std::error_code();
}

// --- Block batches ------------------------------------------------------------------

std::error_code TransfersConsumer::scanBatch(const SyncBlock* blocks, uint32_t startHeight, uint32_t count,
                                             std::vector<ScannedTransaction>& scanned) {
  // Carries the position with the reader, because the workers finish in no fixed order and the
  // batch is sorted by position afterwards.
  struct Entry {
    BlockPosition position;
    std::shared_ptr<ITransactionReader> transaction;
  };
  // A run of consecutive transactions: a worker takes one per trip to the
  // queue, so a worker (or the producer) that waits for a core on a busy
  // machine holds the others up far less often than with one transaction a
  // trip, while a batch still splits into enough runs to share evenly.
  using Run = std::vector<Entry>;

  // No more workers than transactions: a new block of the steady state
  // holds one or two.
  size_t transactionCount = 0;
  for (uint32_t i = 0; i < count; ++i) transactionCount += blocks[i].transactions.size();
  // At least one worker, also for a batch without transactions, which keeps the division below
  // from dividing by zero. With 8 workers, 1000 transactions give runs of 15 (1000 / 64), 4000
  // give 62, cut to 16, and 2 transactions give 2 workers with runs of 1.
  const size_t workers = std::max<size_t>(1, std::min(m_workerCount, transactionCount));
  const size_t runLength = std::clamp<size_t>(transactionCount / (RUNS_PER_WORKER * workers), 1, MAX_RUN_LENGTH);
  BlockingQueue<Run> queue(2 * workers);
  std::atomic<bool> stop{false};
  std::mutex scannedMutex;
  const SynchronizationStart syncStart = m_syncStart;

  auto producer = std::async(std::launch::async, [&] {
    // Closed on every way out, so no worker waits for ever.
    struct Closer {
      BlockingQueue<Run>& queue;
      ~Closer() { queue.close(); }
    } closer{queue};
    Run run;
    for (uint32_t i = 0; i < count && !stop && !m_interruption->isSet(); ++i) {
      const SyncBlock& block = blocks[i];
      // A block without a body has nothing to scan, and one older than the sync start cannot pay a
      // subscribed account. A start time of 0 turns the age test off.
      if (!block.block) continue;
      if (syncStart.timestamp != 0 && block.block->timestamp < syncStart.timestamp) continue;
      // The index counts every transaction of the block, the skipped ones too.
      for (size_t index = 0; index < block.transactions.size(); ++index) {
        const auto& transaction = block.transactions[index];
        if (transaction->getTransactionPublicKey() == crypto::PublicKey{}) continue;
        run.push_back(Entry{BlockPosition{startHeight + i, block.block->timestamp, static_cast<uint32_t>(index)},
                            transaction});
        if (run.size() == runLength) {
          // A refused push means that the queue was closed after a failure, so the rest of the
          // batch is not read. After a successful one the vector has been moved from and is
          // replaced by a fresh one.
          if (!queue.push(std::move(run))) return;
          run = Run();
        }
      }
    }
    // The last run is usually shorter than runLength. The closer is destroyed after this push, so
    // the queue is not closed before the run is in it.
    if (!run.empty()) queue.push(std::move(run));
  });

  auto worker = [&]() -> std::error_code {
    try {
      // Each worker collects its own findings and takes scannedMutex once at the end. One that
      // fails returns before that and adds nothing.
      std::vector<ScannedTransaction> done;
      while (!stop) {
        std::optional<Run> run = queue.pop();
        if (!run) break;
        for (Entry& entry : *run) {
          PreprocessInfo info;
          // Tested before every transaction, so a raised interruption does not have to wait for
          // the rest of the run.
          const std::error_code result = m_interruption->isSet()
                                             ? std::make_error_code(std::errc::interrupted)
                                             : preprocessOutputs(entry.position, *entry.transaction, info);
          if (result) {
            stopScan(stop, queue);
            return result;
          }
          done.push_back(ScannedTransaction{entry.position, std::move(entry.transaction), std::move(info)});
        }
      }
      std::lock_guard<std::mutex> lock(scannedMutex);
      std::move(done.begin(), done.end(), std::back_inserter(scanned));
      return std::error_code();
    } catch (...) {
      // Frees the producer and the other workers first; the exception then travels through the
      // future to the loop that collects the results.
      stopScan(stop, queue);
      throw;
    }
  };

  std::vector<std::future<std::error_code>> tasks;
  try {
    for (size_t w = 0; w < workers; ++w) tasks.push_back(std::async(std::launch::async, worker));
  } catch (...) {
    // Without its workers nobody would take what the producer queues.
    stopScan(stop, queue);
    if (tasks.empty()) {
      producer.wait();
      return std::make_error_code(std::errc::resource_unavailable_try_again);
    }
  }

  std::error_code result;
  // Every future is collected even after an error, because the threads use local variables of this
  // call. Of several returned codes the first is kept, while an exception replaces what was there.
  for (auto& task : tasks) {
    try {
      const std::error_code taskResult = task.get();
      if (taskResult && !result) result = taskResult;
    } catch (const std::system_error& e) {
      result = e.code();
    } catch (...) {
      result = std::make_error_code(std::errc::operation_canceled);
    }
  }
  try {
    // An exception in the producer closes the queue early and the workers then end normally.
    // Without this step the untransmitted transactions would go unnoticed and the batch would pass
    // as complete.
    producer.get();
  } catch (...) {
    if (!result) result = std::make_error_code(std::errc::operation_canceled);
  }
  return result;
}

bool TransfersConsumer::processNewBlocks(const SyncBlock* blocks, uint32_t startHeight, uint32_t count) {
  // Also protects lastHeight below, which for a count of 0 would fall before startHeight.
  if (count == 0) return true;
  std::vector<ScannedTransaction> scanned;
  const std::error_code scanResult = scanBatch(blocks, startHeight, count, scanned);
  // An interrupted batch recorded nothing and has nothing to undo.
  if (m_interruption->isSet()) return false;
  // Nothing has been recorded at this point. Every subscription hears of the error, with the
  // batch's first height.
  if (scanResult) {
    forEachSubscription([&](TransfersSubscription& s) { s.onError(scanResult, startHeight); });
    return false;
  }

  std::vector<crypto::Hash> blockHashes;
  blockHashes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) blockHashes.push_back(blocks[i].blockHash);
  // Observers learn of the blocks before they hear of any transaction in them.
  m_observerManager.notify(&IBlockchainConsumerObserver::blocksAdded, this, blockHashes);

  // Recording needs chain order: a transaction at index 5 may spend an output received at index 2
  // of the same block, which the container must know by then. Height and index together are
  // unique, so the order has no ties.
  std::sort(scanned.begin(), scanned.end(), [](const ScannedTransaction& a, const ScannedTransaction& b) {
    return a.position.height != b.position.height ? a.position.height < b.position.height
                                                  : a.position.transactionIndex < b.position.transactionIndex;
  });

  try {
    for (const ScannedTransaction& entry : scanned) processTransaction(entry.position, *entry.transaction, entry.info);
    // The last height of the batch: 50 blocks from height 100 end at 149. Every subscription moves
    // there, including those without a transaction in the batch.
    const uint32_t lastHeight = startHeight + count - 1;
    forEachSubscription([&](TransfersSubscription& s) { s.advanceHeight(lastHeight); });
  } catch (const std::exception& e) {
    // A transaction the daemon sent that contradicts what a container holds:
    // what the batch added goes, so that a retry starts from a clean state.
    m_logger(ERROR, BRIGHT_RED) << "Failed to record blocks from height " << startHeight << ": " << e.what();
    const std::error_code refused = std::make_error_code(std::errc::invalid_argument);
    forEachSubscription([&](TransfersSubscription& s) { s.onError(refused, startHeight); });
    return false;
  }
  return true;
}

// --- Pool and the wallet's own transactions ---------------------------------------

std::error_code TransfersConsumer::processPoolUpdate(
    const std::vector<std::unique_ptr<ITransactionReader>>& addedTransactions,
    const std::vector<crypto::Hash>& deletedTransactions) {
  for (const auto& transaction : addedTransactions) {
    // One the pool query left out of its list comes back though known.
    if (!m_poolTxs.insert(transaction->getTransactionHash()).second) continue;
    const std::error_code result = processTransaction(POOL_POSITION, *transaction);
    if (result) {
      forEachSubscription([&](TransfersSubscription& s) { s.onError(result, POOL_POSITION.height); });
      return result;
    }
  }
  // A hash need not be known: erasing it from m_poolTxs then does nothing, and the observers are
  // notified all the same.
  for (const crypto::Hash& hash : deletedTransactions) {
    m_poolTxs.erase(hash);
    removeUnconfirmedTransaction(hash);
  }
  return std::error_code();
}

// Scans and records at once on the calling thread, as a pool transaction. If the node lists it
// later, processPoolUpdate finds its hash in m_poolTxs and skips it.
std::error_code TransfersConsumer::addUnconfirmedTransaction(const ITransactionReader& transaction) {
  const std::error_code result = processTransaction(POOL_POSITION, transaction);
  // One of the wallet's own that a container holds: the next pool query
  // lists it, as it lists one the pool gave, so that the daemon says when
  // it is gone.
  const crypto::Hash hash = transaction.getTransactionHash();
  if (!result && holdsUnconfirmed(hash)) m_poolTxs.insert(hash);
  return result;
}

// A container that holds the transaction as confirmed does not count, since it is no longer
// waiting in the pool.
bool TransfersConsumer::holdsUnconfirmed(const crypto::Hash& transactionHash) const {
  for (const auto& entry : m_subscriptions) {
    TransactionRecord info;
    if (entry.second->getContainer().getTransactionInformation(transactionHash, info) &&
        info.blockHeight == WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT) {
      return true;
    }
  }
  return false;
}

// Makes the containers' unconfirmed transactions part of what getKnownPoolTxIds returns, so that a
// comparison with the daemon's pool can report those that are gone. Adds to the set without
// clearing it; repeated hashes merge.
void TransfersConsumer::knowUnconfirmedTransactionsOfContainers() {
  std::vector<crypto::Hash> held;
  for (auto& entry : m_subscriptions) {
    entry.second->getContainer().getUnconfirmedTransactions(held);
    m_poolTxs.insert(held.begin(), held.end());
  }
}

// The first notification comes while the containers still hold the transaction, so an observer can
// read its details; the second comes when every subscription has been told to delete it.
void TransfersConsumer::removeUnconfirmedTransaction(const crypto::Hash& transactionHash) {
  m_observerManager.notify(&IBlockchainConsumerObserver::beforeTransactionDeleted, this, transactionHash);
  forEachSubscription([&](TransfersSubscription& s) { s.deleteUnconfirmedTransaction(transactionHash); });
  m_observerManager.notify(&IBlockchainConsumerObserver::afterTransactionDeleted, this, transactionHash);
}

// Observers are told before the containers are cut. The seen sets keep their entries, so a
// transaction that returns in a block of the new branch is recognised and not taken for a
// duplicate of itself.
void TransfersConsumer::detachFromHeight(uint32_t height) {
  m_observerManager.notify(&IBlockchainConsumerObserver::blockchainDetached, this, height);
  forEachSubscription([&](TransfersSubscription& s) { s.onBlockchainDetach(height); });
}

}  // namespace cn
