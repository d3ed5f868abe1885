// The wallet program over the stand-in engine, for the tests that drive it
// as a process (pipes, a pseudo-terminal, signals), in both modes. The daemon
// proxy is the real one; the tests give it a stand-in daemon.
// QOVA_TEST_SYNC=manual holds the first synchronisation back for ever;
// QOVA_TEST_DNS=<file> answers OpenAlias look-ups from the file (fake_dns.h).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "console_wallet/wallet_program.h"
#include "fake_dns.h"
#include "fake_wallet.h"
#include "wallet_rpc/wallet_rpc_mode.h"
#include "wallet_rpc/wallet_rpc_server.h"

int main(int argc, char* argv[]) {
  const char* sync = std::getenv("QOVA_TEST_SYNC");
  const bool manual = sync != nullptr && std::strcmp(sync, "manual") == 0;
  cn::WalletProgramHooks hooks;
  auto makeWallet = [manual](const cn::Currency& currency, cn::INode&, logging::ILogger&) {
    auto wallet = std::make_unique<console_test::FakeWallet>(currency);
    if (manual) wallet->syncMode = console_test::FakeWallet::SyncMode::Manual;
    return std::unique_ptr<cn::IWalletLegacy>(std::move(wallet));
  };
  hooks.services.makeWallet = makeWallet;
  const char* dnsFile = std::getenv("QOVA_TEST_DNS");
  std::unique_ptr<console_test::FileDnsResolver> resolver;
  if (dnsFile != nullptr) {
    resolver = std::make_unique<console_test::FileDnsResolver>(dnsFile);
    hooks.services.dnsResolver = resolver.get();
  }
  hooks.addRpcOptions = tools::wallet_rpc_server::add_options;
  hooks.runRpcMode = [makeWallet](const boost::program_options::variables_map& vm, logging::LoggerManager& logManager,
                                  logging::LoggerHandle& logger, platform_system::Dispatcher& dispatcher,
                                  const cn::Currency& currency, const cn::WalletFileGate& walletFile) {
    return tools::runWalletRpcMode(vm, logManager, logger, dispatcher, currency, makeWallet, walletFile);
  };
  return cn::runWalletProgram(argc, argv, hooks);
}
