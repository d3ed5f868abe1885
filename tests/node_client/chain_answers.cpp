/*
 * Serves as the source of daemon replies for tests, cut from one chain that is loaded from disk on
 * first use and then shared. The block answers walk a range of heights and serialise what they
 * find; the remaining helpers pick transactions, ids, amounts and output keys from the same chain,
 * so the pieces agree with each other. References handed out point into that chain and stay valid
 * until the program ends. Requests beyond its transactions or outputs throw.
 */
#include "chain_answers.h"

#include <stdexcept>

#include "crypto/crypto.h"
#include "currency/format_utils.h"

namespace node_test {

const qova_test::TestChain& fixtureChain() {
  static const qova_test::TestChain chain =
      qova_test::TestChain::load(qova_test::testCurrency(), qova_test::fixturePath("testnet_chain40.bin"));
  return chain;
}

std::string blockBlob(uint32_t height) {
  cn::BinaryArray blob = cn::toBinaryArray(fixtureChain().block(height).block);
  return std::string(blob.begin(), blob.end());
}

// Counts across blocks by subtracting each block's transactions from the index. With blocks of 0,
// 2 and 3 transactions, index 3 becomes 3, then 1, and selects the second one of the third block.
const cn::Transaction& chainTransaction(size_t index) {
  for (const auto& block : fixtureChain().blocks()) {
    if (index < block.transactions.size()) return block.transactions[index];
    index -= block.transactions.size();
  }
  throw std::runtime_error("the fixture chain has fewer transactions");
}

// The hash is taken over the whole transaction, not over its prefix alone.
cn::TransactionPrefixInfo prefixInfo(const cn::Transaction& transaction) {
  return cn::TransactionPrefixInfo{cn::getObjectHash(transaction), transaction};
}

cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response blocksLiteAnswer(uint32_t knownHeight, uint32_t lastHeight) {
  cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response answer;
  answer.status = "OK";
  answer.startHeight = knownHeight;
  answer.currentHeight = fixtureChain().blockCount();
  answer.fullOffset = knownHeight + 1;
  for (uint32_t height = knownHeight; height <= lastHeight; ++height) {
    cn::BlockShortEntry item;
    item.blockId = fixtureChain().block(height).id;
    // The known block carries its id alone, since the wallet has it already. Known height 5 and
    // last height 8 give four items, of which 6, 7 and 8 have content.
    if (height != knownHeight) {
      item.block = blockBlob(height);
      for (const auto& transaction : fixtureChain().block(height).transactions) {
        item.txPrefixes.push_back(prefixInfo(transaction));
      }
    }
    answer.items.push_back(item);
  }
  return answer;
}

cn::COMMAND_RPC_GET_BLOCKS::response blocksAnswer(uint32_t knownHeight, uint32_t lastHeight) {
  cn::COMMAND_RPC_GET_BLOCKS::response answer;
  answer.status = "OK";
  answer.start_height = knownHeight;
  answer.current_height = fixtureChain().blockCount();
  // Unlike the lite answer, the known block is sent in full here, and transactions are whole blobs
  // and not prefixes.
  for (uint32_t height = knownHeight; height <= lastHeight; ++height) {
    cn::block_complete_entry entry;
    entry.block = blockBlob(height);
    for (const auto& transaction : fixtureChain().block(height).transactions) {
      cn::BinaryArray blob = cn::toBinaryArray(transaction);
      entry.txs.emplace_back(blob.begin(), blob.end());
    }
    answer.blocks.push_back(entry);
  }
  return answer;
}

std::vector<crypto::Hash> knownIds(uint32_t height) {
  std::vector<crypto::Hash> ids;
  // Newest first, at most three ids; back <= height keeps the unsigned subtraction from wrapping
  // near the start of the chain.
  for (uint32_t back = 0; back < 3 && back <= height; ++back) ids.push_back(fixtureChain().block(height - back).id);
  // The list must end with block 0, without repeating it: height 5 gives 5, 4, 3, 0, and height 2
  // gives 2, 1, 0.
  if (ids.back() != fixtureChain().block(0).id) ids.push_back(fixtureChain().block(0).id);
  return ids;
}

uint64_t commonAmount() {
  uint64_t best = 0;
  size_t bestCount = 0;
  for (const auto& [amount, outputs] : fixtureChain().keyOutputs()) {
    // The strict comparison keeps the first amount met among equals, so the choice is stable.
    if (outputs.size() > bestCount) {
      best = amount;
      bestCount = outputs.size();
    }
  }
  return best;
}

std::vector<cn::RandomOutputEntry> chainOutputs(uint64_t amount, size_t count) {
  // Throws for an amount that the chain does not hold, before the count is looked at.
  const auto& outputs = fixtureChain().keyOutputs().at(amount);
  if (outputs.size() < count) throw std::runtime_error("the fixture chain has too few outputs of the amount");
  std::vector<cn::RandomOutputEntry> entries;
  for (size_t i = 0; i < count; ++i) entries.push_back(cn::RandomOutputEntry{i, outputs[i].key});
  return entries;
}

crypto::PublicKey notAPoint() {
  crypto::PublicKey key{};
  // Tries keys made of one repeated byte and returns the first that the library rejects, so the
  // result is the same on each run.
  for (int fill = 0; fill < 256; ++fill) {
    for (auto& byte : key.data) byte = static_cast<uint8_t>(fill);
    if (!crypto::is_valid_public_key(key)) return key;
  }
  throw std::runtime_error("every fill is a point");
}

}  // namespace node_test
