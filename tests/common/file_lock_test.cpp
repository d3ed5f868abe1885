// The lock file: exclusive across objects and processes, released when its
// holder ends however it ends, never inherited by a started program, a lock
// file left on disk blocks nothing, and one its holder removes lets no two
// processes in at once.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST_F(FileLockTest, TheHolderKnowsWhetherItMadeTheFileAndMayRemoveIt) {
  FileLock made;
  ASSERT_EQ(made.lock(path), Status::Locked) << made.error();
  EXPECT_TRUE(made.created());
  FileLock other;
  EXPECT_EQ(other.lock(path), Status::Busy);
  EXPECT_FALSE(other.unlockAndRemove()) << "only a holder removes";
  EXPECT_TRUE(boost::filesystem::exists(path));

  EXPECT_TRUE(made.unlockAndRemove()) << made.error();
  EXPECT_FALSE(made.locked());
  EXPECT_FALSE(boost::filesystem::exists(path));

  std::ofstream(path) << "";
  FileLock found;
  ASSERT_EQ(found.lock(path), Status::Locked);
  EXPECT_FALSE(found.created()) << "a file that was there is not this lock's own";
  EXPECT_EQ(other.lock(path), Status::Busy);
}

// Processes that lock, hold a moment and remove the lock file, over and over:
// a process that opened the file just before its holder removed it must not
// take a lock on the removed file beside one on the new file.
TEST_F(FileLockTest, HoldersThatRemoveTheFileStillLetOneProcessInAtATime) {
  const std::string inside = (folder / "inside").string();
  constexpr int kProcesses = 4;
  constexpr int kRounds = 300;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int round = 0; round < kRounds; ++round) {
        FileLock lock;
        while (lock.lock(path) != Status::Locked) ::sched_yield();
        // Whoever holds the lock alone may make this file.
        int fd = ::open(inside.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) {
          ++failures;
        } else {
          ::close(fd);
          ::usleep(50);
          ::unlink(inside.c_str());
        }
        lock.unlockAndRemove();
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "two processes held the lock at once";
  }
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
