// Consensus checks of blocks and of transaction inputs and outputs against
// the main chain. Every check logs its reason, changes nothing and returns
// false; the caller decides what a refusal means.
#include "blockchain/blockchain.h"
#include "blockchain/chain_limits.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <system_error>
#include <thread>
#include <variant>

#include "common/string_tools.h"
#include "crypto/crypto.h"
#include "currency/currency_constants.h"
#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"

namespace cn {

using logging::BRIGHT_RED;
using logging::BRIGHT_WHITE;
using logging::DEBUG;
using logging::DEFAULT;
using logging::ERROR;
using logging::INFO;

namespace {

// The neutral element in Ed25519 encoding. The point (0, 1) is stored as its y coordinate in
// little-endian, which gives a first byte of 1 followed by zeros. verifyRing compares against it.
const crypto::PublicKey& identityPoint() {
  static const crypto::PublicKey identity = [] {
    crypto::PublicKey key{};
    key.data[0] = 1;
    return key;
  }();
  return identity;
}

}  // namespace

// Replaces the clock that now() reads. Passing an empty source brings back the system time.
void Blockchain::setTimeSource(TimeSource source) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  m_timeSource = std::move(source);
}

uint64_t Blockchain::now() const {
  return m_timeSource ? m_timeSource() : static_cast<uint64_t>(std::time(nullptr));
}

// The number of blocks is also the height of the next one, so this asks about the block about to
// be added and not about the tail: with blocks 0 to 99 stored, it asks for 100.
bool Blockchain::isInCheckpointZone() const {
  return m_checkpoints.isCoveredByCheckpoints(static_cast<uint32_t>(m_blocks.size()));
}

// ---------------------------------------------------------------------------
// Block checks.

bool Blockchain::checkBlockVersion(const Block& block, const crypto::Hash& id) {
  // The height is read from the block itself and not from the length of the main chain, so the
  // version rule applied is the one for the height the block claims.
  const uint32_t height = cn::getBlockHeight(block);
  const uint8_t expected = getBlockMajorVersionForHeight(height);
  // The match is exact: a version newer than the one expected at this height is refused just like
  // an older one.
  if (block.major_version != expected) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " has wrong major version: " << unsigned(block.major_version)
                               << ", at height " << height << " expected version is " << unsigned(expected);
    return false;
  }
  return true;
}

// Two bounds are applied: not too far ahead of the clock, and, through the overload below, not
// older than the median of the latest main chain blocks.
bool Blockchain::checkBlockTimestamp(const Block& block) {
  if (block.timestamp > now() + m_currency.blockFutureTimeLimit()) {
    // Marks a refusal that depends on the clock, so that it can be told from a lasting one: the
    // same block may pass once time has moved on. isSpendTimeUnlocked sets it for the same reason.
    m_clockRefused = true;
    logger(INFO, BRIGHT_WHITE) << "Timestamp of block with id: " << getBlockHash(block) << ", " << block.timestamp
                               << ", bigger than adjusted time + 2 hours";
    return false;
  }
  std::vector<uint64_t> timestamps;
  const size_t count = m_blocks.size();
  // A chain shorter than the window gives all its blocks, which keeps count - window from wrapping
  // below zero.
  const size_t window = static_cast<size_t>(std::min<uint64_t>(m_currency.timestampCheckWindow(), count));
  for (size_t i = count - window; i < count; ++i) {
    timestamps.push_back(m_blocks[i].block.timestamp);
  }
  return checkBlockTimestamp(std::move(timestamps), block);
}

// Takes the timestamps as a list, so the median rule does not depend on where they were collected.
bool Blockchain::checkBlockTimestamp(std::vector<uint64_t> timestamps, const Block& block) {
  // With fewer timestamps than the window there is no median to hold the block to, and it passes.
  if (timestamps.size() < m_currency.timestampCheckWindow()) {
    return true;
  }
  // A timestamp equal to the median is accepted. With a window of 5 and the times 10, 20, 30, 40
  // and 50, a block at 30 passes and one at 29 is refused.
  const uint64_t median = medianOf(std::move(timestamps));
  if (block.timestamp < median) {
    logger(INFO, BRIGHT_WHITE) << "Timestamp of block with id: " << getBlockHash(block) << ", " << block.timestamp
                               << ", less than median of last " << m_currency.timestampCheckWindow() << " blocks, "
                               << median;
    return false;
  }
  return true;
}

