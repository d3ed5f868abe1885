// The stored form of a transfers container: version 1 is written, versions 0
// (without unlock jobs) and 1 are read. Names and objects produce no bytes in
// the binary form, so the field order below is the format.
#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "common/std_input_stream.h"
#include "common/std_output_stream.h"
#include "currency/core_serialization.h"
#include "serialization/binary_input_stream_serializer.h"
#include "serialization/binary_output_stream_serializer.h"
#include "transactions/account.h"
#include "transfers/transfers_container.h"

namespace cn {

namespace {

// load accepts every version up to this number, so raising it also widens what load lets in. A new
// layout needs its own branch there, as version 0 has.
constexpr uint32_t TRANSFERS_STORAGE_VERSION = 1;

// Serves both directions: s takes each field by reference and either writes it out or fills it
// from the stream, so one list of calls keeps save and load in step.
void serializeTransactionRecord(TransactionRecord& record, ISerializer& s) {
  s(record.transactionHash, "");
  s(record.publicKey, "");
  serializeAsUint32(s, record.blockHeight, "");
  s(record.timestamp, "");
  s(record.unlockTime, "");
  s(record.totalAmountIn, "");
  s(record.totalAmountOut, "");
  s(record.extra, "");  // each byte a varint
  s(record.paymentId, "");
  s(record.messages, "");
}

void serializeBlockPosition(BlockPosition& position, ISerializer& s) {
  s.enterObject("spendingBlock");
  serializeAsUint32(s, position.height, "height");
  s(position.timestamp, "timestamp");
  s(position.transactionIndex, "transactionIndex");
  s.leaveObject();
}

// Every element of an array, each inserted as read (a collection that
// refuses a duplicate keeps the first).
template <typename Element, typename Insert>
void readArray(ISerializer& s, const char* name, Insert insert) {
  // Starts at 0 and is filled by enterArray from the stream, so an empty array skips the loop and
  // still closes properly.
  uint64_t count = 0;
  s.enterArray(count, name);
  for (uint64_t i = 0; i < count; ++i) {
    // A fresh element each pass, because StoredTransfer reads its last fields only for some types.
    // The fields it skips then hold their defaults and not the previous element's values.
    Element element;
    s.enterObject("");
    element.serialize(s);
    s.leaveObject();
    insert(std::move(element));
  }
  s.leaveArray();
}

// The elements are not const because serialize is shared with reading and takes its fields by
// reference. That is why save passes copies and not the collections themselves.
template <typename Element>
void writeArray(ISerializer& s, const char* name, std::vector<Element>& elements) {
  uint64_t count = elements.size();
  s.enterArray(count, name);
  for (Element& element : elements) {
    s.enterObject("");
    element.serialize(s);
    s.leaveObject();
  }
  s.leaveArray();
}

// Chain order, so that equal containers store equal bytes whatever their
// hash tables' history.
template <typename Collection>
auto inChainOrder(const Collection& collection) {
  // Spent transfers are compared by the block that created them, not the one that spent them.
  // Transfers at block 10 index 2, block 10 index 1 and block 9 index 5 come out as 9/5, 10/1,
  // 10/2. The hash and output index at the end of the key are unique within a collection, so no
  // two elements tie and the order is fully determined.
  std::vector<typename Collection::value_type> elements(collection.begin(), collection.end());
  std::sort(elements.begin(), elements.end(), [](const StoredTransfer& a, const StoredTransfer& b) {
    return std::tie(a.blockHeight, a.transactionIndex, a.transactionHash, a.outputInTransaction) <
           std::tie(b.blockHeight, b.transactionIndex, b.transactionHash, b.outputInTransaction);
  });
  return elements;
}

// Gives TransactionRecord the serialize member that readArray and writeArray call on their
// elements.
struct TransactionEntry {
  TransactionRecord record;
  void serialize(ISerializer& s) { serializeTransactionRecord(record, s); }
};

}  // namespace

void StoredTransfer::serialize(ISerializer& s) {
  // The enum travels as one byte through a local. When reading, type has to be set from it before
  // the branch at the end, which uses type to decide what else is in the stream.
  uint8_t storedType = static_cast<uint8_t>(type);
  s(storedType, "type");
  if (isReading(s)) type = static_cast<OutputType>(storedType);
  s(amount, "");
  serializeAsUint32(s, globalOutputIndex, "");
  s(outputInTransaction, "");
  s(transactionPublicKey, "");
  s(keyImage, "");
  s(unlockTime, "");
  serializeAsUint32(s, blockHeight, "");
  s(transactionIndex, "");
  s(transactionHash, "");
  s(visible, "");
  // The tail depends on the type: one field for a key output, two for a multisignature output,
  // none for any other type. Reader and writer must agree here, or every later field would be read
  // from the wrong place.
  if (type == OutputType::Key) {
    s(outputKey, "");
  } else if (type == OutputType::Multisignature) {
    s(requiredSignatures, "");
    s(term, "");
  }
}

void SpentTransferRecord::serialize(ISerializer& s) {
  StoredTransfer::serialize(s);
  serializeBlockPosition(spendingBlock, s);
  s(spendingTransactionHash, "spendingTransactionHash");
  s(inputInTransaction, "inputInTransaction");
}

void UnlockJob::serialize(ISerializer& s) {
  s(unlockHeight, "unlockHeight");
  s.enterObject("transactionOutputId");
  s(transactionOutputId.transactionHash, "transactionHash");
  s(transactionOutputId.outputInTransaction, "outputInTransaction");
  s.leaveObject();
}

void TransfersContainer::save(std::ostream& os) {
  std::lock_guard<std::mutex> lock(m_mutex);
  common::StdOutputStream stream(os);
  BinaryOutputStreamSerializer s(stream);

  uint32_t version = TRANSFERS_STORAGE_VERSION;
  s(version, "version");
  uint32_t height = m_currentHeight;
  s(height, "height");

  std::vector<TransactionEntry> transactions;
  for (const TransactionRecord& record : m_transactions) transactions.push_back(TransactionEntry{record});
  // Hashes are unique in m_transactions, so height and then hash leaves no ties, and the bytes do
  // not depend on the hash table.
  std::sort(transactions.begin(), transactions.end(), [](const TransactionEntry& a, const TransactionEntry& b) {
    return std::tie(a.record.blockHeight, a.record.transactionHash) <
           std::tie(b.record.blockHeight, b.record.transactionHash);
  });
  writeArray(s, "transactions", transactions);

  auto unconfirmed = inChainOrder(m_unconfirmedTransfers);
  writeArray(s, "unconfirmedTransfers", unconfirmed);
  auto available = inChainOrder(m_availableTransfers);
  writeArray(s, "availableTransfers", available);
  auto spent = inChainOrder(m_spentTransfers);
  writeArray(s, "spentTransfers", spent);
  // Ascending unlock height, equal heights in the order they were added.
  const auto& byHeight = m_unlockJobs.get<UnlockHeightIndex>();
  // load inserts the jobs in this same order, and the ordered index puts an equal height after
  // those already there, so saving again after a load keeps the order.
  std::vector<UnlockJob> jobs(byHeight.begin(), byHeight.end());
  writeArray(s, "transfersUnlockJobs", jobs);
}

void TransfersContainer::load(std::istream& in) {
  std::lock_guard<std::mutex> lock(m_mutex);
  common::StdInputStream stream(in);
  BinaryInputStreamSerializer s(stream);

  uint32_t version = 0;
  s(version, "version");
  // Checked before anything else is read, since the version decides the layout: 0 and 1 pass, 2
  // throws.
  if (version > TRANSFERS_STORAGE_VERSION) throw std::runtime_error("Unsupported transfers storage version");

  // Read into fresh collections; the container changes only once all is read.
  uint32_t height = 0;
  s(height, "height");
  TransactionMultimap transactions;
  readArray<TransactionEntry>(s, "transactions",
                              [&](TransactionEntry&& entry) { transactions.insert(std::move(entry.record)); });
  TransfersMultimap unconfirmed;
  readArray<StoredTransfer>(s, "unconfirmedTransfers", [&](StoredTransfer&& t) { unconfirmed.insert(std::move(t)); });
  TransfersMultimap available;
  readArray<StoredTransfer>(s, "availableTransfers", [&](StoredTransfer&& t) { available.insert(std::move(t)); });
  SpentTransfersMultimap spent;
  readArray<SpentTransferRecord>(s, "spentTransfers", [&](SpentTransferRecord&& t) { spent.insert(std::move(t)); });
  UnlockJobs jobs;
  // Version 0 has no job section, so the jobs are derived from the available transfers just read
  // and this container's spendable age. The transfers must therefore be read first.
  if (version == 0) {
    rebuildUnlockJobs(jobs, available, m_transactionSpendableAge);
  } else {
    readArray<UnlockJob>(s, "transfersUnlockJobs", [&](UnlockJob&& job) { jobs.insert(std::move(job)); });
  }

  // A job without its transfer would make every later height step throw,
  // and a transfer without a job would never be reported unlocked.
  const auto& availableById = available.get<OutputIdIndex>();
  // Equal sizes plus a transfer for each job prove a one-to-one match, because job ids are unique
  // in their index. With transfers A, B and C, jobs A, B and X fail on X; jobs A, A and B fail on
  // size, as the second A was dropped on insertion.
  bool jobsMatch = jobs.size() == available.size();
  for (auto job = jobs.begin(); jobsMatch && job != jobs.end(); ++job) {
    jobsMatch = availableById.count(job->transactionOutputId) != 0;
  }
  if (!jobsMatch) throw std::runtime_error("Transfers storage is damaged: unlock jobs do not match available transfers");

  // Everything is read and checked by now. The swaps copy no elements, and the old contents are
  // freed with the locals when load returns.
  m_currentHeight = height;
  m_transactions.swap(transactions);
  m_unconfirmedTransfers.swap(unconfirmed);
  m_availableTransfers.swap(available);
  m_spentTransfers.swap(spent);
  m_unlockJobs.swap(jobs);
}

}  // namespace cn
