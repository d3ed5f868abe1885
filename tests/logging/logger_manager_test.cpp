// The logger manager's configuration, its errors, and whole lines under
// concurrent logging.
#include <atomic>
#include <fstream>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/json_value.h"
#include "logging/file_logger.h"
#include "logging/logger_manager.h"
#include "logging/logger_ref.h"

using namespace logging;
using common::JsonValue;

namespace {

// Each test gets its own directory, made in SetUp and removed with its contents in TearDown, so
// log files from different tests or parallel runs cannot mix. Tests name files through $DIR in
// config() and read them back with lines(file(...)).
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-log-%%%%%%%%");
    boost::filesystem::create_directories(dir);
  }
  void TearDown() override { boost::filesystem::remove_all(dir); }

  std::string file(const std::string& name) const { return (dir / name).string(); }

  // Puts the test directory in place of each $DIR, then parses. The search starts from the
  // beginning after each replacement, so it ends only because the directory path does not itself
  // contain "$DIR". The path goes in as it is, without JSON escaping.
  JsonValue config(const std::string& text) {
    std::string json = text;
    for (size_t at = json.find("$DIR"); at != std::string::npos; at = json.find("$DIR")) {
      json.replace(at, 4, dir.string());
    }
    return JsonValue::parse(json);
  }

  // A file that cannot be opened gives an empty vector, the same as an empty file. A line end at
  // the end of the file adds no extra element.
  static std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  boost::filesystem::path dir;
};

}  // namespace

TEST_F(ManagerTest, ConfigurationErrors) {
  // Each row holds one bad setting and the exact text expected from what(). The type name is
  // case-sensitive: "File" is refused here, while the other tests use "file".
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"globalLevel":"5","loggers":[]})", "parameter globalLevel has wrong type"},
      {R"({"globalDisabledCategories":"core","loggers":[]})", "parameter globalDisabledCategories has wrong type"},
      {R"({"globalLevel":3})", "loggers parameter missing"},
      {R"({"loggers":{}})", "loggers parameter has wrong type"},
      {R"({"loggers":[1]})", "loggers element must be objects"},
      {R"({"loggers":[{"type":"File","filename":"x"}]})", "Unknown logger type: File"},
      {R"({"loggers":[{"type":"console","level":"3"}]})", "JsonValue type is not INTEGER"},
      {R"({"loggers":[{"type":"console","pattern":1}]})", "JsonValue type is not STRING"},
      {R"({"loggers":[{"type":"console","disabledCategories":{"a":"b"}}]})", "JsonValue type is not ARRAY"},
      {R"([])", "JsonValue type is not OBJECT"},
  };
  for (const Case& c : cases) {
    // A new manager for each row, so nothing a failed configure leaves behind can affect the next
    // row.
    LoggerManager manager;
    try {
      manager.configure(JsonValue::parse(c.json));
      // Reached only when configure() did not throw. ADD_FAILURE records the failure without
      // leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << c.json;
    } catch (const std::exception& e) {
      EXPECT_STREQ(c.error, e.what()) << c.json;
    }
  }
  LoggerManager manager;
  // A missing "type" or "filename" must throw too, but the message text is left open here.
  EXPECT_THROW(manager.configure(JsonValue::parse(R"({"loggers":[{"level":3}]})")), std::exception);
  EXPECT_THROW(manager.configure(JsonValue::parse(R"({"loggers":[{"type":"file"}]})")), std::exception);
}

TEST_F(ManagerTest, FileLoggersLevelsPatternsAndCategories) {
  LoggerManager manager;
  // These handles are made before configure() and still reach the loggers it adds later, so a
  // handle must not depend on the loggers present when it was created.
  LoggerHandle core(manager, "core");
  LoggerHandle p2p(manager, "p2p");
  core(ERROR) << "before configure";  // no loggers yet

  // The numbers 7 and 1 in the category lists are passed over without an error. Two loggers share
  // a.log, so its lines show which of them let a message through.
  manager.configure(config(R"({
    "globalDisabledCategories": [7, "p2p"],
    "loggers": [
      {"type": "file", "filename": "$DIR/a.log"},
      {"type": "file", "filename": "$DIR/a.log", "level": 5, "pattern": "%L ", "disabledCategories": ["core", 1]},
      {"type": "file", "filename": "$DIR/b.log", "level": 4, "pattern": ""}
    ]})"));
  core(INFO, logging::GREEN) << "info line";
  core(TRACE) << "trace line";  // only the level-5 logger, which drops core
  LoggerHandle miner(manager, "miner");
  miner(TRACE) << "miner trace";
  miner(DEBUG) << "miner debug";
  p2p(FATAL) << "globally disabled";

  std::vector<std::string> a = lines(file("a.log"));
  // "info line" comes from the first logger alone, as the second drops core. Both miner lines come
  // from the second alone, as the first has no "level" and its default stops DEBUG and TRACE. The
  // p2p line goes nowhere.
  ASSERT_EQ(3u, a.size());
  // "%D %T %L [%C] " by default: "2026-Dec-20 09:04:05[.000123] INFO [core] info line"
  const std::string& line = a[0];
  // The time is the real clock, so only the separators are checked. The size test comes first to
  // keep the indexes in range.
  EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[8] == '-' && line[11] == ' ' && line[14] == ':' &&
              line[17] == ':')
      << line;
  // The search for " INFO" is needed because the fraction of a second may be absent, which changes
  // the length of the prefix.
  EXPECT_EQ(" INFO [core] info line", line.substr(line.find(" INFO")));
  EXPECT_EQ("TRACE miner trace", a[1]);
  EXPECT_EQ("DEBUG miner debug", a[2]);
  EXPECT_EQ((std::vector<std::string>{"info line", "miner debug"}), lines(file("b.log")));
}