// Checks what can be told about the coinbase without knowing the reward; validateMinerTransaction
// then compares the amounts. Later steps rely on earlier ones: vin[0] is read only after the input
// count was found to be 1.
bool Blockchain::prevalidateMinerTransaction(const Block& block, uint32_t height) {
  const Transaction& miner = block.miner_tx;
  if (miner.vin.size() != 1) {
    logger(ERROR, BRIGHT_RED) << "coinbase transaction in the block has no inputs";
    return false;
  }
  if (miner.signatures.size() > 1) {
    logger(ERROR, BRIGHT_RED)
        << "<< Blockchain << coinbase transaction in the block shouldn't have more than 1 signature. Signature count: "
        << miner.signatures.size();
    return false;
  }
  const auto* base = std::get_if<BaseInput>(&miner.vin[0]);
  if (base == nullptr) {
    logger(ERROR, BRIGHT_RED) << "coinbase transaction in the block has the wrong type";
    return false;
  }
  // The height in the input ties the coinbase to its place in the chain, so coinbases for
  // different heights differ even when they pay the same keys.
  if (base->height != height) {
    logger(INFO, BRIGHT_RED) << "The miner transaction in block has invalid height: " << base->height
                             << ", expected: " << height;
    return false;
  }
  // Widened before the addition, so a height near the 32-bit limit cannot wrap. The unlock time
  // must match exactly: at height 1000 with a window of 10, only 1010 passes.
  const uint64_t unlockTime = uint64_t(height) + m_currency.minedMoneyUnlockWindow();
  if (miner.unlock_time != unlockTime) {
    logger(ERROR, BRIGHT_RED) << "coinbase transaction transaction have wrong unlock time=" << miner.unlock_time
                              << ", expected " << unlockTime;
    return false;
  }
  // Output positions are 16-bit in every record.
  if (miner.vout.size() > MAX_POSITIONS) {
    logger(INFO, BRIGHT_RED) << "miner transaction has too many outputs: " << miner.vout.size();
    return false;
  }
  if (!validateOutputs(miner)) {
    logger(INFO, BRIGHT_RED) << "miner transaction have invalid outputs";
    return false;
  }
  // validateMinerTransaction adds up the same amounts without an overflow test and relies on this
  // one having passed.
  if (!outputAmountsDoNotOverflow(miner)) {
    logger(INFO, BRIGHT_RED) << "miner transaction have money overflow in block " << getBlockHash(block);
    return false;
  }
  // A deposit made by the miner obeys the limits of every other deposit.
  return checkTransactionOutputs(miner);
}

// True means the block has to be refused, the opposite sense of the checks around it. Heights 0
// and 1 are exempt, and their extra field is not even searched.
bool Blockchain::hasForbiddenMergeMiningTag(const Block& block, uint32_t height) {
  TransactionExtraMergeMiningTag tag;
  if (height <= 1 || !findExtraMergeMiningTag(block.miner_tx.extra, tag)) {
    return false;
  }
  logger(ERROR, BRIGHT_RED) << "Merge mining tag was found in extra of miner transaction";
  return true;
}

bool Blockchain::checkCumulativeBlockSize(const crypto::Hash& id, size_t cumulativeSize, uint64_t height) {
  // The limit depends on the height given, and a block of exactly that size still passes.
  const uint64_t limit = m_currency.maxBlockSizeAt(height);
  if (cumulativeSize > limit) {
    logger(INFO, BRIGHT_WHITE) << "Block " << id << " is too big: " << cumulativeSize << " bytes, "
                               << "exptected no more than " << limit << " bytes";
    return false;
  }
  return true;
}

