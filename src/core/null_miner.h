// Stands in for the CPU miner until it is built: the same members the core
// calls, doing nothing, never mining. Swapping in the real miner is a change
// of the include and the type name in the core.
#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options.hpp>

#include "core/i_miner_handler.h"
#include "currency/core_types.h"
#include "currency/currency.h"
#include "logging/i_logger.h"

namespace cn {

// The miner's settings from the daemon's options.
struct MinerConfig {
  static void initOptions(boost::program_options::options_description& options) {
    options.add_options()("extra-messages-file", boost::program_options::value<std::string>(),
                          "Specify file for extra messages to include into coinbase transactions")(
        "start-mining", boost::program_options::value<std::string>(), "Specify wallet address to mining for")(
        "mining-threads", boost::program_options::value<uint32_t>(), "Specify mining threads count");
  }

  void init(const boost::program_options::variables_map& options) {
    if (options.count("extra-messages-file") != 0) extraMessages = options["extra-messages-file"].as<std::string>();
    if (options.count("start-mining") != 0) startMining = options["start-mining"].as<std::string>();
    if (options.count("mining-threads") != 0 && !options["mining-threads"].empty()) {
      miningThreads = options["mining-threads"].as<uint32_t>();
    }
  }

  std::string extraMessages;
  std::string startMining;
  uint32_t miningThreads = 0;
};

class NullMiner {
 public:
  NullMiner(const Currency&, IMinerHandler&, logging::ILogger&) {}

  bool init(const MinerConfig&) { return true; }
  bool start(const AccountPublicAddress&, size_t) { return false; }
  bool stop() { return true; }
  void pause() {}
  void resume() {}
  bool onBlockchainUpdate() { return true; }
  void onSynchronized() {}
  bool requestBlockTemplate() { return false; }
  bool onIdle() { return true; }
  void updateHashrate() {}
  uint64_t getSpeed() const { return 0; }
  bool isMining() const { return false; }
  void setPrintHashrate(bool) {}
};

}  // namespace cn
