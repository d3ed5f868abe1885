// Daemon answers built from the kit's pre-mined 40-block test chain: real
// blocks, transactions and output keys, the way a daemon would send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/rpc_messages.h"
#include "test_chain.h"

namespace node_test {

const qova_test::TestChain& fixtureChain();

std::string blockBlob(uint32_t height);
// The index-th transaction of the chain (miner transactions not counted).
const cn::Transaction& chainTransaction(size_t index);
cn::TransactionPrefixInfo prefixInfo(const cn::Transaction& transaction);

// What "/queryblockslite.bin" answers to a wallet that knows `knownHeight`:
// that block as an id, then the blocks up to `lastHeight` with content.
cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response blocksLiteAnswer(uint32_t knownHeight, uint32_t lastHeight);
// What "/getblocks.bin" answers: the blocks from `knownHeight` to `lastHeight`.
cn::COMMAND_RPC_GET_BLOCKS::response blocksAnswer(uint32_t knownHeight, uint32_t lastHeight);
// The sparse chain a wallet that knows the block at `height` sends.
std::vector<crypto::Hash> knownIds(uint32_t height);

// Real output keys of the chain for the amount: count of them.
std::vector<cn::RandomOutputEntry> chainOutputs(uint64_t amount, size_t count);
// An amount the chain holds many key outputs of.
uint64_t commonAmount();

// 32 bytes that are not a point of the curve.
crypto::PublicKey notAPoint();

}  // namespace node_test