// The reward depends on the median size of recent blocks, the size of this one, the coins already
// generated and the fees. reward and emissionChange are filled by getBlockReward for the caller's
// use.
bool Blockchain::validateMinerTransaction(const Block& block, uint32_t height, size_t cumulativeSize,
                                          uint64_t alreadyGeneratedCoins, uint64_t fee, uint64_t& reward,
                                          int64_t& emissionChange) {
  // A plain sum; prevalidateMinerTransaction must have accepted the block first, or the total
  // could wrap.
  uint64_t paid = 0;
  for (const auto& output : block.miner_tx.vout) {
    paid += output.amount;
  }
  std::vector<size_t> sizes;
  getLastBlockSizes(sizes, m_currency.rewardBlocksWindow());
  const uint64_t medianSize = medianOf(std::move(sizes));
  // Fails when the block is too large for the median, in which case there is no reward to compare
  // with.
  if (!m_currency.getBlockReward(medianSize, cumulativeSize, alreadyGeneratedCoins, fee, height, reward,
                                 emissionChange)) {
    logger(INFO, BRIGHT_WHITE) << "block size " << cumulativeSize << " is bigger than allowed for this blockchain";
    return false;
  }
  // The exact reward holds from the first block: this network has no
  // history that paid otherwise.
  if (paid > reward) {
    logger(ERROR, BRIGHT_RED) << "Coinbase transaction spend too much money: " << m_currency.amountToString(paid)
                              << ", block reward is " << m_currency.amountToString(reward);
    return false;
  }
  // Paying less than the reward is refused as well: with a reward of 100, both 99 and 101 fail.
  if (paid < reward) {
    logger(ERROR, BRIGHT_RED) << "Coinbase transaction doesn't use full amount of block reward: spent "
                              << m_currency.amountToString(paid) << ", block reward is "
                              << m_currency.amountToString(reward) << ", fee is " << fee;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Transaction checks.

bool Blockchain::checkTransactionInputs(const Transaction& transaction, BlockInfo& maxUsedBlock,
                                        BlockInfo& lastFailedBlock) {
  // Repeats as little work as possible for a transaction that was checked before. maxUsedBlock is
  // the newest block its rings drew on when it passed, lastFailedBlock the tail at which it last
  // failed. The overloads call one another with this lock held, which the recursive mutex allows.
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint32_t count = static_cast<uint32_t>(m_blocks.size());
  // Height and id must both match: after a reorganization the same height can hold a different
  // block.
  const auto isMainChain = [&](const BlockInfo& info) {
    return info.height < count && m_blockIndex.getBlockId(info.height) == info.id;
  };
  // The max used block vouches for ring members only: a later block can
  // spend a multisignature output without moving it.
  const auto multisignatureOutputsUnspent = [&]() {
    for (const auto& input : transaction.vin) {
      const auto* multisignature = std::get_if<MultisignatureInput>(&input);
      if (multisignature == nullptr) {
        continue;
      }
      const MultisignatureOutputUsage* usage =
          findMultisignatureUsage(multisignature->amount, multisignature->outputIndex);
      // A missing output is treated like a spent one. Neither refuses the transaction here; the
      // shortcut is just not taken.
      if (usage == nullptr || usage->used) {
        return false;
      }
    }
    return true;
  };

  if (!maxUsedBlock.empty()) {
    // The chain is now shorter than the block the rings needed, so the transaction is refused
    // without a full check and lastFailedBlock stays as it was.
    if (maxUsedBlock.height >= count) {
      return false;
    }
    if (isMainChain(maxUsedBlock) && multisignatureOutputsUnspent()) {
      return true;
    }
    // The earlier success no longer holds. If the tail of the last failure is still in the chain,
    // that failure is repeated without looking anything up again.
    if (!lastFailedBlock.empty() && isMainChain(lastFailedBlock)) {
      return false;
    }
  } else if (!lastFailedBlock.empty() && isMainChain(lastFailedBlock)) {
    // Failed before and never passed: the refusal stands for as long as that tail remains in the
    // main chain, even if blocks were added on top of it.
    return false;
  }

  // No earlier result can be used, so the full check runs. On failure the current tail is
  // remembered, and on success maxUsedBlock is renewed.
  BlockInfo tail;
  if (!checkTransactionInputs(transaction, maxUsedBlock.height, maxUsedBlock.id, &tail)) {
    lastFailedBlock = tail;
    return false;
  }
  return true;
}

// Full check with no shortcut, for callers that need to know whether a refusal came from the state
// of this chain or from the transaction itself.
bool Blockchain::checkTransactionInputs(const Transaction& transaction, BlockInfo& maxUsedBlock,
                                        InputsRefusal& refusal) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  // Set before the output check, which can refuse but has no way to report a kind.
  refusal = InputsRefusal::Invalid;
  // The deposit rules need no signature either: they come first.
  return checkTransactionOutputs(transaction) &&
         checkTransactionInputs(transaction, maxUsedBlock.height, maxUsedBlock.id, nullptr, &refusal);
}

// Runs the full check and turns the height it finds into a block id, so that a later call can tell
// whether that block is still in the main chain.
bool Blockchain::checkTransactionInputs(const Transaction& transaction, uint32_t& maxUsedHeight,
                                        crypto::Hash& maxUsedId, BlockInfo* tail, InputsRefusal* refusal) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  const uint32_t count = static_cast<uint32_t>(m_blocks.size());
  // Filled before the check, because the caller needs the tail precisely when the check fails.
  if (tail != nullptr) {
    tail->height = count - 1;
    tail->id = count == 0 ? NULL_HASH : m_blockIndex.getTailId();
  }
  if (!checkTransactionInputs(transaction, &maxUsedHeight, refusal)) {
    return false;
  }
  // Guards the id lookup below. On an empty chain even height 0 is out of range.
  if (maxUsedHeight >= count) {
    logger(ERROR, BRIGHT_RED) << "internal error: max used block index=" << maxUsedHeight
                              << " is not less then blockchain size = " << count;
    return false;
  }
  maxUsedId = m_blockIndex.getBlockId(maxUsedHeight);
  return true;
}

