// Mines the pre-mined test chains into a folder (default: the kit's data
// folder). Run from a Release build; mining under the sanitizers is slow.
// Files already there are kept and read back, so adding a fixture leaves the
// others (and every value pinned from them) as they are.
//
//   make_fixture [folder]
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "currency/format_utils.h"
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

    std::printf("done in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fixture: %s\n", e.what());
    return 1;
  }
}
