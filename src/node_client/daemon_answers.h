// The daemon's answers checked against the request that produced them and
// turned into what the node interface hands out. The daemon is not trusted:
// an answer that does not fit is refused with a node error code before
// anything of it reaches the wallet. Each function returns an empty code
// when the answer fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>
#include <vector>

#include "crypto/types.h"
#include "currency/core_types.h"
#include "node_client/i_node.h"
#include "protocol/rpc_messages.h"

namespace cn {

// Heights and indexes travel as 64-bit numbers but are 32-bit in the wallet.
std::error_code narrowAnswerValue(uint64_t value, uint32_t& narrowed);

// One global index per output of the transaction, each within 32 bits.
std::error_code convertOutputIndexes(const std::vector<uint64_t>& answer, size_t outputCount,
                                     std::vector<uint32_t>& indexes);

// One entry per requested amount, in request order and with that amount;
// no entry with more than outsCount outputs; every key a valid point. An
// entry with fewer outputs passes: the daemon gives fewer when the chain has
// fewer usable outputs of that amount, and the sender judges that.
std::error_code checkRandomOutputs(const std::vector<uint64_t>& amounts, uint64_t outsCount,
                                   const std::vector<COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& outs);

// The blocks of a chain answer in order: the first must be one of the ids
// the wallet sent (the daemon starts at the newest one it shares), a block
// given with its content must hash to its id, and each such block must name
// the entry before it as its parent.
class BlockSequenceCheck {
public:
  explicit BlockSequenceCheck(const std::vector<crypto::Hash>& knownBlockIds) : m_knownBlockIds(knownBlockIds) {}

  // An entry that carries its id only.
  std::error_code nextId(const crypto::Hash& blockId);
  // An entry with the block's content; claimedId is the id the answer gives
  // for it, or null when the answer gives none.
  std::error_code nextBlock(const Block& block, const crypto::Hash* claimedId);

private:
  std::error_code accept(const crypto::Hash& blockId);

  const std::vector<crypto::Hash>& m_knownBlockIds;
  bool m_first = true;
  crypto::Hash m_previousId{};
};

// "/queryblockslite.bin": the blocks decoded and checked, appended to
// newBlocks. A block that does not decode (std::errc::invalid_argument) or
// does not continue the chain ends the answer there: startHeight and the
// entries before it stay written. The answer's prefixes are moved out.
std::error_code takeBlocksLite(const std::vector<crypto::Hash>& knownBlockIds,
                               COMMAND_RPC_QUERY_BLOCKS_LITE::response& answer,
                               std::vector<WalletBlockShortEntry>& newBlocks, uint32_t& startHeight);

// "/getblocks.bin": the blobs handed over as they came, once every block
// decodes and continues the chain; nothing is written otherwise.
std::error_code takeBlocks(const std::vector<crypto::Hash>& knownBlockIds, COMMAND_RPC_GET_BLOCKS::response& answer,
                           std::vector<block_complete_entry>& newBlocks, uint32_t& startHeight);

}  // namespace cn