// Does the work behind the other overloads, in two passes over the inputs: first the lookups,
// which collect the keys, then the signatures. *maxUsedHeight starts at 0 and is raised by rings
// alone, so multisignature inputs do not show in it.
bool Blockchain::checkTransactionInputs(const Transaction& transaction, uint32_t* maxUsedHeight,
                                        InputsRefusal* refusal) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  if (maxUsedHeight != nullptr) {
    *maxUsedHeight = 0;
  }
  if (refusal != nullptr) {
    *refusal = InputsRefusal::Invalid;
  }
  // Signatures are made over the prefix, the transaction without its signatures, so one hash
  // serves every input.
  crypto::Hash prefixHash = NULL_HASH;
  getTransactionPrefixHash(transaction, prefixHash);
  // The id only names a refused transaction in the log.
  const auto transactionId = [&transaction]() { return getObjectHash(transaction); };
  const bool inCheckpointZone = isInCheckpointZone();
  static const std::vector<crypto::Signature> noSignatures;
  // An input without a signature list of its own gets an empty one, so the count checks in
  // collectRing and findMultisignatureKeys judge it and nothing is read past the end. The empty
  // list is static because a reference to it is returned.
  const auto signaturesOf = [&transaction](size_t i) -> const std::vector<crypto::Signature>& {
    return i < transaction.signatures.size() ? transaction.signatures[i] : noSignatures;
  };

  // Everything this chain's view decides comes first, for every input: a
  // refusal a sender can meet honestly must cost lookups only, never a
  // signature. The keys each input's signatures are checked against are
  // kept from this pass.
  std::vector<std::vector<crypto::PublicKey>> keys(transaction.vin.size());
  for (size_t i = 0; i < transaction.vin.size(); ++i) {
    const TransactionInput& input = transaction.vin[i];
    if (const auto* key = std::get_if<KeyInput>(&input)) {
      if (key->key_offsets.empty()) {
        logger(ERROR, BRIGHT_RED) << "empty in_to_key.outputIndexes in transaction with id " << transactionId();
        return false;
      }
      // Runs inside the checkpoint zone too. The refusal is ChainState because it comes from what
      // this chain has recorded, not from a malformed input.
      if (isKeyImageSpent(key->k_image)) {
        logger(DEBUG) << "Key image already spent in blockchain: " << common::podToHex(key->k_image);
        if (refusal != nullptr) {
          *refusal = InputsRefusal::ChainState;
        }
        return false;
      }
      // Inside the checkpoint zone the ring is not looked up, so keys[i] stays empty and
      // *maxUsedHeight is not raised.
      if (!inCheckpointZone && !collectRing(*key, signaturesOf(i), maxUsedHeight, refusal, keys[i])) {
        logger(INFO, BRIGHT_WHITE) << "Failed to check input in transaction " << transactionId();
        return false;
      }
    } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      // Looked up inside the checkpoint zone too: the input marks an output
      // as used by its index, whoever sent the block.
      if (!findMultisignatureKeys(*multisignature, transaction, signaturesOf(i), !inCheckpointZone, refusal,
                                  keys[i])) {
        return false;
      }
    } else {
      logger(INFO, BRIGHT_WHITE) << "Transaction << " << transactionId() << " contains input of unsupported type.";
      return false;
    }
  }
  // Checkpointed blocks stop here: spent key images and multisignature outputs have been looked
  // up, but no signature is verified.
  if (inCheckpointZone) {
    return true;
  }

  // keys[i] was filled by the first pass and belongs to vin[i]. Unsupported input types cannot get
  // this far, so the loop has no branch for them.
  for (size_t i = 0; i < transaction.vin.size(); ++i) {
    const TransactionInput& input = transaction.vin[i];
    if (const auto* key = std::get_if<KeyInput>(&input)) {
      if (!verifyKeyInput(*key, prefixHash, keys[i], signaturesOf(i))) {
        logger(INFO, BRIGHT_WHITE) << "Failed to check input in transaction " << transactionId();
        return false;
      }
    } else if (const auto* multisignature = std::get_if<MultisignatureInput>(&input)) {
      if (!verifyMultisignatureInput(*multisignature, prefixHash, keys[i], signaturesOf(i))) {
        logger(DEBUG) << "Transaction << " << transactionId()
                      << " contains multisignature input with invalid signatures.";
        return false;
      }
    }
  }
  return true;
}

// Gathers the public keys of a ring in the order of its members, after testing each member's
// unlock time and type. No signature is verified here; verifyKeyInput does that once all inputs
// have passed their lookups.
bool Blockchain::collectRing(const KeyInput& input, const std::vector<crypto::Signature>& signatures,
                             uint32_t* maxUsedHeight, InputsRefusal* refusal, std::vector<crypto::PublicKey>& keys) {
  // Copies: a block read from the store may leave its cache on the next read.
  logging::LoggerHandle visitorLogger(logger.getLogger(), "outputs_visitor");
  // Called once per ring member; returning false ends the walk and makes
  // collectOutputKeysByIndexes fail.
  const auto handleOutput = [&](const Transaction& transaction, const TransactionOutput& output) {
    if (!isSpendTimeUnlocked(transaction.unlock_time)) {
      visitorLogger(INFO, BRIGHT_WHITE) << "One of outputs for one of inputs have wrong tx.unlockTime = "
                                        << transaction.unlock_time;
      return false;
    }
    const auto* key = std::get_if<KeyOutput>(&output.target);
    if (key == nullptr) {
      visitorLogger(INFO, BRIGHT_WHITE) << "Output have wrong type id, which=" << output.target.index();
      return false;
    }
    keys.push_back(key->key);
    return true;
  };

  if (!collectOutputKeysByIndexes(input, handleOutput, maxUsedHeight)) {
    logger(INFO, BRIGHT_WHITE) << "Failed to get output keys for tx with amount = "
                               << m_currency.amountToString(input.amount) << " and count indexes "
                               << input.key_offsets.size();
    // A ring member this chain does not have (yet), or has not unlocked.
    if (refusal != nullptr) {
      *refusal = InputsRefusal::ChainState;
    }
    return false;
  }
  if (keys.size() != input.key_offsets.size()) {
    logger(INFO, BRIGHT_WHITE) << "Output keys for tx with amount = " << input.amount << " and count indexes "
                               << input.key_offsets.size() << " returned wrong keys count " << keys.size();
    return false;
  }
  // A ring signature has one element per member. The counts must agree here because the later
  // steps read signatures by the number of keys.
  if (signatures.size() != keys.size()) {
    logger(ERROR, BRIGHT_RED) << "internal error: tx signatures count=" << signatures.size()
                              << " mismatch with outputs keys count for inputs=" << keys.size();
    return false;
  }
  return true;
}

