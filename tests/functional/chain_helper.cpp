// The functional tests' chain helper, run as a co-process: it hands out the
// pre-mined start of every test chain (a new chain's first blocks need a
// difficulty too high to mine in a test; the start brings it down to 1),
// solves the block templates that a daemon hands out with timestamps 120 s
// apart from there, which keep the difficulty at 1, follows
// the blocks the daemon accepted, and signs transfers from the outputs those
// blocks paid to its own account.
//
// One command per line on standard input, one answer line on standard
// output: "ok ..." or "error <reason>".
//   address                        the testnet address blocks should pay to
//   prefix_count                   blocks in the pre-mined start, genesis included
//   prefix <height>                -> ok <blob hex> of that pre-mined block
//   timestamp <height>             the timestamp a block at that height gets
//   solve <blob hex> <difficulty> <timestamp, 0 keeps the template's> [<pad>]
//                                  -> ok <solved blob hex> <block id hex>; with
//                                  pad, the miner transaction's extra grows
//                                  until the block takes about pad bytes
//   accepted <blob hex>            the block joined the chain -> ok <height>
//   transfer <amount> [<pad>]      a signed transfer to itself -> ok <tx hex> <tx id hex>;
//                                  with pad, its extra grows until it takes
//                                  about pad bytes
//   rival <tx hex>                 the same inputs spent again, one unit more fee
//                                  (a double spend) -> ok <tx hex> <tx id hex>
//   unknown_input <amount>         a transfer with one more input, whose ring names an output
//                                  the chain does not have -> ok <tx hex with that input last>
//                                  <tx hex with it first> (each signed for its own inputs)
//   split <outputs> <amount>       a signed transfer to itself of that many outputs of the amount
//                                  each, besides its change -> ok <tx hex> <tx id hex>
//   big_ring <blob size>           a transfer of one input whose ring names its own output again
//                                  and again, for a blob of about that size -> ok <tx hex> <tx id hex>
//   reserve_proof <entries> <message>
//                                  a reserve proof of the account's unspent outputs,
//                                  signed as a wallet signs, padded to <entries>
//                                  (0: none) with entries whose key images nobody
//                                  signed -> ok <address> <proof text> <real entries>
//   quit
#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "common/string_tools.h"
#include "currency/format_utils.h"
#include "reserve_proof_maker.h"
#include "test_chain.h"

namespace {

cn::BinaryArray fromHex(const std::string& text) {
  cn::BinaryArray bytes;
  if (!common::tryFromHex(text, bytes)) throw std::runtime_error("not hexadecimal");
  return bytes;
}

// Bytes of no extra field's tag, which readers skip one at a time, until
// the whole takes about size bytes.
void padExtra(std::vector<uint8_t>& extra, size_t whole, size_t size) {
  if (size > whole) extra.insert(extra.end(), size - whole, 0xFF);
}

uint64_t optionalNumber(std::istringstream& words) {
  uint64_t value = 0;
  return words >> value ? value : 0;
}

cn::Block parseBlock(const std::string& hex) {
  cn::Block block;
  if (!cn::fromBinaryArray(block, fromHex(hex))) throw std::runtime_error("not a block");
  return block;
}

class Helper {
 public:
  Helper()
      : m_chain(qova_test::TestChain::load(qova_test::testCurrency(true),
                                           qova_test::fixturePath("testnet_chain_easy.bin"))),
        m_prefixCount(m_chain.blockCount()) {}

