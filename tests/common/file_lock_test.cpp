// The lock file: exclusive across objects and processes, released when its
// holder ends however it ends, never inherited by a started program, and a
// lock file left on disk blocks nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/file_lock.h"

extern char** environ;

namespace {

using common::FileLock;
using Status = common::FileLock::Status;

class FileLockTest : public testing::Test {
 protected:
  void SetUp() override {
    folder = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-lock-%%%%-%%%%");
    boost::filesystem::create_directories(folder);
    path = (folder / "x.lock").string();
  }
  void TearDown() override { boost::filesystem::remove_all(folder); }

  std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  boost::filesystem::path folder;
  std::string path;
};

TEST_F(FileLockTest, OneHolderAtATimeUntilReleasedOrDestroyed) {
  FileLock first;
  FileLock second;
  ASSERT_EQ(first.lock(path), Status::Locked) << first.error();
  EXPECT_TRUE(first.locked());
  EXPECT_EQ(second.lock(path), Status::Busy);
  EXPECT_FALSE(second.locked());
  EXPECT_EQ(second.error(), "");
  // Locking again on the holder releases its own lock first, so it is not
  // blocked by itself.
  EXPECT_EQ(first.lock(path), Status::Locked);

  first.unlock();
  ASSERT_EQ(second.lock(path), Status::Locked);
  {
    FileLock moved = std::move(second);
    EXPECT_TRUE(moved.locked());
    EXPECT_FALSE(second.locked());
    EXPECT_EQ(first.lock(path), Status::Busy);
  }
  EXPECT_EQ(first.lock(path), Status::Locked);
  first.unlock();
  // The lock file stays, empty.
  EXPECT_TRUE(boost::filesystem::exists(path));
  EXPECT_EQ(read(path), "");
}

TEST_F(FileLockTest, ALeftOverLockFileBlocksNothingAndIsNotWritten) {
  std::ofstream(path) << "4242\n";
  FileLock lock;
  EXPECT_EQ(lock.lock(path), Status::Locked) << lock.error();
  EXPECT_EQ(read(path), "4242\n");
}

TEST_F(FileLockTest, ALockFileThatCannotBeCreatedFails) {
  FileLock lock;
  EXPECT_EQ(lock.lock((folder / "missing" / "x.lock").string()), Status::Failed);
  EXPECT_FALSE(lock.locked());
  EXPECT_NE(lock.error().find("open failed"), std::string::npos) << lock.error();
}

TEST_F(FileLockTest, AnotherProcessHoldsItUntilItIsKilled) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock held;
    char byte = held.lock(path) == Status::Locked ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');

  FileLock lock;
  EXPECT_EQ(lock.lock(path), Status::Busy);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(lock.lock(path), Status::Locked);
}

TEST_F(FileLockTest, AProgramStartedWhileLockedDoesNotKeepTheLock) {
  FileLock lock;
  ASSERT_EQ(lock.lock(path), Status::Locked);
  pid_t child = 0;
  char sleepPath[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {sleepPath, seconds, nullptr};
  ASSERT_EQ(::posix_spawn(&child, sleepPath, nullptr, nullptr, argv, environ), 0);
  lock.unlock();
  FileLock again;
  EXPECT_EQ(again.lock(path), Status::Locked);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
