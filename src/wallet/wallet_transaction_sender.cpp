/*
 * Runs the wallet's own sends from the choice of outputs to the daemon's answer to the relay. A
 * start method checks its arguments, collects outputs and records the transaction; it then returns
 * a request for decoys, or builds at once when none are wanted. The build signs the transaction,
 * stores its hash and returns the relay request. One shared context carries a send's state through
 * these steps, held by the continuations. Errors found before the record is made are thrown; those
 * of a build become the send's result and a queued event.
 */
#include "wallet/wallet_transaction_sender.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include "crypto/random.h"
#include "currency/format_utils.h"
#include "logging/logger_group.h"
#include "transactions/transaction_api.h"
#include "wallet/wallet_balances.h"
#include "wallet/wallet_errors.h"

namespace cn {

namespace {

using error::WalletError;

// Wrapped in a std::system_error so that guardedBuild can take the code out again and record it as
// the result of the send.
std::system_error walletError(WalletError code) { return std::system_error(error::makeWalletErrorCode(code)); }

std::mt19937 seededGenerator() {
  uint8_t seed[4];
  {
    // The random generator's state is shared, so the lock is held for the fill, and only for that.
    std::lock_guard<std::mutex> lock(crypto::random_lock);
    crypto::fill_random_bytes(sizeof(seed), seed);
  }
  // The first byte is the lowest: bytes 1, 2, 3, 4 give 0x04030201. The casts come before the
  // shifts so that the top byte is not shifted into the sign bit of an int.
  return std::mt19937(static_cast<uint32_t>(seed[0]) | static_cast<uint32_t>(seed[1]) << 8 |
                      static_cast<uint32_t>(seed[2]) << 16 | static_cast<uint32_t>(seed[3]) << 24);
}

// Takes a random element out of the list: the last one moves into its place.
size_t popRandom(std::vector<size_t>& list, std::mt19937& generator) {
  // The list must not be empty, or size() - 1 would wrap to the largest size_t; both selection
  // loops check this first.
  std::uniform_int_distribution<size_t> distribution(0, list.size() - 1);
  const size_t j = distribution(generator);
  const size_t taken = list[j];
  // Taking position 0 from {4, 7, 9} returns 4 and leaves {9, 7}. If the last element is the one
  // taken, it is copied onto itself and then dropped.
  list[j] = list.back();
  list.pop_back();
  return taken;
}

std::vector<KeyInputInfo> toKeyInputInfos(const std::vector<SpendSource>& sources) {
  std::vector<KeyInputInfo> infos;
  infos.reserve(sources.size());
  for (const SpendSource& source : sources) {
    KeyInputInfo info;
    info.amount = source.amount;
    // The ring's order is kept, because realMember in the next step is a position in it and not a
    // global index.
    for (const RingMember& member : source.ring) info.ring.push_back(RingOutput{member.key, member.globalIndex});
    info.realOutput = RealOutputRef{source.realTransactionPublicKey, source.realMember, source.realOutputInTransaction};
    infos.push_back(std::move(info));
  }
  return infos;
}

// Input i comes from selected output i. buildWithdrawal signs by that same index, so the order
// must not change here.
std::vector<MultisignatureInput> toMultisignatureInputs(const std::vector<TransferRecord>& selected) {
  std::vector<MultisignatureInput> inputs;
  for (const TransferRecord& output : selected) {
    MultisignatureInput input;
    input.amount = output.amount;
    input.signatures = static_cast<uint8_t>(output.requiredSignatures);
    input.outputIndex = output.globalOutputIndex;
    input.term = output.term;
    inputs.push_back(input);
  }
  return inputs;
}

}  // namespace

WalletTransactionSender::WalletTransactionSender(const Currency& currency, WalletTransactionsCache& transactionsCache,
                                                 AccountKeys keys, ITransfersContainer& transfersContainer, INode& node)
    : m_currency(currency),
      m_keys(std::move(keys)),
      m_transactionsCache(transactionsCache),
      m_transactionSizeLimit(currency.transactionSizeLimit()),
      m_transfersContainer(transfersContainer),
      m_node(node) {}

// Nothing is aborted here; the flag is looked at when a step begins. A send still waiting for
// decoys or about to be built ends as SendCancelled, while the answer to a relay already started
// is dropped without a result or an event.
void WalletTransactionSender::stop() { m_stopping = true; }

AccountPublicAddress WalletTransactionSender::parseAddress(const std::string& text) const {
  AccountPublicAddress address;
  if (!m_currency.parseAddress(text, address)) throw walletError(WalletError::InvalidAddress);
  return address;
}

// The parsed addresses are thrown away: the call is made for its InvalidAddress exception, which
// has to come before the send is recorded.
void WalletTransactionSender::checkDestinationAddresses(const std::vector<WalletTransferRecord>& destinations) const {
  for (const WalletTransferRecord& destination : destinations) parseAddress(destination.address);
}

// Returns the fee plus all amounts, guaranteed to fit an int64_t once at least one destination was
// added. That matters because the record holds the total as a negative signed number. For an empty
// list the fee comes back unchecked, so both callers refuse empty lists first.
uint64_t WalletTransactionSender::sumDestinations(uint64_t fee, const std::vector<WalletTransferRecord>& destinations) {
  uint64_t sum = fee;
  for (const WalletTransferRecord& destination : destinations) {
    if (destination.amount == 0) throw walletError(WalletError::EmptyDestination);
    if (destination.amount < 0) throw walletError(WalletError::InsufficientFunds);
    sum += static_cast<uint64_t>(destination.amount);
    // Catches both kinds of overflow. A sum of 2^63 or more reads as negative and is below the
    // positive amount; a sum that wrapped past 2^64 is smaller than the amount just added, as when
    // a fee of 2^64 - 1 plus 5 gives 4.
    if (static_cast<int64_t>(sum) < destination.amount) throw walletError(WalletError::SumOverflow);
  }
  return sum;
}

// Appends randomly picked unlocked outputs to selected until they reach the needed amount, and
// returns their sum. The sum may fall short when the outputs run out, so the caller has to compare
// it. With 5, 60 and 70 available, a threshold of 10, dust allowed and 100 needed, it takes 5
// first, then 60 and 70 in either order, and returns 135.
uint64_t WalletTransactionSender::selectOutputs(uint64_t needed, bool dustAllowed, uint64_t dustThreshold,
                                                std::vector<TransferRecord>& selected) {
  std::vector<TransferRecord> outputs;
  m_transfersContainer.getOutputs(outputs, output_filters::UnlockedKeyOutputs);
  m_transactionsCache.resolveUsedOutputs(outputs, m_keys);

  std::vector<size_t> regular;
  std::vector<size_t> dust;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // An output the cache reports as used goes into neither list, though the container may still
    // give it as unlocked.
    if (m_transactionsCache.isOutputUsed(outputs[i])) continue;
    (outputs[i].amount > dustThreshold ? regular : dust).push_back(i);
  }

