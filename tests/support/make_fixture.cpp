// Mines the pre-mined test chains into a folder (default: the kit's data
// folder). Run from a Release build; mining under the sanitizers is slow.
// Files already there are kept and read back, so adding a fixture leaves the
// others (and every value pinned from them) as they are.
//
//   make_fixture [folder]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "currency/format_utils.h"
#include "currency/transaction_checks.h"
#include "currency/transaction_extra.h"
#include "test_chain.h"

using namespace qova_test;

namespace {

void report(const char* name, const TestChain& chain) {
  size_t transactions = 0;
  for (const auto& entry : chain.blocks()) transactions += entry.transactions.size();
  std::printf("%-30s %u blocks, %zu transactions, cumulative difficulty %llu\n", name, chain.blockCount(),
              transactions, static_cast<unsigned long long>(chain.tip().cumulativeDifficulty));
}

void mineTo(TestChain& chain, uint32_t blockCount) {
  while (chain.blockCount() < blockCount) chain.mineBlock();
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// Loads the fixture when it is there, else builds and saves it.
TestChain fixture(const std::string& folder, const char* name, const std::function<TestChain()>& build) {
  const std::string path = folder + "/" + name;
  if (exists(path)) return TestChain::load(testCurrency(true), path);
  TestChain chain = build();
  chain.save(path);
  report(name, chain);
  return chain;
}

// Amounts no other output of the fixtures carries, so the outputs a transfer
// pays to them are the first of their amounts.
constexpr uint64_t OWN_KEY_AMOUNT = 1234567;
constexpr uint64_t OWN_MULTISIGNATURE_AMOUNT = 7654321;

BlockOptions unsolved() {
  BlockOptions options;
  options.searchNonce = false;
  return options;
}

void solveOrThrow(cn::Block& block, uint64_t difficulty) {
  if (!TestChain::solve(block, difficulty)) throw std::runtime_error("no nonce meets the difficulty");
}

// A transfer paying the kit a key output of OWN_KEY_AMOUNT and a 1-of-1
// multisignature output of OWN_MULTISIGNATURE_AMOUNT.
cn::Transaction payOwnOutputs(TestChain& chain) {
  TransferOptions options;
  options.deposits = {DepositRequest{OWN_MULTISIGNATURE_AMOUNT, 0, 1, 1}};
  return chain.makeTransfer(Destination{chain.account().address, OWN_KEY_AMOUNT}, options);
}

// Ring-1 spends of the two outputs payOwnOutputs made, signed on a copy of
// a chain that holds that transfer in its last block.
struct OwnOutputSpends {
  cn::Transaction key;
  cn::Transaction multisignature;
};

OwnOutputSpends spendOwnOutputs(const TestChain& holder) {
  TestChain copy = holder.fork(holder.blockCount());
  const crypto::Hash paying = cn::getObjectHash(holder.tip().transactions.at(0));
  OwnOutputSpends spends;
  for (const auto& owned : copy.ownedOutputs()) {
    if (owned.location.transactionHash == paying && owned.amount == OWN_KEY_AMOUNT) {
      spends.key = copy.makeTransaction({owned}, {});
    }
  }
  for (const auto& owned : copy.ownedMultisignatures()) {
    if (owned.location.transactionHash == paying) spends.multisignature = copy.makeTransaction({}, {owned});
  }
  if (spends.key.vin.empty() || spends.multisignature.vin.empty()) throw std::runtime_error("no output to spend");
  return spends;
}

// The next block with its miner transaction changed, solved again.
TestChain withChangedMiner(const TestChain& chain, const std::function<void(cn::Transaction&)>& change) {
  TestChain next = chain.fork(chain.blockCount());
  ChainBlock built = next.buildBlock({}, unsolved());
  change(built.block.miner_tx);
  solveOrThrow(built.block, built.difficulty);
  next.append(built.block, {});
  return next;
}

void addMergeMiningTag(cn::Transaction& miner) {
  miner.extra.push_back(cn::TX_EXTRA_MERGE_MINING_TAG);
  miner.extra.push_back(33);  // depth 0 and a 32-byte root
  miner.extra.push_back(0);
  miner.extra.insert(miner.extra.end(), 32, 0x5a);
}

// The whole reward, or depositAmount of it, locked in a deposit of `term`.
std::function<void(cn::Transaction&)> minerDeposit(uint64_t depositAmount, uint32_t term) {
  return [depositAmount, term](cn::Transaction& miner) {
    const uint64_t reward = cn::totalOutputAmount(miner);
    const crypto::PublicKey key = std::get<cn::KeyOutput>(miner.vout.at(0).target).key;
    cn::MultisignatureOutput deposit;
    deposit.keys = {key};
    deposit.required_signatures = 1;
    deposit.term = term;
    const uint64_t locked = depositAmount == 0 ? reward : depositAmount;
    miner.version = 2;
    miner.vout = {cn::TransactionOutput{locked, deposit}};
    if (locked < reward) miner.vout.push_back(cn::TransactionOutput{reward - locked, cn::KeyOutput{key}});
  };
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string folder = argc > 1 ? argv[1] : std::string(QOVA_CHAIN_FIXTURE_DIR);
    auto start = std::chrono::steady_clock::now();
    const cn::Currency& currency = testCurrency(true);
    const TestAccount other = TestAccount::fromSeed(2);

    const TestChain chain = fixture(folder, "testnet_chain40.bin", [&] {
      TestChain chain(currency, TestAccount::fromSeed(1));
      // Block 14: the first miner outputs of 5 coins are unlocked; a ring-3
      // spend pays the other account.
      mineTo(chain, 14);
      TransferOptions ring3;
      ring3.ringSize = 3;
      chain.mineBlock({chain.makeTransfer(Destination{other.address, 1000000}, ring3)});

      // Block 15: the premine's smaller output funds a deposit and a 2-of-3
      // multisignature output with no term.
      TransferOptions deposits;
      deposits.deposits = {DepositRequest{1000000000, currency.depositMinTerm(), 1, 1},
                           DepositRequest{2000000, 0, 3, 2}};
      deposits.splitChange = true;
      chain.mineBlock({chain.makeTransaction(chain.spendableOutputs(100000000000), {}, deposits)});

      // Block 16: the 2-of-3 output is spent, beside a ring-2 spend.
      std::vector<OwnedMultisignature> plain;
      for (const auto& owned : chain.spendableMultisignatures()) {
        if (owned.output.term == 0) plain.push_back(owned);
      }
      cn::Transaction multisigSpend = chain.makeTransaction({}, plain, TransferOptions());
      TransferOptions ring2;
      ring2.ringSize = 2;
      cn::Transaction ringSpend = chain.makeTransfer(Destination{other.address, 500000}, ring2);
      chain.mineBlock({multisigSpend, ringSpend});

      // Block 30: a spend that only the original chain holds.
      mineTo(chain, 30);
      TransferOptions ring3Split = ring3;
      ring3Split.splitChange = true;
      chain.mineBlock({chain.makeTransfer(Destination{other.address, 2000000}, ring3Split)});
      mineTo(chain, 40);
      return chain;
    });

    // Heavier branches: 13 blocks over the last 12, and 4 over the last 3.
    fixture(folder, "testnet_branch_fork28.bin", [&] {
      TestChain branch = chain.fork(28);
      mineTo(branch, 41);
      return branch;
    });
    fixture(folder, "testnet_branch_fork37.bin", [&] {
      TestChain branch = chain.fork(37);
      mineTo(branch, 41);
      return branch;
    });
    // The 13-block branch again, now carrying the block-30 spend of the
    // original chain at the same height, so a node may switch to it. The
    // spend's ring lies below block 28, where both chains agree.
    fixture(folder, "testnet_branch_fork28_spend30.bin", [&] {
      TestChain branch = chain.fork(28);
      mineTo(branch, 30);
      branch.mineBlock(chain.block(30).transactions);
      mineTo(branch, 41);
      return branch;
    });
    // The 4-block branch with its third block (height 39) paying its miner
    // one unit more than the reward: whole enough to be kept aside, refused
    // once a switch pushes it.
    fixture(folder, "testnet_branch_fork37_bad39.bin", [&] {
      TestChain branch = chain.fork(37);
      mineTo(branch, 39);
      ChainBlock bad = branch.buildBlock();
      bad.block.miner_tx.vout[0].amount += 1;
      if (!TestChain::solve(bad.block, branch.nextDifficulty())) throw std::runtime_error("no nonce for block 39");
      branch.append(bad.block, {});
      mineTo(branch, 41);
      return branch;
    });

    // The 4-block branch with a transfer of its own in its second block
    // (height 38), which a node receiving the branch finds in its pool.
    fixture(folder, "testnet_branch_fork37_tx38.bin", [&] {
      TestChain branch = chain.fork(37);
      mineTo(branch, 38);
      branch.mineBlock({branch.makeTransfer(Destination{other.address, 3000000})});
      mineTo(branch, 41);
      return branch;
    });

    // A 5-block branch from block 37 whose block 38 spends an output of
    // block 37 that is time-locked until an hour after a node whose clock
    // reads the original tip's time + 600 s may spend it.
    fixture(folder, "testnet_branch_fork37_timelock.bin", [&] {
      TestChain branch = chain.fork(37);
      const uint64_t unlockAt = chain.tip().block.timestamp + 600 + currency.lockedTxDeltaSeconds() + 3600;
      TransferOptions locked;
      locked.unlockTime = unlockAt;
      const cn::Transaction lockedTransfer =
          branch.makeTransfer(Destination{branch.account().address, currency.minimumFee() * 10}, locked);
      const crypto::Hash lockedId = cn::getObjectHash(lockedTransfer);
      branch.mineBlock({lockedTransfer});
      std::vector<OwnedOutput> inputs;
      for (const auto& owned : branch.ownedOutputs()) {
        if (owned.location.transactionHash == lockedId && owned.amount > currency.minimumFee()) {
          inputs.push_back(owned);
          break;
        }
      }
      if (inputs.empty()) throw std::runtime_error("no time-locked output to spend");
      branch.mineBlock({branch.makeTransaction(inputs, {})});
      mineTo(branch, 42);
      return branch;
    });

    // Block 40 as an honest miner makes it: one transfer paying the kit's
    // account outputs of amounts no other output has. The blocks after it
    // are attacks on a node holding the first 40 blocks: each is solved and
    // refused only for what it is built to show.
    const TestChain honest = fixture(folder, "testnet_chain41.bin", [&] {
      TestChain next = chain.fork(40);
      next.mineBlock({payOwnOutputs(next)});
      return next;
    });
    const cn::Transaction& paying = honest.block(40).transactions.at(0);
    const OwnOutputSpends spends = spendOwnOutputs(honest);
    fixture(folder, "testnet_block40_spends_own_output.bin", [&] {
      TestChain attack = chain.fork(40);
      attack.mineBlock({paying, spends.key});
      return attack;
    });
    fixture(folder, "testnet_block40_spends_own_multisignature.bin", [&] {
      TestChain attack = chain.fork(40);
      attack.mineBlock({paying, spends.multisignature});
      return attack;
    });
    // The only transaction spends the block's own miner output. The miner
    // transaction is priced for a stand-in paying the same fee.
    fixture(folder, "testnet_block40_spends_own_coinbase.bin", [&] {
      TestChain probe = chain.fork(40);
      const cn::Transaction standIn = probe.makeTransfer(Destination{other.address, 1000000});
      ChainBlock built = probe.buildBlock({standIn}, unsolved());
      probe.append(built.block, {standIn});
      const crypto::Hash minerId = cn::getObjectHash(built.block.miner_tx);
      std::vector<OwnedOutput> coinbase;
      for (const auto& owned : probe.ownedOutputs()) {
        if (owned.location.transactionHash == minerId && coinbase.empty()) coinbase.push_back(owned);
      }
      const cn::Transaction spend = probe.makeTransaction(coinbase, {});
      built.block.tx_hashes = {cn::getObjectHash(spend)};
      built.block.nonce = 0;
      solveOrThrow(built.block, built.difficulty);
      TestChain attack = chain.fork(40);
      attack.append(built.block, {spend});
      return attack;
    });
    // Miner transactions that lock the reward in deposits outside the limits.
    fixture(folder, "testnet_block40_miner_deposit_term1.bin",
            [&] { return withChangedMiner(chain, minerDeposit(0, 1)); });
    fixture(folder, "testnet_block40_miner_deposit_long_term.bin",
            [&] { return withChangedMiner(chain, minerDeposit(0, currency.depositMaxTerm() + 1)); });
    fixture(folder, "testnet_block40_miner_deposit_small.bin", [&] {
      return withChangedMiner(chain, minerDeposit(currency.depositMinAmount() - 1, currency.depositMinTerm()));
    });
    fixture(folder, "testnet_block40_merge_mining_tag.bin", [&] { return withChangedMiner(chain, addMergeMiningTag); });
    // Blocks 1 and 2 both carry a merge-mining tag.
    fixture(folder, "testnet_merge_mining_tags.bin", [&] {
      TestChain tagged(currency, TestAccount::fromSeed(1));
      tagged = withChangedMiner(tagged, addMergeMiningTag);
      return withChangedMiner(tagged, addMergeMiningTag);
    });
    // Five blocks over the last three: heavier than the 40 blocks plus one.
    fixture(folder, "testnet_branch_fork37_long.bin", [&] {
      TestChain branch = chain.fork(37);
      mineTo(branch, 42);
      return branch;
    });
    // The 4-block branch whose block 38 holds a transfer and a spend of its
    // output.
    fixture(folder, "testnet_branch_fork37_spends_own38.bin", [&] {
      TestChain branch = chain.fork(37);
      mineTo(branch, 38);
      TestChain holder = branch.fork(38);
      const cn::Transaction branchPaying = payOwnOutputs(holder);
      holder.mineBlock({branchPaying}, unsolved());
      branch.mineBlock({branchPaying, spendOwnOutputs(holder).key});
      mineTo(branch, 41);
      return branch;
    });
    // The time-locked branch with a busier block 38: a transfer carrying a
    // payment id, a deposit and a 2-of-2 multisignature output, spending
    // outputs locked by height, before the spend of the output locked by
    // time. Mined on to 42 blocks, heavier than the 40-block chain.
    fixture(folder, "testnet_branch_fork37_timelock_busy38.bin", [&] {
      const TestChain timelock = TestChain::load(currency, folder + "/testnet_branch_fork37_timelock.bin");
      TestChain branch = timelock.fork(38);
      std::vector<OwnedOutput> inputs;
      for (const auto& owned : branch.spendableOutputs()) {
        if (owned.location.unlockTime < currency.maxBlockHeight()) inputs = {owned};  // the largest
      }
      TransferOptions options;
      options.destinations = {Destination{other.address, 1000000}};
      options.deposits = {DepositRequest{currency.depositMinAmount(), currency.depositMinTerm(), 1, 1},
                          DepositRequest{3000000, 0, 2, 2}};
      options.splitChange = true;
      cn::Transaction busy = branch.makeTransaction(inputs, {}, options);
      crypto::Hash paymentId{};
      paymentId.data[0] = 0x42;
      cn::BinaryArray nonce(1 + sizeof(paymentId.data));
      nonce[0] = cn::TX_EXTRA_NONCE_PAYMENT_ID;
      std::copy(paymentId.data, paymentId.data + sizeof(paymentId.data), nonce.begin() + 1);
      cn::appendExtraNonce(busy.extra, nonce);
      branch.sign(busy);
      branch.mineBlock({busy, timelock.block(38).transactions.at(0)});
      mineTo(branch, 42);
      return branch;
    });

    // A chain whose difficulty has come down to 1 (its blocks lie 720 s apart,
    // the longest solve time the rules count), so blocks built on it need no
    // nonce search as long as they keep 120 s apart: the P2P tests and
    // benchmarks grow it into long chains.
    fixture(folder, "testnet_chain_easy.bin", [&] {
      TestChain easy(currency, TestAccount::fromSeed(1));
      // The first blocks have a fixed difficulty, whatever their times.
      while (easy.blockCount() < 12 || easy.nextDifficulty() > 1) {
        BlockOptions options;
        options.timestamp = easy.tip().block.timestamp + 720;
        easy.mineBlock({}, options);
      }
      return easy;
    });

    std::printf("done in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fixture: %s\n", e.what());
    return 1;
  }
}