TEST_F(ManagerTest, FailedConfigureKeepsEarlierLoggers) {
  LoggerManager manager;
  manager.configure(config(R"({"globalLevel": 2, "loggers": []})"));
  // Entries are taken in order: the kept.log logger is already added when the second entry throws,
  // and it stays, so the warning below reaches that file.
  EXPECT_THROW(manager.configure(config(R"({"loggers": [
      {"type": "file", "filename": "$DIR/kept.log", "pattern": ""},
      {"type": "File"}]})")),
               std::runtime_error);
  LoggerHandle handle(manager, "core");
  handle(WARNING) << "warning";
  handle(INFO) << "info";  // the global level of the last good configure (2) still holds
  EXPECT_EQ((std::vector<std::string>{"warning"}), lines(file("kept.log")));
}

TEST_F(ManagerTest, UnopenableFileIsReportedOnce) {
  LoggerManager manager;
  // Capture starts before configure(), so a report made while opening the file is counted as well
  // as one made while logging.
  testing::internal::CaptureStderr();
  // The parent directories do not exist, so the file cannot be opened. configure() must still
  // return normally.
  manager.configure(config(R"({"loggers": [{"type": "file", "filename": "$DIR/missing/dir/x.log"}]})"));
  LoggerHandle handle(manager, "core");
  handle(ERROR) << "dropped";
  handle(ERROR) << "dropped";
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(1u, std::count(err.begin(), err.end(), '\n')) << err;
  EXPECT_NE(std::string::npos, err.find("x.log")) << err;
}

TEST_F(ManagerTest, EightThreadsLeaveWholeLines) {
  LoggerManager manager;
  manager.configure(config(R"({"loggers": [{"type": "file", "filename": "$DIR/t.log", "level": 4}]})"));
  const int threads = 8;
  const int perThread = 10000;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // t is captured by value because the loop changes it while workers run. manager can be a
    // reference since all workers are joined before it goes away. perThread needs no capture,
    // being a const int with a constant initializer.
    workers.emplace_back([&manager, t] {
      LoggerHandle handle(manager, "worker" + std::to_string(t));
      for (int i = 0; i < perThread; ++i) handle(INFO) << "line " << i << " of thread " << t << " end";
    });
  }
  for (auto& worker : workers) worker.join();

  std::vector<std::string> all = lines(file("t.log"));
  ASSERT_EQ(static_cast<size_t>(threads * perThread), all.size());
  // next[t] is the line number expected next from thread t. Together with the total of 8 * 10000 =
  // 80000 lines, this rules out lost and repeated lines.
  std::vector<int> next(threads, 0);
  for (const std::string& line : all) {
    int i = -1;
    int t = -1;
    size_t at = line.find("] line ");
    ASSERT_NE(std::string::npos, at) << line;
    // sscanf counts conversions only, so it returns 2 even when " end" is missing. The check of
    // the last three characters covers that.
    ASSERT_EQ(2, std::sscanf(line.c_str() + at, "] line %d of thread %d end", &i, &t)) << line;
    // Must come before next[t] is used, as t was read from the file.
    ASSERT_TRUE(t >= 0 && t < threads) << line;
    ASSERT_EQ(next[t], i) << line;  // each thread's lines whole and in order
    ASSERT_EQ("end", line.substr(line.size() - 3)) << line;
    ++next[t];
  }
}

TEST_F(ManagerTest, LevelsOutsideTheTable) {
  LoggerManager manager;
  // The two levels are 2^62 and -2^62. Their low 32 bits are all zero, so cutting them to 32 bits
  // would make both 0 and the two files would behave alike. They have to act as "everything" and
  // "nothing" instead.
  manager.configure(config(R"({"globalLevel": 99, "loggers": [
      {"type": "file", "filename": "$DIR/all.log", "level": 4611686018427387904, "pattern": ""},
      {"type": "file", "filename": "$DIR/none.log", "level": -4611686018427387904, "pattern": ""}]})"));
  LoggerHandle handle(manager, "core");
  handle(TRACE) << "trace";
  handle(FATAL) << "fatal";
  EXPECT_EQ((std::vector<std::string>{"trace", "fatal"}), lines(file("all.log")));
  EXPECT_TRUE(lines(file("none.log")).empty());
}

// The consoles' set_log changes the level while other threads log.
TEST_F(ManagerTest, SettingsChangeWhileOtherThreadsLog) {
  LoggerManager manager;
  manager.configure(config(R"({"loggers": [{"type": "file", "filename": "$DIR/s.log", "level": 5, "pattern": ""}]})"));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    LoggerHandle handle(manager, "worker");
    while (!done) handle(DEBUG) << "x";
  });
  // Even steps set INFO and odd steps TRACE, while categories c0 to c6 are disabled and enabled in
  // turn. The worker's own category is never touched.
  for (int i = 0; i < 2000; ++i) {
    manager.setMaxLevel(i % 2 == 0 ? INFO : TRACE);
    manager.disableCategory("c" + std::to_string(i % 7));
    manager.enableCategory("c" + std::to_string((i + 3) % 7));
  }
  done = true;
  // Joining first means no "x" line can land after "kept".
  worker.join();
  // The last step, i = 1999, left the level at TRACE, so without this the DEBUG line below would
  // be written.
  manager.setMaxLevel(INFO);
  LoggerHandle(manager, "worker")(DEBUG) << "dropped";
  // c6 was last disabled at i = 1994 and enabled again at i = 1998 ((1998 + 3) % 7 = 6), so this
  // line passes.
  LoggerHandle(manager, "c6")(INFO) << "kept";
  std::vector<std::string> all = lines(file("s.log"));
  ASSERT_FALSE(all.empty());
  EXPECT_EQ("kept", all.back());
}