// Uses the result that precheckRings computed for this ring, if there is one, and verifies the
// ring otherwise. A stored failure is returned just like a stored success.
bool Blockchain::verifyKeyInput(const KeyInput& input, const crypto::Hash& prefixHash,
                                const std::vector<crypto::PublicKey>& keys,
                                const std::vector<crypto::Signature>& signatures) {
  if (!m_ringCheckResults.empty()) {
    // The lookup key covers the prefix, key image, ring keys and signatures, which are all the
    // inputs of verifyRing, so a stored result cannot be applied to a ring that differs in one of
    // them.
    auto done = m_ringCheckResults.find(ringCheckKey(input, prefixHash, keys, signatures));
    if (done != m_ringCheckResults.end()) {
      return done->second;
    }
  }
  ++m_signatureChecks;
  return verifyRing(input, prefixHash, keys, signatures);
}

// Finds the output that a multisignature input names by amount and index, and hands back its keys.
// Failures that depend on the chain go through failOnChainState; the plain ones leave the refusal
// at the Invalid set by the caller.
bool Blockchain::findMultisignatureKeys(const MultisignatureInput& input, const Transaction& transaction,
                                        const std::vector<crypto::Signature>& signatures, bool checkSignatures,
                                        InputsRefusal* refusal, std::vector<crypto::PublicKey>& keys) {
  const auto fail = [&](const char* text) {
    logger(DEBUG) << "Transaction << " << getObjectHash(transaction) << text;
    return false;
  };
  // The output is not in this chain (yet), spent or still locked in it.
  const auto failOnChainState = [&](const char* text) {
    if (refusal != nullptr) {
      *refusal = InputsRefusal::ChainState;
    }
    return fail(text);
  };
  auto found = m_multisignatureOutputs.find(amountKey(input.amount));
  if (found == m_multisignatureOutputs.end()) {
    return failOnChainState(" contains multisignature input with invalid amount.");
  }
  if (input.outputIndex >= found->second.size()) {
    return failOnChainState(" contains multisignature input with invalid outputIndex.");
  }
  const MultisignatureOutputUsage& usage = found->second[input.outputIndex];
  // The used flag plays the part that key images play for ring inputs: an output is spent
  // directly, so it can be marked itself.
  if (usage.used) {
    return failOnChainState(" contains double spending multisignature input.");
  }
  // Filed by an earlier transaction of the block being pushed.
  if (usage.txindex.block >= m_blocks.size()) {
    logger(INFO, BRIGHT_WHITE) << "Transaction << " << getObjectHash(transaction)
                               << " contains multisignature input that uses an output of its own block.";
    return false;
  }
  const Transaction& source = m_blocks[usage.txindex.block].transactions[usage.txindex.tx].tx;
  if (!isSpendTimeUnlocked(source.unlock_time)) {
    return failOnChainState(" contains multisignature input which points to a locked transaction.");
  }
  const auto* output = usage.outindex < source.vout.size()
                           ? std::get_if<MultisignatureOutput>(&source.vout[usage.outindex].target)
                           : nullptr;
  if (output == nullptr) {
    logger(ERROR, BRIGHT_RED) << "Blockchain consistency broken - multisignature output not found.";
    return false;
  }
  // The input repeats the output's signature count and term. Both must agree, since
  // verifyMultisignatureInput later takes the number of signatures from the input.
  if (output->required_signatures != input.signatures) {
    return fail(" contains multisignature input with invalid signature count.");
  }
  if (output->term != input.term) {
    return fail(" contains multisignature input with invalid term.");
  }
  // A deposit from block 100 with a term of 50 stays locked while the chain has fewer than 150
  // blocks, so the block at height 150 is the first that can spend it. The sum is 64-bit so that a
  // large term cannot wrap.
  if (output->term != 0 && uint64_t(usage.txindex.block) + output->term > m_blocks.size()) {
    return failOnChainState(" contains multisignature input that spends locked deposit output");
  }
  // Makes sure verifyMultisignatureInput can read input.signatures entries. Inside the checkpoint
  // zone that method is not called and the test is skipped.
  if (checkSignatures && signatures.size() < input.signatures) {
    return fail(" contains multisignature input with invalid signatures.");
  }
  // A copy, as for a ring: the source may leave the store's cache.
  keys = output->keys;
  return true;
}