  std::mt19937 generator = seededGenerator();
  bool takeOneDust = dustAllowed && !dust.empty();
  uint64_t found = 0;
  // The loop tests the sum only after adding an output, so without this return a need of 0 would
  // still take one.
  if (needed == 0) return 0;
  while (!regular.empty() || !dust.empty()) {
    size_t i;
    if (takeOneDust) {
      i = popRandom(dust, generator);
      takeOneDust = false;
    } else {
      // Apart from the single one taken up front, dust is touched only when no regular output is
      // left.
      i = popRandom(regular.empty() ? dust : regular, generator);
    }
    selected.push_back(outputs[i]);
    found += outputs[i].amount;
    if (found >= needed) break;
  }
  return found;
}

// Takes random unused outputs, dust included, with no target amount. The limit means that one
// sweep may not empty the wallet: of 250 free outputs it takes 100 and leaves 150.
uint64_t WalletTransactionSender::selectSweepOutputs(std::vector<TransferRecord>& selected) {
  constexpr size_t SWEEP_LIMIT = 100;
  std::vector<TransferRecord> outputs;
  m_transfersContainer.getOutputs(outputs, output_filters::UnlockedKeyOutputs);
  m_transactionsCache.resolveUsedOutputs(outputs, m_keys);

  std::vector<size_t> candidates;
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (!m_transactionsCache.isOutputUsed(outputs[i])) candidates.push_back(i);
  }
  std::mt19937 generator = seededGenerator();
  uint64_t found = 0;
  for (size_t taken = 0; taken < SWEEP_LIMIT && !candidates.empty(); ++taken) {
    const size_t i = popRandom(candidates, generator);
    selected.push_back(outputs[i]);
    found += outputs[i].amount;
  }
  return found;
}

// Adds the output of each deposit to selected and returns principal plus interest. A deposit of
// 1000 that earns 50 adds 1050 to the total while its selected record still says 1000. Every error
// is thrown before the withdrawal is recorded, so the deposits stay as they were.
uint64_t WalletTransactionSender::collectDepositOutputs(const std::vector<size_t>& depositIds,
                                                        std::vector<TransferRecord>& selected) {
  // The chain pays the interest for the height of the block that takes the
  // withdrawal, which is what the outputs may then add up to.
  const uint32_t spendHeight = m_node.localTopHeight() + 1;
  uint64_t total = 0;
  for (size_t depositId : depositIds) {
    crypto::Hash transactionHash;
    uint32_t outputInTransaction = 0;
    if (!m_transactionsCache.depositSource(depositId, transactionHash, outputInTransaction)) {
      throw walletError(WalletError::DepositNotFound);
    }
    TransferRecord output;
    TransferAvailability availability;
    // The cache knows which output made the deposit, the container whether it can be spent. A miss
    // in either is reported as DepositNotFound.
    if (!m_transfersContainer.getTransfer(transactionHash, outputInTransaction, output, availability)) {
      throw walletError(WalletError::DepositNotFound);
    }
    // Whatever is not Unlocked ends here, so the user sees DepositLocked for the other states as
    // well.
    if (availability != TransferAvailability::Unlocked) throw walletError(WalletError::DepositLocked);
    selected.push_back(output);
    total += output.amount + m_currency.interestForTerm(output.amount, output.term, spendHeight);
  }
  return total;
}

