// Logging throughput through the manager: lines written to a file, and TRACE
// lines that the configured levels drop, which hot paths emit all the time.
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <benchmark/benchmark.h>

#include "common/json_value.h"
#include "logging/logger_manager.h"
#include "logging/logger_ref.h"

namespace {

std::string logPath() {
  return (boost::filesystem::temp_directory_path() / ("qova-bench-" + std::to_string(::getpid()) + ".log")).string();
}

void configure(logging::LoggerManager& manager, const std::string& path, int globalLevel) {
  common::JsonValue config = common::JsonValue::parse(
      "{\"globalLevel\": " + std::to_string(globalLevel) +
      ", \"loggers\": [{\"type\": \"file\", \"level\": 4, \"filename\": \"" + path + "\"}]}");
  manager.configure(config);
}

// One manager for every thread of the run, as in a program.
logging::LoggerManager& sharedManager() {
  static logging::LoggerManager* manager = [] {
    auto* created = new logging::LoggerManager;
    configure(*created, logPath(), 5);
    return created;
  }();
  return *manager;
}

void BM_LogLineToFile(benchmark::State& state) {
  logging::LoggerHandle handle(sharedManager(), "core");
  uint64_t i = 0;
  for (auto _ : state) handle(logging::INFO, logging::GREEN) << "Block added at height " << ++i << ", size 1234";
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (state.thread_index() == 0) boost::filesystem::resize_file(logPath(), 0);
}
BENCHMARK(BM_LogLineToFile)->Threads(1)->Threads(4);

void BM_TraceFilteredByLogger(benchmark::State& state) {
  std::string path = logPath();
  {
    logging::LoggerManager manager;
    configure(manager, path, 5);  // the manager passes TRACE, the file logger (level 4) drops it
    logging::LoggerHandle handle(manager, "core");
    uint64_t i = 0;
    for (auto _ : state) handle(logging::TRACE) << "Checking output " << ++i << " of transaction";
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  }
  boost::filesystem::remove(path);
}
BENCHMARK(BM_TraceFilteredByLogger);

void BM_TraceFilteredByManager(benchmark::State& state) {
  std::string path = logPath();
  {
    logging::LoggerManager manager;
    configure(manager, path, 3);  // the global level drops TRACE first
    logging::LoggerHandle handle(manager, "core");
    uint64_t i = 0;
    for (auto _ : state) handle(logging::TRACE) << "Checking output " << ++i << " of transaction";
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  }
  boost::filesystem::remove(path);
}
BENCHMARK(BM_TraceFilteredByManager);

}  // namespace
