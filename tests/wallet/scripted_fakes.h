// Stand-ins whose answers a test scripts: a transfers container holding the
// outputs a test puts in, and a node that keeps each request until the test
// answers it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "currency/format_utils.h"
#include "node_client/i_node.h"
#include "transactions/account.h"
#include "transfers/i_transfers_container.h"

namespace wallet_test {

// A key output that really belongs to the account, in a transaction of its
// own; globalIndex numbers it among the outputs of its amount.
inline cn::TransferRecord ownedOutput(const cn::AccountKeys& keys, uint64_t amount, uint32_t globalIndex,
                                      uint32_t outputInTransaction = 0) {
  // A fresh key pair for each call, so two outputs made here never share a transaction key unless
  // the test copies one.
  cn::KeyPair transactionKeys;
  crypto::generate_key_pair(transactionKeys.publicKey, transactionKeys.secretKey);
  crypto::KeyDerivation derivation;
  // The sender's side of the key exchange: the account reaches the same derivation from its view
  // secret key and the transaction public key, which is why the output can be recognised and spent
  // with these keys.
  crypto::generate_key_derivation(keys.m_account_address.m_view_public_key, transactionKeys.secretKey, derivation);
  cn::TransferRecord record;
  record.type = cn::OutputType::Key;
  record.amount = amount;
  record.globalOutputIndex = globalIndex;
  record.outputInTransaction = outputInTransaction;
  // No transaction is built; the hash of its public key serves as the transaction hash and so
  // differs from call to call, which getTransfer relies on to tell outputs apart.
  record.transactionHash = crypto::fast_hash(transactionKeys.publicKey.data, 32);
  record.transactionPublicKey = transactionKeys.publicKey;
  // The index is mixed into the output key, so changing outputInTransaction in the record
  // afterwards would leave a key that no longer belongs to the account.
  crypto::derive_public_key(derivation, outputInTransaction, keys.m_account_address.m_spend_public_key,
                            record.outputKey);
  return record;
}

// Answers from the list the test fills with add(). Amounts and outputs are filtered by the
// caller's flags, getTransfer looks in the whole list, and the questions about whole transactions
// get empty answers.
class ScriptedContainer : public cn::ITransfersContainer {
 public:
  // State bits: 0x01 unlocked, 0x02 locked, 0x04 soft-locked.
  void add(const cn::TransferRecord& record, uint32_t state = 0x01) { m_outputs.push_back({record, state}); }
  // i is the position in the order of add(); at() throws std::out_of_range for a position that was
  // never added.
  void setState(size_t i, uint32_t state) { m_outputs.at(i).state = state; }

  void save(std::ostream&) override {}
  void load(std::istream&) override {}
  size_t transfersCount() const override { return m_outputs.size(); }
  size_t transactionsCount() const override { return 0; }
  uint64_t balance(uint32_t flags) const override {
    std::vector<cn::TransferRecord> outputs;
    // Summing what getOutputs selects keeps the balance and the list of outputs in agreement for
    // the same flags.
    getOutputs(outputs, flags);
    uint64_t sum = 0;
    for (const auto& output : outputs) sum += output.amount;
    return sum;
  }
  // Appends to transfers without clearing it, in the order the outputs were added.
  void getOutputs(std::vector<cn::TransferRecord>& transfers, uint32_t flags) const override {
    for (const auto& entry : m_outputs) {
      if (selected(entry, flags)) transfers.push_back(entry.record);
    }
  }
  bool getTransactionInformation(const crypto::Hash&, cn::TransactionRecord&, uint64_t*, uint64_t*) const override {
    return false;
  }
  std::vector<cn::TransferRecord> getTransactionOutputs(const crypto::Hash&, uint32_t) const override { return {}; }
  std::vector<cn::TransferRecord> getTransactionInputs(const crypto::Hash&, uint32_t) const override { return {}; }
  void getUnconfirmedTransactions(std::vector<crypto::Hash>&) const override {}
  std::vector<cn::SpentOutputInfo> getSpentOutputs() const override { return {}; }
  bool getTransfer(const crypto::Hash& hash, uint32_t index, cn::TransferRecord& transfer,
                   cn::TransferAvailability& availability) const override {
    // The first entry with this hash and index wins. Without a match the two out parameters are
    // left as they were.
    for (const auto& entry : m_outputs) {
      if (entry.record.transactionHash == hash && entry.record.outputInTransaction == index) {
        transfer = entry.record;
        // Only the exact state 0x01 counts as unlocked; 0x02, 0x04 and a mix such as 0x03 are all
        // reported as locked.
        availability = entry.state == 0x01 ? cn::TransferAvailability::Unlocked : cn::TransferAvailability::Locked;
        return true;
      }
    }
    return false;
  }

