/*
 * Composes the message for a daemon whose block 0 differs from the wallet's, naming its network
 * when it is the counterpart of the wallet's own and giving advice to match. It does not test for
 * the mismatch itself, so callers must have established it.
 */
#include "node_client/daemon_network.h"

#include "common/string_tools.h"
#include "currency/currency.h"

namespace cn {

namespace {

const char* networkName(bool testnet) { return testnet ? "the test network" : "the main network"; }

}  // namespace

std::string otherNetworkDaemonText(const Currency& currency, logging::ILogger& logger, const std::string& daemonAddress,
                                   const crypto::Hash& daemonGenesisBlockHash) {
  const bool testnet = currency.isTestnet();
  // Builds a second currency with the testnet flag reversed just to learn that network's block 0.
  // A main-network wallet thus recognises a test-network daemon and suggests --testnet.
  const bool otherOfOurs =
      CurrencyBuilder(logger).testnet(!testnet).currency().genesisBlockHash() == daemonGenesisBlockHash;
  std::string text = "the daemon at " + daemonAddress + " follows ";
  text += otherOfOurs ? networkName(!testnet)
                      : "another network (its block 0 is " + common::podToHex(daemonGenesisBlockHash) + ")";
  text += ", not " + std::string(networkName(testnet)) + " of this wallet, which does not synchronise from it; ";
  if (otherOfOurs) {
    text += testnet ? "start the wallet without --testnet to use it" : "start the wallet with --testnet to use it";
  } else {
    // The std::string is needed because two C strings cannot be joined with +.
    text += std::string("use a daemon of ") + networkName(testnet);
  }
  return text;
}

}  // namespace cn