// Builds one ring per selected output, entry k of the daemon's answer serving output k. Suppose
// mixin is 3, the real output has global index 8 and the decoys are 20, 3, 8 and 12. Sorted and
// without the 8 they give 3, 12, 20; the real one goes in before 12, so the ring is 3, 8, 12, 20
// and realMember is 1.
std::vector<SpendSource> WalletTransactionSender::prepareSpendSources(
    const std::vector<TransferRecord>& selected,
    const std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& randomOutputs, uint64_t mixin) {
  std::vector<SpendSource> sources;
  sources.reserve(selected.size());
  for (size_t k = 0; k < selected.size(); ++k) {
    const TransferRecord& output = selected[k];
    SpendSource source;
    source.amount = output.amount;
    // Empty when no decoys were requested; the ring then holds the real output alone, at position
    // 0. In a shorter answer, at() would throw, and guardedBuild would turn that into a failed
    // send.
    if (!randomOutputs.empty()) {
      std::vector<RandomOutputEntry> decoys = randomOutputs.at(k).outs;
      std::sort(decoys.begin(), decoys.end(),
                [](const RandomOutputEntry& a, const RandomOutputEntry& b) { return a.global_index < b.global_index; });
      for (const RandomOutputEntry& decoy : decoys) {
        if (source.ring.size() >= mixin) break;
        // The daemon may pick the real output as a decoy. It must not appear twice in the ring,
        // and requestRandomOutputs asks for one extra to make up for it.
        if (decoy.global_index == output.globalOutputIndex) continue;
        source.ring.push_back(RingMember{static_cast<uint32_t>(decoy.global_index), decoy.public_key});
      }
    }
    // Finds the first member not below the real index, which keeps the ring ascending after the
    // insertion.
    auto position = std::find_if(source.ring.begin(), source.ring.end(), [&output](const RingMember& member) {
      return member.globalIndex >= output.globalOutputIndex;
    });
    // Worked out before the insertion, which may move the ring's storage and leave the iterator
    // invalid.
    source.realMember = static_cast<uint64_t>(position - source.ring.begin());
    source.ring.insert(position, RingMember{output.globalOutputIndex, output.outputKey});
    source.realTransactionPublicKey = output.transactionPublicKey;
    source.realOutputInTransaction = output.outputInTransaction;
    sources.push_back(std::move(source));
  }
  return sources;
}

namespace {

// Walks the decimal digits from the lowest: each digit's chunk joins the dust
// while the dust stays within the threshold, else it is a part of its own.
// The dust, when not 0, is the first part of the split.
void decomposeAmount(uint64_t amount, uint64_t dustThreshold, std::vector<uint64_t>& chunks, uint64_t& dust) {
  // With a threshold of 10, 1234 is taken apart as 4, 30, 200 and 1000: the 4 becomes dust, 4 + 30
  // is over the threshold, and so 30, 200 and 1000 become chunks. The dust never exceeds the
  // threshold.
  dust = 0;
  uint64_t order = 1;
  while (amount != 0) {
    const uint64_t chunk = (amount % 10) * order;
    amount /= 10;
    // A uint64_t has at most twenty digits. After the twentieth this product wraps, but the amount
    // is 0 by then and the value is not used.
    order *= 10;
    if (dust + chunk <= dustThreshold) {
      dust += chunk;
    } else if (chunk != 0) {
      chunks.push_back(chunk);
    }
  }
}

}  // namespace

// Returns parts that add up to exactly the amount, dust included: 1234 with a threshold of 10
// gives 4, 30, 200, 1000. An amount of 0 gives no parts, so no output is made for it.
std::vector<uint64_t> WalletTransactionSender::splitAmount(uint64_t amount, uint64_t dustThreshold) {
  std::vector<uint64_t> chunks;
  uint64_t dust = 0;
  decomposeAmount(amount, dustThreshold, chunks, dust);
  if (dust != 0) chunks.insert(chunks.begin(), dust);
  return chunks;
}

