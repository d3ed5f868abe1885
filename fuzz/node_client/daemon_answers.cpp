// Hostile bytes as the key-value body of the daemon's chain and output
// answers, taken the way the wallet's node proxy takes them: decoded, then
// checked and converted. A refusal is fine; a crash or an out-of-range read
// is not, and an accepted answer must keep the promises of the checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/memory_input_stream.h"
#include "currency/format_utils.h"
#include "node_client/daemon_answers.h"
#include "serialization/kv_binary_input_stream_serializer.h"

namespace {

template <typename T>
bool decode(const std::string& body, T& value) {
  try {
    common::MemoryInputStream stream(body.data(), body.size());
    cn::KVBinaryInputStreamSerializer reader(stream);
    serialize(value, reader);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Known ids that let an answer past its first entry, so the chain checks
// behind it are reached.
std::vector<crypto::Hash> knownIdsFor(const crypto::Hash* first) {
  std::vector<crypto::Hash> ids(1);
  if (first != nullptr) ids.push_back(*first);
  return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);

  cn::COMMAND_RPC_QUERY_BLOCKS_LITE::response lite;
  if (decode(body, lite)) {
    auto known = knownIdsFor(lite.items.empty() ? nullptr : &lite.items[0].blockId);
    size_t items = lite.items.size();
    std::vector<cn::WalletBlockShortEntry> blocks;
    uint32_t startHeight = 0;
    std::error_code error = cn::takeBlocksLite(known, lite, blocks, startHeight);
    if (blocks.size() > items || (!error && blocks.size() != items)) std::abort();
    for (size_t i = 1; !error && i < blocks.size(); ++i) {
      if (blocks[i].hasBlock && blocks[i].block.prev_id != blocks[i - 1].blockHash) std::abort();
    }
  }

  cn::COMMAND_RPC_GET_BLOCKS::response full;
  if (decode(body, full)) {
    cn::Block first;
    crypto::Hash firstId{};
    bool haveFirst = !full.blocks.empty() &&
                     cn::fromBinaryArray(first, full.blocks[0].block.data(), full.blocks[0].block.size());
    if (haveFirst) firstId = cn::getBlockHash(first);
    std::vector<cn::block_complete_entry> blocks;
    uint32_t startHeight = 0;
    std::error_code error = cn::takeBlocks(knownIdsFor(haveFirst ? &firstId : nullptr), full, blocks, startHeight);
    if (error && !blocks.empty()) std::abort();
  }

  cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::response outs;
  if (decode(body, outs)) {
    std::vector<uint64_t> amounts;
    for (const auto& entry : outs.outs) amounts.push_back(entry.amount);
    cn::checkRandomOutputs(amounts, size % 8, outs.outs);
  }

  cn::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response indexes;
  if (decode(body, indexes)) {
    std::vector<uint32_t> converted;
    if (!cn::convertOutputIndexes(indexes.o_indexes, indexes.o_indexes.size(), converted) &&
        converted.size() != indexes.o_indexes.size()) {
      std::abort();
    }
  }
  return 0;
}
