// The daemon's CPU miner: worker threads try nonces over the current block
// template with the proof-of-work hash, hand every block that meets the
// difficulty to the core through IMinerHandler, and keep a running hash rate.
//
// Thread safety: every public member may be called from any thread, the
// worker threads included (a found block leads through the core back into
// onBlockchainUpdate and resume on the worker that found it). start and
// stop are serialised; stop joins the workers, so it must not be called
// from a worker. Workers take no lock while they hash.
//
// Failures are logged and reported as false; nothing here ends the process.
// A failed hash stops mining from inside the workers; the finished threads
// stay until stop() joins them, after which start() works again.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "common/command_line.h"
#include "core/i_miner_handler.h"
#include "core/miner_hashrate.h"
#include "currency/core_types.h"
#include "currency/currency.h"
#include "logging/logger_ref.h"

namespace cn {

// The miner's settings from the daemon's options (command line and
// configuration file).
struct MinerConfig {
  static const common::OptionDescriptor<std::string> arg_extra_messages;
  static const common::OptionDescriptor<std::string> arg_start_mining;
  static const common::OptionDescriptor<uint32_t> arg_mining_threads;

  std::string extraMessages;  // path of the extra-messages file
  std::string startMining;    // address to mine to once synchronised
  uint32_t miningThreads = 0;

  static void initOptions(boost::program_options::options_description& options);
  void init(const boost::program_options::variables_map& options);
};

class miner {
 public:
  // More workers than this are refused: each holds 2 MiB of hash memory.
  static constexpr size_t MAX_THREADS = 256;

  miner(const Currency& currency, IMinerHandler& handler, logging::ILogger& logger);
  ~miner();
  miner(const miner&) = delete;
  miner& operator=(const miner&) = delete;

  // Loads the extra messages with their saved position and the start-up
  // address; false, logged, when either is unusable. Runs before mining.
  bool init(const MinerConfig& config);

  // False, logged, when already mining, when finished workers have not
  // been joined by stop() yet, or for 0 or more than MAX_THREADS threads.
  bool start(const AccountPublicAddress& address, size_t threadsCount);
  // Always true.
  bool stop();
  // Nested: workers idle until every pause has been resumed.
  void pause();
  void resume();
  // A new template when mining; true when not mining.
  bool onBlockchainUpdate();
  // Starts mining when init was given a start-up address.
  void onSynchronized();
  // Asks the core for a template; false when it gave none (the previous
  // template, if any, stays).
  bool requestBlockTemplate();
  // About once a second: the template refresh every 5 s, the hash rate
  // every 2 s. Always true.
  bool onIdle();
  void updateHashrate();
  // Hashes per second; 0 when not mining.
  uint64_t getSpeed() const;
  bool isMining() const { return !m_stop.load(); }
  // Print the average hash rate to standard output at every update.
  void setPrintHashrate(bool print) { m_printHashrate.store(print); }

  // Replaces the clocks (before mining starts): wall-clock seconds for the
  // idle intervals, monotonic milliseconds for the hash rate.
  void setClocks(std::function<uint64_t()> seconds, std::function<uint64_t()> milliseconds);

 private:
  struct Template {
    Block block;
    uint64_t difficulty = 0;
    uint32_t number = 0;
    uint32_t starterNonce = 0;
  };

  void workerThread(uint32_t index);
  // Copies the current template; false while there is none.
  bool takeTemplate(Template& work);
  void stopOnHashFailure(const char* reason);
  void wakeWorkers();
  // Hands a block that met its difficulty to the core, moving the extra
  // message position forward when the core keeps it.
  void handOverBlock(Block& block, uint64_t difficulty);
  void saveState(uint64_t index);
  BinaryArray extraNonceAt(uint64_t index) const;
  // Sleeps up to the given time; stop() wakes it.
  void idleFor(std::chrono::milliseconds duration);
  static uint32_t drawStarterNonce();

  const Currency& m_currency;
  IMinerHandler& m_handler;
  logging::LoggerHandle m_logger;

  std::atomic<bool> m_stop{true};

  std::mutex m_templateLock;
  Block m_template;
  uint64_t m_difficulty = 0;
  uint32_t m_templateTicket = 0;  // the request that produced m_template
  std::atomic<uint32_t> m_templateNumber{0};
  std::atomic<uint32_t> m_starterNonce{0};
  std::atomic<uint32_t> m_requestTicket{0};

  std::atomic<uint32_t> m_threadsTotal{0};
  std::atomic<int32_t> m_pauseCount{0};
  std::mutex m_pauseLock;
  std::list<std::thread> m_threads;
  std::mutex m_threadsLock;
  std::mutex m_wakeLock;
  std::condition_variable m_wake;

  AccountPublicAddress m_mineAddress;  // guarded by m_templateLock
  AccountPublicAddress m_startupAddress;
  uint32_t m_startupThreads = 0;
  bool m_mineAtSynchronization = false;

  std::function<uint64_t()> m_seconds;
  std::function<uint64_t()> m_milliseconds;
  std::atomic<uint64_t> m_lastTemplateRefresh{0};
  std::atomic<uint64_t> m_lastHashrateUpdate{0};

  std::vector<BinaryArray> m_extraMessages;
  std::atomic<uint64_t> m_extraMessageIndex{0};
  // Held from the index's raise to its save or restore, so two workers that
  // find blocks at once never interleave those steps.
  std::mutex m_foundBlockLock;
  std::string m_statePath;  // empty without a messages file

  MinerHashrate m_hashrate;
  std::atomic<bool> m_printHashrate{false};
};

}  // namespace cn