// Dust is handled differently for the two kinds of money. A transfer's dust is paid as an output,
// so the receiver gets the full amount. The dust of the change is only reported through the last
// argument: change of 1234 with a threshold of 10 returns 30, 200 and 1000 to the wallet, and the
// remaining 4 is not in any output and so falls to the miner with the fee.
void WalletTransactionSender::splitDestinations(size_t firstTransferId, size_t transferCount, uint64_t changeAmount,
                                                uint64_t dustThreshold, std::vector<PaymentDestination>& destinations,
                                                uint64_t& dust) {
  destinations.clear();
  // Reads the destinations back from the cache, where one transaction's transfer records lie next
  // to each other.
  for (size_t i = firstTransferId; i < firstTransferId + transferCount; ++i) {
    const WalletTransferRecord& transfer = m_transactionsCache.transferRecord(i);
    const AccountPublicAddress address = parseAddress(transfer.address);
    for (uint64_t part : splitAmount(static_cast<uint64_t>(transfer.amount), dustThreshold)) {
      destinations.push_back(PaymentDestination{part, address});
    }
  }
  std::vector<uint64_t> changeChunks;
  decomposeAmount(changeAmount, dustThreshold, changeChunks, dust);
  for (uint64_t part : changeChunks) destinations.push_back(PaymentDestination{part, m_keys.m_account_address});
}

std::unique_ptr<WalletRequest> WalletTransactionSender::startTransfer(
    crypto::SecretKey& transactionSecretKey, bool sendAll, size_t& transactionId, WalletEventQueue& events,
    std::vector<WalletTransferRecord>& transfers, uint64_t fee, const std::string& extra, uint64_t mixin,
    uint64_t unlockTime, const std::vector<TransferMessage>& messages, uint64_t ttl) {
  // All checks that may throw stand before addOutgoingTransaction, so a refused send leaves no
  // record behind.
  if (transfers.empty()) throw walletError(WalletError::EmptyDestination);
  checkDestinationAddresses(transfers);
  // Message addresses are checked before anything is recorded.
  std::vector<OutgoingMessage> outgoing;
  for (const TransferMessage& message : messages) {
    outgoing.push_back(OutgoingMessage{message.message, true, parseAddress(message.address)});
  }

  auto context = std::make_shared<SendTransactionContext>();
  context->dustThreshold = m_currency.dustThreshold();
  uint64_t needed = 0;
  if (sendAll) {
    context->selectedAmount = selectSweepOutputs(context->selectedOutputs);
    if (context->selectedAmount < fee) throw walletError(WalletError::InsufficientFunds);
    // Sending everything overwrites the first destination's amount. If the sweep finds 500 and the
    // fee is 10, that destination gets 490, the need is 500 and no change is left.
    transfers.front().amount = static_cast<int64_t>(context->selectedAmount - fee);
    needed = context->selectedAmount;
  } else {
    needed = sumDestinations(fee, transfers);
    // One dust output is taken up front only when no decoys are wanted.
    context->selectedAmount = selectOutputs(needed, mixin == 0, context->dustThreshold, context->selectedOutputs);
  }
  if (context->selectedAmount < needed) throw walletError(WalletError::InsufficientFunds);

  // The send exists from here on. Later failures are written to this record and do not reach the
  // caller as exceptions.
  transactionId = m_transactionsCache.addOutgoingTransaction(needed, fee, extra, transfers, unlockTime, messages);
  context->transactionId = transactionId;
  context->mixin = mixin;
  context->timeToLive = ttl;
  context->outgoingMessages = std::move(outgoing);

  // With decoys to fetch, the transaction has no key yet and transactionSecretKey is left as it
  // was; buildTransfer puts the key into the record once it is made.
  if (mixin != 0) return requestRandomOutputs(context, false);
  std::unique_ptr<WalletRequest> relay = buildTransfer(context, events);
  transactionSecretKey = context->transactionSecretKey;
  return relay;
}

// Differs from startTransfer in that the caller has already chosen the inputs, and in that there
// are no messages and no time to live. The rest of the path, from the decoys to the relay, is the
// same.
std::unique_ptr<WalletRequest> WalletTransactionSender::startFusion(
    size_t& transactionId, WalletEventQueue& events, const std::vector<WalletTransferRecord>& destinations,
    const std::list<TransferRecord>& inputs, uint64_t fee, const std::string& extra, uint64_t mixin,
    uint64_t unlockTime) {
  if (destinations.empty()) throw walletError(WalletError::EmptyDestination);
  checkDestinationAddresses(destinations);
  const uint64_t needed = sumDestinations(fee, destinations);

  auto context = std::make_shared<SendTransactionContext>();
  for (const TransferRecord& input : inputs) {
    context->selectedAmount += input.amount;
    context->selectedOutputs.push_back(input);
  }
  // The caller's choice is not taken on trust: a sum below destinations plus fee is refused before
  // anything is recorded.
  if (context->selectedAmount < needed) throw walletError(WalletError::InsufficientFunds);

  transactionId = m_transactionsCache.addOutgoingTransaction(needed, fee, extra, destinations, unlockTime, {});
  context->transactionId = transactionId;
  context->mixin = mixin;
  if (mixin != 0) return requestRandomOutputs(context, false);
  return buildTransfer(context, events);
}

