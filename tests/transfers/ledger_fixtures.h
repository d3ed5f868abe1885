// Small hand-made transactions and transfers for the container and
// subscription tests, and a canonical text of everything a container shows,
// so two containers can be compared whatever their hash tables' order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/memory_input_stream.h"
#include "common/string_tools.h"
#include "serialization/binary_input_stream_serializer.h"
#include "transactions/account.h"
#include "currency/format_utils.h"
#include "test_chain.h"
#include "transactions/transaction_api.h"
#include "transfers/transfers_container.h"

namespace transfers_test {

// Builds transactions and transfers from small numbers and turns what a container shows back into
// text. One number ties a key pair together: keyInput(a, 7) and keyTransfer(a, i, 7) both take
// their key image from keyImage(7), so that input names that transfer as spent, while the
// multisignature pair is tied by amount and global index. The snapshots sort the lists a container
// returns before printing them. storedTransfers goes through the container's save instead, and so
// depends on the exact layout of the stored form.
inline crypto::KeyImage keyImage(uint8_t n) {
  crypto::KeyImage image{};
  image.data[0] = n;
  image.data[31] = 0x11;
  return image;
}

// A transaction with the given inputs, `outputs` key outputs of `amount`
// each, an unlock time and a tag that makes its hash its own.
struct TransactionSpec {
  std::vector<cn::TransactionInput> inputs;
  size_t outputs = 1;
  uint64_t amount = 1000;
  uint64_t unlockTime = 0;
  // Goes into each output key and into the extra field, so two specs that are otherwise equal get
  // different hashes even when they have no outputs.
  uint8_t tag = 0;
};

// Nothing here is random, so equal specs give the same prefix and the same hash.
inline std::unique_ptr<cn::ITransactionReader> makeTransaction(const TransactionSpec& spec) {
  cn::TransactionPrefix prefix;
  prefix.version = 2;
  prefix.unlock_time = spec.unlockTime;
  prefix.vin = spec.inputs;
  for (size_t i = 0; i < spec.outputs; ++i) {
    cn::TransactionOutput output;
    output.amount = spec.amount;
    cn::KeyOutput key;
    // Byte 0 is the output's position and byte 1 the tag: with tag 5 the second output's key
    // starts 01 05. The position is cut to one byte, so the keys repeat after 256 outputs.
    key.key.data[0] = static_cast<uint8_t>(i);
    key.key.data[1] = spec.tag;
    output.target = key;
    prefix.vout.push_back(output);
  }
  // Only the low byte of the unlock time fits here, so 256 shows as 0; the whole value reaches the
  // hash through prefix.unlock_time.
  prefix.extra = {0x02, 0x02, spec.tag, static_cast<uint8_t>(spec.unlockTime)};
  // Has to follow the last change to the prefix, since the reader is created with this hash.
  crypto::Hash hash = cn::getTransactionPrefixHash(prefix);
  return cn::createTransactionPrefix(prefix, hash);
}

inline cn::TransactionInput keyInput(uint64_t amount, uint8_t image) {
  cn::KeyInput input;
  input.amount = amount;
  input.key_offsets = {1};
  input.k_image = keyImage(image);
  return input;
}

// There is no key image here: the amount and the global index name the output, so globalIndex must
// be the one given to the transfer it spends.
inline cn::TransactionInput multisignatureInput(uint64_t amount, uint32_t globalIndex, uint32_t term = 0) {
  cn::MultisignatureInput input;
  input.amount = amount;
  input.signatures = 1;
  input.outputIndex = globalIndex;
  input.term = term;
  return input;
}

// The place in the transaction comes before the key image number, and the compiler does not notice
// a swap of the two. Without a global index the transfer carries the marker for an unconfirmed
// output.
inline cn::IncomingTransfer keyTransfer(uint64_t amount, uint32_t outputIndex, uint8_t image,
                                        uint32_t globalIndex = cn::UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX) {
  cn::IncomingTransfer transfer;
  transfer.type = cn::OutputType::Key;
  transfer.amount = amount;
  transfer.outputInTransaction = outputIndex;
  transfer.globalOutputIndex = globalIndex;
  transfer.keyImage = keyImage(image);
  // Numbered by image too, so that transfers with different images also differ in the key bytes
  // that describe prints.
  transfer.outputKey.data[0] = image;
  return transfer;
}

inline cn::IncomingTransfer multisignatureTransfer(uint64_t amount, uint32_t outputIndex, uint32_t term,
                                                   uint32_t globalIndex = cn::UNCONFIRMED_TRANSACTION_GLOBAL_OUTPUT_INDEX) {
  cn::IncomingTransfer transfer;
  transfer.type = cn::OutputType::Multisignature;
  transfer.amount = amount;
  transfer.outputInTransaction = outputIndex;
  transfer.globalOutputIndex = globalIndex;
  transfer.requiredSignatures = 1;
  transfer.term = term;
  return transfer;
}

// The time grows by 120 per block, so height 10 gives 1001200. The ull suffix makes the product 64
// bits wide; in 32 bits it would wrap from height 35791395 on.
inline cn::BlockPosition at(uint32_t height, uint32_t transactionIndex = 1) {
  return cn::BlockPosition{height, 1000000 + height * 120ull, transactionIndex};
}

inline cn::BlockPosition inPool() {
  return cn::BlockPosition{cn::WALLET_LEGACY_UNCONFIRMED_TRANSACTION_HEIGHT, 0, 0};
}

// Hashes and keys are cut to their leading bytes, so values that differ only further on look the
// same. The key image is not printed, so a difference there does not show.
inline std::string describe(const cn::TransferRecord& t) {
  std::ostringstream out;
  out << common::podToHex(t.transactionHash).substr(0, 12) << ":" << t.outputInTransaction << " type "
      << static_cast<int>(t.type) << " amount " << t.amount << " global " << t.globalOutputIndex << " key "
      << common::podToHex(t.outputKey).substr(0, 8) << " sig " << t.requiredSignatures << " term " << t.term
      << " txkey " << common::podToHex(t.transactionPublicKey).substr(0, 8);
  return out.str();
}

// Sorted as text, so within a transaction output 10 comes before output 2; only a fixed order
// matters. Duplicates stay, and a transfer listed twice gives two lines.
inline std::vector<std::string> describeAll(const std::vector<cn::TransferRecord>& transfers) {
  std::vector<std::string> lines;
  for (const auto& t : transfers) lines.push_back(describe(t));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The filters the wallet engine passes, and the single state and type bits.
inline const std::vector<uint32_t>& everyFilter() {
  // This order is also the order of the sections in a snapshot. The bit sets overlap, as 0x106
  // holds the bits of both 0x102 and 0x104, so one transfer can show in several sections.
  static const std::vector<uint32_t> filters = {0x101, 0x106, 0x401, 0x406, 0x4FF, 0x400, 0xFF01, 0xFFFF,
                                                0x102, 0x104, 0x201, 0x202, 0x204, 0x402, 0x404, 0xFF02};
  return filters;
}

// Everything a reader of the container can see, in a fixed order.
inline std::string snapshot(const cn::TransfersContainer& container) {
  std::ostringstream out;
  out << "height " << container.currentHeight() << "\n";
  out << "transfers " << container.transfersCount() << " transactions " << container.transactionsCount() << "\n";
  for (uint32_t filter : everyFilter()) {
    // A new vector for each filter keeps the transfers of one section out of the next.
    std::vector<cn::TransferRecord> outputs;
    container.getOutputs(outputs, filter);
    // std::hex stays in force on a stream until std::dec, without which the balance would print in
    // hex as well.
    out << "filter " << std::hex << filter << std::dec << " balance " << container.balance(filter) << "\n";
    for (const auto& line : describeAll(outputs)) out << "  " << line << "\n";
  }
  std::vector<crypto::Hash> unconfirmed;
  container.getUnconfirmedTransactions(unconfirmed);
  std::sort(unconfirmed.begin(), unconfirmed.end());
  for (const auto& hash : unconfirmed) out << "unconfirmed " << common::podToHex(hash).substr(0, 12) << "\n";
  std::vector<std::string> spent;
  for (const cn::SpentOutputInfo& info : container.getSpentOutputs()) {
    std::ostringstream line;
    line << describe(info) << " spent at " << info.height << "/" << info.timestamp << " by "
         << common::podToHex(info.spendingTransactionHash).substr(0, 12) << ":" << info.inputInTransaction;
    spent.push_back(line.str());
  }
  std::sort(spent.begin(), spent.end());
  for (const auto& line : spent) out << "spent " << line << "\n";
  return out.str();
}

// The same, with each transaction's record and per-transaction queries, for
// the hashes given.
inline std::string snapshot(const cn::TransfersContainer& container, std::vector<crypto::Hash> hashes) {
  std::ostringstream out;
  out << snapshot(container);
  // The list was taken by value, so sorting it leaves the caller's order alone.
  std::sort(hashes.begin(), hashes.end());
  for (const crypto::Hash& hash : hashes) {
    cn::TransactionRecord info;
    uint64_t in = 0;
    uint64_t outAmount = 0;
    // An unknown hash adds no line: a transaction known to just one of two containers shows as a
    // difference, while a hash unknown to both goes unnoticed.
    if (!container.getTransactionInformation(hash, info, &in, &outAmount)) continue;
    out << "tx " << common::podToHex(hash).substr(0, 12) << " height " << info.blockHeight << " time "
        << info.timestamp << " unlock " << info.unlockTime << " in " << info.totalAmountIn << " out "
        << info.totalAmountOut << " mine in " << in << " out " << outAmount << " extra "
        << common::toHex(info.extra) << " pid " << common::podToHex(info.paymentId).substr(0, 8) << " messages "
        << info.messages.size() << "\n";
    for (const auto& line : describeAll(container.getTransactionOutputs(hash, 0xFFFF))) out << "  out " << line << "\n";
    for (const auto& line : describeAll(container.getTransactionInputs(hash, 0xFF00))) out << "  in " << line << "\n";
  }
  return out.str();
}

// The available transfers as the container stores them (with their block
// position), read back from its stored form.
inline std::vector<cn::StoredTransfer> storedTransfers(cn::TransfersContainer& container) {
  std::ostringstream out;
  container.save(out);
  // Named so that the bytes outlive the stream, which is given a pointer into them.
  const std::string bytes = out.str();
  common::MemoryInputStream stream(bytes.data(), bytes.size());
  cn::BinaryInputStreamSerializer s(stream);
  uint32_t version = 0;
  uint32_t height = 0;
  // Version and height are read only to move past them.
  s(version, "");
  s(height, "");
  uint64_t count = 0;
  s.enterArray(count, "");
  // The transaction records are dropped, but each must be read in full, in the order and width in
  // which the container writes it, or everything behind it is read from the wrong place. A field
  // added to the stored record has to be added here too.
  for (uint64_t i = 0; i < count; ++i) {
    cn::TransactionRecord r;
    s(r.transactionHash, "");
    s(r.publicKey, "");
    cn::serializeAsUint32(s, r.blockHeight, "");
    s(r.timestamp, "");
    s(r.unlockTime, "");
    s(r.totalAmountIn, "");
    s(r.totalAmountOut, "");
    s(r.extra, "");
    s(r.paymentId, "");
    s(r.messages, "");
  }
  std::vector<cn::StoredTransfer> transfers;
  // Two lists of transfers follow in the same form. The first is read only to reach the second,
  // which is the one returned.
  for (int collection = 0; collection < 2; ++collection) {
    s.enterArray(count, "");
    for (uint64_t i = 0; i < count; ++i) {
      cn::StoredTransfer t;
      t.serialize(s);
      if (collection == 1) transfers.push_back(t);
    }
  }
  return transfers;
}

}  // namespace transfers_test
