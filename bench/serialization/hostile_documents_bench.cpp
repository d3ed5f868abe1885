// The node's heap per byte of a hostile key-value document, decoded as the
// node decodes each message: P2P notifications and handshakes at their body
// limits and an RPC ".bin" request, each made of the tiniest values the
// format has, in members the message reads and in members it does not. The
// counter heap_per_input_byte is the peak heap of one decode over the
// document's size; the honest cases give the scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "heap_counter.h"
#include "protocol/p2p_messages.h"
#include "protocol/rpc_messages.h"
#include "common/string_output_stream.h"
#include "serialization/kv_binary_input_stream_serializer.h"
#include "serialization/kv_binary_output_stream_serializer.h"

namespace {

const std::string HEADER("\x01\x11\x01\x01\x01\x01\x02\x01\x01", 9);

std::string sizeBytes(uint64_t value) {
  std::string out;
  uint64_t packed = value << 2 | 3;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(packed >> (8 * i)));
  return out;
}

std::string memberName(const std::string& name, uint8_t type) {
  return std::string(1, static_cast<char>(name.size())) + name + std::string(1, static_cast<char>(type));
}

template <typename Message>
std::string encode(Message& message) {
  cn::KVBinaryOutputStreamSerializer writer;
  cn::serialize(message, writer);
  std::string out;
  common::StringOutputStream stream(out);
  writer.dump(stream);
  return out;
}

// A root with one array member "name" of one-byte elements of the type (an
// empty string, an empty object, a zero) filling the document to about size.
std::string tinyArray(const std::string& name, uint8_t type, size_t size) {
  std::string head = HEADER + "\x04" + memberName(name, static_cast<uint8_t>(type | 0x80));
  size_t count = size - head.size() - 8;
  return head + sizeBytes(count) + std::string(count, type == 0x08 ? '\x01' : '\0');
}

// A root of distinct members of one int8 each.
std::string manyMembers(size_t size) {
  std::string data;
  size_t count = 0;
  while (data.size() + 16 < size) {
    std::string name = std::to_string(count++);
    data += memberName(name, 0x04) + "\x01";
  }
  return HEADER + sizeBytes(count) + data;
}

// An objects answer whose blocks are objects with a list of empty strings.
std::string blocksOfEmptyTransactions(size_t size) {
  const size_t perBlock = 4096;
  size_t blocks = size / perBlock;
  std::string entry = "\x04" + memberName("txs", 0x8a) + sizeBytes(perBlock - 14) + std::string(perBlock - 14, '\0');
  return HEADER + "\x04" + memberName("blocks", 0x8c) + sizeBytes(blocks) + [&] {
    std::string all;
    for (size_t i = 0; i < blocks; ++i) all += entry;
    return all;
  }();
}

// Honest documents for scale: the smallest blocks with two small
// transactions each, and a block's worth of small transactions.
std::string honestObjects() {
  cn::NOTIFY_RESPONSE_GET_OBJECTS::request objects;
  for (int i = 0; i < 128; ++i) {
    cn::block_complete_entry entry;
    entry.block.assign(120, static_cast<char>(i));
    entry.txs = {std::string(150, 'a'), std::string(150, 'b')};
    objects.blocks.push_back(entry);
  }
  return encode(objects);
}

std::string honestTransactions(size_t size) {
  cn::NOTIFY_NEW_TRANSACTIONS::request transactions;
  transactions.txs.assign(size / 152, std::string(150, 't'));
  return encode(transactions);
}

template <typename Message>
void decodeAs(const std::string& document) {
  Message message;
  benchmark::DoNotOptimize(cn::loadFromBinaryKeyValue(message, document.data(), document.size()));
}

struct Case {
  const char* name;
  std::function<std::string()> document;
  std::function<void(const std::string&)> decode;
};

// The sizes are the body limits: 2 MiB for a block or transactions, 64 KiB
// for a chain request, 512 KiB for a pool request, 32 MiB for an RPC body.
const size_t BLOCK = 2 * 1024 * 1024;
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"Honest/SmallestBlocksWithTransactions", honestObjects, decodeAs<cn::NOTIFY_RESPONSE_GET_OBJECTS::request>},
      {"Honest/SmallTransactions", [] { return honestTransactions(BLOCK); },
       decodeAs<cn::NOTIFY_NEW_TRANSACTIONS::request>},
      {"NewTransactions/EmptyStringsRead", [] { return tinyArray("txs", 0x0a, BLOCK); },
       decodeAs<cn::NOTIFY_NEW_TRANSACTIONS::request>},
      {"NewTransactions/EmptyStringsUnread", [] { return tinyArray("junk", 0x0a, BLOCK); },
       decodeAs<cn::NOTIFY_NEW_TRANSACTIONS::request>},
      {"NewTransactions/EmptyObjectsUnread", [] { return tinyArray("junk", 0x0c, BLOCK); },
       decodeAs<cn::NOTIFY_NEW_TRANSACTIONS::request>},
      {"NewBlock/ManyMembers", [] { return manyMembers(BLOCK); }, decodeAs<cn::NOTIFY_NEW_BLOCK::request>},
      {"ResponseGetObjects/EmptyBlockObjects", [] { return tinyArray("blocks", 0x0c, BLOCK); },
       decodeAs<cn::NOTIFY_RESPONSE_GET_OBJECTS::request>},
      {"ResponseGetObjects/BlocksOfEmptyTransactions", [] { return blocksOfEmptyTransactions(BLOCK); },
       decodeAs<cn::NOTIFY_RESPONSE_GET_OBJECTS::request>},
      {"RequestTxPool/EmptyStringsUnread", [] { return tinyArray("junk", 0x0a, 512 * 1024); },
       decodeAs<cn::NOTIFY_REQUEST_TX_POOL::request>},
      {"RequestChain/EmptyStringsUnread", [] { return tinyArray("junk", 0x0a, 64 * 1024); },
       decodeAs<cn::NOTIFY_REQUEST_CHAIN::request>},
      {"RpcGetBlocksBin/EmptyStringsUnread", [] { return tinyArray("junk", 0x0a, 32 * 1024 * 1024); },
       decodeAs<cn::COMMAND_RPC_GET_BLOCKS::request>},
      {"RpcGetRandomOuts/OneByteAmounts", [] { return tinyArray("amounts", 0x08, 32 * 1024 * 1024); },
       decodeAs<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS::request>},
  };
  return all;
}

void BM_HostileDocument(benchmark::State& state, const Case* c) {
  std::string document = c->document();
  size_t peak = 0;
  for (auto _ : state) {
    qova_bench::resetHeapPeak();
    c->decode(document);
    peak = qova_bench::heapPeakSinceReset();
  }
  state.counters["input_bytes"] = static_cast<double>(document.size());
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.counters["heap_per_input_byte"] = static_cast<double>(peak) / static_cast<double>(document.size());
}

const bool registered = [] {
  for (const Case& c : cases()) {
    benchmark::RegisterBenchmark((std::string("BM_HostileDocument/") + c.name).c_str(), BM_HostileDocument, &c)
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