// The term and amount limits are inclusive: a value equal to the minimum or the maximum passes.
std::unique_ptr<WalletRequest> WalletTransactionSender::startDeposit(size_t& transactionId, WalletEventQueue& events,
                                                                     uint64_t term, uint64_t amount, uint64_t fee,
                                                                     uint64_t mixin) {
  if (term < m_currency.depositMinTerm()) throw walletError(WalletError::DepositTermTooSmall);
  if (term > m_currency.depositMaxTerm()) throw walletError(WalletError::DepositTermTooBig);
  if (amount < m_currency.depositMinAmount()) throw walletError(WalletError::DepositAmountTooSmall);
  // Written as a subtraction because amount + fee might itself wrap, and a small wrapped sum would
  // pass the balance check below.
  if (amount > std::numeric_limits<uint64_t>::max() - fee) throw walletError(WalletError::SumOverflow);

  const uint64_t needed = amount + fee;
  auto context = std::make_shared<SendTransactionContext>();
  context->dustThreshold = m_currency.dustThreshold();
  context->selectedAmount = selectOutputs(needed, mixin == 0, context->dustThreshold, context->selectedOutputs);
  if (context->selectedAmount < needed) throw walletError(WalletError::InsufficientFunds);

  // Recorded without transfers, since a deposit has no destination. buildDeposit recovers the
  // deposited amount from the total and the fee.
  transactionId = m_transactionsCache.addOutgoingTransaction(needed, fee, "", {}, 0, {});
  context->transactionId = transactionId;
  context->mixin = mixin;
  context->term = static_cast<uint32_t>(term);
  if (mixin != 0) return requestRandomOutputs(context, true);
  return buildDeposit(context, events);
}

std::unique_ptr<WalletRequest> WalletTransactionSender::startWithdrawal(size_t& transactionId, WalletEventQueue& events,
                                                                        size_t depositId, uint64_t fee) {
  // The last argument changes only the kind of event queued after the relay, for one deposit or
  // for a list.
  return withdraw(transactionId, events, {depositId}, fee, true);
}

std::unique_ptr<WalletRequest> WalletTransactionSender::startWithdrawals(size_t& transactionId,
                                                                         WalletEventQueue& events,
                                                                         const std::vector<size_t>& depositIds,
                                                                         uint64_t fee) {
  return withdraw(transactionId, events, depositIds, fee, false);
}

std::unique_ptr<WalletRequest> WalletTransactionSender::withdraw(size_t& transactionId, WalletEventQueue& events,
                                                                 const std::vector<size_t>& depositIds, uint64_t fee,
                                                                 bool single) {
  auto context = std::make_shared<SendTransactionContext>();
  context->dustThreshold = m_currency.dustThreshold();
  context->selectedAmount = collectDepositOutputs(depositIds, context->selectedOutputs);
  if (context->selectedAmount < fee) throw walletError(WalletError::InsufficientFunds);

  // The total recorded includes the interest, so it can be larger than the sum of the principals
  // spent.
  transactionId = m_transactionsCache.addOutgoingTransaction(context->selectedAmount, fee, "", {}, 0, {});
  context->transactionId = transactionId;
  // Marks the deposits as being withdrawn before the build. Both a failed build and a failed relay
  // undo this through releaseWithdrawnDeposits.
  for (size_t depositId : depositIds)
    m_transactionsCache.depositRecord(depositId).spendingTransactionId = transactionId;
  return buildWithdrawal(context, events, depositIds, single);
}

std::unique_ptr<WalletRequest> WalletTransactionSender::requestRandomOutputs(ContextPtr context, bool deposit) {
  std::vector<uint64_t> amounts;
  amounts.reserve(context->selectedOutputs.size());
  for (const TransferRecord& output : context->selectedOutputs) amounts.push_back(output.amount);
  // One more than the ring needs, because the answer may contain the real output, which
  // prepareSpendSources leaves out.
  const uint64_t outsCount = context->mixin + 1;
  // The lambda shares ownership of the context but holds the sender by a plain pointer, so the
  // sender has to live until the node has answered.
  auto continuation = [this, deposit, context](WalletEventQueue& events, std::unique_ptr<WalletRequest>& next,
                                               std::error_code result) {
    onRandomOutputs(deposit, context, events, next, result);
  };
  return std::make_unique<WalletGetRandomOutsByAmountsRequest>(std::move(amounts), outsCount, context,
                                                               std::move(continuation));
}

