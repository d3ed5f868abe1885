/*
 * Checks daemon answers and moves their content into the wallet's types. Numbers pass through
 * narrowAnswerValue, and both block functions run their entries through a BlockSequenceCheck,
 * which remembers the last accepted id and must therefore see the entries in answer order. The two
 * differ on failure: takeBlocksLite writes as it goes, while takeBlocks writes at the end.
 */
#include "node_client/daemon_answers.h"

#include <algorithm>
#include <limits>

#include "crypto/crypto.h"
#include "currency/format_utils.h"
#include "node_client/node_errors.h"

namespace cn {

using error::NodeError;

std::error_code narrowAnswerValue(uint64_t value, uint32_t& narrowed) {
  // 4294967295 still passes; 4294967296 is refused and leaves narrowed as it was.
  if (value > std::numeric_limits<uint32_t>::max()) return NodeError::ValueOutOfRange;
  narrowed = static_cast<uint32_t>(value);
  return {};
}

std::error_code convertOutputIndexes(const std::vector<uint64_t>& answer, size_t outputCount,
                                     std::vector<uint32_t>& indexes) {
  if (answer.size() != outputCount) return NodeError::WrongOutputIndexCount;
  // Converted aside, so indexes keeps its old content when a later value is out of range.
  std::vector<uint32_t> converted(answer.size());
  for (size_t i = 0; i < answer.size(); ++i) {
    if (auto error = narrowAnswerValue(answer[i], converted[i])) return error;
  }
  indexes = std::move(converted);
  return {};
}

std::error_code checkRandomOutputs(const std::vector<uint64_t>& amounts, uint64_t outsCount,
                                   const std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& outs) {
  // Must come first: the loop below reads amounts at the positions of outs.
  if (outs.size() != amounts.size()) return NodeError::WrongRandomOutputs;
  for (size_t i = 0; i < outs.size(); ++i) {
    if (outs[i].amount != amounts[i] || outs[i].outs.size() > outsCount) return NodeError::WrongRandomOutputs;
  }
  // Keys last: the point check is the costly part.
  for (const auto& entry : outs) {
    for (const auto& output : entry.outs) {
      if (!crypto::is_valid_public_key(output.public_key)) return NodeError::InvalidOutputKey;
    }
  }
  return {};
}

// Without content there is no parent to compare, but the id is remembered, so a full block after
// it is still checked against it.
std::error_code BlockSequenceCheck::nextId(const crypto::Hash& blockId) { return accept(blockId); }

std::error_code BlockSequenceCheck::nextBlock(const Block& block, const crypto::Hash* claimedId) {
  // The id is computed from the content; the claimed one is compared with it and not relied on.
  crypto::Hash id = getBlockHash(block);
  if (claimedId != nullptr && *claimedId != id) return NodeError::BlocksNotConnected;
  // The first block is exempt, as nothing precedes it; accept looks for its own id among the known
  // ones instead.
  if (!m_first && block.prev_id != m_previousId) return NodeError::BlocksNotConnected;
  return accept(id);
}

std::error_code BlockSequenceCheck::accept(const crypto::Hash& blockId) {
  // With no known ids the first entry is refused. A refusal changes no state, so the next entry
  // would again count as the first.
  if (m_first && std::find(m_knownBlockIds.begin(), m_knownBlockIds.end(), blockId) == m_knownBlockIds.end()) {
    return NodeError::BlocksNotConnected;
  }
  m_first = false;
  m_previousId = blockId;
  return {};
}

std::error_code takeBlocksLite(const std::vector<crypto::Hash>& knownBlockIds,
                               COMMAND_RPC_QUERY_BLOCKS_LITE::response& answer,
                               std::vector<WalletBlockShortEntry>& newBlocks, uint32_t& startHeight) {
  uint32_t start = 0;
  if (auto error = narrowAnswerValue(answer.startHeight, start)) return error;
  startHeight = start;

  BlockSequenceCheck sequence(knownBlockIds);
  // Counts the entries already there, since this function appends.
  newBlocks.reserve(newBlocks.size() + answer.items.size());
  for (auto& item : answer.items) {
    WalletBlockShortEntry entry;
    entry.blockHash = item.blockId;
    std::error_code error;
    if (item.block.empty()) {
      error = sequence.nextId(item.blockId);
    } else {
      if (!fromBinaryArray(entry.block, item.block.data(), item.block.size())) {
        return std::make_error_code(std::errc::invalid_argument);
      }
      entry.hasBlock = true;
      error = sequence.nextBlock(entry.block, &item.blockId);
    }
    // Returns before the push, so the failing entry is not handed out.
    if (error) return error;
    entry.transactions.reserve(item.txPrefixes.size());
    for (auto& prefix : item.txPrefixes) {
      // The prefix is moved and leaves the answer spent; the answer must not be read for its
      // prefixes afterwards.
      entry.transactions.push_back(TransactionShortEntry{prefix.txHash, std::move(prefix.txPrefix)});
    }
    newBlocks.push_back(std::move(entry));
  }
  return {};
}

std::error_code takeBlocks(const std::vector<crypto::Hash>& knownBlockIds, COMMAND_RPC_GET_BLOCKS::response& answer,
                           std::vector<block_complete_entry>& newBlocks, uint32_t& startHeight) {
  uint32_t start = 0;
  if (auto error = narrowAnswerValue(answer.start_height, start)) return error;
  BlockSequenceCheck sequence(knownBlockIds);
  for (const auto& entry : answer.blocks) {
    // Decoded for the check alone and then dropped; the caller receives the original blobs.
    Block block;
    if (!fromBinaryArray(block, entry.block.data(), entry.block.size())) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    // Null because no separate id is passed for these blocks; the computed one is used for the
    // chain.
    if (auto error = sequence.nextBlock(block, nullptr)) return error;
  }
  // Replaces what newBlocks held instead of appending. An answer without blocks succeeds and
  // leaves it empty.
  newBlocks = std::move(answer.blocks);
  startHeight = start;
  return {};
}

}  // namespace cn