// Matches signatures to keys in one forward walk. For 2 of the keys A, B and C, signatures by A
// and C pass: A takes the first, B fits nothing, C takes the second. Given as C and then A they
// fail, because the keys run out after C.
bool Blockchain::verifyMultisignatureInput(const MultisignatureInput& input, const crypto::Hash& prefixHash,
                                           const std::vector<crypto::PublicKey>& keys,
                                           const std::vector<crypto::Signature>& signatures) {
  // Counts once per input, however many signatures are tried.
  ++m_signatureChecks;
  // The signatures follow the order of the output's keys.
  size_t keyPosition = 0;
  size_t signaturePosition = 0;
  while (signaturePosition < input.signatures) {
    if (keyPosition == keys.size()) {
      return false;
    }
    if (crypto::verify_signature(prefixHash, keys[keyPosition], signatures[signaturePosition])) {
      ++signaturePosition;
    }
    // Moves on after a match as well, so one key position cannot account for two signatures.
    ++keyPosition;
  }
  return true;
}

// Depends on its arguments alone and touches no chain state, which is what lets precheckRings run
// it on several threads.
bool Blockchain::verifyRing(const KeyInput& input, const crypto::Hash& prefixHash,
                            const std::vector<crypto::PublicKey>& keys,
                            const std::vector<crypto::Signature>& signatures) {
  // verify_ring_signature is given a single count for both arrays, so unequal lengths must not get
  // through.
  if (keys.empty() || signatures.size() != keys.size()) {
    return false;
  }
  // A key image with a small-order part would let one output be spent
  // under several images.
  if (!(crypto::scalar_mult_public_key(input.k_image, crypto::GROUP_ORDER) == identityPoint())) {
    return false;
  }
  // The verifier wants an array of pointers. They point into keys, which outlives the call.
  std::vector<const crypto::PublicKey*> members;
  members.reserve(keys.size());
  for (const crypto::PublicKey& key : keys) {
    members.push_back(&key);
  }
  return crypto::verify_ring_signature(prefixHash, input.k_image, members.data(), members.size(), signatures.data());
}

// Hashes the parts one after another with no lengths between them. Both callers pass as many
// signatures as keys, so the total size, 64 + 96 per member, fixes where the keys end: a ring of 3
// gives 352 bytes.
crypto::Hash Blockchain::ringCheckKey(const KeyInput& input, const crypto::Hash& prefixHash,
                                      const std::vector<crypto::PublicKey>& keys,
                                      const std::vector<crypto::Signature>& signatures) {
  std::vector<uint8_t> bytes;
  bytes.reserve(64 + 32 * keys.size() + 64 * signatures.size());
  const auto append = [&bytes](const uint8_t* data, size_t size) { bytes.insert(bytes.end(), data, data + size); };
  append(prefixHash.data, sizeof(prefixHash.data));
  append(input.k_image.data, sizeof(input.k_image.data));
  for (const crypto::PublicKey& key : keys) {
    append(key.data, sizeof(key.data));
  }
  for (const crypto::Signature& signature : signatures) {
    append(signature.data, sizeof(signature.data));
  }
  return crypto::fast_hash(bytes.data(), bytes.size());
}