void WalletTransactionSender::onRandomOutputs(bool deposit, const ContextPtr& context, WalletEventQueue& events,
                                              std::unique_ptr<WalletRequest>& next, std::error_code result) {
  // A stop wins over the daemon's answer, even over a successful one, so no transaction is built
  // during a shutdown.
  if (m_stopping) result = error::makeWalletErrorCode(WalletError::SendCancelled);
  // When this returns, next is still unset, which ends the chain of requests for this send.
  if (result) {
    reportSendResult(context->transactionId, result, events);
    return;
  }
  // One entry per selected output, each with at least mixin decoys.
  bool enough = context->randomOutputs.size() >= context->selectedOutputs.size();
  for (const auto& entry : context->randomOutputs) enough = enough && entry.outs.size() >= context->mixin;
  if (!enough) {
    reportSendResult(context->transactionId, error::makeWalletErrorCode(WalletError::MixinTooBig), events);
    return;
  }
  // The builders report their own failures and then return null, so nothing is left to check here.
  next = deposit ? buildDeposit(context, events) : buildTransfer(context, events);
}

// Runs a builder for a send that is already recorded. A stop or an exception is turned into the
// record's result and a completion event, and null is returned. Null therefore means that the
// failure has been reported and must not be reported again.
std::unique_ptr<WalletRequest> WalletTransactionSender::guardedBuild(
    const ContextPtr& context, WalletEventQueue& events, const std::function<std::unique_ptr<WalletRequest>()>& body) {
  if (m_stopping) {
    reportSendResult(context->transactionId, error::makeWalletErrorCode(WalletError::SendCancelled), events);
    return nullptr;
  }
  try {
    return body();
  } catch (const std::system_error& e) {
    // This handler has to come first: std::system_error is also a std::exception, and the general
    // one would replace its code with InternalError.
    reportSendResult(context->transactionId, e.code(), events);
  } catch (const std::exception&) {
    reportSendResult(context->transactionId, error::makeWalletErrorCode(WalletError::InternalError), events);
  }
  return nullptr;
}

std::unique_ptr<WalletRequest> WalletTransactionSender::buildTransfer(const ContextPtr& context,
                                                                      WalletEventQueue& events) {
  return guardedBuild(context, events, [&]() -> std::unique_ptr<WalletRequest> {
    WalletTransactionRecord& record = m_transactionsCache.transactionRecord(context->transactionId);
    // The record holds money sent as a negative number, so negating it gives back amounts plus
    // fee. With 500 needed and 560 selected, the change is 60.
    const uint64_t needed = static_cast<uint64_t>(-record.totalAmount);
    const std::vector<SpendSource> sources =
        prepareSpendSources(context->selectedOutputs, context->randomOutputs, context->mixin);
    const uint64_t change = needed < context->selectedAmount ? context->selectedAmount - needed : 0;
    std::vector<PaymentDestination> destinations;
    uint64_t dust = 0;
    splitDestinations(record.firstTransferId, record.transferCount, change, context->dustThreshold, destinations, dust);

    Transaction transaction;
    buildSignedTransaction(sources, destinations, record.extra, record.unlockTime, transaction,
                           context->outgoingMessages, context->timeToLive, context->transactionSecretKey);
    // Hash and cache update both read the transaction, so they come before it is moved into the
    // relay request.
    m_transactionsCache.setTransactionHash(context->transactionId, getObjectHash(transaction));
    record.secretKey = context->transactionSecretKey;
    m_transactionsCache.updateTransaction(context->transactionId, transaction, needed, context->selectedOutputs);
    // Queued after the cache has been told of the spent outputs, because the balances are computed
    // from the cache at this moment.
    queueBalanceEvents(events);
    return std::make_unique<WalletRelayTransactionRequest>(
        std::move(transaction), [this, context](WalletEventQueue& events, std::unique_ptr<WalletRequest>&,
                                                std::error_code result) { onRelayed(context, events, result); });
  });
}

