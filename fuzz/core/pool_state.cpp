// Loads arbitrary bytes as the pool's state file. The pool must start either
// empty or with records that match their ids, and whatever it loaded must
// write back and load again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <boost/filesystem.hpp>

#include "common/string_tools.h"
#include "core/transaction_pool.h"
#include "currency/currency.h"
#include "currency/format_utils.h"
#include "logging/i_logger.h"

namespace {

// Aborts in every build, unlike assert, which NDEBUG compiles out. The conditions passed in do
// real work, such as init and storeToFile, so they must always be evaluated.
void check(bool condition) {
  if (!condition) std::abort();
}

struct SilentLogger : logging::ILogger {
  void log(const std::string&, logging::Level, boost::posix_time::ptime, const std::string&) override {}
  void enableCategory(const std::string&) override {}
  void disableCategory(const std::string&) override {}
  void setMaxLevel(logging::Level) override {}
};

// Accepts every transaction and reports no key image as spent, so a loaded record is never turned
// down on the validator's word. The BlockInfo and InputsRefusal arguments are left as they came.
struct AcceptingValidator : cn::ITransactionValidator {
  bool checkTransactionInputs(const cn::Transaction&, cn::BlockInfo&, cn::BlockInfo&) override { return true; }
  bool checkTransactionInputs(const cn::Transaction&, cn::BlockInfo&, cn::InputsRefusal&) override { return true; }
  bool anyKeyImageSpent(const cn::Transaction&) override { return false; }
  bool checkTransactionSize(size_t) override { return true; }
};

// Returns the same time on every call, so a saved input gives the same result whenever it is
// replayed.
struct FixedClock : cn::ITimeProvider {
  uint64_t now() override { return 1700000000; }
};

// Member order matters: currency is built from logger, so logger has to be declared first.
struct World {
  SilentLogger logger;
  cn::Currency currency = cn::CurrencyBuilder(logger).testnet(true).currency();
  AcceptingValidator validator;
  FixedClock clock;
  // In memory where the machine has it: the state file is synced on every write.
  boost::filesystem::path folder =
      (boost::filesystem::is_directory("/dev/shm") ? boost::filesystem::path("/dev/shm")
                                                   : boost::filesystem::temp_directory_path()) /
      boost::filesystem::unique_path("fuzz-pool-%%%%-%%%%");
  // Members are initialized before this body runs, so folder already has its random name, which
  // keeps fuzzers running side by side out of each other's files.
  World() { boost::filesystem::create_directories(folder); }
  ~World() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would terminate the process.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
  }
  std::string file() const { return (folder / currency.poolFileName()).string(); }
};

// Built on the first call and shared by all later inputs, so the folder is made once per process.
// A normal exit removes it, but abort skips static destructors and leaves the files behind.
World& world() {
  static World w;
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  // The input must be on disk before init, which is given only the folder and not a file name.
  check(common::saveStringToFile(w.file(), std::string(reinterpret_cast<const char*>(data), size)));
  cn::TransactionPool pool(w.currency, w.validator, w.clock, w.logger);
  // Unreadable bytes are no excuse for a failed start: init has to return true for any input.
  check(pool.init(w.folder.string()));
  for (const auto& record : pool.getTransactionDetails()) {
    check(record.id == cn::getObjectHash(record.tx));
  }
  const std::string again = (w.folder / "again.bin").string();
  std::string reason;
  check(pool.storeToFile(again, reason));
  cn::TransactionPool reloaded(w.currency, w.validator, w.clock, w.logger);
  // Stricter than the first load: this file was written by the pool itself, so refusing it is a
  // failure.
  check(reloaded.loadFromFile(again));
  check(reloaded.getTransactionsCount() == pool.getTransactionsCount());
  check(reloaded.storeToFile(again + "2", reason));
  std::string first, second;
  check(common::loadFileToString(again, first) && common::loadFileToString(again + "2", second));
  // Compares the two written files, not the input: garbage that leaves the pool empty would never
  // match what it writes back.
  check(first == second);
  return 0;
}