  std::string handle(const std::string& line) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "address") {
      return "ok " + m_chain.currency().accountAddressAsString(m_chain.account().address);
    }
    if (command == "prefix_count") return "ok " + std::to_string(m_prefixCount);
    if (command == "prefix") {
      uint32_t height = 0;
      if (!(words >> height) || height == 0 || height >= m_prefixCount) throw std::runtime_error("no such block");
      return "ok " + common::toHex(cn::toBinaryArray(m_chain.block(height).block));
    }
    if (command == "timestamp") {
      uint64_t height = 0;
      if (!(words >> height) || height < m_prefixCount) throw std::runtime_error("usage: timestamp <height above the start>");
      // The target spacing, at which the start's difficulty of 1 stays 1.
      const uint64_t prefixTop = m_prefixCount - 1;
      return "ok " + std::to_string(m_chain.block(prefixTop).block.timestamp + (height - prefixTop) * 120);
    }
    if (command == "solve") {
      std::string hex;
      uint64_t difficulty = 0;
      uint64_t timestamp = 0;
      if (!(words >> hex >> difficulty >> timestamp)) throw std::runtime_error("usage: solve <blob> <difficulty> <timestamp>");
      cn::Block block = parseBlock(hex);
      if (timestamp != 0) block.timestamp = timestamp;
      block.nonce = 0;
      padExtra(block.miner_tx.extra, cn::toBinaryArray(block).size(), optionalNumber(words));
      if (!qova_test::TestChain::solve(block, difficulty)) throw std::runtime_error("no nonce meets the difficulty");
      return "ok " + common::toHex(cn::toBinaryArray(block)) + " " + common::podToHex(cn::getBlockHash(block));
    }
    if (command == "accepted") {
      std::string hex;
      if (!(words >> hex)) throw std::runtime_error("usage: accepted <blob>");
      cn::Block block = parseBlock(hex);
      if (block.prev_id != m_chain.tip().id) throw std::runtime_error("the block does not extend the chain");
      std::vector<cn::Transaction> transactions;
      for (const crypto::Hash& id : block.tx_hashes) {
        auto found = m_transactions.find(id);
        if (found == m_transactions.end()) throw std::runtime_error("the block holds a transaction of someone else");
        transactions.push_back(found->second);
      }
      return "ok " + std::to_string(m_chain.append(block, transactions).height);
    }
    if (command == "transfer") {
      uint64_t amount = 0;
      if (!(words >> amount)) throw std::runtime_error("usage: transfer <amount>");
      cn::Transaction transaction = m_chain.makeTransfer({m_chain.account().address, amount});
      if (uint64_t pad = optionalNumber(words)) {
        padExtra(transaction.extra, cn::toBinaryArray(transaction).size(), pad);
        m_chain.sign(transaction);
      }
      crypto::Hash id = cn::getObjectHash(transaction);
      m_transactions[id] = transaction;
      return "ok " + common::toHex(cn::toBinaryArray(transaction)) + " " + common::podToHex(id);
    }
    if (command == "rival") {
      std::string hex;
      cn::Transaction transaction;
      if (!(words >> hex) || !cn::fromBinaryArray(transaction, fromHex(hex))) {
        throw std::runtime_error("usage: rival <tx hex>");
      }
      if (transaction.vout.empty() || transaction.vout[0].amount < 2) throw std::runtime_error("no output to lower");
      transaction.vout[0].amount -= 1;
      m_chain.sign(transaction);
      crypto::Hash id = cn::getObjectHash(transaction);
      m_transactions[id] = transaction;
      return "ok " + common::toHex(cn::toBinaryArray(transaction)) + " " + common::podToHex(id);
    }
    if (command == "unknown_input") {
      uint64_t amount = 0;
      if (!(words >> amount)) throw std::runtime_error("usage: unknown_input <amount>");
      cn::Transaction last = m_chain.makeTransfer({m_chain.account().address, amount});
      const auto& own = std::get<cn::KeyInput>(last.vin.at(0));
      crypto::KeyImage image{};
      image.data[0] = 0x5a;
      image.data[31] = 0x01;
      last.vin.push_back(cn::KeyInput{own.amount, {0xFFFFFFF}, image});
      cn::Transaction first = last;
      std::rotate(first.vin.begin(), first.vin.end() - 1, first.vin.end());
      m_chain.signOwnInputs(last);
      m_chain.signOwnInputs(first);
      return "ok " + common::toHex(cn::toBinaryArray(last)) + " " + common::toHex(cn::toBinaryArray(first));
    }
    if (command == "split") {
      size_t outputs = 0;
      uint64_t amount = 0;
      if (!(words >> outputs >> amount) || outputs == 0) throw std::runtime_error("usage: split <outputs> <amount>");
      qova_test::TransferOptions options;
      options.destinations.assign(outputs, {m_chain.account().address, amount});
      const uint64_t need = outputs * amount + m_chain.currency().minimumFee();
      std::vector<qova_test::OwnedOutput> inputs;
      uint64_t sum = 0;
      std::vector<qova_test::OwnedOutput> spendable = m_chain.spendableOutputs();
      for (auto output = spendable.rbegin(); output != spendable.rend() && sum < need; ++output) {
        inputs.push_back(*output);
        sum += output->amount;
      }
      cn::Transaction transaction = m_chain.makeTransaction(inputs, {}, options);
      crypto::Hash id = cn::getObjectHash(transaction);
      m_transactions[id] = transaction;
      return "ok " + common::toHex(cn::toBinaryArray(transaction)) + " " + common::podToHex(id);
    }
    if (command == "big_ring") {
      size_t size = 0;
      if (!(words >> size)) throw std::runtime_error("usage: big_ring <blob size>");
      std::vector<qova_test::OwnedOutput> spendable = m_chain.spendableOutputs();
      if (spendable.empty()) throw std::runtime_error("nothing to spend");
      const qova_test::OwnedOutput owned = spendable.back();  // the largest
      qova_test::TransferOptions options;
      options.destinations = {{m_chain.account().address, 1000}};
      cn::Transaction transaction = m_chain.makeTransaction({owned}, {}, options);
      auto& ring = std::get<cn::KeyInput>(transaction.vin.at(0)).key_offsets;
      // A member costs an offset of one byte and a signature of 64.
      const size_t now = cn::serializedSize(transaction);
      ring.resize(ring.size() + (size > now ? (size - now) / 65 : 0), 0);
      m_chain.sign(transaction);
      crypto::Hash id = cn::getObjectHash(transaction);
      m_transactions[id] = transaction;
      return "ok " + common::toHex(cn::toBinaryArray(transaction)) + " " + common::podToHex(id);
    }
    if (command == "reserve_proof") {
      size_t entries = 0;
      std::string message;
      if (!(words >> entries >> message)) {
        throw std::runtime_error("usage: reserve_proof <entries> <message>");
      }
      size_t real = 0;
      std::string proof = reserveProof(entries, message, real);
      return "ok " + m_chain.currency().accountAddressAsString(m_chain.account().address) + " " + proof + " " +
             std::to_string(real);
    }
    throw std::runtime_error("unknown command " + command);
  }

 private:
  // The real entries come first, so a node checks each of them through
  // before it meets a padded one.
  std::string reserveProof(size_t entries, const std::string& message, size_t& real) {
    std::vector<qova_test::OwnedOutput> outputs;
    for (const auto& output : m_chain.ownedOutputs()) {
      if (!output.spent && (entries == 0 || outputs.size() < entries)) outputs.push_back(output);
    }
    if (outputs.empty()) throw std::runtime_error("the account owns no unspent output");
    real = outputs.size();
    return rpc_test::reserveProofText(rpc_test::makeReserveProof(m_chain, outputs, message, nullptr, entries));
  }

  qova_test::TestChain m_chain;
  uint32_t m_prefixCount;
  std::map<crypto::Hash, cn::Transaction> m_transactions;
};

}  // namespace

int main() {
  Helper helper;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.empty()) continue;
    try {
      std::cout << helper.handle(line) << std::endl;
    } catch (const std::exception& e) {
      std::cout << "error " << e.what() << std::endl;
    }
  }
  return 0;
}