std::unique_ptr<WalletRequest> WalletTransactionSender::buildDeposit(const ContextPtr& context,
                                                                     WalletEventQueue& events) {
  return guardedBuild(context, events, [&]() -> std::unique_ptr<WalletRequest> {
    WalletTransactionRecord& record = m_transactionsCache.transactionRecord(context->transactionId);
    const uint64_t total = static_cast<uint64_t>(-record.totalAmount);
    std::unique_ptr<ITransaction> builder = createTransaction();
    const std::vector<KeyInputInfo> infos =
        toKeyInputInfos(prepareSpendSources(context->selectedOutputs, context->randomOutputs, context->mixin));

    // A total of 1010 with a fee of 10 deposits 1000.
    const uint64_t depositAmount = total - record.fee;
    // The deposit is an output that one signature, the wallet's own, can spend. Its position is
    // kept because insertDeposit needs it to identify the output.
    const size_t depositOutput =
        builder->addMultisignatureOutputToAddresses(depositAmount, {m_keys.m_account_address}, 1, context->term);
    // Here the dust of the change becomes an output as well, unlike in buildTransfer.
    for (uint64_t part : splitAmount(context->selectedAmount - total, context->dustThreshold)) {
      builder->addOutputToAddress(part, m_keys.m_account_address);
    }
    builder->setUnlockTime(record.unlockTime);
    // Entry i holds the one-time key of input i, filled in by addInputFromAccount and used again
    // by the signing loop.
    std::vector<KeyPair> ephemeralKeys;
    for (const KeyInputInfo& info : infos) {
      ephemeralKeys.emplace_back();
      builder->addInputFromAccount(m_keys, info, ephemeralKeys.back());
    }
    // Signing comes after all inputs, outputs and the unlock time are in place, because the
    // signatures cover them; a later change would make them invalid.
    for (size_t i = 0; i < infos.size(); ++i) builder->signKeyInput(i, infos[i], ephemeralKeys[i]);
    // Must come before insertDeposit, which is given record.hash.
    m_transactionsCache.setTransactionHash(context->transactionId, builder->getTransactionHash());

    WalletDepositRecord deposit;
    deposit.creatingTransactionId = context->transactionId;
    deposit.term = context->term;
    deposit.amount = depositAmount;
    deposit.interest = interestAtFirstWithdrawal(m_currency, depositAmount, context->term, record.blockHeight);
    deposit.height = record.blockHeight;
    // Widened before the addition. A transaction outside a block has height 4294967295, so a term
    // of 100 gives 4294967395 here, where a 32-bit sum would wrap to 99.
    deposit.unlockHeight = static_cast<uint64_t>(record.blockHeight) + context->term;
    deposit.locked = true;
    const size_t depositId =
        m_transactionsCache.insertDeposit(deposit, static_cast<uint32_t>(depositOutput), record.hash);
    record.firstDepositId = depositId;
    record.depositCount = 1;

    Transaction transaction = toCheckedTransaction(*builder);
    m_transactionsCache.updateTransaction(context->transactionId, transaction, total, context->selectedOutputs);
    // Counted with its interest: a deposit of 1000 that earns 50 is registered as 1050.
    m_transactionsCache.addUnconfirmedDeposit(depositId, deposit.amount + deposit.interest);
    queueBalanceEvents(events);
    return std::make_unique<WalletRelayDepositTransactionRequest>(
        std::move(transaction),
        [this, context, depositId](WalletEventQueue& events, std::unique_ptr<WalletRequest>&, std::error_code result) {
          onDepositRelayed(context, depositId, events, result);
        });
  });
}

std::unique_ptr<WalletRequest> WalletTransactionSender::buildWithdrawal(const ContextPtr& context,
                                                                        WalletEventQueue& events,
                                                                        const std::vector<size_t>& depositIds,
                                                                        bool single) {
  std::unique_ptr<WalletRequest> relay = guardedBuild(context, events, [&]() -> std::unique_ptr<WalletRequest> {
    WalletTransactionRecord& record = m_transactionsCache.transactionRecord(context->transactionId);
    std::unique_ptr<ITransaction> builder = createTransaction();
    // No rings and no decoys are involved: each input names its output directly by amount and
    // global index.
    for (const MultisignatureInput& input : toMultisignatureInputs(context->selectedOutputs)) {
      builder->addMultisignatureInput(input);
    }
    // The outputs may add up to more than the principals, the interest making up the difference.
    // Principal 1000, interest 50 and fee 10 pay out 1040.
    for (uint64_t part : splitAmount(context->selectedAmount - record.fee, context->dustThreshold)) {
      builder->addOutputToAddress(part, m_keys.m_account_address);
    }
    builder->setUnlockTime(record.unlockTime);
    // Signed last, when the inputs, outputs and unlock time are final. Index i is right because
    // the inputs were added in the order of selectedOutputs.
    for (size_t i = 0; i < context->selectedOutputs.size(); ++i) {
      const TransferRecord& output = context->selectedOutputs[i];
      builder->signMultisignatureInputFromAccount(i, output.transactionPublicKey, output.outputInTransaction, m_keys);
    }
    m_transactionsCache.setTransactionHash(context->transactionId, builder->getTransactionHash());
    Transaction transaction = toCheckedTransaction(*builder);
    m_transactionsCache.addUnconfirmedWithdrawal(
        record.hash, UnconfirmedWithdrawal{context->transactionId, context->selectedAmount, record.fee});
    return std::make_unique<WalletRelayDepositTransactionRequest>(
        std::move(transaction), [this, context, depositIds, single](
                                    WalletEventQueue& events, std::unique_ptr<WalletRequest>&, std::error_code result) {
          onWithdrawalRelayed(context, depositIds, single, events, result);
        });
  });
  // Null means that guardedBuild has already reported the failure; what remains is to set the
  // deposits back to not withdrawn.
  if (!relay) releaseWithdrawnDeposits(context->transactionId, depositIds);
  return relay;
}

void WalletTransactionSender::onRelayed(const ContextPtr& context, WalletEventQueue& events, std::error_code result) {
  // After a stop the daemon's answer, good or bad, changes nothing: the record keeps its state and
  // no event is queued.
  if (m_stopping) return;
  reportSendResult(context->transactionId, result, events);
}

