// Which older-named data folder takes the default folder's place, and when
// nothing moves.
#include <sstream>

#include <gtest/gtest.h>

#include "daemon/data_folder_lock.h"
#include "daemon/data_folder_migration.h"
#include "temp_folder.h"

using daemon_test::TempFolder;

namespace {

// A folder holding one file that names it, so a test can tell which moved.
void makeFolder(const std::string& path) {
  boost::filesystem::create_directories(path);
  daemon_test::writeFile(path + "/origin", path.substr(path.rfind('/') + 1));
}

}  // namespace

TEST(DataFolderMigrationTest, AnOlderFolderMovesOnlyWhenTheDefaultIsMissing) {
  enum Kind { Missing, Folder, PlainFile };
  struct Case {
    Kind current, vkj, tovri;
    std::string originAfter;  // the origin file in the default folder afterwards, "" for none
    bool vkjLeft, tovriLeft;
  } cases[] = {
      {Missing, Missing, Missing, "", false, false},
      {Missing, Folder, Missing, ".VKJ", false, false},
      {Missing, Missing, Folder, ".Tovri", false, false},
      {Missing, Folder, Folder, ".VKJ", false, true},
      {Folder, Folder, Folder, ".morvantisv", true, true},
      {PlainFile, Folder, Missing, "", true, false},
  };
  for (const Case& c : cases) {
    TempFolder home;
    // The folder names carry the dot of a home folder's hidden folders.
    std::string current = home / ".morvantisv";
    std::string vkj = home / ".VKJ";
    std::string tovri = home / ".Tovri";
    if (c.current == Folder) makeFolder(current);
    if (c.current == PlainFile) daemon_test::writeFile(current, "not a folder");
    if (c.vkj == Folder) makeFolder(vkj);
    if (c.tovri == Folder) makeFolder(tovri);

    std::ostringstream err;
    cn::migrateLegacyDataFolder(current, err);
    EXPECT_EQ(err.str(), "");

    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    if (c.originAfter.empty()) {
      EXPECT_FALSE(boost::filesystem::exists(current + "/origin"));
    } else {
      EXPECT_EQ(daemon_test::readFile(current + "/origin"), c.originAfter);
    }
    EXPECT_EQ(boost::filesystem::exists(vkj), c.vkjLeft);
    EXPECT_EQ(boost::filesystem::exists(tovri), c.tovriLeft);
  }
}

TEST(DataFolderMigrationTest, AnOlderFolderThatARunningDaemonHoldsStays) {
  TempFolder home;
  std::string current = home / ".morvantisv";
  std::string vkj = home / ".VKJ";
  makeFolder(vkj);
  makeFolder(home / ".Tovri");
  common::FileLock running;
  std::string message;
  ASSERT_EQ(cn::lockDataFolder(vkj, running, message), common::FileLock::Status::Locked) << message;

  std::ostringstream err;
  cn::migrateLegacyDataFolder(current, err);
  EXPECT_FALSE(boost::filesystem::exists(current));
  EXPECT_EQ(daemon_test::readFile(vkj + "/origin"), ".VKJ");
  EXPECT_TRUE(boost::filesystem::exists(home / ".Tovri"));
  EXPECT_EQ(err.str(), "The data folder " + vkj + " is used by another daemon; it is not moved to " + current + "\n");

  // Once it is free it moves, and its lock file with it.
  running.unlock();
  cn::migrateLegacyDataFolder(current, err);
  EXPECT_EQ(daemon_test::readFile(current + "/origin"), ".VKJ");
  EXPECT_TRUE(boost::filesystem::exists(current + "/" + cn::DATA_FOLDER_LOCK_FILE));
}