 private:
  struct Entry {
    cn::TransferRecord record;
    uint32_t state;
  };
  // An entry needs both its type bit and one of its state bits in flags. An unlocked key output
  // has type 0x100 and state 0x01, so 0x101 selects it, while 0x102 misses the state and 0x001
  // misses the type.
  static bool selected(const Entry& entry, uint32_t flags) {
    // Outputs that are not key outputs are told apart by term: 0x200 when it is zero, 0x400
    // otherwise.
    const uint32_t type = entry.record.type == cn::OutputType::Key ? 0x100 : (entry.record.term == 0 ? 0x200 : 0x400);
    return (flags & type) != 0 && (flags & entry.state) != 0;
  }
  std::vector<Entry> m_outputs;
};

// Keeps every request with its callback until the test answers it.
class ScriptedNode : public cn::INode {
 public:
  struct RandomOutputsCall {
    std::vector<uint64_t> amounts;
    uint64_t outsCount;
    // Points at the caller's own vector, which therefore has to live until the test has filled it
    // and run the callback.
    std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>* result;
    Callback callback;
  };
  struct RelayCall {
    // A copy, so the test can inspect the transaction after the sender has let go of its own.
    cn::Transaction transaction;
    Callback callback;
  };

  // Both lists grow in call order and nothing here removes from them, so an index stays good for
  // the whole test. Adding a call may move the elements, though, so a reference into a list should
  // not be held across a new request.
  std::vector<RandomOutputsCall> randomOutputCalls;
  std::vector<RelayCall> relayCalls;
  // Local and network heights both read this, so the node always looks caught up. A test may
  // change it between calls to move the chain on.
  uint32_t topHeight = 100;

  bool addObserver(cn::INodeObserver*) override { return true; }
  bool removeObserver(cn::INodeObserver*) override { return true; }
  // The callback runs before init returns, with an empty error code, which means success.
  void init(const Callback& callback) override { callback({}); }
  bool shutdown() override { return true; }
  size_t peerCount() const override { return 1; }
  uint32_t localTopHeight() const override { return topHeight; }
  uint32_t networkTopHeight() const override { return topHeight; }
  // Heights count from zero, so a top height of 100 means 101 blocks.
  uint32_t localBlockCount() const override { return topHeight + 1; }
  uint32_t networkBlockCount() const override { return topHeight + 1; }
  uint64_t localTopTimestamp() const override { return 0; }

  void relayTransaction(const cn::Transaction& transaction, const Callback& callback) override {
    // The callback is stored and not run: the send stays in flight until the test calls it with
    // success or an error.
    relayCalls.push_back({transaction, callback});
  }
  void getRandomOutputs(std::vector<uint64_t>&& amounts, uint64_t outsCount,
                        std::vector<cn::COMMAND_RPC_GET_RANDOM_OUTPUTS_FOR_AMOUNTS_outs_for_amount>& result,
                        const Callback& callback) override {
    // amounts is moved in because the request outlives this call, but for result only the address
    // is kept.
    randomOutputCalls.push_back({std::move(amounts), outsCount, &result, callback});
  }
  void getBlocks(std::vector<crypto::Hash>&&, std::vector<cn::block_complete_entry>&, uint32_t&,
                 const Callback& callback) override {
    // Requests no test scripts are answered at once with an error, so code that strays here fails
    // visibly and does not wait for a callback that never comes.
    callback(std::make_error_code(std::errc::not_supported));
  }
  void getOutputIndexes(const crypto::Hash&, size_t, std::vector<uint32_t>&, const Callback& callback) override {
    callback(std::make_error_code(std::errc::not_supported));
  }
  void queryBlocksLite(std::vector<crypto::Hash>&&, uint64_t, std::vector<cn::WalletBlockShortEntry>&, uint32_t&,
                       const Callback& callback) override {
    callback(std::make_error_code(std::errc::not_supported));
  }
  void getPoolChangesLite(const std::vector<crypto::Hash>&, crypto::Hash, bool&,
                          std::vector<std::unique_ptr<cn::ITransactionReader>>&, std::vector<crypto::Hash>&,
                          const Callback& callback) override {
    callback(std::make_error_code(std::errc::not_supported));
  }
  // The reserved requests succeed at once and leave their arguments untouched.
  void reservedRequest1(ReservedArgument, ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest2(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override {
    c({});
  }
  void reservedRequest3(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest4(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest5(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest6(ReservedArgument, ReservedArgument, const Callback& c) override { c({}); }
  void reservedRequest7(ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument, ReservedArgument,
                        const Callback& c) override {
    c({});
  }
  void isSynchronized(bool& synchronized, const Callback& callback) override {
    // Set before the callback runs, since the callback may read it straight away.
    synchronized = true;
    callback({});
  }
};

}  // namespace wallet_test