// Verifies the rings of many transactions in parallel and leaves the results for verifyKeyInput.
// It refuses nothing itself: a ring it skips is simply verified later in the ordered check.
void Blockchain::precheckRings(const std::vector<Transaction>& transactions) {
  // input and signatures point into the caller's transactions, which must stay in place until this
  // method returns. The keys are the job's own copy.
  struct Job {
    const KeyInput* input;
    const std::vector<crypto::Signature>* signatures;
    crypto::Hash prefixHash;
    std::vector<crypto::PublicKey> keys;
    bool result;
  };
  std::vector<Job> jobs;
  for (const Transaction& transaction : transactions) {
    crypto::Hash prefixHash = NULL_HASH;
    getTransactionPrefixHash(transaction, prefixHash);
    for (size_t i = 0; i < transaction.vin.size() && i < transaction.signatures.size(); ++i) {
      const auto* key = std::get_if<KeyInput>(&transaction.vin[i]);
      // Malformed inputs are passed over here, since the ordered check refuses them and logs the
      // reason.
      if (key == nullptr || key->key_offsets.empty() || transaction.signatures[i].size() != key->key_offsets.size()) {
        continue;
      }
      Job job{key, &transaction.signatures[i], prefixHash, {}, false};
      job.keys.reserve(key->key_offsets.size());
      // Unlike collectRing, this does not look at unlock times. A good result here therefore says
      // nothing about locked members; the ordered check still tests them.
      const auto collect = [&job](const Transaction&, const TransactionOutput& output) {
        const auto* target = std::get_if<KeyOutput>(&output.target);
        if (target == nullptr) {
          return false;
        }
        job.keys.push_back(target->key);
        return true;
      };
      // Members that do not exist before the block are left to the
      // ordered check, which sees the block's earlier transactions.
      if (collectOutputKeysByIndexes(*key, collect, nullptr, true)) {
        jobs.push_back(std::move(job));
      }
    }
  }

  // Threads pay off only for a batch well above their start-up cost.
  constexpr size_t JOBS_PER_THREAD = 8;
  // One thread per 8 jobs, limited by the processor count and by 16: 40 jobs on 8 cores give 5
  // threads, while 15 jobs give 1 and end the method below. hardware_concurrency() may return 0
  // when the count is unknown, hence the max.
  const size_t threads = std::min<size_t>({std::max(1u, std::thread::hardware_concurrency()),
                                           jobs.size() / JOBS_PER_THREAD, 16});
  // Hands out job indexes. Each one goes to a single thread, so the writes to jobs[i].result need
  // no lock.
  std::atomic<size_t> next{0};
  const auto work = [&jobs, &next]() {
    for (size_t i = next++; i < jobs.size(); i = next++) {
      jobs[i].result = verifyRing(*jobs[i].input, jobs[i].prefixHash, jobs[i].keys, *jobs[i].signatures);
    }
  };
  if (threads <= 1) {
    return;  // the ordered checks do the same work with no overhead
  }
  // One thread less than planned, because the calling thread works through the jobs too.
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  try {
    for (size_t t = 1; t < threads; ++t) {
      pool.emplace_back(work);
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones started and this one do it all.
  }
  work();
  // Every started thread must be joined before the pool goes away, as destroying a joinable
  // std::thread ends the program. The results may be read only after this loop.
  for (std::thread& thread : pool) {
    thread.join();
  }
  // The counter and the result map are updated from this thread alone, once the workers are done.
  m_signatureChecks += jobs.size();
  for (const Job& job : jobs) {
    m_ringCheckResults[ringCheckKey(*job.input, job.prefixHash, job.keys, *job.signatures)] = job.result;
  }
}

bool Blockchain::checkProofOfWork(const Block& block, const crypto::Hash& id, uint64_t difficulty,
                                  crypto::Hash& proofOfWork) {
  // The memo holds the hash and not a verdict, so the difficulty is compared anew on each call;
  // only the costly hashing is saved.
  auto known = m_proofOfWorkMemo.find(id);
  if (known != m_proofOfWorkMemo.end()) {
    proofOfWork = known->second;
    return hashMeetsDifficulty(proofOfWork, difficulty);
  }
  if (!verifyBlockPow(m_currency, m_slowHashContext, block, difficulty, proofOfWork)) {
    return false;
  }
  // Only hashes that met a difficulty are kept: a peer cannot fill the memo
  // with blocks that cost it nothing.
  memoizeProofOfWork(id, proofOfWork);
  return true;
}

// Keeps up to 2048 hashes and drops the oldest first. The map and the order queue must hold the
// same ids, so each removal touches both.
void Blockchain::memoizeProofOfWork(const crypto::Hash& id, const crypto::Hash& proofOfWork) {
  constexpr size_t MEMO_SIZE = 2048;
  if (m_proofOfWorkMemoOrder.size() >= MEMO_SIZE) {
    m_proofOfWorkMemo.erase(m_proofOfWorkMemoOrder.front());
    m_proofOfWorkMemoOrder.pop_front();
  }
  // An id that is already known keeps its first hash and is not queued twice; a second entry would
  // later evict it too early.
  if (m_proofOfWorkMemo.emplace(id, proofOfWork).second) {
    m_proofOfWorkMemoOrder.push_back(id);
  }
}

// Entry point for a hash computed elsewhere. It is stored as given, with no difficulty test here,
// and checkProofOfWork will then use it instead of hashing the block.
void Blockchain::rememberProofOfWork(const crypto::Hash& id, const crypto::Hash& proofOfWork) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  memoizeProofOfWork(id, proofOfWork);
}

// Resolves each ring member from its index among the outputs of one amount to the stored output,
// and passes it to handleOutput. The first failure ends the walk, so the caller may be left with a
// partly filled list. quiet suppresses the log lines, for speculative lookups such as those of
// precheckRings.
bool Blockchain::collectOutputKeysByIndexes(
    const KeyInput& input, const std::function<bool(const Transaction&, const TransactionOutput&)>& handleOutput,
    uint32_t* maxUsedHeight, bool quiet) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  auto found = m_outputs.find(amountKey(input.amount));
  if (found == m_outputs.end() || input.key_offsets.empty()) {
    return false;
  }
  const std::vector<KeyOutputLocation>& locations = found->second;
  // Offsets are stored as differences: 5, 3, 2 stands for the outputs 5, 8 and 10.
  const std::vector<uint32_t> absolute = absoluteOutputIndexes(input.key_offsets);
  for (size_t k = 0; k < absolute.size(); ++k) {
    const uint32_t index = absolute[k];
    if (index >= locations.size()) {
      if (!quiet) {
        logger(INFO) << "Wrong index in transaction inputs: " << index << ", expected maximum "
                     << locations.size() - 1;
      }
      return false;
    }
    const KeyOutputLocation& location = locations[index];
    // The outputs of a block being pushed are filed before the block is
    // stored; they become ring members only once it is in the chain.
    if (location.transactionIndex.block >= m_blocks.size()) {
      if (!quiet) {
        logger(INFO, BRIGHT_WHITE) << "Key input of amount " << m_currency.amountToString(input.amount)
                                   << " uses an output of its own block: ring member " << k
                                   << ", global index " << index;
      }
      return false;
    }
    const BlockEntry& entry = m_blocks[location.transactionIndex.block];
    const Transaction& transaction = entry.transactions[location.transactionIndex.tx].tx;
    if (location.outputIndex >= transaction.vout.size()) {
      if (!quiet) {
        logger(ERROR, BRIGHT_RED) << "Wrong index in transaction outputs: " << location.outputIndex
                                  << ", expected less then " << transaction.vout.size();
      }
      return false;
    }
    if (!handleOutput(transaction, transaction.vout[location.outputIndex])) {
      if (!quiet) {
        logger(INFO) << "Failed to handle_output for output no = " << k << ", with absolute offset " << index;
      }
      return false;
    }
  }
  if (maxUsedHeight != nullptr) {
    // Looks at the last member only, which relies on the indexes ascending and on each amount's
    // locations being filed in block order. The maximum carries over from earlier inputs, so the
    // value ends as the newest block used by any ring of the transaction.
    const uint32_t newest = locations[absolute.back()].transactionIndex.block;
    *maxUsedHeight = std::max(*maxUsedHeight, newest);
  }
  return true;
}

