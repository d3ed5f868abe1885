// Path text, directory creation, the default data directory and the OS text.
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/path_tools.h"

using namespace common;

// Each row pins four functions to one input, so they must agree on where the name and the
// extension begin. The extension starts at the last dot after the last slash: "file.tar.gz" loses
// only ".gz", and "dir.old/file" has none because its dot belongs to the directory. "/x" yields an
// empty directory, the same answer as a bare name.
TEST(PathText, Table) {
  struct Case {
    const char* path;
    const char* directory;
    const char* extension;
    const char* withoutExtension;
    const char* withLog;
  } cases[] = {
      {"a/b/c.txt", "a/b", ".txt", "a/b/c", "a/b/c.log"},
      {"c.txt", "", ".txt", "c", "c.log"},
      {"/x", "", "", "/x", "/x.log"},
      {"dir.old/file", "dir.old", "", "dir.old/file", "dir.old/file.log"},
      {"file.tar.gz", "", ".gz", "file.tar", "file.tar.log"},
      {"wallet.bin", "", ".bin", "wallet", "wallet.log"},
      {"dir.v2/wallet", "dir.v2", "", "dir.v2/wallet", "dir.v2/wallet.log"},
      {"a.b.c", "", ".c", "a.b", "a.b.log"},
      {"name.", "", ".", "name", "name.log"},
      {".conf", "", ".conf", "", ".log"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.directory, pathDirectory(c.path)) << c.path;
    EXPECT_EQ(c.extension, getExtension(c.path)) << c.path;
    EXPECT_EQ(c.withoutExtension, removeExtension(c.path)) << c.path;
    EXPECT_EQ(c.withLog, replaceExtension(c.path, ".log")) << c.path;
  }
  EXPECT_EQ("C:/data/x", toGenericPath("C:\\data\\x"));
  EXPECT_TRUE(hasDirectoryPart("a/b"));
  EXPECT_FALSE(hasDirectoryPart("ab"));
}

TEST(PathText, CombineNeverReachesTheRoot) {
  EXPECT_EQ("a/b", combinePath("a", "b"));
  EXPECT_EQ("a//b", combinePath("a/", "b"));
  // An empty directory must give the bare name; adding the separator anyway would turn
  // "blocks.dat" into "/blocks.dat".
  EXPECT_EQ("blocks.dat", combinePath("", "blocks.dat"));
}

TEST(Directories, EnsureAndExists) {
  auto base = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("qova-dirs-%%%%%%%%");
  std::string nested = (base / "x" / "y").string();
  EXPECT_FALSE(directoryExists(nested));
  EXPECT_TRUE(ensureDirectory(nested));
  EXPECT_TRUE(directoryExists(nested));
  EXPECT_TRUE(ensureDirectory(nested));  // already there

  std::string file = (base / "file").string();
  std::ofstream(file) << "x";
  // A regular file stands where the parent directory would have to be, so nothing can be created
  // below it. The next check covers a path that exists but is no directory.
  EXPECT_FALSE(ensureDirectory(file + "/sub"));
  EXPECT_FALSE(ensureDirectory(file));
  EXPECT_FALSE(directoryExists(file));
  EXPECT_FALSE(ensureDirectory(""));
  boost::filesystem::remove_all(base);
}

TEST(DataDirectory, UnderHomeAndNeverAtTheRoot) {
  const char* saved = std::getenv("HOME");
  // The value is copied because the setenv calls below may invalidate the pointer from getenv.
  std::string home = saved ? saved : "";

  setenv("HOME", "/home/someone/", 1);
  EXPECT_EQ("/home/someone/.morvantisv", getDefaultDataDirectory());
  for (const char* bad : {"", "/", "relative"}) {
    setenv("HOME", bad, 1);
    EXPECT_EQ("", getDefaultDataDirectory()) << bad;
  }
  unsetenv("HOME");
  EXPECT_EQ("", getDefaultDataDirectory());

  // If HOME was unset at the start, the unsetenv above has already restored that state.
  if (saved) setenv("HOME", home.c_str(), 1);
}

TEST(OsText, NamesTheKernel) {
  struct utsname name;
  ASSERT_EQ(0, uname(&name));
  std::string text = getOSVersionText();
  EXPECT_NE(std::string::npos, text.find(std::string(name.sysname) + " " + name.release)) << text;
  EXPECT_EQ(std::string::npos, text.find('\n'));
}
