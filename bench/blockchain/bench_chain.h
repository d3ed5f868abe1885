// What the chain benchmarks share: a logger that drops everything, and a
// kit chain written to a node's block files once, for benchmarks that open
// it again and again.
#pragma once

#include <stdexcept>
#include <string>

#include <boost/filesystem.hpp>

#include "../../tests/blockchain/chain_fixtures.h"
#include "test_chain.h"

namespace bench_chain {

struct SilentLogger : logging::ILogger {
  void log(const std::string&, logging::Level, boost::posix_time::ptime, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}
};

// Stores the kit's blocks in folder; blocks up to checkpointHeight lie in a
// checkpoint zone (kit blocks mined without a nonce search pass there).
inline void storeKitChain(const qova_test::TestChain& kit, const boost::filesystem::path& folder,
                          uint32_t checkpointHeight, uint64_t clock, cn::ITransactionPool& pool,
                          logging::ILogger& logger) {
  cn::Blockchain chain(kit.currency(), pool, logger, false);
  chain.setTimeSource([clock] { return clock; });
  cn::Checkpoints zone(logger);
  zone.addCheckpoint(checkpointHeight, common::podToHex(kit.block(checkpointHeight).id));
  chain.setCheckpoints(zone);
  if (!chain.init(folder.string(), true)) throw std::runtime_error("the benchmark chain did not open");
  cn::BlockchainInspector::blocks(chain).setDurableAppends(false);
  for (uint32_t height = 1; height < kit.blockCount(); ++height) {
    const qova_test::ChainBlock& entry = kit.block(height);
    cn::BlockVerificationContext context;
    if (!chain.pushBlock(entry.block, entry.transactions, entry.id, context)) {
      throw std::runtime_error("set-up block refused at " + std::to_string(height));
    }
  }
  chain.deinit();
}

}  // namespace bench_chain