// An unlock time has two readings: below maxBlockHeight() it is a block height, otherwise a time
// in seconds.
bool Blockchain::isSpendTimeUnlocked(uint64_t unlockTime) {
  if (unlockTime < m_currency.maxBlockHeight()) {
    std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
    const uint32_t last = static_cast<uint32_t>(m_blocks.size()) - 1;
    // With a tail at height 99 and a delta of 1, an unlock height of 100 is already open, which
    // lets the output be spent in the next block.
    return uint64_t(last) + m_currency.lockedTxDeltaBlocks() >= unlockTime;
  }
  if (now() + m_currency.lockedTxDeltaSeconds() >= unlockTime) {
    return true;
  }
  m_clockRefused = true;
  return false;
}

bool Blockchain::checkTransactionOutputs(const Transaction& transaction) {
  // The id only names a refused transaction in the log; hashed then, not on
  // every check.
  const auto transactionId = [&transaction]() { return getObjectHash(transaction); };
  // Only multisignature outputs have rules here; other output types pass untouched, and a
  // transaction without any multisignature output is accepted.
  for (const auto& output : transaction.vout) {
    const auto* multisignature = std::get_if<MultisignatureOutput>(&output.target);
    if (multisignature == nullptr) {
      continue;
    }
    if (transaction.version < 2) {
      logger(INFO, BRIGHT_WHITE) << transactionId() << " contains multisignature output but have verion "
                                 << unsigned(transaction.version);
      return false;
    }
    // A term of 0 means a plain multisignature output and not a deposit, so the limits on term and
    // amount do not apply. Both ends of the term range are allowed, and so is the minimum amount
    // itself.
    if (multisignature->term != 0) {
      if (multisignature->term < m_currency.depositMinTerm() || multisignature->term > m_currency.depositMaxTerm()) {
        logger(INFO, BRIGHT_WHITE) << transactionId() << " multisignature output has invalid term: "
                                   << multisignature->term;
        return false;
      }
      if (output.amount < m_currency.depositMinAmount()) {
        logger(INFO, BRIGHT_WHITE) << transactionId()
                                   << " multisignature output is a deposit output, but it has too small amount: "
                                   << output.amount;
        return false;
      }
    }
  }
  return true;
}

bool Blockchain::checkTransactionSize(size_t blobSize) {
  // Room for the miner transaction is set aside, because a block has to hold both. A transaction
  // of exactly the remaining size is refused, unlike a block that just meets its limit.
  const uint64_t limit = currentBlockSizeLimit() - m_currency.minerTxReservedSize();
  if (blobSize >= limit) {
    logger(ERROR, DEFAULT) << "transaction is too big " << blobSize << ", maximum allowed size is " << limit;
    return false;
  }
  return true;
}

// Looks at key inputs only; spent multisignature outputs are not noticed here. One spent image is
// enough for true.
bool Blockchain::anyKeyImageSpent(const Transaction& transaction) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  for (const auto& input : transaction.vin) {
    const auto* key = std::get_if<KeyInput>(&input);
    if (key != nullptr && isKeyImageSpent(key->k_image)) {
      return true;
    }
  }
  return false;
}

// Tells which transaction, and which of its outputs, a multisignature input refers to. It does not
// test whether the output is used or locked. On false, transactionId and outputIndex are left
// unchanged.
bool Blockchain::findMultisignatureOutputSource(const MultisignatureInput& input, crypto::Hash& transactionId,
                                                size_t& outputIndex) {
  std::lock_guard<std::recursive_mutex> guard(m_blockchainLock);
  auto found = m_multisignatureOutputs.find(amountKey(input.amount));
  if (found == m_multisignatureOutputs.end()) {
    logger(DEBUG) << "Transaction contains multisignature input with invalid amount.";
    return false;
  }
  if (input.outputIndex >= found->second.size()) {
    logger(DEBUG) << "Transaction contains multisignature input with invalid outputIndex.";
    return false;
  }
  const MultisignatureOutputUsage& usage = found->second[input.outputIndex];
  transactionId = getObjectHash(m_blocks[usage.txindex.block].transactions[usage.txindex.tx].tx);
  outputIndex = usage.outindex;
  return true;
}

}  // namespace cn
