// A real node core in a folder of its own with a node server in front of
// it, for the tests that synchronise real chains: the core's clock is the
// test's, its relay goes through the node's protocol handler, and batches
// from peers are hashed ahead into its proof-of-work memo.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/core.h"
#include "p2p_support.h"
#include "test_chain.h"

namespace p2p_test {

class TestClock : public cn::ITimeProvider {
 public:
  uint64_t now() override { return value.load(); }
  std::atomic<uint64_t> value{0};
};

class CoreNode {
 public:
  CoreNode(platform_system::Dispatcher& dispatcher, logging::ILogger& log, const cn::Currency& currency,
           TestClock& clock, const std::string& folder = "");
  ~CoreNode();

  bool start() { return node->start(); }

  cn::core core;
  std::unique_ptr<TemporaryFolder> ownFolder;
  std::string folder;
  std::unique_ptr<TestNode> node;
};

// The pre-mined easy chain (its blocks pay the kit, so it has coins to send)
// grown to 200 blocks after the genesis block, 120 s apart; built once.
const qova_test::TestChain& chainOf200Blocks();

// Hands the kit's blocks from the height on to the core (to its main chain
// or aside), their hashes computed ahead on several threads; false at the
// first one refused.
bool importChain(platform_system::Dispatcher& dispatcher, cn::core& core, const qova_test::TestChain& kit,
                 uint32_t fromHeight);

// The next block on the core's own template, timestamped 120 s after its
// tail, handed in as a mined block (so the core relays it).
bool mineOnTemplate(cn::core& core, TestClock& clock, const cn::AccountPublicAddress& miner);

// Builds count blocks on the kit without a nonce search (the test chains
// keep the difficulty at 1, where every nonce is good). Filler blocks pay
// no one the kit can spend from but cost no key derivation.
void extendKit(qova_test::TestChain& kit, size_t count, bool filler = true,
               const cn::AccountPublicAddress* miner = nullptr);

}  // namespace p2p_test
