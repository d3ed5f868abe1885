// Mines the pre-mined test chains into a folder (default: the kit's data
// folder). Run from a Release build; mining under the sanitizers is slow.
//
//   make_fixture [folder]
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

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

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string folder = argc > 1 ? argv[1] : std::string(QOVA_CHAIN_FIXTURE_DIR);
    auto start = std::chrono::steady_clock::now();
    const cn::Currency& currency = testCurrency(true);
    const TestAccount other = TestAccount::fromSeed(2);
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
    deposits.deposits = {DepositRequest{1000000000, currency.depositMinTerm(), 1, 1}, DepositRequest{2000000, 0, 3, 2}};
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

    // Heavier branches: 13 blocks over the last 12, and 4 over the last 3.
    TestChain branch28 = chain.fork(28);
    mineTo(branch28, 41);
    TestChain branch37 = chain.fork(37);
    mineTo(branch37, 41);

    chain.save(folder + "/testnet_chain40.bin");
    branch28.save(folder + "/testnet_branch_fork28.bin");
    branch37.save(folder + "/testnet_branch_fork37.bin");
    report("testnet_chain40.bin", chain);
    report("testnet_branch_fork28.bin", branch28);
    report("testnet_branch_fork37.bin", branch37);
    std::printf("mined in %.1f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fixture: %s\n", e.what());
    return 1;
  }
}
