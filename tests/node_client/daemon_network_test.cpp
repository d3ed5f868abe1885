// The line for a daemon of another network: which network it follows and the
// flag that would use it, from either side.
#include <gtest/gtest.h>

#include "common/string_tools.h"
#include "currency/currency.h"
#include "logging/logger_group.h"
#include "node_client/daemon_network.h"

namespace {

TEST(OtherNetworkDaemonText, NamesTheDaemonItsNetworkAndTheFlag) {
  logging::LoggerGroup logger;
  const cn::Currency main = cn::CurrencyBuilder(logger).currency();
  const cn::Currency test = cn::CurrencyBuilder(logger).testnet(true).currency();
  // The texts below depend on telling the two networks apart by block 0, so the test stops here if
  // both builders give the same hash.
  ASSERT_NE(main.genesisBlockHash(), test.genesisBlockHash());
  // Zeroed except for its first byte, this stands for a block 0 that belongs to neither network.
  crypto::Hash unknown{};
  unknown.data[0] = 0xAB;

  EXPECT_EQ("the daemon at 127.0.0.1:43100 follows the test network, not the main network of this wallet, which "
            "does not synchronise from it; start the wallet with --testnet to use it",
            cn::otherNetworkDaemonText(main, logger, "127.0.0.1:43100", test.genesisBlockHash()));
  // The same check from the test network's side: the advice turns into "without --testnet", and
  // the address is repeated as typed, scheme included.
  EXPECT_EQ("the daemon at http://localhost:43000 follows the main network, not the test network of this wallet, "
            "which does not synchronise from it; start the wallet without --testnet to use it",
            cn::otherNetworkDaemonText(test, logger, "http://localhost:43000", main.genesisBlockHash()));
  // No flag selects an unknown network, so the text shows the block 0 hash and asks for a
  // different daemon.
  EXPECT_EQ("the daemon at h:1 follows another network (its block 0 is " + common::podToHex(unknown) +
                "), not the test network of this wallet, which does not synchronise from it; use a daemon of the "
                "test network",
            cn::otherNetworkDaemonText(test, logger, "h:1", unknown));
}

}  // namespace