void WalletTransactionSender::onDepositRelayed(const ContextPtr& context, size_t depositId, WalletEventQueue& events,
                                               std::error_code result) {
  if (m_stopping) return;
  reportSendResult(context->transactionId, result, events);
  // Queued whether the relay succeeded or not, and after the completion event, so listeners hear
  // of the send first.
  events.push_back(std::make_unique<WalletDepositsUpdatedEvent>(std::vector<size_t>{depositId}));
}

void WalletTransactionSender::onWithdrawalRelayed(const ContextPtr& context, const std::vector<size_t>& depositIds,
                                                  bool single, WalletEventQueue& events, std::error_code result) {
  if (m_stopping) return;
  reportSendResult(context->transactionId, result, events);
  // Done before the deposit event is queued, so whoever reads the record on that event finds it
  // released.
  if (result) releaseWithdrawnDeposits(context->transactionId, depositIds);
  if (single) {
    // Needs a non-empty list, which holds because single is set only by startWithdrawal, with
    // exactly one id.
    events.push_back(std::make_unique<WalletDepositUpdatedEvent>(depositIds.front()));
  } else {
    events.push_back(std::make_unique<WalletDepositsUpdatedEvent>(depositIds));
  }
}

// Keeps the record and the listeners in step: every outcome that is reported goes through here, a
// result of 0 meaning success.
void WalletTransactionSender::reportSendResult(size_t transactionId, std::error_code result, WalletEventQueue& events) {
  m_transactionsCache.setSendResult(transactionId, result);
  events.push_back(std::make_unique<WalletSendTransactionCompletedEvent>(transactionId, result));
}

void WalletTransactionSender::releaseWithdrawnDeposits(size_t transactionId, const std::vector<size_t>& depositIds) {
  for (size_t depositId : depositIds) {
    WalletDepositRecord& deposit = m_transactionsCache.depositRecord(depositId);
    // Cleared only while it still names this transaction, so a link to a different withdrawal is
    // not lost.
    if (deposit.spendingTransactionId == transactionId) deposit.spendingTransactionId = WALLET_LEGACY_INVALID_INDEX;
  }
}

// Both amounts are worked out now and stored in the events, so listeners get the balances of this
// moment even if delivery comes later.
void WalletTransactionSender::queueBalanceEvents(WalletEventQueue& events) {
  events.push_back(std::make_unique<WalletActualBalanceUpdatedEvent>(
      actualBalanceOf(m_transfersContainer, m_transactionsCache, m_keys)));
  events.push_back(
      std::make_unique<WalletPendingBalanceUpdatedEvent>(pendingBalanceOf(m_transfersContainer, m_transactionsCache)));
}

void WalletTransactionSender::buildSignedTransaction(const std::vector<SpendSource>& sources,
                                                     const std::vector<PaymentDestination>& destinations,
                                                     const std::string& extra, uint64_t unlockTime,
                                                     Transaction& transaction,
                                                     const std::vector<OutgoingMessage>& messages, uint64_t ttl,
                                                     crypto::SecretKey& transactionSecretKey) {
  BinaryArray extraBytes(extra.begin(), extra.end());
  logging::LoggerGroup silent(logging::DEBUG);
  crypto::SecretKey key{};
  const bool built = construct_tx(m_keys, sources, destinations, messages, ttl, std::move(extraBytes), transaction,
                                  unlockTime, silent, key);
  // Handed out before the check, so the caller's key is overwritten even when construction failed.
  transactionSecretKey = key;
  if (!built) throw walletError(WalletError::InternalError);
  const size_t size = serializedSize(transaction);
  // A transaction whose size cannot be determined is refused as too big. The limit itself is
  // already over: only smaller sizes pass.
  if (size == SERIALIZATION_FAILED_SIZE || size >= m_transactionSizeLimit) {
    throw walletError(WalletError::TransactionTooBig);
  }
}

// Turns the builder's bytes into the Transaction that the cache and the relay need, by parsing
// them again. The size is checked first, with the same exclusive limit as in
// buildSignedTransaction. Either failure throws a std::system_error, whose code guardedBuild
// records for the send.
Transaction WalletTransactionSender::toCheckedTransaction(const ITransaction& builder) const {
  const BinaryArray blob = builder.getTransactionData();
  if (blob.size() >= m_transactionSizeLimit) throw walletError(WalletError::TransactionTooBig);
  Transaction transaction;
  crypto::Hash hash;
  crypto::Hash prefixHash;
  // The two hashes are required by the parser but not used; the builders take the hash from the
  // builder itself.
  if (!parseTransactionBlob(blob, transaction, hash, prefixHash)) {
    throw std::system_error(error::makeWalletErrorCode(WalletError::InternalError), "Cannot convert transaction");
  }
  return transaction;
}

}  // namespace cn
